// The page around the program: loads and starts it, gives the picture whole device pixels, passes
// it the keys it acts on (from the keyboard, the key pad and pasted text, at the pace it reads
// them), says what it is doing, shows live readouts and a chart from its state, saves and records
// the picture, and measures the trap's stiffness on a second copy in a worker.
'use strict';

(() => {
  const width = 640;
  const height = 480;
  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const intro = $('intro');
  const stage = $('stage');
  const canvas = $('screen');
  const bar = $('bar');
  const status = $('status');
  const notice = $('notice');
  const focusHint = $('focus-hint');
  const goOn = $('go-on');
  const restart = $('restart');
  const fractionForm = $('fraction-form');
  const fractionInput = $('fraction');

  // The slots of the program's state view, in the order the web app lays them out.
  const slot = {
    steps: 0, beadX: 1, beadY: 2, forceX: 3, forceY: 4, dualBeams: 5, beamWidth: 6,
    collimated: 7, reflectFraction: 8, reflectEvery: 9, crossings: 10, stepCount: 11,
    randomState: 12, beamHeight: 13, activity: 14, traceNext: 15, keysEntered: 16,
  };
  const activities = ['running', 'halted', 'asking'];

  // The program now running, or null. Each start is a generation of its own, so that a late
  // call from an ended one is told apart.
  let program = null;
  let generation = 0;

  class PageError extends Error {}

  function setStatus(text, ended = false) {
    status.textContent = text;
    status.toggleAttribute('data-ended', ended);
  }

  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = !text;
  }

  // ---- Fitting the picture --------------------------------------------------------------------

  const wideLayout = matchMedia('(min-width: 1040px) and (min-aspect-ratio: 1/1)');

  // A picture edge between device pixels would blend its outer row with the page, and Chromium
  // snaps boxes to whole CSS pixels on the way: the first device pixel from `device` that is a
  // whole CSS pixel too (at ratio 1.25 every fifth, at 1.5 every third).
  function exactDevicePixel(device, dpr) {
    for (let candidate = device; candidate < device + 64; ++candidate) {
      const css = candidate / dpr;
      if (Math.abs(Math.round(css) - css) * dpr < 1e-6) return candidate;
    }
    return device;
  }

  // The largest whole number of device pixels per picture pixel that fits; below one, the picture
  // shrinks by a whole factor, as the desktop window does. Never cropped, and placed on whole
  // device pixels so that every picture pixel is as wide as the next.
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const full = document.fullscreenElement === stage;
    const introAbove = intro.getBoundingClientRect().top < stage.getBoundingClientRect().top;
    const availWidth = stage.clientWidth;
    let availHeight;
    if (full) {
      availHeight = stage.clientHeight;
    } else if (wideLayout.matches) {
      availHeight = window.innerHeight - bar.offsetHeight;
    } else {
      availHeight = window.innerHeight - (introAbove ? intro.offsetHeight : 0);
    }
    const deviceWidth = Math.max(1, Math.floor(availWidth * dpr + 1e-6));
    const deviceHeight = Math.max(1, Math.floor(availHeight * dpr + 1e-6));
    let pictureWidth;
    let pictureHeight;
    if (deviceWidth >= width && deviceHeight >= height) {
      const fits = Math.floor(Math.min(deviceWidth / width, deviceHeight / height));
      // A size layout cannot hold in its 1/64 CSS pixels (2560 device pixels at ratio 3 are
      // 853.33 CSS pixels) is drawn with a column a pixel short here and there: the largest
      // scale whose size layout holds, when there is one.
      const holds = (scale) => Number.isInteger(((width * scale) / dpr) * 64) &&
                               Number.isInteger(((height * scale) / dpr) * 64);
      let scale = fits;
      while (scale > 1 && !holds(scale)) --scale;
      if (!holds(scale)) scale = fits;
      pictureWidth = width * scale;
      pictureHeight = height * scale;
    } else {
      const shrink = Math.max(Math.ceil(width / deviceWidth), Math.ceil(height / deviceHeight));
      pictureWidth = Math.ceil(width / shrink);
      pictureHeight = Math.ceil(height / shrink);
    }
    if (!full) {
      // Room for the few device pixels the picture may move to sit on whole ones.
      stage.style.height = wideLayout.matches ? `${Math.max(availHeight, pictureHeight / dpr)}px`
                                              : `${pictureHeight / dpr + (dpr === 1 ? 0 : 4)}px`;
    }
    // The stage itself starts on such a pixel: the box edges above it (the title's lines) fall
    // anywhere.
    stage.style.marginTop = '0px';
    const unshifted = stage.getBoundingClientRect().top + window.scrollY;
    const shift = exactDevicePixel(Math.ceil(unshifted * dpr - 1e-6), dpr) / dpr - unshifted;
    stage.style.marginTop = `${Math.round(shift * 64) / 64}px`;
    const box = stage.getBoundingClientRect();
    const stageLeft = box.left + window.scrollX;
    const stageTop = box.top + window.scrollY;
    const left = exactDevicePixel(Math.round(stageLeft * dpr + (box.width * dpr - pictureWidth) / 2),
                                  dpr);
    const top = exactDevicePixel(
      Math.round(stageTop * dpr + Math.max(0, (box.height * dpr - pictureHeight) / 2)), dpr);
    canvas.style.width = `${pictureWidth / dpr}px`;
    canvas.style.height = `${pictureHeight / dpr}px`;
    canvas.style.left = `${Math.round(left / dpr - stageLeft)}px`;
    canvas.style.top = `${Math.round(top / dpr - stageTop)}px`;
    canvas.dataset.devicePixels = `${pictureWidth}x${pictureHeight}`;
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
    canvas.focus();
  }

  // ---- Keys -----------------------------------------------------------------------------------

  const commandKeys = new Set(['s', 'd', 'w', 'n', 'c', 'r', 'z', 'h', 'b', 'm', 'q',
                               'Home', 'End', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
  const haltKeys = new Set(['Enter', 'Escape', 'Backspace', 'Home', 'End', 'PageUp', 'PageDown',
                            'Insert', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
                            'ArrowRight']);
  let sending = false;  // a key the page itself types: the program's by definition

  // Only the keys the program acts on in what it is doing now; Tab, Shift+Tab, the function
  // keys and every combination stay the browser's (F11 is the page's full screen).
  function programTakes(event) {
    const { key } = event;
    if (event.metaKey) return false;
    if (key === 'F11') return !event.ctrlKey && !event.altKey && !event.shiftKey;
    if (key === 'F10' && event.altKey && !event.ctrlKey) return true;  // quits, as q does
    const printable = key.length === 1 && key >= ' ' && key <= '~';
    // AltGr reports Ctrl and Alt together and types a character of its own.
    const altGr = event.ctrlKey && event.altKey && printable && !/[A-Za-z0-9]/.test(key);
    if ((event.ctrlKey || event.altKey) && !altGr) return false;
    switch (program?.activity ?? 'running') {
      case 'halted': return printable || haltKeys.has(key);
      case 'asking': return printable || key === 'Enter' || key === 'Backspace';
      default: return commandKeys.has(key);
    }
  }

  // Before the program's own listener on the canvas: what it does not take never reaches it, so
  // the browser acts on it as usual.
  window.addEventListener('keydown', (event) => {
    if (event.target !== canvas || sending) return;
    if (!programTakes(event)) event.stopImmediatePropagation();
  }, true);

  const keyCodes = { ' ': 'Space', '.': 'Period', ',': 'Comma', '-': 'Minus', '+': 'Equal',
                     Enter: 'Enter', Backspace: 'Backspace', Escape: 'Escape' };
  function codeOf(key) {
    if (/^[a-z]$/i.test(key)) return `Key${key.toUpperCase()}`;
    if (/^[0-9]$/.test(key)) return `Digit${key}`;
    return keyCodes[key] ?? key;
  }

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
    if (typed.length === 0 || !program) {
      typed.length = 0;
      pumping = false;
      return;
    }
    pressNow(typed.shift());
    requestAnimationFrame(pump);
  }
  function type(keys) {
    typed.push(...keys);
    if (!pumping) {
      pumping = true;
      pump();
    }
  }

  // A line of text as keys: printable characters, and Enter for a line end.
  function keysOfText(text) {
    const keys = [];
    for (const c of text.replace(/\r\n?/g, '\n')) {
      if (c === '\n') keys.push('Enter');
      else if (c >= ' ' && c <= '~') keys.push(c);
    }
    return keys;
  }

  function openFractionForm() {
    fractionForm.hidden = false;
    fractionInput.value = '';
    fractionInput.focus();
  }

  for (const button of document.querySelectorAll('#pad button[data-key]')) {
    // Pressing a button keeps the focus where it was (the picture keeps the keys).
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      if (!program) return;
      const { key } = button.dataset;
      if (key === 'r') {
        // Already asking: the field types the answer; otherwise r asks first.
        if (program.activity !== 'asking') type(['r']);
        openFractionForm();
        return;
      }
      type([key]);
    });
  }

  fractionForm.addEventListener('submit', (event) => {
    event.preventDefault();
    type([...keysOfText(fractionInput.value.replace(/\n/g, '')), 'Enter']);
    fractionForm.hidden = true;
    canvas.focus({ preventScroll: true });
  });

  // Pasting while the program asks types the pasted text into its prompt.
  document.addEventListener('paste', (event) => {
    if (!program || program.activity !== 'asking' || event.target === fractionInput) return;
    const text = event.clipboardData?.getData('text/plain') ?? '';
    event.preventDefault();
    type(keysOfText(text));
  });

  goOn.addEventListener('click', () => {
    type([' ']);
    canvas.focus({ preventScroll: true });
  });

  function showFocusHint() {
    focusHint.hidden = !program || document.activeElement === canvas ||
                       fractionForm.contains(document.activeElement);
  }
  canvas.addEventListener('focus', showFocusHint);
  canvas.addEventListener('blur', () => setTimeout(showFocusHint, 0));
  $('take-keys').addEventListener('click', () => canvas.focus({ preventScroll: true }));
  stage.addEventListener('click', () => canvas.focus({ preventScroll: true }));

  // ---- What the program is doing --------------------------------------------------------------

  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

  function describeActivity() {
    if (!program || program.ended) return;
    goOn.hidden = program.activity !== 'halted';
    switch (program.activity) {
      case 'halted':
        setStatus(program.startedHalted
          ? 'Halted, as this device asks for less motion: any key or Go on runs it.'
          : 'Halted: any key goes on.');
        if (program.startedHalted) program.startedHalted = 'shown';
        break;
      case 'asking':
        setStatus('Asking for the fraction of crossings that reflect: type a number, then Enter.');
        fractionForm.hidden = false;
        break;
      default:
        if (program.startedHalted === 'shown') program.startedHalted = false;
        setStatus('Running: the keys and the buttons steer it; q quits.');
        fractionForm.hidden = true;
    }
    body.dataset.activity = program.activity;
  }

  function ended(run, code) {
    if (run !== program || run.ended) {
      run.ended = true;
      run.done?.();
      return;
    }
    run.ended = true;
    run.done?.();
    body.dataset.state = 'ended';
    body.dataset.exitCode = String(code);
    delete body.dataset.activity;
    // What the program wrote last ("Runtime error 106: …") says why it ended.
    const lines = run.errorLines;
    const said = code !== 0 && lines.length > 0 ? `${lines[lines.length - 1]}. ` : '';
    setStatus(`${said}The program has ended with exit code ${code}.`, code !== 0);
    goOn.hidden = true;
    fractionForm.hidden = true;
    restart.hidden = false;
    restart.focus();
    showFocusHint();
  }

  // A fault of the program itself (a trap, a failed load): it cannot go on.
  function stopped(run, error) {
    if (run && run !== program) return;
    if (run) run.ended = true;
    body.dataset.state = 'ended';
    delete body.dataset.activity;
    const text = error instanceof PageError ? error.message : `The program stopped: ${error}`;
    setStatus(text, true);
    goOn.hidden = true;
    restart.hidden = !(typeof createLighttrap === 'function');
    showFocusHint();
  }

  function isProgramFault(error) {
    return error instanceof WebAssembly.RuntimeError ||
           error instanceof WebAssembly.CompileError || error instanceof WebAssembly.LinkError;
  }

  // Only the program's own faults stop it; anything else on the page is not its business.
  window.addEventListener('unhandledrejection', (event) => {
    if (program && !program.ended && isProgramFault(event.reason)) stopped(program, event.reason);
  });
  window.addEventListener('error', (event) => {
    if (program && !program.ended && isProgramFault(event.error)) stopped(program, event.error);
  });

  // ---- Loading ----------------------------------------------------------------------------------

  async function whyNotLoaded(file) {
    try {
      const response = await fetch(file, { method: 'HEAD', cache: 'no-store' });
      if (!response.ok) {
        return `${file} is missing on the server (HTTP ${response.status}): the site is ` +
               'incomplete; copy all of its files again.';
      }
      const type = response.headers.get('Content-Type') ?? 'no type';
      return `The server sends ${file} as "${type}", which the browser will not run as a script: ` +
             'it should be sent as text/javascript.';
    } catch {
      return `${file} could not be fetched: the server does not answer. Reload when it is back.`;
    }
  }

  let scriptLoaded = null;
  function loadProgramScript() {
    scriptLoaded ??= new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'lighttrap.js';
      script.onload = () => {
        if (typeof createLighttrap === 'function') resolve();
        else reject(new PageError('lighttrap.js is damaged or incomplete: reload the page; if ' +
                                  'that does not help, copy the site\'s files again.'));
      };
      script.onerror = () => whyNotLoaded('lighttrap.js').then((why) => reject(new PageError(why)));
      document.head.append(script);
    });
    return scriptLoaded;
  }

  // The program's code, with a plain answer for each way a server can get it wrong.
  async function instantiateProgram(imports) {
    let response;
    try {
      response = await fetch('lighttrap.wasm', { credentials: 'same-origin' });
    } catch {
      throw new PageError('lighttrap.wasm could not be fetched: the server does not answer. ' +
                          'Reload when it is back.');
    }
    if (!response.ok) {
      throw new PageError(`lighttrap.wasm is missing on the server (HTTP ${response.status}): ` +
                          'the site is incomplete; copy all of its files again.');
    }
    const type = (response.headers.get('Content-Type') ?? '').split(';')[0].trim();
    const damaged = (error) => new PageError(
      `lighttrap.wasm is damaged or incomplete (${error.message}): reload the page; if that ` +
      'does not help, copy the site\'s files again.');
    try {
      if (type === 'application/wasm' && WebAssembly.instantiateStreaming) {
        return await WebAssembly.instantiateStreaming(response, imports);
      }
      showNotice(`The server sends lighttrap.wasm as "${type || 'no type'}" instead of ` +
                 '"application/wasm": the page works, but loads faster from a server that ' +
                 'sends the right type.');
      return await WebAssembly.instantiate(await response.arrayBuffer(), imports);
    } catch (error) {
      throw damaged(error);
    }
  }

  async function endProgram(run) {
    if (!run || run.ended) return;
    const done = new Promise((resolve) => { run.done = resolve; });
    run.module.lighttrapStop = true;
    pressNow('Escape');  // wakes it if it waits for a key; it ends at once after
    await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 2000))]);
  }

  async function start() {
    const previous = program;
    program = null;
    await endProgram(previous);
    typed.length = 0;
    const run = { generation: ++generation, activity: 'running', ended: false, errorLines: [],
                  module: null, view: null, startedHalted: false };
    program = run;
    body.dataset.state = 'loading';
    delete body.dataset.exitCode;
    delete body.dataset.activity;
    restart.hidden = true;
    goOn.hidden = true;
    showNotice('');
    setStatus('Loading…');
    try {
      await loadProgramScript();
    } catch (error) {
      stopped(run, error);
      return;
    }
    const settings = {
      canvas,
      print: (line) => console.log(line),
      // The program's console is the page: its messages end up in the status line.
      printErr: (line) => {
        run.errorLines.push(line);
        console.warn(line);
      },
      instantiateWasm: (imports, receive) => {
        instantiateProgram(imports).then((result) => receive(result.instance, result.module),
                                         (error) => stopped(run, error));
        return {};
      },
      onView: (pointer, slots, traceLength) => {
        run.view = { pointer, slots, traceLength };
      },
      onActivity: (index) => {
        if (run !== program) return;
        run.activity = activities[index] ?? 'running';
        describeActivity();
      },
      onFirstPicture: () => {
        if (run !== program) return;
        body.dataset.state = 'running';
        window.lighttrapFirstPicture = performance.now();
        if (reducedMotion.matches) {
          run.startedHalted = true;
          pressNow('h');
        }
        describeActivity();
        resetRates();
      },
      toggleFullScreen,
      onProgramEnd: (code) => ended(run, code),
      onAbort: (what) => stopped(run, what),
    };
    createLighttrap(settings).then((module) => { run.module = module; },
                                   (error) => stopped(run, error));
    // The factory's settings object becomes the module: the stop flag can be set on it at once.
    run.module = settings;
    canvas.focus({ preventScroll: true });
    showFocusHint();
  }

  // ---- Readouts and chart ---------------------------------------------------------------------

  function readView() {
    const run = program;
    if (!run?.view || !run.module?.HEAPF64) return null;
    const heap = run.module.HEAPF64;
    const base = run.view.pointer / 8;
    const view = {};
    for (const [name, index] of Object.entries(slot)) view[name] = heap[base + index];
    view.activity = activities[view.activity] ?? 'running';
    // Where each key entered, to repeat the run elsewhere.
    const keyLog = base + run.view.slots + 2 * run.view.traceLength;
    view.keySteps = Array.from(heap.subarray(keyLog, keyLog + Math.min(view.keysEntered, 64)));
    return view;
  }

  // Rates over the last second or so: samples of (time, steps, crossings).
  let samples = [];
  function resetRates() {
    samples = [];
  }
  function rates(view) {
    const now = performance.now();
    samples.push({ time: now, steps: view.steps, crossings: view.crossings });
    while (samples.length > 2 && now - samples[1].time > 1000) samples.shift();
    const first = samples[0];
    const seconds = (now - first.time) / 1000;
    if (seconds < 0.2) return null;
    const crossings = (((view.crossings - first.crossings) % 65536) + 65536) % 65536;
    return { steps: (view.steps - first.steps) / seconds, crossings: crossings / seconds };
  }

  const number = (value, digits) => value.toFixed(digits).replace('-', '−');
  // Rounded first, so that a tiny value reads 0.00 and never −0.00.
  const signed = (value, digits) => {
    const rounded = Number(value.toFixed(digits));
    return (rounded > 0 ? '+' : '') + number(rounded === 0 ? 0 : rounded, digits);
  };

  // The readouts' words from a view, in screen terms: x right, y down; the applied force as the
  // way it pushes (the target moves against the state's force values).
  function readoutsOf(view) {
    const pushX = -view.forceX;
    const pushY = -view.forceY;
    const typedFraction = view.reflectFraction !== 0
      ? ` (typed ${number(view.reflectFraction - 0.0001, 4)})` : '';
    return {
      position: `x ${signed(view.beadX, 2)}, y ${signed(view.beadY, 2)} px`,
      force: `x ${signed(pushX, 2)}, y ${signed(pushY, 2)} px/step`,
      beams: view.dualBeams ? 'two (left and right)' : 'one (from the left)',
      width: `${number(view.beamWidth, 3)} rad (${number(view.beamWidth * 180 / Math.PI, 1)}°)`,
      rays: view.collimated ? 'parallel' : 'focused',
      reflection: `1 in ${Math.abs(view.reflectEvery)} crossings${typedFraction}`,
    };
  }

  const readoutFields = ['position', 'force', 'beams', 'width', 'rays', 'reflection'];
  function updateReadouts() {
    const view = readView();
    if (!view) return;
    const words = readoutsOf(view);
    for (const field of readoutFields) {
      const element = $(`r-${field}`);
      if (element.textContent !== words[field]) element.textContent = words[field];
    }
    const rate = rates(view);
    const waiting = view.activity !== 'running' || program?.ended;
    $('r-crossings').textContent = rate && !waiting ? `${rate.crossings.toFixed(0)}/s` : '–';
    $('r-steps').textContent = rate && !waiting
      ? `${rate.steps.toFixed(0)}/s` : `${view.steps} (${waiting ? 'stopped' : '…'})`;
    drawChart(view);
  }

  const chart = $('chart');
  const chartContext = chart.getContext('2d');
  const xColour = '#f93';
  const yColour = '#b9f';
  function drawChart(view) {
    const run = program;
    const { traceLength } = run.view;
    const trace = new Float64Array(run.module.HEAPF64.buffer,
                                   run.view.pointer + 8 * run.view.slots, 2 * traceLength);
    const count = Math.min(view.traceNext, traceLength);
    const c = chartContext;
    const plotWidth = 300;
    c.fillStyle = '#0b0b0b';
    c.fillRect(0, 0, chart.width, chart.height);
    if (count < 2) return;
    let range = 5;
    const first = view.traceNext - count;
    for (let i = first; i < view.traceNext; ++i) {
      const at = (i % traceLength) * 2;
      range = Math.max(range, Math.abs(trace[at]), Math.abs(trace[at + 1]));
    }
    range = Math.ceil(range);
    const mid = chart.height / 2;
    const toY = (value) => mid - (value / range) * (mid - 4);
    c.strokeStyle = '#333';
    c.beginPath();
    c.moveTo(0, mid);
    c.lineTo(chart.width, mid);
    c.stroke();
    const bins = 40;
    const histogram = [new Array(bins).fill(0), new Array(bins).fill(0)];
    // A few samples per chart pixel are drawn; the histograms count every one.
    const stride = Math.max(1, Math.floor(traceLength / (2 * plotWidth)));
    for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
      c.strokeStyle = colour;
      c.beginPath();
      for (let i = first; i < view.traceNext; ++i) {
        const value = trace[(i % traceLength) * 2 + axis];
        const bin = Math.min(bins - 1, Math.floor(((value + range) / (2 * range)) * bins));
        ++histogram[axis][bin];
        if ((i - first) % stride !== 0) continue;
        const x = ((i - first) / (traceLength - 1)) * plotWidth;
        if (i === first) c.moveTo(x, toY(value));
        else c.lineTo(x, toY(value));
      }
      c.stroke();
    }
    const binHeight = (chart.height - 8) / bins;
    const tallest = Math.max(...histogram[0], ...histogram[1]);
    for (const [axis, colour] of [[0, xColour], [1, yColour]]) {
      c.fillStyle = colour;
      c.globalAlpha = 0.7;
      for (let b = 0; b < bins; ++b) {
        const length = (histogram[axis][b] / tallest) * (chart.width - plotWidth - 8);
        const y = 4 + (bins - 1 - b) * binHeight;
        c.fillRect(plotWidth + 4, y + axis * binHeight / 2, length, binHeight / 2);
      }
      c.globalAlpha = 1;
    }
    c.fillStyle = '#ccc';
    c.font = '11px system-ui, sans-serif';
    c.fillText(`±${range} px`, 4, 12);
  }

  setInterval(updateReadouts, 250);

  // ---- Saving and recording -------------------------------------------------------------------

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

  // ---- Stiffness --------------------------------------------------------------------------------

  const measureButton = $('measure');
  const measureProgress = $('measure-progress');
  const measureResult = $('measure-result');
  const measurePlot = $('measure-plot');
  let measurements = 0;

  // A sweep on a second copy of the trap, set up as the live one is now, in a worker.
  function measure(seed) {
    const view = readView();
    if (!view) return Promise.reject(new Error('the program is not running'));
    const setup = { dualBeams: view.dualBeams === 1, beamWidth: view.beamWidth,
                    collimated: view.collimated === 1, beamHeight: view.beamHeight, seed };
    measureButton.disabled = true;
    measureProgress.hidden = false;
    measureProgress.value = 0;
    measureResult.textContent = 'Measuring…';
    return new Promise((resolve, reject) => {
      const worker = new Worker('stiffness.js');
      const finish = () => {
        worker.terminate();
        measureButton.disabled = false;
        measureProgress.hidden = true;
      };
      worker.onmessage = ({ data }) => {
        if (data.progress !== undefined) {
          measureProgress.value = data.progress;
          return;
        }
        finish();
        if (data.error) {
          measureResult.textContent = `The measurement failed: ${data.error}`;
          reject(new Error(data.error));
          return;
        }
        showMeasurement(data.result, setup);
        resolve({ ...data.result, setup });
      };
      worker.onerror = (event) => {
        finish();
        measureResult.textContent = `The measurement could not start: ${event.message ?? 'the ' +
                                    'worker\'s files are missing'}.`;
        event.preventDefault();
        reject(new Error('worker failed'));
      };
      worker.postMessage(setup);
    });
  }

  function showMeasurement(result, setup) {
    const fit = result.fit;
    const beams = setup.dualBeams ? 'two beams' : 'one beam';
    measureResult.textContent = fit
      ? `κ = ${fit.stiffness.toPrecision(3)} ± ${fit.error.toPrecision(2)} per step ` +
        `(${beams}, ${result.levels.length} forces across the beam axis, χ² ${fit.chiSquare.toFixed(1)} for ` +
        `${fit.degreesOfFreedom} degrees of freedom, seed ${result.seed}).`
      : `No line could be fitted (${beams}, seed ${result.seed}): the bead did not settle.`;
    measurePlot.hidden = false;
    const c = measurePlot.getContext('2d');
    const w = measurePlot.width;
    const h = measurePlot.height;
    c.fillStyle = '#0b0b0b';
    c.fillRect(0, 0, w, h);
    c.font = '11px system-ui, sans-serif';
    // Force against displacement, with the fitted line.
    const half = w / 2 - 10;
    const xs = result.levels.map((l) => l.meanY);
    const fs = result.levels.map((l) => l.force);
    const xMin = Math.min(...xs) - 1;
    const xMax = Math.max(...xs) + 1;
    const fMax = Math.max(...fs.map(Math.abs)) * 1.2 || 1;
    const px = (x) => 8 + ((x - xMin) / (xMax - xMin)) * (half - 16);
    const py = (f) => h / 2 - (f / fMax) * (h / 2 - 16);
    c.strokeStyle = '#444';
    c.strokeRect(4, 4, half, h - 8);
    if (fit) {
      c.strokeStyle = '#6cf';
      c.beginPath();
      c.moveTo(px(xMin), py(-fit.stiffness * (xMin - fit.restY)));
      c.lineTo(px(xMax), py(-fit.stiffness * (xMax - fit.restY)));
      c.stroke();
    }
    c.strokeStyle = '#fc3';
    c.fillStyle = '#fc3';
    for (const l of result.levels) {
      c.fillRect(px(l.meanY) - 2, py(l.force) - 2, 4, 4);
      c.beginPath();
      c.moveTo(px(l.meanY - l.errorY), py(l.force));
      c.lineTo(px(l.meanY + l.errorY), py(l.force));
      c.stroke();
    }
    c.fillStyle = '#ccc';
    c.fillText('force against y (px)', 10, 16);
    // The Allan variance of the zero-force trace, both axes logarithmic.
    const left = w / 2 + 4;
    const points = result.allan.filter((p) => p.variance > 0);
    c.strokeStyle = '#444';
    c.strokeRect(left, 4, half, h - 8);
    c.fillText('Allan variance against τ (steps)', left + 6, 16);
    if (points.length > 1) {
      const lt = points.map((p) => Math.log10(p.tau));
      const lv = points.map((p) => Math.log10(p.variance));
      const [t0, t1] = [Math.min(...lt), Math.max(...lt)];
      const [v0, v1] = [Math.min(...lv), Math.max(...lv)];
      const ax = (t) => left + 8 + ((t - t0) / (t1 - t0 || 1)) * (half - 16);
      const ay = (v) => h - 10 - ((v - v0) / (v1 - v0 || 1)) * (h - 34);
      c.strokeStyle = '#b9f';
      c.beginPath();
      lt.forEach((t, i) => (i === 0 ? c.moveTo(ax(t), ay(lv[i])) : c.lineTo(ax(t), ay(lv[i]))));
      c.stroke();
    }
  }

  measureButton.addEventListener('click', () => {
    measure(++measurements).catch(() => {});
  });

  // ---- Start ----------------------------------------------------------------------------------

  $('fullscreen').addEventListener('click', toggleFullScreen);
  restart.addEventListener('click', () => start());
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  wideLayout.addEventListener('change', fit);
  if (window.ResizeObserver) new ResizeObserver(() => fit()).observe(bar);

  // For the tests and the curious: the state view and its readouts.
  window.lighttrap = {
    view: readView,
    readouts: () => {
      const view = readView();
      return view && readoutsOf(view);
    },
    measure,
  };

  fit();
  if (location.protocol === 'file:') {
    body.dataset.state = 'ended';
    setStatus('This page runs a program that browsers load only from a web server, not from a ' +
              'file. In the folder of index.html run "python3 -m http.server 8000" and open ' +
              'http://127.0.0.1:8000/ (or run "make serve" in the source tree).', true);
    return;
  }
  start();
  // The copy for use without a network is made once the picture is up, not in its way.
  if ('serviceWorker' in navigator) {
    window.addEventListener('load', () => {
      setTimeout(() => navigator.serviceWorker.register('sw.js').catch(() => {}), 1000);
    });
  }
})();
