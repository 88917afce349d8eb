// The trap's stiffness, measured on a second copy of it in a worker, and its plots.
import { chiSquarePValue } from './chi_square.js';
import { $ } from './dom.js';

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
    const warning = p < warnBelow
      ? ` The line fits the levels worse than their error bars allow (${pWords}): the error of κ ` +
        'is likely too small; measure again, or with other forces.'
      : '';
    measureResult.textContent =
      `κ = ${fit.stiffness.toPrecision(3)} ± ${fit.error.toPrecision(2)} per step ` +
      `(${beams}, ${result.levels.length} forces across the beam axis, ` +
      `χ² ${fit.chiSquare.toFixed(1)} for ${fit.degreesOfFreedom} degrees of freedom, ` +
      `${pWords}, seed ${result.seed}).${warning}`;
    measureResult.toggleAttribute('data-warning', warning !== '');
  }
  measurePlot.hidden = false;
  const c = measurePlot.getContext('2d');
  const w = measurePlot.width;
  const h = measurePlot.height;
  c.fillStyle = '#0b0b0b';
  c.fillRect(0, 0, w, h);
  c.font = '11px system-ui, sans-serif';
  // Force against displacement, with the fitted line.
  const half = w / 2 - 10;
  const xs = result.levels.map((l) => l.meanY);
  const fs = result.levels.map((l) => l.force);
  const xMin = Math.min(...xs) - 1;
  const xMax = Math.max(...xs) + 1;
  const fMax = Math.max(...fs.map(Math.abs)) * 1.2 || 1;
  const px = (x) => 8 + ((x - xMin) / (xMax - xMin)) * (half - 16);
  const py = (f) => h / 2 - (f / fMax) * (h / 2 - 16);
  c.strokeStyle = '#444';
  c.strokeRect(4, 4, half, h - 8);
  if (fit) {
    c.strokeStyle = '#6cf';
    c.beginPath();
    c.moveTo(px(xMin), py(-fit.stiffness * (xMin - fit.restY)));
    c.lineTo(px(xMax), py(-fit.stiffness * (xMax - fit.restY)));
    c.stroke();
  }
  c.strokeStyle = '#fc3';
  c.fillStyle = '#fc3';
  for (const l of result.levels) {
    c.fillRect(px(l.meanY) - 2, py(l.force) - 2, 4, 4);
    c.beginPath();
    c.moveTo(px(l.meanY - l.errorY), py(l.force));
    c.lineTo(px(l.meanY + l.errorY), py(l.force));
    c.stroke();
  }
  c.fillStyle = '#ccc';
  c.fillText('force against y (px)', 10, 16);
  // The Allan variance of the zero-force trace, both axes logarithmic.
  const left = w / 2 + 4;
  const points = result.allan.filter((p) => p.variance > 0);
  c.strokeStyle = '#444';
  c.strokeRect(left, 4, half, h - 8);
  c.fillText('Allan variance against τ (steps)', left + 6, 16);
  if (points.length > 1) {
    const lt = points.map((p) => Math.log10(p.tau));
    const lv = points.map((p) => Math.log10(p.variance));
    const [t0, t1] = [Math.min(...lt), Math.max(...lt)];
    const [v0, v1] = [Math.min(...lv), Math.max(...lv)];
    const ax = (t) => left + 8 + ((t - t0) / (t1 - t0 || 1)) * (half - 16);
    const ay = (v) => h - 10 - ((v - v0) / (v1 - v0 || 1)) * (h - 34);
    c.strokeStyle = '#b9f';
    c.beginPath();
    lt.forEach((t, i) => (i === 0 ? c.moveTo(ax(t), ay(lv[i])) : c.lineTo(ax(t), ay(lv[i]))));
    c.stroke();
  }
}

// The button measures the live trap, each time with the next seed.
export function wireMeasure(currentView) {
  let measurements = 0;
  measureButton.addEventListener('click', () => {
    measure(currentView(), ++measurements).catch(() => {});
  });
}
