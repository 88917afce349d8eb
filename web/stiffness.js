// The stiffness measurement off the page's thread, so that the live picture goes on undisturbed:
// one message with the trap's setup in, progress messages and one result out.
'use strict';

importScripts('lighttrap-stiffness.js');

self.onmessage = async (event) => {
  const { dualBeams, beamWidth, collimated, beamHeight, seed } = event.data;
  const result = { seed, levels: [], allan: [], fit: null };
  try {
    const module = await createStiffness({
      onProgress: (done, total) => self.postMessage({ progress: done / total }),
      onLevel: (force, meanY, errorY, escaped) => result.levels.push({ force, meanY, errorY,
                                                                        escaped }),
      onAllan: (tau, variance, error) => result.allan.push({ tau, variance, error }),
      onFit: (fitted, stiffness, error, restY, chiSquare, degreesOfFreedom) => {
        result.fit = fitted ? { stiffness, error, restY, chiSquare, degreesOfFreedom } : null;
      },
    });
    module._measureStiffness(dualBeams ? 1 : 0, beamWidth, collimated ? 1 : 0, beamHeight,
                             seed >>> 0);
    self.postMessage({ result });
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
