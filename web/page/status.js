// What the program is doing, in words: the status line, the notice, the buttons that only fit
// one activity, and the page's state attributes that the styles and the tests read.
import { ui } from './dom.js';

export class PageError extends Error {}

export function setStatus(text, ended = false) {
  ui.status.textContent = text;
  ui.status.toggleAttribute('data-ended', ended);
}

export function showNotice(text) {
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
}

export function showFocusHint(program) {
  ui.focusHint.hidden = !program || program.ended || document.activeElement === ui.canvas ||
                        ui.fractionForm.contains(document.activeElement);
}

// A note (what became of a paste) is said with the activity it came in and the next one.
export function describeActivity(program) {
  if (!program || program.ended) return;
  ui.goOn.hidden = program.activity !== 'halted';
  const note = program.note ? ` ${program.note}` : '';
  switch (program.activity) {
    case 'halted':
      setStatus(program.startedHalted
        ? 'Halted, as this device asks for less motion: any key or Go on runs it.'
        : 'Halted: any key goes on.');
      if (program.startedHalted) program.startedHalted = 'shown';
      break;
    case 'asking':
      setStatus('Asking for the fraction of crossings that reflect: type a number, then ' +
                `Enter.${note}`);
      ui.fractionForm.hidden = false;
      break;
    default:
      if (program.startedHalted === 'shown') program.startedHalted = false;
      setStatus(`Running: the keys and the buttons steer it; q quits.${note}`);
      program.note = null;
      ui.fractionForm.hidden = true;
  }
  ui.body.dataset.activity = program.activity;
}

export function showLoading() {
  ui.body.dataset.state = 'loading';
  delete ui.body.dataset.exitCode;
  delete ui.body.dataset.activity;
  ui.restart.hidden = true;
  ui.goOn.hidden = true;
  showNotice('');
  setStatus('Loading…');
}

export function showRunning(program) {
  ui.body.dataset.state = 'running';
  describeActivity(program);
}

// The program ended by itself: what it wrote last ("Runtime error 106: …") says why.
export function showEnded(program, code) {
  ui.body.dataset.state = 'ended';
  ui.body.dataset.exitCode = String(code);
  delete ui.body.dataset.activity;
  const lines = program.errorLines;
  const said = code !== 0 && lines.length > 0 ? `${lines[lines.length - 1]}. ` : '';
  setStatus(`${said}The program has ended with exit code ${code}.`, code !== 0);
  ui.goOn.hidden = true;
  ui.fractionForm.hidden = true;
  ui.restart.hidden = false;
  ui.restart.focus();
  showFocusHint(program);
}

// A fault of the program itself (a trap, a failed load): it cannot go on.
export function showStopped(program, error, canRestart) {
  ui.body.dataset.state = 'ended';
  delete ui.body.dataset.activity;
  const text = error instanceof PageError ? error.message : `The program stopped: ${error}`;
  setStatus(text, true);
  ui.goOn.hidden = true;
  ui.restart.hidden = !canRestart;
  showFocusHint(program);
}
