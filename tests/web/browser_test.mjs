// The page in a real browser: loading, the legend, the keys, the halt, the reflection prompt and
// the two ways the program ends, decided from the canvas's own pixels; the keys left to the
// browser, the fit to any screen in device pixels, touch, the pace, the state view against the
// headless tool, accessibility, bad servers, offline use, saving and the stiffness.
// Usage: node browser_test.mjs [SITE-DIR]   (default build/web/site; screenshots go to
// build/web/artifacts, or ARTIFACTS)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, serve } from './browser.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = resolve(process.argv[2] ?? join(repo, 'build/web/site'));
const artifacts = resolve(process.env.ARTIFACTS ?? join(repo, 'build/web/artifacts'));
mkdirSync(artifacts, { recursive: true });

// Palette entries the checks look for.
const lightBlue = [0x55, 0x55, 0xff]; // the legend and the menu
const green = [0x00, 0xaa, 0x00]; // beam 2
const cyan = [0x00, 0xaa, 0xaa]; // the bead, and the prompt's text

// Screen regions of a 640 x 480 picture: the short legend's two rows at the bottom left, the
// full menu's second and third columns, and the prompt's line with what is typed after it.
const shortLegend = { x: 10, y: 440, width: 60, height: 20 };
const menuColumns = { x: 213, y: 420, width: 427, height: 60 };
const promptText = { x: 324, y: 20, width: 216, height: 8 };
const typedText = { x: 540, y: 20, width: 40, height: 8 };

let server;
let browser;

before(async () => {
  server = await serve(site);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh page with the program running; every console error and page error is kept.
async function openPage(name, { context = browser.context, state = 'running' } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(server.url);
  if (state) await page.waitForSelector(`body[data-state="${state}"]`);
  return {
    page,
    errors,
    requests,
    shot: (step) => page.screenshot({ path: join(artifacts, `${name}-${step}.png`) }),
  };
}

function countColour(page, colour, rect) {
  return page.evaluate(
    ([[r, g, b], { x, y, width, height }]) => {
      const context = document.getElementById('screen').getContext('2d');
      const data = context.getImageData(x, y, width, height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] === r && data[i + 1] === g && data[i + 2] === b) ++count;
      }
      return count;
    },
    [colour, rect],
  );
}

// A digest of the whole picture, to tell a moving one from a still one.
function pictureDigest(page) {
  return page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480)
      .data;
    let hash = 2166136261;
    for (let i = 0; i < data.length; i += 4) {
      hash = Math.imul(hash ^ data[i] ^ (data[i + 1] << 8) ^ (data[i + 2] << 16), 16777619);
    }
    return hash >>> 0;
  });
}

// Polls until `check` holds; keys are read every 20 steps, frames come at the browser's pace.
async function eventually(what, check, limit = 5000) {
  const end = Date.now() + limit;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) assert.fail(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function moving(page) {
  const first = await pictureDigest(page);
  await page.waitForTimeout(200);
  return (await pictureDigest(page)) !== first;
}

function bodyState(page) {
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    exitCode: document.body.dataset.exitCode,
    status: document.getElementById('status').textContent,
    restartShown: !document.getElementById('restart').hidden,
  }));
}

