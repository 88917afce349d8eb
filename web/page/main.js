// The page around the program: starts it, ends it, starts it again, and wires the other modules
// (the picture's fit, the keys, the status, the readouts and chart, saving and recording, the
// stiffness) to the program now running.
import { ui } from './dom.js';
import { drawChart } from './chart.js';
import { drawOverlay, wireExplain } from './overlay.js';
import { wireCapture } from './capture.js';
import { createKeys } from './keys.js';
import { keepFitted, toggleFullScreen, wirePadToggle } from './layout.js';
import { instantiateProgram, isProgramFault, loadProgramScript } from './loader.js';
import { measure, wireMeasure } from './measure.js';
import { createPaceWatch, createRates, readoutsOf, showLegend, showReadouts } from './readouts.js';
import { describeActivity, showNotice, showEnded, showFocusHint, showLoading, showRunning,
         showStopped } from './status.js';
import { keepFinal, readView, runLogOf, traceOf } from './view.js';
import { linkFor, linkedRun } from './link.js';

const { canvas, stage } = ui;
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

// The program now running, or null. Each start is a generation of its own, so that a late call
// from an ended one is told apart.
const session = { program: null, generation: 0 };
const keys = createKeys(session);
const rates = createRates();
const watchPace = createPaceWatch();
const fullScreen = () => toggleFullScreen(stage, canvas);

function ended(run, code) {
  const current = run === session.program && !run.ended;
  // The program frees its view as it returns: the page keeps it as it was at the end.
  if (!run.ended) keepFinal(run);
  run.ended = true;
  run.done?.();
  if (current) showEnded(run, code);
}

function stopped(run, error) {
  if (run && run !== session.program) return;
  if (run) run.ended = true;
  showStopped(run, error, typeof createLighttrap === 'function');
}

// Only the program's own faults stop it; anything else on the page is not its business.
window.addEventListener('unhandledrejection', (event) => {
  const run = session.program;
  if (run && !run.ended && isProgramFault(event.reason)) stopped(run, event.reason);
});
window.addEventListener('error', (event) => {
  const run = session.program;
  if (run && !run.ended && isProgramFault(event.error)) stopped(run, event.error);
});

async function endProgram(run) {
  if (!run || run.ended) return;
  const done = new Promise((resolve) => { run.done = resolve; });
  run.module.lighttrapStop = true;
  keys.pressNow('Escape');  // wakes it if it waits for a key; it ends at once after
  await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 2000))]);
}

async function start() {
  const previous = session.program;
  session.program = null;
  await endProgram(previous);
  keys.clear();
  const link = linkedRun();
  const run = { generation: ++session.generation, activity: 'running', ended: false,
                errorLines: [], module: null, view: null, startedHalted: false, link,
                replaying: link !== null };
  session.program = run;
  showLoading();
  if (link) showNotice('Replaying the run of the link: your keys act once its keys are done.');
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
    onView: (pointer, slots, traceLength, names, activities, script, console) => {
      run.view = { pointer, slots, traceLength, names, activities, script, console };
    },
    replay: run.link,
    onReplayError: (message) => {
      if (run !== session.program) return;
      run.replaying = false;
      showNotice(`The link's key script could not be read (${message}), so the program runs ` +
                 'without it, from the start.');
    },
    onTypedLine: (text) => {
      if (run === session.program) keys.showTypedLine(text);
    },
    onActivity: (index) => {
      if (run !== session.program) return;
      run.activity = run.view?.activities[index] ?? 'running';
      describeActivity(run);
    },
    onFirstPicture: () => {
      if (run !== session.program) return;
      window.lighttrapFirstPicture = performance.now();
      run.firstPicture = window.lighttrapFirstPicture;
      if (reducedMotion.matches && !run.link) {
        run.startedHalted = true;
        keys.pressNow('h');
      }
      showRunning(run);
      rates.reset();
    },
    toggleFullScreen: fullScreen,
    onPalette: (colours) => capture.setPalette(colours),
    onDrawn: () => {
      if (run === session.program) capture.drawn();
    },
    pictureShrink,
    onSmallRows: (image, firstRow, lastRow) => {
      if (run !== session.program) return;
      smallContext.putImageData(image, 0, 0, 0, firstRow, image.width, lastRow - firstRow + 1);
    },
    onProgramEnd: (code) => ended(run, code),
    onAbort: (what) => stopped(run, what),
  };
  createLighttrap(settings).then((module) => { run.module = module; },
                                 (error) => stopped(run, error));
  // The factory's settings object becomes the module: the stop flag can be set on it at once.
  run.module = settings;
  canvas.focus({ preventScroll: true });
  showFocusHint(run);
}

const currentView = () => readView(session.program);

function updateReadouts() {
  const run = session.program;
  const view = readView(run);
  if (!view) return;
  const rate = rates.of(view);
  showReadouts(view, rate, run.ended);
  showLegend(view);
  // Paced from a second after the first picture, so that a start-up does not count.
  watchPace(rate, !run.ended && view.activity === 'running' && run.firstPicture !== undefined &&
                  performance.now() - run.firstPicture > 1000);
  if (run.replaying && view.replayKeysLeft === 0) {
    run.replaying = false;
    showNotice('The link\'s run is replayed: the keys are yours again.');
  }
  drawChart(view, traceOf(run));
  drawOverlay(view);
}

setInterval(updateReadouts, 250);
const capture = wireCapture();
wirePadToggle();
wireExplain(document.getElementById('explain'));
wireMeasure(currentView);
ui.fullscreen.addEventListener('click', fullScreen);
ui.restart.addEventListener('click', () => start());
window.addEventListener('hashchange', () => start());

// The link that replays the run so far, shown to copy, and copied where the browser allows.
ui.share.addEventListener('click', async () => {
  const log = runLogOf(session.program);
  if (!log) return;
  if (log.full) {
    showNotice('This run has too many keys for a link.');
    return;
  }
  const address = linkFor(log);
  ui.shareLink.value = address;
  ui.shareLink.hidden = false;
  ui.shareLink.select();
  try {
    await navigator.clipboard.writeText(address);
    showNotice('The link that replays this run is copied: send it, and every student sees the ' +
               'same run.');
  } catch {
    showNotice('The link that replays this run is selected below: copy it and send it.');
  }
});
const smallContext = ui.small.getContext('2d', { alpha: false });
let pictureShrink = 1;
keepFitted(ui, (shrink) => {
  pictureShrink = shrink;
  const module = session.program?.module;
  if (!module) return;
  module.pictureShrink = shrink;
  module.lighttrapKeyWaiter?.();  // a waiting program draws the picture at its new size
});

// For the tests and the curious: the state view and its readouts.
window.lighttrap = {
  view: currentView,
  readouts: () => {
    const view = currentView();
    return view && readoutsOf(view);
  },
  measure: (seed) => measure(currentView(), seed),
  runLog: () => runLogOf(session.program),
};

start();
// The copy for use without a network is made once the picture is up, not in its way.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    setTimeout(() => navigator.serviceWorker.register('sw.js').catch(() => {}), 1000);
  });
}
