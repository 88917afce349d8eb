// The keys the program gets: from the keyboard (only those it acts on in what it is doing now),
// from the key pad, the reflection field and pasted text, typed at the pace it reads them.
import { ui } from './dom.js';
import { describeActivity, showFocusHint } from './status.js';

const commandKeys = new Set(['s', 'd', 'w', 'n', 'c', 'r', 'z', 'h', 'b', 'm', 'q',
                             'Home', 'End', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
const haltKeys = new Set(['Enter', 'Escape', 'Backspace', 'Home', 'End', 'PageUp', 'PageDown',
                          'Insert', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
                          'ArrowRight']);

// Only the keys the program acts on in what it is doing now; Tab, Shift+Tab, the function
// keys and every combination stay the browser's (F11 is the page's full screen).
function programTakes(event, activity) {
  const { key } = event;
  if (event.metaKey) return false;
  if (key === 'F11') return !event.ctrlKey && !event.altKey && !event.shiftKey;
  if (key === 'F10' && event.altKey && !event.ctrlKey) return true;  // quits, as q does
  const printable = key.length === 1 && key >= ' ' && key <= '~';
  // AltGr reports Ctrl and Alt together and types a character of its own.
  const altGr = event.ctrlKey && event.altKey && printable && !/[A-Za-z0-9]/.test(key);
  if ((event.ctrlKey || event.altKey) && !altGr) return false;
  switch (activity) {
    case 'halted': return printable || haltKeys.has(key);
    case 'asking': return printable || key === 'Enter' || key === 'Backspace';
    default: return commandKeys.has(key);
  }
}

// The prompt's line holds 40 characters; a paste is looked at no further than this.
const lineLimit = 40;
const pasteLimit = 4096;

const keyCodes = { ' ': 'Space', '.': 'Period', ',': 'Comma', '-': 'Minus', '+': 'Equal',
                   Enter: 'Enter', Backspace: 'Backspace', Escape: 'Escape' };
function codeOf(key) {
  if (/^[a-z]$/i.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  return keyCodes[key] ?? key;
}

// A line of text as keys: printable characters, and Enter for a line end.
export function keysOfText(text) {
  const keys = [];
  for (const c of text.replace(/\r\n?/g, '\n')) {
    if (c === '\n') keys.push('Enter');
    else if (c >= ' ' && c <= '~') keys.push(c);
  }
  return keys;
}

// Wires the keyboard, the pad, the field and pasting to the program of `session`.
export function createKeys(session) {
  const { canvas, fractionForm, fractionInput } = ui;
  let sending = false;  // a key the page itself types: the program's by definition

  // Before the program's own listener on the canvas: what it does not take never reaches it, so
  // the browser acts on it as usual.
  window.addEventListener('keydown', (event) => {
    if (event.target !== canvas || sending) return;
    // While a link's run replays, its keys alone reach the program.
    if (session.program?.replaying && event.key !== 'F11') {
      event.stopImmediatePropagation();
      if (event.key === ' ') event.preventDefault();
      return;
    }
    if (!programTakes(event, session.program?.activity ?? 'running')) {
      event.stopImmediatePropagation();
      // Space on the focused picture is no command, nor a scroll of the page.
      if (event.key === ' ' && !event.ctrlKey && !event.altKey && !event.metaKey) {
        event.preventDefault();
      }
    }
  }, true);

  function pressNow(key) {
    sending = true;
    try {
      canvas.dispatchEvent(new KeyboardEvent('keydown', {
        key, code: codeOf(key), bubbles: true, cancelable: true,
      }));
    } finally {
      sending = false;
    }
  }

  // Keys the page types go one per frame: the program reads one key every twenty steps while it
  // runs and at once while it waits, so a long line never overfills its sixteen-key buffer.
  const typed = [];
  let pumping = false;
  function pump() {
    if (typed.length === 0 || !session.program || session.program.replaying) {
      typed.length = 0;
      pumping = false;
      return;
    }
    pressNow(typed.shift());
    requestAnimationFrame(pump);
  }
  function type(keys) {
    for (const key of keys) typed.push(key);
    if (!pumping) {
      pumping = true;
      pump();
    }
  }

  // The line at the prompt is one text shown twice, on the picture and in the field: typed on
  // the picture, the field follows; typed in the field, the page types the difference into the
  // program, which echoes it on the picture.
  let sentLine = '';  // the program's line once the keys the field sent have been read
  function showTypedLine(text) {
    if (document.activeElement === fractionInput) return;  // the field leads while it is typed in
    sentLine = text;
    if (fractionInput.value !== text) fractionInput.value = text;
  }
  fractionInput.addEventListener('focus', () => { sentLine = fractionInput.value; });
  fractionInput.addEventListener('input', () => {
    const wanted = keysOfText(fractionInput.value.replace(/\n/g, '')).join('').slice(0, lineLimit);
    let same = 0;
    while (same < sentLine.length && same < wanted.length && sentLine[same] === wanted[same]) {
      ++same;
    }
    const keys = new Array(sentLine.length - same).fill('Backspace');
    type([...keys, ...wanted.slice(same)]);
    sentLine = wanted;
  });

  function openFractionForm() {
    fractionForm.hidden = false;
    fractionInput.focus();
  }

  for (const button of document.querySelectorAll('#pad button[data-key]')) {
    // Pressing a button keeps the focus where it was (the picture keeps the keys).
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      const { program } = session;
      if (!program) return;
      const { key } = button.dataset;
      // At a halt any key only goes on, r too: no field to type in.
      if (key === 'r' && program.activity !== 'halted') {
        // Already asking: the field types the answer; otherwise r asks first.
        if (program.activity !== 'asking') {
          fractionInput.value = '';
          type(['r']);
        }
        openFractionForm();
        return;
      }
      type([key]);
    });
  }

  fractionForm.addEventListener('submit', (event) => {
    event.preventDefault();
    type(['Enter']);
    fractionForm.hidden = true;
    canvas.focus({ preventScroll: true });
  });

  // A paste at the prompt types its first line only (and its line end, if it has one), cut to
  // what the prompt holds: the rest of a pasted text is never taken for commands.
  document.addEventListener('paste', (event) => {
    const { program } = session;
    if (!program || program.activity !== 'asking' || event.target === fractionInput) return;
    const text = event.clipboardData?.getData('text/plain') ?? '';
    event.preventDefault();
    const end = text.search(/\r|\n/);
    const first = end < 0 ? text : text.slice(0, end);
    const keys = keysOfText(first.slice(0, pasteLimit));
    const line = keys.slice(0, lineLimit);
    const cut = end >= 0 && text.slice(end).trim().length > 0;
    const notes = [];
    if (cut) notes.push('only its first line was typed');
    if (keys.length > lineLimit) notes.push(`cut to the prompt's ${lineLimit} characters`);
    if (notes.length > 0) {
      program.note = `The paste: ${notes.join(', ')}.`;
      describeActivity(program);
    }
    type(end >= 0 ? [...line, 'Enter'] : line);
  });

  ui.goOn.addEventListener('click', () => {
    type([' ']);
    canvas.focus({ preventScroll: true });
  });

  const hint = () => showFocusHint(session.program);
  canvas.addEventListener('focus', hint);
  canvas.addEventListener('blur', () => setTimeout(hint, 0));
  ui.takeKeys.addEventListener('click', () => canvas.focus({ preventScroll: true }));
  ui.stage.addEventListener('click', (event) => {
    if (!event.target.closest('#pad')) canvas.focus({ preventScroll: true });
  });

  return {
    pressNow,
    type,
    showTypedLine,
    clear: () => { typed.length = 0; },
  };
}