test('the page loads without errors and shows the short legend, whole and sharp', async () => {
  const { page, errors, requests, shot } = await openPage('load');
  await page.waitForTimeout(300);
  await shot('running');
  assert.ok((await countColour(page, lightBlue, shortLegend)) > 40, 'the short legend is drawn');
  assert.equal(await countColour(page, lightBlue, menuColumns), 0, 'no full menu');
  assert.ok(await moving(page), 'the photons move');
  const look = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const style = getComputedStyle(canvas);
    return { focused: document.activeElement === canvas, rendering: style.imageRendering,
             width: style.width };
  });
  assert.ok(look.focused, 'the canvas has the focus');
  assert.equal(look.rendering, 'pixelated');
  assert.equal(look.width, '640px', 'scale 1 in a 1000 x 800 window');
  // A larger window: the largest whole scale that fits above the bar, the pad beside it.
  await page.setViewportSize({ width: 1920, height: 1080 });
  await eventually('scale 2', async () =>
    (await page.evaluate(() => getComputedStyle(document.getElementById('screen')).width)) ===
    '1280px');
  await shot('scale-2');
  assert.deepEqual(errors, []);
  // The page's own files and nothing else: no fonts, scripts or data from elsewhere.
  assert.ok(requests.every((url) => url.startsWith(server.url)), requests.join(' '));
  const files = new Set(requests.map((url) => url.slice(server.url.length)));
  for (const file of ['', 'lighttrap.css', 'page.js', 'lighttrap.js', 'lighttrap.wasm']) {
    assert.ok(files.has(file), `${file || 'index.html'} is loaded`);
  }
  const own = ['', 'lighttrap.css', 'page.js', 'lighttrap.js', 'lighttrap.wasm', 'icon.svg',
               'lighttrap.webmanifest', 'sw.js'];
  assert.deepEqual([...files].filter((file) => !own.includes(file)), []);
  await page.close();
});

