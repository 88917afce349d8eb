// The chart of the bead's recent x and y from the focus, with their histograms: numbered axes in
// pixels and steps, a legend, at the screen's own resolution.
import { $ } from './dom.js';
import { deviceCanvas, frame } from './plot.js';

const chart = $('chart');
const xColour = '#f93';
const yColour = '#b9f';

export function drawChart(view, trace) {
  const { context: c, width, height } = deviceCanvas(chart);
  const traceLength = trace.length / 2;
  const count = Math.min(view.traceNext, traceLength);
  // The trace on the left, the histograms on the right, on one y axis.
  const plot = { x: 40, y: 18, width: width - 40 - 78, height: height - 18 - 34 };
  const side = { x: plot.x + plot.width + 6, y: plot.y, width: 66, height: plot.height };
  let range = 5;
  const first = view.traceNext - count;
  for (let i = first; i < view.traceNext; ++i) {
    const at = (i % traceLength) * 2;
    range = Math.max(range, Math.abs(trace[at]), Math.abs(trace[at + 1]));
  }
  range = Math.ceil(range);
  const axes = frame(c, plot, { x0: -traceLength, x1: 0, y0: -range, y1: range,
                                xName: 'steps ago', yName: 'px from the focus' });
  // The legend above the plot, right of the axis name.
  c.font = '11px system-ui, sans-serif';
  c.textBaseline = 'bottom';
  let legendX = plot.x + plot.width - 136;
  for (const [name, colour] of [['x (right)', xColour], ['y (down)', yColour]]) {
    c.fillStyle = colour;
    c.fillRect(legendX, plot.y - 9, 14, 3);
    c.fillStyle = '#ddd';
    c.fillText(name, legendX + 18, plot.y - 3);
    legendX += 72;
  }
  c.textBaseline = 'alphabetic';
  c.strokeStyle = '#555';
  c.strokeRect(side.x + 0.5, side.y + 0.5, side.width - 1, side.height - 1);
  c.fillStyle = '#bbb';
  c.textAlign = 'center';
  c.fillText('how often', side.x + side.width / 2, side.y + side.height + 14);
  c.textAlign = 'left';
  if (count < 2) return;
  const bins = 40;
  const histogram = [new Array(bins).fill(0), new Array(bins).fill(0)];
  // A few samples per chart pixel are drawn; the histograms count every one.
  const stride = Math.max(1, Math.floor(traceLength / (2 * plot.width)));
  axes.clipped(() => {
    c.strokeStyle = '#333';
    c.beginPath();
    c.moveTo(plot.x, axes.toY(0));
    c.lineTo(plot.x + plot.width, axes.toY(0));
    c.stroke();
    for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
      c.strokeStyle = colour;
      c.beginPath();
      for (let i = first; i < view.traceNext; ++i) {
        const value = trace[(i % traceLength) * 2 + axis];
        const bin = Math.min(bins - 1, Math.floor(((value + range) / (2 * range)) * bins));
        ++histogram[axis][bin];
        if ((i - first) % stride !== 0) continue;
        const x = axes.toX(i - view.traceNext + 1);
        if (i === first) c.moveTo(x, axes.toY(value));
        else c.lineTo(x, axes.toY(value));
      }
      c.stroke();
    }
  });
  const binHeight = side.height / bins;
  const tallest = Math.max(...histogram[0], ...histogram[1]);
  for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
    c.fillStyle = colour;
    c.globalAlpha = 0.7;
    for (let b = 0; b < bins; ++b) {
      const length = (histogram[axis][b] / tallest) * (side.width - 4);
      const y = side.y + (bins - 1 - b) * binHeight;
      c.fillRect(side.x + 2, y + axis * binHeight / 2, length, binHeight / 2);
    }
    c.globalAlpha = 1;
  }
}
