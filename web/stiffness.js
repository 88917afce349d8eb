// The stiffness measurement off the page's thread, so that the live picture goes on undisturbed:
// one message with the trap's setup in, progress messages and one result out. What goes wrong
// is said in plain words, as the page says it for the main program.
'use strict';

const files = 'copy all of the site\'s files again';

function say(error) {
  self.postMessage({ error });
}

try {
  importScripts('lighttrap-stiffness.js');
} catch {
  say(`its program, lighttrap-stiffness.js, could not be loaded from the server: ${files}, ` +
      'or reload when the server is back');
}

// The code, with an answer for each way a server can get it wrong.
async function instantiate(imports) {
  let response;
  try {
    response = await fetch('lighttrap-stiffness.wasm', { credentials: 'same-origin' });
  } catch {
    throw new Error('lighttrap-stiffness.wasm could not be fetched: the server does not ' +
                    'answer; try again when it is back');
  }
  if (!response.ok) {
    throw new Error(`lighttrap-stiffness.wasm is missing on the server (HTTP ` +
                    `${response.status}): ${files}`);
  }
  try {
    return await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  } catch {
    throw new Error(`lighttrap-stiffness.wasm is damaged or incomplete: reload the page; if ` +
                    `that does not help, ${files}`);
  }
}

self.onmessage = async (event) => {
  if (typeof createStiffness !== 'function') return;  // said at load
  const { dualBeams, beamWidth, collimated, beamHeight, seed } = event.data;
  const result = { seed, levels: [], allan: [], fit: null };
  let failed = null;
  try {
    const module = await createStiffness({
      instantiateWasm: (imports, receive) => {
        instantiate(imports).then((made) => receive(made.instance, made.module), (error) => {
          failed = error.message;
          say(failed);
        });
        return {};
      },
      // Emscripten's own words for a failure are for developers; ours are said above.
      printErr: () => {},
      onAbort: () => {},
      onProgress: (done, total) => self.postMessage({ progress: done / total }),
      onLevel: (force, meanY, errorY, escaped, windowClosed) => result.levels.push({
        force, meanY, errorY, escaped, windowClosed }),
      onAllan: (tau, variance, error) => result.allan.push({ tau, variance, error }),
      onFit: (fitted, stiffness, error, restY, chiSquare, degreesOfFreedom) => {
        result.fit = fitted ? { stiffness, error, restY, chiSquare, degreesOfFreedom } : null;
      },
    });
    module._measureStiffness(dualBeams ? 1 : 0, beamWidth, collimated ? 1 : 0, beamHeight,
                             seed >>> 0);
    self.postMessage({ result });
  } catch (error) {
    if (failed) return;
    say(error instanceof RangeError || /memory/i.test(String(error))
      ? 'the browser gave it too little memory; close other tabs and try again'
      : 'the measuring program stopped unexpectedly; reload the page and try again');
  }
};