test('"m" switches between the short legend and the full menu', async () => {
  const { page, errors, shot } = await openPage('menu');
  await page.keyboard.press('m');
  await eventually('the full menu', async () =>
    (await countColour(page, lightBlue, menuColumns)) > 200);
  await shot('full-menu');
  await page.keyboard.press('m');
  await eventually('the short legend again', async () =>
    (await countColour(page, lightBlue, menuColumns)) === 0 &&
    (await countColour(page, lightBlue, shortLegend)) > 40);
  await shot('short-legend');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"d" adds the second beam\'s colour', async () => {
  const whole = { x: 0, y: 0, width: 640, height: 480 };
  const { page, errors, shot } = await openPage('dual');
  await page.waitForTimeout(300);
  assert.equal(await countColour(page, green, whole), 0, 'one beam only');
  await page.keyboard.press('d');
  await eventually('green photons', async () => (await countColour(page, green, whole)) > 50);
  await shot('dual-beams');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"h" holds the picture until a key is pressed', async () => {
  const { page, errors, shot } = await openPage('halt');
  assert.ok(await moving(page), 'moving before the halt');
  await page.keyboard.press('h');
  await eventually('a still picture', async () => !(await moving(page)));
  const held = await pictureDigest(page);
  await page.waitForTimeout(500);
  assert.equal(await pictureDigest(page), held, 'still after half a second');
  assert.equal((await bodyState(page)).state, 'running');
  assert.equal((await bodyState(page)).status, 'Halted: any key goes on.');
  await shot('halted');
  await page.keyboard.press('x');
  await eventually('moving again', () => moving(page));
  assert.match((await bodyState(page)).status, /^Running\b/);
  // The page's own way on: the Go on button.
  await page.keyboard.press('h');
  await page.waitForSelector('#go-on:not([hidden])');
  await page.click('#go-on');
  await page.waitForSelector('#go-on', { state: 'hidden' });
  await eventually('moving after Go on', () => moving(page));
  assert.deepEqual(errors, []);
  await page.close();
});

test('"r", a fraction and Enter: the prompt echoes, clears, and the run goes on', async () => {
  const { page, errors, shot } = await openPage('reflection');
  await page.keyboard.press('r');
  await eventually('the prompt', async () => (await countColour(page, cyan, promptText)) > 50);
  assert.match((await bodyState(page)).status, /^Asking for the fraction/);
  await page.keyboard.type('0.5');
  await eventually('the typed fraction', async () =>
    (await countColour(page, cyan, typedText)) > 10);
  const typed = await countColour(page, cyan, typedText);
  await page.keyboard.press('Backspace');
  await eventually('the last character erased', async () =>
    (await countColour(page, cyan, typedText)) < typed);
  await page.keyboard.type('5');
  await shot('typed');
  assert.ok(!(await moving(page)), 'the picture waits for the number');
  await page.keyboard.press('Enter');
  await eventually('the prompt cleared', async () =>
    (await countColour(page, cyan, promptText)) === 0 &&
    (await countColour(page, cyan, typedText)) === 0);
  await eventually('moving again', () => moving(page));
  await shot('after');
  assert.equal((await bodyState(page)).state, 'running');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"r", "abc" and Enter end the program with runtime error 106 on the page', async () => {
  const { page, errors, shot } = await openPage('error-106');
  await page.keyboard.press('r');
  await eventually('the prompt', async () => (await countColour(page, cyan, promptText)) > 50);
  await page.keyboard.type('abc');
  await page.keyboard.press('Enter');
  await page.waitForSelector('body[data-state="ended"]');
  const end = await bodyState(page);
  await shot('ended');
  assert.equal(end.exitCode, '106');
  assert.match(end.status, /^Runtime error 106\b.*ended/);
  assert.ok(end.restartShown, 'offers to start again');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"q" ends the program, and the page starts it again', async () => {
  const { page, errors, shot } = await openPage('quit');
  await page.keyboard.press('q');
  await page.waitForSelector('body[data-state="ended"]');
  const end = await bodyState(page);
  await shot('ended');
  assert.equal(end.exitCode, '0');
  assert.equal(end.status, 'The program has ended with exit code 0.');
  assert.ok(!(await moving(page)), 'the picture stops');
  await page.click('#restart');
  await page.waitForSelector('body[data-state="running"]');
  await eventually('the short legend', async () =>
    (await countColour(page, lightBlue, shortLegend)) > 40);
  // The new run has the keys.
  await page.keyboard.press('m');
  await eventually('the full menu', async () =>
    (await countColour(page, lightBlue, menuColumns)) > 200);
  await shot('started-again');
  assert.deepEqual(errors, []);
  await page.close();
});

test('F11 and the button switch full screen; the program does not see F11', async () => {
  const { page, errors, shot } = await openPage('full-screen');
  await page.keyboard.press('F11');
  await eventually('full screen', () => page.evaluate(() => document.fullscreenElement !== null));
  await shot('full-screen');
  await page.keyboard.press('F11');
  await eventually('a window again', () =>
    page.evaluate(() => document.fullscreenElement === null));
  await page.click('#fullscreen');
  await eventually('full screen from the button', () =>
    page.evaluate(() => document.fullscreenElement !== null));
  assert.ok(await page.evaluate(() => document.activeElement.id === 'screen'),
    'the keys still go to the canvas');
  assert.ok(await moving(page), 'still running');
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Keys left to the browser ----------------------------------------------------------------

test('Tab and the browser\'s shortcuts stay the browser\'s; the program keeps its own keys', async () => {
  const { page, errors } = await openPage('keyboard-trap');
  // A synthetic key on the canvas reports whether anything cancelled its default action.
  const cancelled = (init) => page.evaluate((init) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    return !document.getElementById('screen').dispatchEvent(event);
  }, init);
  const browserKeys = [
    { key: 'Tab', code: 'Tab' }, { key: 'Tab', code: 'Tab', shiftKey: true },
    { key: 'F5', code: 'F5' }, { key: 'F12', code: 'F12' },
    { key: 'r', code: 'KeyR', ctrlKey: true }, { key: 'f', code: 'KeyF', ctrlKey: true },
    { key: 'p', code: 'KeyP', ctrlKey: true }, { key: 's', code: 'KeyS', ctrlKey: true },
    { key: 'l', code: 'KeyL', ctrlKey: true }, { key: 'w', code: 'KeyW', ctrlKey: true },
    { key: 't', code: 'KeyT', ctrlKey: true }, { key: 'd', code: 'KeyD', altKey: true },
    { key: 'v', code: 'KeyV', ctrlKey: true },
  ];
  for (const init of browserKeys) {
    assert.equal(await cancelled(init), false, `${JSON.stringify(init)} is the browser's`);
  }
  for (const init of [{ key: 'b', code: 'KeyB' }, { key: 'ArrowUp', code: 'ArrowUp' },
                      { key: 'Home', code: 'Home' }]) {
    assert.equal(await cancelled(init), true, `${init.key} is the program's`);
  }
  // A real Tab leaves the picture for the next control, and the page says how to come back.
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'screen');
  await page.waitForSelector('#focus-hint:not([hidden])');
  await page.click('#take-keys');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen');
  await page.waitForSelector('#focus-hint', { state: 'hidden' });
  await page.keyboard.press('Shift+Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'screen');
  // At the prompt too: Tab is no character of a number.
  await page.focus('#screen');
  await page.keyboard.press('r');
  await page.waitForSelector('body[data-activity="asking"]');
  assert.equal(await cancelled({ key: 'Tab', code: 'Tab' }), false, 'Tab at the prompt');
  assert.equal(await cancelled({ key: '5', code: 'Digit5' }), true, 'a digit at the prompt');
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Fitting any screen ------------------------------------------------------------------------

// A context for a screen of its own; the service worker is kept out so that routes apply.
function screenContext(width, height, deviceScaleFactor, more = {}) {
  return browser.browser.newContext({ viewport: { width, height }, deviceScaleFactor,
                                      serviceWorkers: 'block', ...more });
}

function canvasBox(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const box = canvas.getBoundingClientRect();
    const stage = document.getElementById('stage').getBoundingClientRect();
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom,
             stageWidth: document.getElementById('stage').clientWidth, stageTop: stage.top,
             innerWidth, innerHeight, dpr: devicePixelRatio,
             devicePixels: canvas.dataset.devicePixels };
  });
}

// Every device pixel of the picture on the screenshot against the canvas's own pixels: each
// picture pixel must be a whole block of scale x scale device pixels of its colour.
async function mismatchedDevicePixels(page, scale) {
  const before = await pictureDigest(page);
  const shot = await page.screenshot({ type: 'png' });
  assert.equal(await pictureDigest(page), before, 'the picture stood still for the screenshot');
  return page.evaluate(async ([png, scale]) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const shotCanvas = new OffscreenCanvas(image.width, image.height);
    const shotContext = shotCanvas.getContext('2d');
    shotContext.drawImage(image, 0, 0);
    const canvas = document.getElementById('screen');
    const box = canvas.getBoundingClientRect();
    const left = Math.round(box.left * devicePixelRatio);
    const top = Math.round(box.top * devicePixelRatio);
    const shown = shotContext.getImageData(left, top, 640 * scale, 480 * scale).data;
    const picture = canvas.getContext('2d').getImageData(0, 0, 640, 480).data;
    let wrong = 0;
    for (let y = 0; y < 480 * scale; ++y) {
      for (let x = 0; x < 640 * scale; ++x) {
        const s = (y * 640 * scale + x) * 4;
        const p = (((y / scale) | 0) * 640 + ((x / scale) | 0)) * 4;
        if (shown[s] !== picture[p] || shown[s + 1] !== picture[p + 1] ||
            shown[s + 2] !== picture[p + 2]) ++wrong;
      }
    }
    return wrong;
  }, [shot.toString('base64'), scale]);
}

