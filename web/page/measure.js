// The trap's stiffness, measured on a second copy of it in a worker, and its plots.
import { chiSquarePValue } from './chi_square.js';
import { $ } from './dom.js';
import { deviceCanvas, frame } from './plot.js';

// Below this p-value the fit's χ² is too large to pass without a word.
const warnBelow = 0.05;

const measureButton = $('measure');
const measureProgress = $('measure-progress');
const measureResult = $('measure-result');
const measurePlot = $('measure-plot');

// A sweep on a second copy of the trap, set up as `view` shows the live one now.
export function measure(view, seed) {
  if (!view) return Promise.reject(new Error('the program is not running'));
  const setup = { dualBeams: view.dualBeams === 1, beamWidth: view.beamWidth,
                  collimated: view.collimated === 1, beamHeight: view.beamHeight, seed };
  measureButton.disabled = true;
  measureProgress.hidden = false;
  measureProgress.value = 0;
  measureResult.textContent = 'Measuring…';
  return new Promise((resolve, reject) => {
    const worker = new Worker('stiffness.js');
    const finish = () => {
      worker.terminate();
      measureButton.disabled = false;
      measureProgress.hidden = true;
    };
    worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) {
        measureProgress.value = data.progress;
        return;
      }
      finish();
      if (data.error) {
        measureResult.textContent = `The measurement failed: ${data.error}`;
        reject(new Error(data.error));
        return;
      }
      showMeasurement(data.result, setup);
      resolve({ ...data.result, setup });
    };
    worker.onerror = (event) => {
      finish();
      measureResult.textContent = 'The measurement could not start: its script stiffness.js ' +
                                  'is missing on the server or damaged; copy all of the ' +
                                  'site\'s files again.';
      event.preventDefault();
      reject(new Error('worker failed'));
    };
    worker.postMessage(setup);
  });
}

// Drawn again whenever its laid-out size or the screen's pixel ratio changes, so that its
// backing stays one pixel per device pixel (the live chart is redrawn every refresh anyway).
let drawn = null;
const redraw = new ResizeObserver(() => {
  if (drawn && !measurePlot.hidden) drawMeasurement(drawn.result, drawn.fit);
});
try {
  redraw.observe(measurePlot, { box: 'device-pixel-content-box' });
} catch {
  redraw.observe(measurePlot);  // where device pixels cannot be observed, the CSS size
}

function showMeasurement(result, setup) {
  const fit = result.fit;
  const beams = setup.dualBeams ? 'two beams' : 'one beam';
  if (!fit) {
    measureResult.textContent =
      `No line could be fitted (${beams}, seed ${result.seed}): the bead did not settle.`;
  } else {
    const p = chiSquarePValue(fit.chiSquare, fit.degreesOfFreedom);
    const pWords = Number.isNaN(p) ? 'no p-value' : `p = ${p < 0.001 ? p.toExponential(1)
                                                                      : p.toPrecision(2)}`;
    // A line that fits this badly says the levels scatter more than their error bars: the
    // error of κ, which rests on those bars, is then too small.
    let warning = p < warnBelow
      ? ` The line fits the levels worse than their error bars allow (${pWords}): the error of κ ` +
        'is likely too small; measure again, or with other forces.'
      : '';
    // As the calibration flags it: a level too short for the bead's memory has too small an error.
    if (result.levels.some((l) => !l.escaped && l.windowClosed === false)) {
      warning += ' The bead remembers its path longer than a level lasts, so the error bars, and ' +
                 'the error of κ, are likely too small.';
    }
    measureResult.textContent =
      `κ = ${fit.stiffness.toPrecision(3)} ± ${fit.error.toPrecision(2)} per step ` +
      `(${beams}, ${result.levels.length} forces across the beam axis, ` +
      `χ² ${fit.chiSquare.toFixed(1)} for ${fit.degreesOfFreedom} degrees of freedom, ` +
      `${pWords}, seed ${result.seed}).${warning}`;
    measureResult.toggleAttribute('data-warning', warning !== '');
  }
  measurePlot.hidden = false;
  drawn = { result, fit };
  drawMeasurement(result, fit);
}

// Force against the bead's mean y at each level, with the fitted line; and the Allan variance of
// the zero-force trace, both axes logarithmic. Titles and numbers stay outside the frames.
function drawMeasurement(result, fit) {
  const { context: c, width, height } = deviceCanvas(measurePlot);
  const half = width / 2;
  const left = { x: 42, y: 30, width: half - 42 - 12, height: height - 30 - 36 };
  const right = { x: half + 38, y: 30, width: half - 38 - 8, height: height - 30 - 36 };
  c.fillStyle = '#ddd';
  c.fillText('Force against displacement', 6, 12);
  c.fillText('Allan variance of y, no force', half + 6, 12);
  const ys = result.levels.map((l) => l.meanY);
  const fs = result.levels.map((l) => l.force);
  const yMin = Math.min(...ys) - 1;
  const yMax = Math.max(...ys) + 1;
  const fMax = Math.max(...fs.map(Math.abs)) * 1.2 || 1;
  const axes = frame(c, left, { x0: yMin, x1: yMax, y0: -fMax, y1: fMax,
                                xName: 'bead\'s mean y from the focus (px)',
                                yName: 'force (px/step)' });
  axes.clipped(() => {
    if (fit) {
      c.strokeStyle = '#6cf';
      c.beginPath();
      c.moveTo(axes.toX(yMin), axes.toY(-fit.stiffness * (yMin - fit.restY)));
      c.lineTo(axes.toX(yMax), axes.toY(-fit.stiffness * (yMax - fit.restY)));
      c.stroke();
    }
    c.strokeStyle = '#fc3';
    c.fillStyle = '#fc3';
    for (const l of result.levels) {
      c.fillRect(axes.toX(l.meanY) - 2, axes.toY(l.force) - 2, 4, 4);
      c.beginPath();
      c.moveTo(axes.toX(l.meanY - l.errorY), axes.toY(l.force));
      c.lineTo(axes.toX(l.meanY + l.errorY), axes.toY(l.force));
      c.stroke();
    }
  });
  const points = result.allan.filter((p) => p.variance > 0);
  if (points.length < 2) return;
  const lt = points.map((p) => Math.log10(p.tau));
  const lv = points.map((p) => Math.log10(p.variance));
  const [t0, t1] = [Math.floor(Math.min(...lt)), Math.ceil(Math.max(...lt))];
  const [v0, v1] = [Math.floor(Math.min(...lv)), Math.ceil(Math.max(...lv))];
  const allan = frame(c, right, { x0: t0, x1: t1, y0: v0, y1: v1, logX: true, logY: true,
                                  xName: 'τ (steps)', yName: 'σ² (px²)' });
  allan.clipped(() => {
    c.strokeStyle = '#b9f';
    c.beginPath();
    lt.forEach((t, i) => (i === 0 ? c.moveTo(allan.toX(t), allan.toY(lv[i]))
                                  : c.lineTo(allan.toX(t), allan.toY(lv[i]))));
    c.stroke();
  });
}

// The button measures the live trap, each time with the next seed.
export function wireMeasure(currentView) {
  let measurements = 0;
  measureButton.addEventListener('click', () => {
    measure(currentView(), ++measurements).catch(() => {});
  });
}
