// Saving the picture as a PNG and recording it as a clip.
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

  const recordButton = $('record');
  let recorder = null;
  const webmType = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
    .find((type) => window.MediaRecorder?.isTypeSupported?.(type));
  if (!webmType || !canvas.captureStream) {
    recordButton.disabled = true;
    recordButton.title = 'This browser cannot record a canvas as WebM.';
  }
  recordButton.addEventListener('click', () => {
    if (recorder) {
      recorder.stop();
      return;
    }
    const chunks = [];
    recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: webmType });
    recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
    recorder.onstop = () => {
      recorder = null;
      recordButton.textContent = 'Record clip';
      recordButton.setAttribute('aria-pressed', 'false');
      download(new Blob(chunks, { type: 'video/webm' }), `lighttrap-${stamp()}.webm`);
    };
    recorder.start(1000);
    recordButton.textContent = 'Stop recording';
    recordButton.setAttribute('aria-pressed', 'true');
  });
}
