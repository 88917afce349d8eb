// The program's view of its state, read straight from its memory.

// The slots of the program's state view, in the order the web app lays them out.
const slot = {
  steps: 0, beadX: 1, beadY: 2, forceX: 3, forceY: 4, dualBeams: 5, beamWidth: 6,
  collimated: 7, reflectFraction: 8, reflectEvery: 9, crossings: 10, stepCount: 11,
  randomState: 12, beamHeight: 13, activity: 14, traceNext: 15, keysEntered: 16,
};
export const activities = ['running', 'halted', 'asking'];

export function readView(run) {
  if (!run?.view || !run.module?.HEAPF64) return null;
  const heap = run.module.HEAPF64;
  const base = run.view.pointer / 8;
  const view = {};
  for (const [name, index] of Object.entries(slot)) view[name] = heap[base + index];
  view.activity = activities[view.activity] ?? 'running';
  // Where each key entered, to repeat the run elsewhere.
  const keyLog = base + run.view.slots + 2 * run.view.traceLength;
  view.keySteps = Array.from(heap.subarray(keyLog, keyLog + Math.min(view.keysEntered, 64)));
  return view;
}

// The bead's recent positions, x and y from the focus: sample i at (i % length) * 2.
export function traceOf(run) {
  const { traceLength } = run.view;
  return new Float64Array(run.module.HEAPF64.buffer, run.view.pointer + 8 * run.view.slots,
                          2 * traceLength);
}
