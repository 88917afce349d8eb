// The live readouts in words, from the state view.
import { $ } from './dom.js';
import { opticalForceWords } from './overlay.js';

const number = (value, digits) => value.toFixed(digits).replace('-', '−');
// Rounded first, so that a tiny value reads 0.00 and never −0.00.
const signed = (value, digits) => {
  const rounded = Number(value.toFixed(digits));
  return (rounded > 0 ? '+' : '') + number(rounded === 0 ? 0 : rounded, digits);
};

// The readouts' words from a view, in screen terms: x right, y down; the applied force as the
// way it pushes (the target moves against the state's force values).
export function readoutsOf(view) {
  const pushX = -view.forceX;
  const pushY = -view.forceY;
  const typedFraction = view.reflectFraction !== 0
    ? ` (typed ${number(view.reflectFraction - 0.0001, 4)})` : '';
  return {
    position: `x ${signed(view.beadX, 2)}, y ${signed(view.beadY, 2)} px`,
    force: `x ${signed(pushX, 2)}, y ${signed(pushY, 2)} px/step`,
    beams: view.dualBeams ? 'two (left and right)' : 'one (from the left)',
    width: `${number(view.beamWidth, 3)} rad (${number(view.beamWidth * 180 / Math.PI, 1)}°)`,
    rays: view.collimated ? 'parallel' : 'focused',
    reflection: `1 in ${Math.abs(view.reflectEvery)} crossings${typedFraction}`,
    optical: opticalForceWords(view),
  };
}

// Rates over the last second or so, from samples of (time, steps, crossings).
export function createRates() {
  let samples = [];
  return {
    reset: () => { samples = []; },
    of: (view) => {
      const now = performance.now();
      samples.push({ time: now, steps: view.steps, crossings: view.crossings });
      while (samples.length > 2 && now - samples[1].time > 1000) samples.shift();
      const first = samples[0];
      const seconds = (now - first.time) / 1000;
      if (seconds < 0.2) return null;
      const crossings = (((view.crossings - first.crossings) % 65536) + 65536) % 65536;
      return { steps: (view.steps - first.steps) / seconds, crossings: crossings / seconds };
    },
  };
}

const readoutFields = ['position', 'force', 'optical', 'beams', 'width', 'rays', 'reflection'];
export function showReadouts(view, rate, ended) {
  const words = readoutsOf(view);
  for (const field of readoutFields) {
    const element = $(`r-${field}`);
    if (element.textContent !== words[field]) element.textContent = words[field];
  }
  const waiting = view.activity !== 'running' || ended;
  $('r-crossings').textContent = rate && !waiting ? `${rate.crossings.toFixed(0)}/s` : '–';
  $('r-steps').textContent = rate && !waiting
    ? `${rate.steps.toFixed(0)}/s` : `${view.steps} (${waiting ? 'stopped' : '…'})`;
}

// The picture's legend in text, readable at any size: the short one, or the full menu.
const shortLegend = 'In the picture\'s legend: <kbd>m</kbd> menu, <kbd>q</kbd> quit.';
const fullMenu = [['m', 'menu off'], ['arrows', 'apply forces'], ['s', 'single beam'],
                  ['w', 'widen beams'], ['n', 'narrow beams'], ['d', 'dual beams'],
                  ['Home', 'raise beam'], ['End', 'lower beam'], ['c', 'collimate beam'],
                  ['h', 'halt photons'], ['z', 'zero bead'], ['q', 'quit']];
const fullLegend = `In the picture's menu: ${fullMenu.map(([key, what]) => `<kbd>${key}</kbd> ${what}`)
  .join(', ')}.`;
export function showLegend(view) {
  const element = $('legend-text');
  const html = view.menuShown ? fullLegend : shortLegend;
  if (element.innerHTML !== html) element.innerHTML = html;
}

// A machine too slow for the pace the picture is meant to run at is told so, not left to the
// number alone: after two seconds in a row below 450 steps a second (of 500), until it is back
// above 480.
export function createPaceWatch() {
  let slowSince = null;
  let said = false;
  return (rate, running, now = performance.now()) => {
    const element = $('pace');
    if (!running || !rate) {
      slowSince = null;
      return;
    }
    if (rate.steps < 450) slowSince ??= now;
    else if (rate.steps > 480) slowSince = null;
    const slow = slowSince !== null && now - slowSince >= 2000;
    if (slow) {
      element.textContent = `This device runs the picture at ${rate.steps.toFixed(0)} steps a ` +
        'second, short of the 500 it is paced at: the bead moves more slowly than it should, ' +
        'but the same way. Closing other tabs and programs may help.';
    }
    if (slow !== said) element.hidden = !slow;
    said = slow;
  };
}
