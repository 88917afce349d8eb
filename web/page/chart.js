// The chart of the bead's recent x and y from the focus, with their histograms.
import { $ } from './dom.js';

const chart = $('chart');
const chartContext = chart.getContext('2d');
const xColour = '#f93';
const yColour = '#b9f';

export function drawChart(view, trace) {
  const traceLength = trace.length / 2;
  const count = Math.min(view.traceNext, traceLength);
  const c = chartContext;
  const plotWidth = 300;
  c.fillStyle = '#0b0b0b';
  c.fillRect(0, 0, chart.width, chart.height);
  if (count < 2) return;
  let range = 5;
  const first = view.traceNext - count;
  for (let i = first; i < view.traceNext; ++i) {
    const at = (i % traceLength) * 2;
    range = Math.max(range, Math.abs(trace[at]), Math.abs(trace[at + 1]));
  }
  range = Math.ceil(range);
  const mid = chart.height / 2;
  const toY = (value) => mid - (value / range) * (mid - 4);
  c.strokeStyle = '#333';
  c.beginPath();
  c.moveTo(0, mid);
  c.lineTo(chart.width, mid);
  c.stroke();
  const bins = 40;
  const histogram = [new Array(bins).fill(0), new Array(bins).fill(0)];
  // A few samples per chart pixel are drawn; the histograms count every one.
  const stride = Math.max(1, Math.floor(traceLength / (2 * plotWidth)));
  for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
    c.strokeStyle = colour;
    c.beginPath();
    for (let i = first; i < view.traceNext; ++i) {
      const value = trace[(i % traceLength) * 2 + axis];
      const bin = Math.min(bins - 1, Math.floor(((value + range) / (2 * range)) * bins));
      ++histogram[axis][bin];
      if ((i - first) % stride !== 0) continue;
      const x = ((i - first) / (traceLength - 1)) * plotWidth;
      if (i === first) c.moveTo(x, toY(value));
      else c.lineTo(x, toY(value));
    }
    c.stroke();
  }
  const binHeight = (chart.height - 8) / bins;
  const tallest = Math.max(...histogram[0], ...histogram[1]);
  for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
    c.fillStyle = colour;
    c.globalAlpha = 0.7;
    for (let b = 0; b < bins; ++b) {
      const length = (histogram[axis][b] / tallest) * (chart.width - plotWidth - 8);
      const y = 4 + (bins - 1 - b) * binHeight;
      c.fillRect(plotWidth + 4, y + axis * binHeight / 2, length, binHeight / 2);
    }
    c.globalAlpha = 1;
  }
  c.fillStyle = '#ccc';
  c.font = '11px system-ui, sans-serif';
  c.fillText(`±${range} px`, 4, 12);
}
