// Saving the picture as a PNG and recording it as a clip of its own pixels.
import { createApng } from './apng.js';
import { $, ui } from './dom.js';

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

const stamp = () => new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-');

export function wireCapture() {
  const { canvas } = ui;
  $('save').addEventListener('click', () => {
    canvas.toBlob((blob) => blob && download(blob, `lighttrap-${stamp()}.png`), 'image/png');
  });

  // The clip: the picture's own pixels as an animated PNG, at most 15 frames a second, each
  // shown until the picture changed, so that a halt lasts as long as it did.
  const recordButton = $('record');
  let palette = null;
  let clip = null;
  let lastCapture = -Infinity;
  let timer = null;
  const context = canvas.getContext('2d');
  const interval = 1000 / 15;
  function capture() {
    timer = null;
    if (!clip) return;
    lastCapture = performance.now();
    clip.add(context.getImageData(0, 0, canvas.width, canvas.height).data, lastCapture);
  }
  if (!window.CompressionStream) {
    recordButton.disabled = true;
    recordButton.title = 'This browser cannot compress the frames of a clip.';
  }
  recordButton.addEventListener('click', async () => {
    if (clip) {
      const finished = clip;
      clip = null;
      clearTimeout(timer);
      timer = null;
      recordButton.textContent = 'Record clip';
      recordButton.setAttribute('aria-pressed', 'false');
      download(await finished.finish(performance.now()), `lighttrap-${stamp()}-clip.png`);
      return;
    }
    if (!palette) return;
    clip = createApng(canvas.width, canvas.height, palette);
    capture();
    recordButton.textContent = 'Stop recording';
    recordButton.setAttribute('aria-pressed', 'true');
  });
  return {
    setPalette: (colours) => { palette = colours; },
    // The program drew: a frame now, or as soon as the frame rate allows.
    drawn: () => {
      if (!clip || timer !== null) return;
      const wait = lastCapture + interval - performance.now();
      if (wait <= 0) capture();
      else timer = setTimeout(capture, wait);
    },
  };
}
