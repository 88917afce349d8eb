#include "platform/paced_platform.hpp"

namespace lighttrap {

void PacedPlatform::stepFinished(const Raster& screen, Keyboard& keyboard) {
  ++steps_;
  pacer_.stepDone();
  if (pacer_.batchGoesOn(now())) return;
  present(screen);
  ++frames_;
  // Read after presenting, so that the wake-up is never set in the past of a slow present.
  const TimePoint wake = pacer_.endBatch(now());
  // A browser's frames are not on the pacer's grid: more than one may pass before a step is due.
  do {
    awaitFrame(wake);
  } while (pacer_.stepsDue(now()) <= 0);
  // Keys typed while the machine was handed back reach the batch that follows.
  collectKeys(keyboard);
}

void PacedPlatform::waitForKey(const Raster& screen, Keyboard& keyboard) {
  const TimePoint started = now();
  present(screen);
  collectKeys(keyboard);
  while (!keyboard.keyPressed()) {
    awaitInput();
    collectKeys(keyboard);
    present(screen);
  }
  const TimePoint ended = now();
  waited_ += ended - started;
  pacer_.restart(ended);
}

}  // namespace lighttrap
