// The page around the program: starts it, scales the canvas by whole numbers, full screen, and
// says when the program has ended.
'use strict';

(() => {
  const width = 640;
  const height = 480;
  const body = document.body;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const status = document.getElementById('status');
  const restart = document.getElementById('restart');
  const fullScreenButton = document.getElementById('fullscreen');
  let consoleLines = [];

  // The largest whole-number scale that fits the stage keeps every pixel square and sharp.
  function fit() {
    const scale = Math.max(1, Math.floor(Math.min(stage.clientWidth / width,
                                                  stage.clientHeight / height)));
    canvas.style.width = `${width * scale}px`;
    canvas.style.height = `${height * scale}px`;
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
    canvas.focus();
  }

  function setStatus(text, ended) {
    status.textContent = text;
    status.toggleAttribute('data-ended', ended);
  }

  function ended(code) {
    if (body.dataset.state === 'ended') return;
    body.dataset.state = 'ended';
    body.dataset.exitCode = String(code);
    // What the program wrote last ("Runtime error 106: …") says why it ended.
    const said = consoleLines.length > 0 ? `${consoleLines[consoleLines.length - 1]}. ` : '';
    const reason = code === 0 ? 'The program has ended.'
                              : `${said}The program has ended with exit code ${code}.`;
    setStatus(reason, code !== 0);
    restart.hidden = false;
    restart.focus();
  }

  // A fault in the program (a trap, a failed load): it cannot go on.
  function stopped(error) {
    if (body.dataset.state === 'ended') return;
    body.dataset.state = 'ended';
    setStatus(`The program stopped: ${error}`, true);
    restart.hidden = false;
  }

  function start() {
    body.dataset.state = 'loading';
    delete body.dataset.exitCode;
    restart.hidden = true;
    consoleLines = [];
    setStatus('Loading…', false);
    createLighttrap({
      canvas,
      print: (line) => console.log(line),
      // The program's console is the page: its messages end up in the status line.
      printErr: (line) => {
        consoleLines.push(line);
        console.warn(line);
      },
      onFirstPicture: () => {
        body.dataset.state = 'running';
        window.lighttrapFirstPicture = performance.now();
        setStatus('Running. Press q to quit.', false);
      },
      toggleFullScreen,
      onProgramEnd: ended,
      onAbort: (what) => stopped(what),
    }).catch(stopped);
    canvas.focus();
  }

  // A fault after a wait surfaces here, not in the promise that started the program.
  window.addEventListener('unhandledrejection', (event) => stopped(event.reason));
  fullScreenButton.addEventListener('click', toggleFullScreen);
  restart.addEventListener('click', start);
  stage.addEventListener('click', () => canvas.focus());
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  fit();
  start();
})();
