// The program's view of its state, read straight from its memory by the names it gives.

export function readView(run) {
  if (!run?.view || !run.module?.HEAPF64) return null;
  const heap = run.module.HEAPF64;
  const base = run.view.pointer / 8;
  const view = {};
  // The program names its slots and its activities, in its order.
  run.view.names.forEach((name, index) => { view[name] = heap[base + index]; });
  view.activity = run.view.activities[view.activity] ?? 'running';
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
