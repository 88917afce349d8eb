// The program's view of its state, read straight from its memory by the names it gives.

export function readView(run) {
  if (run?.final) return run.final.view;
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
  if (run.final) return run.final.trace;
  const { traceLength } = run.view;
  return new Float64Array(run.module.HEAPF64.buffer, run.view.pointer + 8 * run.view.slots,
                          2 * traceLength);
}

const text = new TextDecoder();

// The run so far as a key script and the lines read at the prompt, as the headless tool takes
// them; `full` when it grew too long to keep.
export function runLogOf(run) {
  if (run?.final) return run.final.log;
  const view = readView(run);
  if (!view) return null;
  const heap = run.module.HEAPU8;
  const read = (pointer, length) => text.decode(heap.slice(pointer, pointer + length));
  return { keys: read(run.view.script, view.scriptLength),
           console: read(run.view.console, view.consoleLength), full: view.logFull === 1 };
}

/// Copies what the page reads of an ending program (its view, its log and its trace) while the
/// program still holds them: once it has returned, its memory is no longer its view.
export function keepFinal(run) {
  const view = readView(run);
  if (!view) return;
  run.final = { view, log: runLogOf(run), trace: traceOf(run).slice() };
}