test('whole device pixels per picture pixel at pixel ratios 1, 1.25, 1.5, 2 and 3', async () => {
  for (const ratio of [1, 1.25, 1.5, 2, 3]) {
    const context = await screenContext(1000, 800, ratio);
    const { page, errors } = await openPage(`ratio-${ratio}`, { context });
    await page.keyboard.press('h');
    await page.waitForSelector('body[data-activity="halted"]');
    const box = await canvasBox(page);
    const [deviceWidth, deviceHeight] = box.devicePixels.split('x').map(Number);
    const scale = deviceWidth / 640;
    assert.ok(Number.isInteger(scale) && scale >= 1 && deviceHeight === 480 * scale,
              `ratio ${ratio}: ${box.devicePixels}`);
    assert.ok(Math.abs((box.right - box.left) * ratio - deviceWidth) < 0.01, 'laid out as said');
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.innerWidth &&
              box.bottom <= box.innerHeight, `ratio ${ratio}: whole in the window`);
    // The largest that fits, of those whose size layout can hold in its 1/64 CSS pixels (at
    // ratio 3, four device pixels a picture pixel would be 853.33 CSS pixels wide).
    const fits = (s) => s * 640 <= box.stageWidth * ratio &&
                        s * 480 <= (box.innerHeight - box.stageTop) * ratio;
    const holds = (s) => Number.isInteger((640 * s * 64) / ratio) &&
                         Number.isInteger((480 * s * 64) / ratio);
    const larger = [1, 2, 3, 4, 5, 6].filter((s) => s > scale && fits(s));
    assert.ok(larger.every((s) => !holds(s)) && (holds(scale) || larger.length === 0),
              `ratio ${ratio}: scale ${scale}, yet ${larger} fit`);
    assert.equal(await mismatchedDevicePixels(page, scale), 0, `ratio ${ratio}: uneven pixels`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the title, the picture and the whole key pad show without scrolling on laptop screens', async () => {
  for (const [width, height, scale] of [[1366, 768, 1], [1920, 1080, 2]]) {
    const context = await screenContext(width, height, 1);
    const { page, errors } = await openPage(`laptop-${width}`, { context });
    const seen = await page.evaluate(() => {
      const bottom = (id) => document.getElementById(id).getBoundingClientRect().bottom;
      return { title: bottom('intro'), pad: bottom('pad'), picture: bottom('screen'),
               status: bottom('status'), innerHeight };
    });
    for (const part of ['title', 'pad', 'picture', 'status']) {
      assert.ok(seen[part] <= seen.innerHeight, `${width} x ${height}: the ${part} is in view`);
    }
    assert.equal((await canvasBox(page)).devicePixels, `${640 * scale}x${480 * scale}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('320 x 240 shows the whole picture at half size', async () => {
  const context = await screenContext(320, 240, 1);
  const { page, errors, shot } = await openPage('small', { context });
  await shot('320x240');
  const box = await canvasBox(page);
  assert.equal(box.devicePixels, '320x240');
  assert.deepEqual([box.left, box.top, box.right, box.bottom], [0, 0, 320, 240]);
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- Touch -------------------------------------------------------------------------------------

test('a phone drives d, w, an arrow, h and r 0.5 from the key pad', async () => {
  const context = await screenContext(390, 844, 3, { isMobile: true, hasTouch: true });
  const { page, errors, shot } = await openPage('phone', { context });
  const view = () => page.evaluate(() => window.lighttrap.view());
  const box = await canvasBox(page);
  assert.equal(box.devicePixels, '640x480', 'one device pixel per picture pixel');
  assert.ok(box.left >= 0 && box.right <= 390, 'never wider than the phone');
  const pad = await page.evaluate(() => document.getElementById('pad').getBoundingClientRect().top);
  assert.ok(pad >= box.bottom, 'the pad below the picture');
  const whole = { x: 0, y: 0, width: 640, height: 480 };
  await page.tap('#pad [data-key="d"]');
  await eventually('green photons', async () => (await countColour(page, green, whole)) > 50);
  await page.tap('#pad [data-key="w"]');
  await eventually('wider fans', async () => Math.abs((await view()).beamWidth - 1.1) < 1e-12);
  const before = (await view()).forceY;
  await page.tap('#pad [data-key="ArrowUp"]');
  await eventually('pushed up', async () => Math.abs((await view()).forceY - before - 0.05) < 1e-9);
  await page.tap('#pad [data-key="h"]');
  await page.waitForSelector('body[data-activity="halted"]');
  assert.ok(!(await moving(page)), 'halted');
  await shot('halted');
  await page.tap('#go-on');
  await page.waitForSelector('body[data-activity="running"]');
  await page.tap('#pad [data-key="r"]');
  await page.waitForSelector('body[data-activity="asking"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fraction',
               'the field has the focus, so a phone shows its keyboard');
  await page.fill('#fraction', '0.5');
  await page.tap('#fraction-form button[type="submit"]');
  await page.waitForSelector('body[data-activity="running"]');
  const after = await view();
  assert.equal(after.reflectEvery, 2, 'one crossing in two reflects');
  assert.ok(Math.abs(after.reflectFraction - 0.5001) < 1e-12);
  await shot('after');
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- Typing at the pace the program reads ------------------------------------------------------

test('a burst of 17 keys and a pasted line at the prompt lose nothing', async () => {
  const { page, errors } = await openPage('burst');
  const view = () => page.evaluate(() => window.lighttrap.view());
  // Sixteen characters and Enter in one go, faster than any frame.
  await page.keyboard.press('r');
  await page.waitForSelector('body[data-activity="asking"]');
  await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    for (const key of [...'0.25000000000000', 'Enter']) {
      canvas.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    }
  });
  await page.waitForSelector('body[data-activity="running"]');
  assert.equal((await view()).reflectEvery, 4, 'the Enter came through after sixteen keys');
  // A pasted line, its line end included, is typed into the prompt.
  await page.keyboard.press('r');
  await page.waitForSelector('body[data-activity="asking"]');
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', '0.125\n');
    document.getElementById('screen').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector('body[data-activity="running"]');
  assert.equal((await view()).reflectEvery, 8);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- The state view against the headless tool --------------------------------------------------

const headlessTool = resolve(site, '../node/lighttrap-headless.js');

function headlessState(steps, keys) {
  const out = execFileSync(process.execPath, ['--no-experimental-fetch', headlessTool, '--steps',
                                              String(steps), '--keys', keys, '--state', '-']);
  return JSON.parse(out.toString());
}

// The view's numbers are the state's doubles; the words show them rounded.
function assertViewIsState(view, state, readouts) {
  const fields = {
    beadX: state.beadX - state.centerX, beadY: state.beadY - state.centerY,
    forceX: state.forceX, forceY: state.forceY, beamWidth: state.beamWidth,
    dualBeams: state.dualBeams ? 1 : 0, collimated: state.collimated ? 1 : 0,
    reflectEvery: state.reflectEvery, crossings: state.crossingCount,
    stepCount: state.stepCount, randomState: state.randomState, beamHeight: state.beamHeight,
  };
  for (const [name, value] of Object.entries(fields)) assert.equal(view[name], value, name);
  const numbers = readouts.position.replace(/−/g, '-').match(/-?\+?[\d.]+/g).map(Number);
  assert.ok(Math.abs(numbers[0] - fields.beadX) <= 0.005 && Math.abs(numbers[1] - fields.beadY) <= 0.005,
            readouts.position);
}

test('the readouts at a halt are the headless tool\'s state for the same keys', async () => {
  const { page, errors } = await openPage('readouts');
  for (const key of ['d', 'w', 'ArrowUp']) {
    await page.keyboard.press(key);
    await page.waitForTimeout(150);
  }
  await page.keyboard.press('h');
  await page.waitForSelector('body[data-activity="halted"]');
  await page.waitForTimeout(300);  // a readout refresh
  const view = await page.evaluate(() => window.lighttrap.view());
  assert.equal(view.keySteps.length, 4, 'four keys entered');
  const script = ['d', 'w', 'Up', 'h'].map((key, i) => `${view.keySteps[i]}:${key}`).join(' ');
  const state = headlessState(view.steps + 1, script);
  const shown = await page.evaluate(() => document.getElementById('r-position').textContent);
  assertViewIsState(view, state, { position: shown });
  assert.equal(await page.evaluate(() => document.getElementById('r-beams').textContent),
               'two (left and right)');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page runs 490 to 510 steps a second', async () => {
  const { page, errors } = await openPage('pace');
  // Measured from a second after the first picture, so that the start-up of a loaded machine
  // (the module compiled, the first frames late) does not count against the pace.
  await page.waitForTimeout(1000);
  const from = await page.evaluate(() => ({
    time: performance.now(), steps: window.lighttrap.view().steps }));
  await page.waitForTimeout(4000);
  const pressed = await page.evaluate(() => {
    const time = performance.now();
    document.getElementById('screen').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'h', bubbles: true, cancelable: true }));
    return time;
  });
  await page.waitForSelector('body[data-activity="halted"]');
  const view = await page.evaluate(() => window.lighttrap.view());
  // The halted page is the model after exactly that many steps.
  const step = view.keySteps[0];
  assertViewIsState(view, headlessState(view.steps + 1, `${step}:h`),
                    await page.evaluate(() => window.lighttrap.readouts()));
  const rate = (step - from.steps) / ((pressed - from.time) / 1000);
  assert.ok(rate >= 490 && rate <= 510, `${rate.toFixed(1)} steps per second`);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Accessibility -----------------------------------------------------------------------------

const axeSource = resolve(dirname(fileURLToPath(import.meta.url)),
                          'node_modules/axe-core/axe.min.js');

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({ path: axeSource });
  }
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`);
  });
}

test('axe-core finds no violation on the running, prompting and ended page', async () => {
  const { page, errors } = await openPage('axe');
  assert.deepEqual(await axeViolations(page), [], 'running');
  await page.keyboard.press('r');
  await page.waitForSelector('body[data-activity="asking"]');
  assert.deepEqual(await axeViolations(page), [], 'asking');
  await page.keyboard.type('0.5');
  await page.keyboard.press('Enter');
  await page.waitForSelector('body[data-activity="running"]');
  await page.keyboard.press('q');
  await page.waitForSelector('body[data-state="ended"]');
  assert.deepEqual(await axeViolations(page), [], 'ended');
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Robustness --------------------------------------------------------------------------------

test('an unrelated rejection leaves the one program running', async () => {
  const { page, errors } = await openPage('rejection');
  await page.evaluate(() => {
    Promise.reject(new Error('not the program\'s'));
  });
  await page.waitForTimeout(300);
  const state = await bodyState(page);
  assert.equal(state.state, 'running');
  assert.match(state.status, /^Running\b/);
  assert.ok(!state.restartShown);
  assert.ok(await moving(page));
  // One q ends it: there is no second program drawing on.
  await page.keyboard.press('q');
  await page.waitForSelector('body[data-state="ended"]');
  assert.ok(!(await moving(page)), 'nothing draws after the end');
  assert.deepEqual(errors, ['not the program\'s']);
  await page.close();
});

test('a server that gets a file wrong, file:// and no JavaScript: plain words', async () => {
  const wasm = readFileSync(join(site, 'lighttrap.wasm'));
  const cases = [
    { name: 'no wasm', file: 'lighttrap.wasm', response: { status: 404 },
      status: /^lighttrap\.wasm is missing on the server \(HTTP 404\)/ },
    { name: 'truncated wasm', file: 'lighttrap.wasm',
      response: { body: wasm.subarray(0, 4000), contentType: 'application/wasm' },
      status: /^lighttrap\.wasm is damaged or incomplete/ },
    { name: 'no program script', file: 'lighttrap.js', response: { status: 404 },
      status: /^lighttrap\.js is missing on the server \(HTTP 404\)/ },
  ];
  for (const c of cases) {
    const context = await screenContext(1000, 800, 1);
    await context.route(`${server.url}${c.file}`, (route) => route.fulfill(c.response));
    const { page } = await openPage(c.name, { context, state: 'ended' });
    const state = await bodyState(page);
    assert.match(state.status, c.status, c.name);
    await context.close();
  }
  // A wasm sent as text still runs, and the page says what the server should send.
  const context = await screenContext(1000, 800, 1);
  await context.route(`${server.url}lighttrap.wasm`,
                      (route) => route.fulfill({ body: wasm, contentType: 'text/plain' }));
  const { page } = await openPage('wasm-as-text', { context });
  assert.match(await page.evaluate(() => document.getElementById('notice').textContent),
               /as "text\/plain" instead of "application\/wasm"/);
  await context.close();

  const local = await screenContext(1000, 800, 1);
  const filePage = await local.newPage();
  await filePage.goto(pathToFileURL(join(site, 'index.html')).href);
  await filePage.waitForSelector('body[data-state="ended"]');
  assert.match((await bodyState(filePage)).status, /web server.*python3 -m http\.server/);
  await local.close();

  const noScript = await screenContext(1000, 800, 1, { javaScriptEnabled: false });
  const quiet = await noScript.newPage();
  await quiet.goto(server.url);
  const words = await quiet.evaluate(() => document.body.innerText);
  assert.match(words, /needs JavaScript/);
  assert.doesNotMatch(words, /Loading/);
  await noScript.close();
});

test('less motion asked for: the picture starts halted, with a way to run it', async () => {
  const context = await screenContext(1000, 800, 1, { reducedMotion: 'reduce' });
  const { page, errors } = await openPage('reduced-motion', { context });
  await page.waitForSelector('body[data-activity="halted"]');
  assert.match((await bodyState(page)).status, /^Halted, as this device asks for less motion/);
  assert.ok(!(await moving(page)));
  await page.click('#go-on');
  await page.waitForSelector('body[data-activity="running"]');
  assert.ok(await moving(page));
  assert.deepEqual(errors, []);
  await context.close();
});

test('installable, and offline a reload still starts the program from the saved files', async () => {
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 800 } });
  const { page, errors } = await openPage('offline', { context });
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Nothing keeps the page from being installed but the test's own private profile.
  const cdp = await context.newCDPSession(page);
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors.map((e) => e.errorId).filter((id) => id !== 'in-incognito'),
                   []);
  assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('body[data-state="running"]');
  assert.ok(await moving(page));
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- Saving, recording, measuring --------------------------------------------------------------

test('the picture saves as a 640 x 480 PNG and records as WebM', async () => {
  const { page, errors } = await openPage('save');
  const [png] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const pngBytes = readFileSync(await png.path());
  assert.equal(pngBytes.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([pngBytes.readUInt32BE(16), pngBytes.readUInt32BE(20)], [640, 480]);
  await page.click('#record');
  await page.waitForTimeout(1500);
  const [clip] = await Promise.all([page.waitForEvent('download'), page.click('#record')]);
  const clipBytes = readFileSync(await clip.path());
  assert.equal(clipBytes.readUInt32BE(0), 0x1a45dfa3, 'a Matroska/WebM file');
  assert.ok(clipBytes.length > 2000, `${clipBytes.length} bytes`);
  assert.match(clip.suggestedFilename(), /\.webm$/);
  assert.deepEqual(errors, []);
  await page.close();
});

// The page's sweep built for this machine from the same library (CMake's
// lighttrap-stiffness-native, which `make test-web` builds), or STIFFNESS_NATIVE.
function nativeStiffnessTool() {
  return resolve(process.env.STIFFNESS_NATIVE ??
                 join(repo, 'build/web-native/lighttrap-stiffness-native'));
}

test('the stiffness is measured in a worker while the picture runs on, as natively', async () => {
  const { page, errors, shot } = await openPage('stiffness');
  await page.click('#measure');
  await page.waitForSelector('#measure-progress:not([hidden])');
  assert.ok(await moving(page), 'the live picture goes on');
  await page.waitForSelector('#measure-progress', { state: 'hidden', timeout: 60000 });
  const text = await page.evaluate(() => document.getElementById('measure-result').textContent);
  const [, kappa, error, chi, dof] =
    text.match(/κ = ([\d.e-]+) ± ([\d.e-]+) per step .*χ² ([\d.]+) for (\d+) degrees/);
  assert.ok(Number(kappa) > 0 && Number(error) > 0 && Number(error) < Number(kappa) / 3, text);
  assert.ok(Number(chi) < 5 * Number(dof) + 5, `the line fits the levels: ${text}`);
  await page.evaluate(() => document.getElementById('stiffness').scrollIntoView());
  await shot('measured');
  // The same sweep again, with another seed and two beams, against this machine's own build.
  await page.focus('#screen');
  await page.keyboard.press('d');
  await eventually('two beams', async () =>
    (await page.evaluate(() => window.lighttrap.view().dualBeams)) === 1);
  const inPage = await page.evaluate(() => window.lighttrap.measure(7));
  const { setup } = inPage;
  const native = JSON.parse(execFileSync(nativeStiffnessTool(), [
    setup.dualBeams ? '1' : '0', String(setup.beamWidth), setup.collimated ? '1' : '0',
    String(setup.beamHeight), String(setup.seed)]).toString());
  assert.deepEqual(inPage.levels.map((l) => [l.force, l.meanY, l.errorY, Boolean(l.escaped)]),
                   native.levels.map((l) => [l.force, l.meanY, l.errorY, l.escaped]));
  assert.deepEqual([inPage.fit?.stiffness, inPage.fit?.error], [native.stiffness, native.error]);
  assert.deepEqual(inPage.allan.map((p) => [p.tau, p.variance, p.error]), native.allan);
  assert.deepEqual(errors, []);
  await page.close();
});
