// The page in a real browser: loading, the legend, the keys, the halt, the reflection prompt and
// the two ways the program ends, decided from the canvas's own pixels; the keys left to the
// browser, the fit to any screen in device pixels, touch, the pace, the state view against the
// headless tool, accessibility, bad servers, offline use, saving and the stiffness.
// Usage: node browser_test.mjs [SITE-DIR]   (default build/web/site; screenshots go to
// build/web/artifacts, or ARTIFACTS)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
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
  const modules = readdirSync(join(site, 'page')).map((file) => `page/${file}`);
  for (const file of ['', 'lighttrap.css', 'page/main.js', 'lighttrap.js', 'lighttrap.wasm']) {
    assert.ok(files.has(file), `${file || 'index.html'} is loaded`);
  }
  const own = ['', 'lighttrap.css', 'lighttrap.js', 'lighttrap.wasm', 'icon.svg',
               'lighttrap.webmanifest', 'sw.js', ...modules];
  assert.deepEqual([...files].filter((file) => !own.includes(file)), []);
  await page.close();
});

test('"m" switches between the short legend and the full menu', async () => {
  const { page, errors, shot } = await openPage('menu');
  const legend = () => page.evaluate(() => document.getElementById('legend-text').textContent);
  assert.match(await legend(), /m menu, q quit/);
  await page.keyboard.press('m');
  await eventually('the full menu', async () =>
    (await countColour(page, lightBlue, menuColumns)) > 200);
  await eventually('the full menu in text too', async () => /h halt photons/.test(await legend()));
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

// Once the program has ended no key reaches it: the page offers to start again, not the keys.
test('an ended program is not offered the keys', async () => {
  for (const [name, keys] of [['q', ['q']], ['error 106', ['r', 'a', 'Enter']]]) {
    const { page, errors } = await openPage(`ended-keys-${name}`);
    for (const key of keys) {
      await page.keyboard.press(key);
      await page.waitForTimeout(50);
    }
    await page.waitForSelector('body[data-state="ended"]');
    await page.keyboard.press('Tab');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => document.getElementById('focus-hint').hidden), true,
                 `${name}: no "give it the keys"`);
    assert.deepEqual(errors, []);
    await page.close();
  }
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
  // The layer over the picture (the optical force's value, drawn at the next refresh) is not
  // the picture: it is out of the screenshot.
  const overlay = (visibility) => page.evaluate((v) => {
    document.getElementById('overlay').style.visibility = v;
  }, visibility);
  await overlay('hidden');
  const shot = await page.screenshot({ type: 'png' });
  await overlay('');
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

test('whole device pixels per picture pixel at pixel ratios 1, 1.25, 1.5, 2 and 3; every chart backed at the device\'s own resolution at 1, 2 and 3', async () => {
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
    // The charts on the same pages.
    if (Number.isInteger(ratio)) await assertChartsBacked(context, page, ratio);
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

// At half size each 2 x 2 block shows its most telling colour: the axes (on the odd row 239 and
// column 319) and the bead's outline survive whole on the screen, where every other row and
// column of pixels would drop them.
test('320 x 240 shows the whole picture at half size, its one-pixel lines whole', async () => {
  const context = await screenContext(320, 240, 1);
  const { page, errors, shot } = await openPage('small', { context });
  await shot('320x240');
  const box = await canvasBox(page);
  assert.equal(box.devicePixels, '320x240');
  assert.deepEqual([box.left, box.top, box.right, box.bottom], [0, 0, 320, 240]);
  await page.waitForTimeout(300);  // the axes are drawn from the second step on
  await page.keyboard.press('h');
  await page.waitForSelector('body[data-activity="halted"]');
  const png = await page.screenshot({ type: 'png' });
  const lines = await page.evaluate(async (png) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, 320, 240);
    const is = (i, [r, g, b]) => data[i] === r && data[i + 1] === g && data[i + 2] === b;
    let rowBlue = 0;
    let columnBlue = 0;
    let cyan = 0;
    for (let y = 0; y < 240; ++y) {
      let blue = 0;
      for (let x = 0; x < 320; ++x) {
        if (is((y * 320 + x) * 4, [0x00, 0x00, 0xaa])) ++blue;
        if (is((y * 320 + x) * 4, [0x00, 0xaa, 0xaa])) ++cyan;
      }
      rowBlue = Math.max(rowBlue, blue);
    }
    for (let x = 0; x < 320; ++x) {
      let blue = 0;
      for (let y = 0; y < 240; ++y) if (is((y * 320 + x) * 4, [0x00, 0x00, 0xaa])) ++blue;
      columnBlue = Math.max(columnBlue, blue);
    }
    return { rowBlue, columnBlue, cyan };
  }, png.toString('base64'));
  assert.ok(lines.rowBlue >= 280, `the x axis: ${lines.rowBlue} of 320 pixels`);
  assert.ok(lines.columnBlue >= 200, `the y axis: ${lines.columnBlue} of 240 pixels`);
  assert.ok(lines.cyan >= 130, `the bead's outline: ${lines.cyan} pixels`);
  assert.deepEqual(errors, []);
  await context.close();
});

// A narrow window with room for the picture at full size, but not below the title as well:
// the picture keeps its size and the title goes below it.
test('narrow windows with room for the whole picture show it at full size, in view', async () => {
  for (const [width, height] of [[800, 480], [800, 530], [800, 580], [1000, 560], [1000, 800]]) {
    const context = await screenContext(width, height, 1);
    const { page, errors } = await openPage(`narrow-${width}x${height}`, { context });
    const box = await canvasBox(page);
    assert.equal(box.devicePixels, '640x480', `${width} x ${height}`);
    assert.ok(box.top >= 0 && box.bottom <= height, `${width} x ${height}: in view`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// Space on the picture is no command while it runs, and no scroll of the page either.
test('Space on the focused picture leaves the page where it is', async () => {
  const context = await screenContext(1000, 600, 1);
  const { page, errors } = await openPage('space', { context });
  const scrolled = () => page.evaluate(() => window.scrollY);
  assert.ok(await page.evaluate(() => document.body.scrollHeight > innerHeight), 'a page to scroll');
  await page.focus('#screen');
  await page.keyboard.press('Space');
  await page.waitForTimeout(200);
  assert.equal(await scrolled(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

// On a phone held upright the picture fills at least 80 % of the width: in whole device pixels
// per picture pixel where that reaches it, else at the largest size, nearest neighbour.
test('the picture fills a phone\'s width, in whole device pixels where they reach', async () => {
  const cases = [
    { width: 390, height: 844, ratio: 3, pixels: 'nearest' },
    { width: 412, height: 915, ratio: 2.625, pixels: 'nearest' },
    { width: 390, height: 844, ratio: 2, pixels: 'whole' },  // 640 of 780 device pixels
    { width: 360, height: 740, ratio: 4, pixels: 'whole' },  // 1280 of 1440
  ];
  for (const c of cases) {
    const context = await screenContext(c.width, c.height, c.ratio,
                                        { isMobile: true, hasTouch: true });
    const { page, errors } = await openPage(`phone-${c.width}-${c.ratio}`, { context });
    const name = `${c.width} x ${c.height} at ${c.ratio}`;
    const box = await canvasBox(page);
    const pixels = await page.evaluate(() => document.getElementById('screen').dataset.pixels);
    assert.equal(pixels, c.pixels, name);
    assert.ok(box.right - box.left >= 0.8 * c.width, `${name}: ${box.right - box.left} CSS px`);
    assert.ok(box.left >= 0 && box.right <= c.width, `${name}: never wider than the phone`);
    const [deviceWidth, deviceHeight] = box.devicePixels.split('x').map(Number);
    assert.equal(deviceWidth * 3, deviceHeight * 4, `${name}: the picture's shape`);
    if (c.pixels === 'whole') assert.equal(deviceWidth % 640, 0, name);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// A phone on its side has the pad beside the picture, in view; in full screen a phone keeps
// the pad over the picture, and it can be hidden.
test('a phone on its side has the pad beside the picture; full screen keeps it', async () => {
  const context = await screenContext(844, 390, 3, { isMobile: true, hasTouch: true });
  const { page, errors, shot } = await openPage('phone-landscape', { context });
  const box = await canvasBox(page);
  const pad = await page.evaluate(() => {
    const r = document.getElementById('pad').getBoundingClientRect();
    return { left: r.left, top: r.top };
  });
  assert.ok(pad.left >= box.right - 1, `the pad beside the picture: ${pad.left} ${box.right}`);
  assert.ok(pad.top < 390 / 2, 'the pad in view');
  assert.ok(box.top >= 0 && box.bottom <= 390, 'the whole picture in view');
  await shot('beside');
  await page.tap('#fullscreen');
  await eventually('full screen', () => page.evaluate(() => document.fullscreenElement !== null));
  await page.waitForSelector('#stage #pad [data-key="d"]', { state: 'visible' });
  await shot('full-screen');
  await page.tap('#stage #pad [data-key="d"]');
  await eventually('two beams', async () =>
    (await page.evaluate(() => window.lighttrap.view().dualBeams)) === 1);
  await page.tap('#pad-toggle');
  await page.waitForSelector('#stage #pad [data-key="d"]', { state: 'hidden' });
  await page.tap('#pad-toggle');
  await page.waitForSelector('#stage #pad [data-key="d"]', { state: 'visible' });
  await page.evaluate(() => document.exitFullscreen());
  await eventually('out of full screen', () =>
    page.evaluate(() => document.fullscreenElement === null && document.getElementById('pad')
      .closest('#side') !== null));
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- Touch -------------------------------------------------------------------------------------

test('a phone drives d, w, an arrow, h and r 0.5 from the key pad', async () => {
  const context = await screenContext(390, 844, 3, { isMobile: true, hasTouch: true });
  const { page, errors, shot } = await openPage('phone', { context });
  const view = () => page.evaluate(() => window.lighttrap.view());
  const box = await canvasBox(page);
  assert.ok(box.left >= 0 && box.right <= 390, 'never wider than the phone');
  // The chart is backed at the phone's own resolution, three pixels to a CSS pixel.
  await page.waitForTimeout(300);
  const chart = await page.evaluate(() => {
    const canvas = document.getElementById('chart');
    return { width: canvas.width, css: canvas.clientWidth };
  });
  assert.equal(chart.width, Math.round(chart.css * 3), 'the chart at device resolution');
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
  assert.ok(await page.isVisible('#pad-halted'), 'the pad says the next key only goes on');
  await shot('halted');
  // At a halt r only goes on, as any key does: no field opens.
  await page.tap('#pad [data-key="r"]');
  await page.waitForSelector('body[data-activity="running"]');
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible('#fraction-form'), false, 'no field after r at a halt');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen',
               'the picture keeps the keys');
  assert.notEqual((await view()).activity, 'asking');
  await page.tap('#pad [data-key="h"]');
  await page.waitForSelector('body[data-activity="halted"]');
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

// At the prompt a paste types its first line only, cut to the prompt's 40 characters: the rest
// is never taken for commands, and the status line says what was left out.
const pasteCases = [
  { name: 'a line and its end', text: '0.125\n', reflectEvery: 8, note: null },
  { name: 'a second line with q', text: '0.01\nq', reflectEvery: 99, note: /first line/ },
  { name: 'CR LF and more lines', text: '0.5\r\nq\r\nd', reflectEvery: 2, note: /first line/ },
  { name: 'trailing line ends', text: '0.25\r\n\r\n', reflectEvery: 4, note: null },
  { name: 'a million zeros, no line end', text: '0'.repeat(1e6), enter: true,
    reflectEvery: 10000, note: /40 characters/ },
];

test('a paste at the prompt types its first line only, capped, and says so', async () => {
  const { page, errors } = await openPage('paste');
  const view = () => page.evaluate(() => window.lighttrap.view());
  for (const c of pasteCases) {
    await page.keyboard.press('r');
    await page.waitForSelector('body[data-activity="asking"]');
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.getElementById('screen').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, c.text);
    const note = await page.evaluate(() => document.getElementById('status').textContent);
    if (c.enter) await page.keyboard.press('Enter');
    await page.waitForSelector('body[data-activity="running"]');
    await page.waitForTimeout(300);  // keys a paste let through would act by now
    const after = await view();
    assert.equal(after.reflectEvery, c.reflectEvery, c.name);
    assert.equal(after.dualBeams, 0, `${c.name}: no command from the paste`);
    assert.equal((await bodyState(page)).state, 'running', c.name);
    if (c.note) assert.match(note, c.note, c.name);
    else assert.doesNotMatch(note, /paste/, c.name);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The prompt's line is one text, on the picture and in the field: typed in one, shown in both.
test('the reflection field and the picture show one line, typed in either', async () => {
  const { page, errors } = await openPage('prompt-views');
  const field = () => page.evaluate(() => document.getElementById('fraction').value);
  await page.keyboard.press('r');
  await page.waitForSelector('body[data-activity="asking"]');
  await page.keyboard.type('0.03');
  await eventually('the field shows what the picture shows', async () => (await field()) === '0.03');
  const onPicture = await countColour(page, cyan, typedText);
  await page.focus('#fraction');
  await page.keyboard.press('End');
  await page.keyboard.type('57');
  await page.keyboard.press('Backspace');
  await eventually('the picture shows what the field shows', async () =>
    (await countColour(page, cyan, typedText)) > onPicture);
  assert.equal(await field(), '0.035');
  await page.keyboard.press('Enter');
  await page.waitForSelector('body[data-activity="running"]');
  const view = await page.evaluate(() => window.lighttrap.view());
  assert.ok(Math.abs(view.reflectFraction - 0.0351) < 1e-12, String(view.reflectFraction));
  assert.equal(view.reflectEvery, 28);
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

// Each readout against the keys that set it: a flag shown the wrong way round, a force's sign
// or a unit would show here. The keys named as on the headless tool's command line.
const readoutCases = [
  { keys: [], words: { force: 'x 0.00, y 0.00 px/step', beams: 'one (from the left)',
                       width: '1.000 rad (57.3°)', rays: 'focused',
                       reflection: '1 in 140 crossings' } },
  { keys: ['d', 'c', 'w', 'Right'], words: { force: 'x +0.05, y 0.00 px/step',
                                             beams: 'two (left and right)',
                                             width: '1.100 rad (63.0°)', rays: 'parallel' } },
  { keys: ['n', 'c', 'Up', 'Left', 'Left'], words: { force: 'x −0.10, y −0.05 px/step',
                                                     beams: 'one (from the left)',
                                                     width: '0.909 rad (52.1°)',
                                                     rays: 'parallel' } },
  { keys: ['Down', 'c', 'c'], words: { force: 'x 0.00, y +0.05 px/step', rays: 'focused' } },
];
const pageKey = { Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight' };

test('every readout says what the keys set, and the state view is the headless tool\'s', async () => {
  // Each case in a page of its own, all at once: where each key entered is read, not assumed.
  await Promise.all(readoutCases.map(async (c) => {
    const { page, errors } = await openPage('readout-table');
    for (const key of c.keys) {
      await page.keyboard.press(pageKey[key] ?? key);
      await page.waitForTimeout(60);
    }
    await page.keyboard.press('h');
    await page.waitForSelector('body[data-activity="halted"]');
    await page.waitForTimeout(300);  // a readout refresh
    const view = await page.evaluate(() => window.lighttrap.view());
    const shown = await page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('#readouts dd')].map((dd) => [dd.id.slice(2), dd.textContent])));
    const name = c.keys.join(' ') || 'no keys';
    for (const [field, words] of Object.entries(c.words)) {
      assert.equal(shown[field], words, `${name}: ${field}`);
    }
    assert.equal(view.keySteps.length, c.keys.length + 1, `${name}: every key entered`);
    const script = [...c.keys, 'h'].map((key, i) => `${view.keySteps[i]}:${key}`).join(' ');
    assertViewIsState(view, headlessState(view.steps + 1, script), shown);
    assert.deepEqual(errors, []);
    await page.close();
  }));
});

function headlessRun(keys, console) {
  const out = execFileSync(process.execPath, ['--no-experimental-fetch', headlessTool, '--steps',
                                              '100000', '--keys', keys, '--console', console,
                                              '--state', '-']);
  return JSON.parse(out.toString());
}

// A link carries a key script and the console's lines, as the headless tool takes them: the page
// replays it to the tool's state, bit for bit, up to the halt that ends it. A bad one is said in
// plain words, and the program runs without it.
const linkCases = [
  { name: 'beams, a push and a fraction', keys: '0:d 100:w 150:Right 200:r 400:h',
    console: '0.05' },
  { name: 'a halt taken at once, keys in one poll', keys: '20:h 21:x 40:c 41:Home 42:Up 300:h',
    console: '' },
  { name: 'a blank line, then a number', keys: '10:r 30:z 200:h', console: '\\n0.5' },
];

test('a link replays its key script to the headless tool\'s state; a bad one is said', async () => {
  // Each case in a page of its own, all at once: a replay runs at the page's own pace.
  await Promise.all(linkCases.map(async (c) => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const hash = new URLSearchParams({ keys: c.keys, console: c.console }).toString();
    await page.goto(`${server.url}#${hash}`);
    await page.waitForSelector('body[data-activity="halted"]', { timeout: 15000 });
    await page.waitForTimeout(300);  // a readout refresh
    const view = await page.evaluate(() => window.lighttrap.view());
    assertViewIsState(view, headlessRun(c.keys, c.console.replace(/\\\\/g, '\\')),
                      await page.evaluate(() => window.lighttrap.readouts()));
    assert.equal(view.replayKeysLeft, 0, c.name);
    assert.deepEqual(errors, [], c.name);
    await page.close();
  }));
  // One at a time: whether the picture moves is judged over a fifth of a second.
  for (const bad of ['5-d', '5:NoSuchKey', `${'9'.repeat(40)}:d`, ':::']) {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}#${new URLSearchParams({ keys: bad })}`);
    await page.waitForSelector('body[data-state="running"]');
    await page.waitForSelector('#notice:not([hidden])');
    assert.match(await page.evaluate(() => document.getElementById('notice').textContent),
                 /could not be read .*key token.*runs without it/, bad);
    assert.ok(await moving(page), `${bad}: the program runs`);
    await page.keyboard.press('d');
    await eventually(`${bad}: the keys are the user's`, async () =>
      (await page.evaluate(() => window.lighttrap.view().dualBeams)) === 1);
    await page.close();
  }
});

// The optical force beside the readouts and over the picture: the photons' kicks on the
// bead's target per step, averaged over the last 512 steps, from the headless tool's trace of
// the same run; pushed left, the light pushes back to the right.
test('the optical force is the photons\' kicks per step, averaged, and balances the push', async () => {
  const keys = '0:d 20:Left 40:Left 800:h';
  const page = await browser.context.newPage();
  await page.goto(`${server.url}#${new URLSearchParams({ keys })}`);
  await page.waitForSelector('body[data-activity="halted"]', { timeout: 15000 });
  await page.waitForTimeout(300);
  const view = await page.evaluate(() => window.lighttrap.view());
  const trace = join(artifacts, 'optical-force-trace.csv');
  execFileSync(process.execPath, ['--no-experimental-fetch', headlessTool, '--steps', '100000',
                                  '--keys', keys, '--trace', trace, '--state', '/dev/null']);
  const state = headlessRun(keys, '');
  const rows = readFileSync(trace, 'utf8').trim().split('\n').slice(1)
    .map((line) => line.split(',').map(Number));
  const kicks = [];
  for (let i = 1; i < rows.length; ++i) {
    const [, , bx, by, tx, ty] = rows[i];
    const [, , pbx, pby, ptx, pty] = rows[i - 1];
    if (Math.abs(bx - pbx) > 0.5 + 1e-9 || Math.abs(by - pby) > 0.5 + 1e-9) continue;
    kicks.push([tx - ptx + state.forceX, ty - pty + state.forceY]);
  }
  const last = kicks.slice(-512);
  const mean = (axis) => last.reduce((a, k) => a + k[axis], 0) / last.length;
  assert.ok(Math.abs(view.kickX - mean(0)) < 1e-9, `x: ${view.kickX} against ${mean(0)}`);
  assert.ok(Math.abs(view.kickY - mean(1)) < 1e-9, `y: ${view.kickY} against ${mean(1)}`);
  assert.ok(view.kickX > 0.05, `the light pushes the bead back to the right: ${view.kickX}`);
  const words = await page.evaluate(() => document.getElementById('r-optical').textContent);
  assert.match(words, /^x \+0\.\d{3}, y [−+]?0\.\d{3} px\/step$/);
  // Drawn: the overlay holds the vector's colour right of the bead, where the light pushes.
  const drawn = await page.evaluate(({ beadX, beadY }) => {
    const overlay = document.getElementById('overlay');
    const scale = overlay.width / 640;
    const x = Math.round((319 + beadX + 52) * scale);
    const y = Math.round((239 + beadY) * scale);
    const { data } = overlay.getContext('2d').getImageData(x, y - 3, Math.round(8 * scale), 7);
    let magenta = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] > 200 && data[i + 1] < 150 && data[i + 2] > 200) ++magenta;
    }
    return magenta;
  }, view);
  assert.ok(drawn > 0, 'the vector is drawn from the bead\'s right rim');
  await page.close();
});

// "What am I seeing?" names the picture's parts where they are, on the live picture.
async function explainNamesTheParts() {
  const keys = '0:d 20:Left 40:Left 60:r 900:h';
  const page = await browser.context.newPage();
  await page.goto(`${server.url}#${new URLSearchParams({ keys, console: '0.3' })}`);
  await page.waitForSelector('body[data-activity="halted"]', { timeout: 15000 });
  await page.click('#explain');
  await eventually('the parts named', () => page.evaluate(() =>
    (document.getElementById('overlay').dataset.parts ?? '') !== ''));
  const parts = (await page.evaluate(() => document.getElementById('overlay').dataset.parts))
    .split(' ');
  assert.deepEqual(parts.sort(), ['arrow', 'bead', 'beam1', 'beam2', 'focus', 'reflected',
                                  'refracted']);
  await assertLabelsApart(page, 'pushed left, reflecting', parts);
  await page.screenshot({ path: join(artifacts, 'explain.png') });
  await page.click('#explain');
  assert.equal(await page.evaluate(() => document.getElementById('overlay').dataset.parts),
               undefined);
  assert.equal(await page.evaluate(() => document.getElementById('overlay').dataset.labels),
               undefined);
  await page.close();
}

// The labels on crowded pictures, the bead pushed to an edge or a corner, with one beam and
// two: every label inside the picture, none over another, the optical force's included.
async function assertLabelsApart(page, name, parts) {
  await eventually(`${name}: the parts named`, () => page.evaluate(() =>
    (document.getElementById('overlay').dataset.labels ?? '') !== ''));
  const labels = JSON.parse(await page.evaluate(() =>
    document.getElementById('overlay').dataset.labels));
  const names = labels.map((l) => l.name);
  for (const part of [...parts, 'optical force']) {
    assert.ok(names.includes(part), `${name}: ${part} is named (${names})`);
  }
  for (const l of labels) {
    assert.ok(l.left >= 0 && l.top >= 0 && l.left + l.width <= 640 && l.top + l.height <= 480,
              `${name}: ${l.name} inside the picture: ${JSON.stringify(l)}`);
  }
  labels.forEach((a, i) => labels.slice(i + 1).forEach((b) => {
    const apart = a.left + a.width <= b.left || b.left + b.width <= a.left ||
                  a.top + a.height <= b.top || b.top + b.height <= a.top;
    assert.ok(apart, `${name}: ${a.name} and ${b.name} overlap: ${JSON.stringify([a, b])}`);
  }));
}

const pushes = (key, from, count = 10) =>
  Array.from({ length: count }, (_, i) => `${from + i}:${key}`).join(' ');
const crowdedCases = [
  { name: 'two beams, the bead in the top right corner',
    keys: `0:d ${pushes('Up', 1)} ${pushes('Right', 11)} 520:h`,
    parts: ['beam1', 'beam2', 'bead', 'focus'], shot: 'crowded' },
  { name: 'wide fans, the bead at the bottom edge', keys: `1:w 2:w ${pushes('Down', 3)} 520:h`,
    parts: ['beam1', 'bead', 'focus'] },
];

async function explainKeepsLabelsApart() {
  await Promise.all(crowdedCases.map(async (c) => {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}#${new URLSearchParams({ keys: c.keys })}`);
    await page.waitForSelector('body[data-activity="halted"]', { timeout: 20000 });
    await page.click('#explain');
    await assertLabelsApart(page, c.name, c.parts);
    if (c.shot) await page.screenshot({ path: join(artifacts, `explain-${c.shot}.png`) });
    await page.close();
  }));
}

// The two at once: each replays its runs at the page's own pace.
test('"What am I seeing?"', { concurrency: true }, async (t) => {
  await Promise.all([
    t.test('names the beams, the focus, the photons, the bead and the arrow', explainNamesTheParts),
    t.test('keeps its labels apart and inside the picture, however crowded',
           explainKeepsLabelsApart),
  ]);
});

// "Share this run" makes the link from what was pressed: opened, it reaches the same state.
async function shareReplaysTheRun() {
  const { page, errors } = await openPage('share');
  for (const key of ['d', 'w', 'ArrowUp', 'ArrowUp', 'c', 'r']) {
    await page.keyboard.press(key);
    await page.waitForTimeout(60);
  }
  await page.waitForSelector('body[data-activity="asking"]');
  await page.keyboard.type('0.02');
  await page.keyboard.press('Enter');
  await page.waitForSelector('body[data-activity="running"]');
  await page.keyboard.press('End');
  await page.waitForTimeout(100);
  await page.keyboard.press('h');
  await page.waitForSelector('body[data-activity="halted"]');
  await page.waitForTimeout(300);
  const original = await page.evaluate(() => window.lighttrap.view());
  await page.click('#share');
  const link = await page.evaluate(() => document.getElementById('share-link').value);
  const params = new URLSearchParams(new URL(link).hash.slice(1));
  assert.match(params.get('keys'), /^\d+:d \d+:w \d+:Up \d+:Up \d+:c \d+:r \d+:End \d+:h$/);
  assert.equal(params.get('console'), '0.02\\n');
  const replayed = await browser.context.newPage();
  await replayed.goto(link);
  await replayed.waitForSelector('body[data-activity="halted"]', { timeout: 15000 });
  await replayed.waitForTimeout(300);
  const again = await replayed.evaluate(() => window.lighttrap.view());
  for (const field of ['steps', 'beadX', 'beadY', 'forceX', 'forceY', 'dualBeams', 'beamWidth',
                       'collimated', 'reflectFraction', 'reflectEvery', 'crossings', 'stepCount',
                       'randomState', 'beamHeight']) {
    assert.equal(again[field], original[field], field);
  }
  assertViewIsState(original, headlessRun(params.get('keys'), params.get('console')),
                    await page.evaluate(() => window.lighttrap.readouts()));
  assert.deepEqual(errors, []);
  await replayed.close();
  await page.close();
}

// A run that error 106 ended: its link carries the line typed at the prompt, so that opened, it
// ends the same way, at the headless tool's state for the same keys and line.
function headlessEnd(keys, console) {
  try {
    execFileSync(process.execPath, ['--no-experimental-fetch', headlessTool, '--steps', '100000',
                                    '--keys', keys, '--console', console, '--state', '-'],
                 { stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (error) {
    return { code: error.status, state: JSON.parse(error.stdout.toString()) };
  }
  assert.fail('the headless tool ran on');
}

async function shareReplaysTheEnd() {
  const { page, errors } = await openPage('share-106');
  for (const key of ['d', 'ArrowUp', 'r']) {
    await page.keyboard.press(key);
    await page.waitForTimeout(60);
  }
  await page.waitForSelector('body[data-activity="asking"]');
  await page.keyboard.type('0.0x');
  await page.keyboard.press('Enter');
  await page.waitForSelector('body[data-state="ended"]');
  assert.equal((await bodyState(page)).exitCode, '106');
  const original = await page.evaluate(() => window.lighttrap.view());
  await page.click('#share');
  const link = await page.evaluate(() => document.getElementById('share-link').value);
  const params = new URLSearchParams(new URL(link).hash.slice(1));
  assert.match(params.get('keys'), /^\d+:d \d+:Up \d+:r$/);
  assert.equal(params.get('console'), '0.0x\\n');
  const replayed = await browser.context.newPage();
  await replayed.goto(link);
  await replayed.waitForSelector('body[data-state="ended"]', { timeout: 15000 });
  const end = await bodyState(replayed);
  assert.equal(end.exitCode, '106');
  assert.match(end.status, /^Runtime error 106\b/);
  const again = await replayed.evaluate(() => window.lighttrap.view());
  for (const field of ['steps', 'beadX', 'beadY', 'forceX', 'forceY', 'dualBeams', 'crossings',
                       'stepCount', 'randomState', 'reflectEvery']) {
    assert.equal(again[field], original[field], field);
  }
  const tool = headlessEnd(params.get('keys'), params.get('console'));
  assert.equal(tool.code, 106);
  assertViewIsState(again, tool.state, await replayed.evaluate(() => window.lighttrap.readouts()));
  assert.deepEqual(errors, []);
  await replayed.close();
  await page.close();
}

// The two at once, each in pages of its own.
test('the shared link', { concurrency: true }, async (t) => {
  await Promise.all([
    t.test('of a run replays it to the same state', shareReplaysTheRun),
    t.test('of a run that error 106 ended replays it to the same end', shareReplaysTheEnd),
  ]);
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

// A slow machine is told so: with the processor throttled sixty times the page says the pace
// is short, and says no more once it is back.
test('a machine too slow for 500 steps a second is told so', async () => {
  const { page, errors } = await openPage('slow');
  const cdp = await page.context().newCDPSession(page);
  assert.equal(await page.isVisible('#pace'), false);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 60 });
  await page.waitForSelector('#pace:not([hidden])', { timeout: 20000 });
  assert.match(await page.evaluate(() => document.getElementById('pace').textContent),
               /runs the picture at \d+ steps a second, short of the 500/);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await page.waitForSelector('#pace', { state: 'hidden', timeout: 20000 });
  assert.deepEqual(errors, []);
  await page.close();
});

// A held key repeats faster than the program reads keys: its repeats do not pile up and act on
// after it is let go.
test('a held arrow key stops acting when it is let go', async () => {
  const { page, errors } = await openPage('held-key');
  const view = () => page.evaluate(() => window.lighttrap.view());
  await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    for (let i = 0; i < 60; ++i) {
      canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight',
                                                          repeat: i > 0, bubbles: true,
                                                          cancelable: true }));
    }
  });
  const start = (await view()).steps;
  await eventually('sixty polls later', async () => (await view()).steps > start + 1300, 10000);
  const { forceX } = await view();
  assert.ok(forceX >= -0.1 - 1e-9, `at most the press and one repeat acted: forceX ${forceX}`);
  assert.ok(forceX < 0, 'the press acted');
  assert.deepEqual(errors, []);
  await page.close();
});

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
  // Said where the picture would be, with nothing left to press that cannot work.
  const fileView = await filePage.evaluate(() => {
    const message = document.getElementById('no-server');
    return {
      message: message?.textContent ?? '',
      top: message?.getBoundingClientRect().top ?? Infinity,
      picture: document.getElementById('screen') !== null,
      live: [...document.querySelectorAll('button')].filter((b) => !b.disabled && b.offsetParent)
        .map((b) => b.id || b.textContent.trim()),
    };
  });
  assert.match(fileView.message, /web server/);
  assert.ok(fileView.top < 200, `the message at the top, in the picture's place: ${fileView.top}`);
  assert.equal(fileView.picture, false, 'no empty black box');
  assert.deepEqual(fileView.live, []);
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

// An update reaches a page kept for offline use, from a server that sends only Last-Modified,
// as most do: such files count as fresh for a day by the browser's rules, so the offline copy
// must ask the server each time rather than take the browser's cache.
test('after an update the page runs the new files, from a server that sends only Last-Modified', async () => {
  const plain = await serve(site, { lastModifiedOnly: true });
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 800 } });
  try {
    const page = await context.newPage();
    await page.goto(plain.url);
    await page.waitForSelector('body[data-state="running"]');
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await page.reload();
    await page.waitForSelector('body[data-state="running"]');
    assert.equal(await page.evaluate(() => window.lighttrapMark ?? null), null);
    const dom = readFileSync(join(site, 'page/dom.js'), 'utf8');
    plain.replace('page/dom.js', `${dom}\nwindow.lighttrapMark = 'new';\n`);
    await page.reload();
    await page.waitForSelector('body[data-state="running"]');
    assert.equal(await page.evaluate(() => window.lighttrapMark ?? null), 'new',
                 'the new script runs');
  } finally {
    await context.close();
    plain.close();
  }
});

// ---- Saving, recording, measuring --------------------------------------------------------------

// The clip is an animated PNG of the picture's own pixels: the sixteen colours of its palette
// and nothing between them, and each frame shown as long as the picture stood, so that a halt
// in the middle lasts in the clip as it did on the screen.
function readApng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    chunks.push({ type: bytes.subarray(at + 4, at + 8).toString(),
                  data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  const header = chunks.find((c) => c.type === 'IHDR').data;
  const frames = chunks.filter((c) => c.type === 'fcTL')
    .map((c) => c.data.readUInt16BE(20) / c.data.readUInt16BE(22));
  const first = inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  return { width: header.readUInt32BE(0), height: header.readUInt32BE(4), colourType: header[9],
           palette: chunks.find((c) => c.type === 'PLTE').data,
           plays: chunks.find((c) => c.type === 'acTL').data.readUInt32BE(4), frames, first };
}

test('the picture saves as a 640 x 480 PNG and records a clip of its own pixels', async () => {
  const { page, errors } = await openPage('save');
  const [png] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const pngBytes = readFileSync(await png.path());
  assert.equal(pngBytes.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([pngBytes.readUInt32BE(16), pngBytes.readUInt32BE(20)], [640, 480]);
  await page.click('#record');
  await page.waitForTimeout(600);
  await page.focus('#screen');
  await page.keyboard.press('h');
  await page.waitForSelector('body[data-activity="halted"]');
  await page.waitForTimeout(1200);
  await page.keyboard.press('x');
  await page.waitForSelector('body[data-activity="running"]');
  await page.waitForTimeout(600);
  const [clip] = await Promise.all([page.waitForEvent('download'), page.click('#record')]);
  const apng = readApng(readFileSync(await clip.path()));
  assert.match(clip.suggestedFilename(), /\.png$/);
  assert.deepEqual([apng.width, apng.height, apng.colourType], [640, 480, 3]);
  assert.ok(apng.frames.length >= 10, `${apng.frames.length} frames`);
  // The palette is the picture's, and every pixel one of its entries.
  const vga = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
               0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
  assert.deepEqual([...Array(16).keys()].map((i) => apng.palette.readUIntBE(3 * i, 3)), vga);
  const seen = new Set();
  for (let y = 0; y < 480; ++y) {
    assert.equal(apng.first[y * 641], 0, 'rows unfiltered');
    for (let x = 1; x <= 640; ++x) seen.add(apng.first[y * 641 + x]);
  }
  assert.ok([...seen].every((i) => i < 16) && seen.size >= 3, [...seen].join(' '));
  // The halt is one frame, held as long as the picture stood still.
  const longest = Math.max(...apng.frames);
  assert.ok(longest >= 1.0, `the halt lasts in the clip: its longest frame ${longest} s`);
  assert.equal(apng.plays, 0, 'loops');
  assert.deepEqual(errors, []);
  await page.close();
});

// What the worker's failures and its fits say, with the worker's files served wrong or replaced
// by one that answers with a given fit.
function fakeStiffnessWorker(chiSquare, degreesOfFreedom, allan = []) {
  const result = { seed: 1, levels: [{ force: -0.1, meanY: 2, errorY: 0.1 },
                                     { force: 0.1, meanY: -2, errorY: 0.1 }],
                   allan, fit: { stiffness: 0.05, error: 0.002, restY: 0, chiSquare,
                                 degreesOfFreedom } };
  return { contentType: 'text/javascript',
           body: `onmessage = () => postMessage({ result: ${JSON.stringify(result)} });` };
}

test('the stiffness panel says in plain words what failed, and when a fit is poor', async () => {
  const wasm = readFileSync(join(site, 'lighttrap-stiffness.wasm'));
  const cases = [
    { name: 'no wasm', file: 'lighttrap-stiffness.wasm', response: { status: 404 },
      says: /lighttrap-stiffness\.wasm is missing on the server \(HTTP 404\)/ },
    { name: 'truncated wasm', file: 'lighttrap-stiffness.wasm',
      response: { body: wasm.subarray(0, 3000), contentType: 'application/wasm' },
      says: /lighttrap-stiffness\.wasm is damaged or incomplete/ },
    { name: 'not wasm at all', file: 'lighttrap-stiffness.wasm',
      response: { body: '<html>not here</html>', contentType: 'text/html' },
      says: /lighttrap-stiffness\.wasm is damaged or incomplete/ },
    { name: 'no program script', file: 'lighttrap-stiffness.js', response: { status: 404 },
      says: /lighttrap-stiffness\.js, could not be loaded from the server/ },
    { name: 'no worker script', file: 'stiffness.js', response: { status: 404 },
      says: /stiffness\.js is missing on the server/ },
    { name: 'a poor fit', file: 'stiffness.js', response: fakeStiffnessWorker(9.1, 3),
      says: /χ² 9\.1 for 3 degrees of freedom, p = 0\.028, .*worse than their error bars allow/ },
    { name: 'a good fit', file: 'stiffness.js', response: fakeStiffnessWorker(3, 3),
      says: /χ² 3\.0 for 3 degrees of freedom, p = 0\.39, seed 1\)\.$/ },
  ];
  for (const c of cases) {
    const context = await screenContext(1000, 800, 1);
    await context.route(`${server.url}${c.file}`, (route) => route.fulfill(c.response));
    const { page } = await openPage(`stiffness-${c.name}`, { context });
    await page.click('#measure');
    await page.waitForSelector('#measure-progress', { state: 'hidden', timeout: 30000 });
    const said = await page.evaluate(() => document.getElementById('measure-result').textContent);
    assert.match(said, c.says, c.name);
    assert.doesNotMatch(said, /magic|ASSERTIONS|abort|undefined|Error:/, c.name);
    await context.close();
  }
});

// Every chart, and the layer of labels over the picture, backed at one pixel per device pixel
// at pixel ratios 1, 2 and 3, and drawn across the whole backing, not into a corner of it; the
// stiffness plot, drawn once, again so after the window narrows.
function backings(page) {
  return page.evaluate(() => ['chart', 'measure-plot', 'overlay'].map((id) => {
    const canvas = document.getElementById(id);
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const pixels = new Uint32Array(data.buffer);
    // The drawing's extent: the last column and row with a pixel drawn, neither left clear nor
    // the background's colour.
    let right = -1;
    let bottom = -1;
    for (let i = 0; i < pixels.length; ++i) {
      if (pixels[i] !== 0 && pixels[i] !== pixels[0]) {
        right = Math.max(right, i % canvas.width);
        bottom = Math.floor(i / canvas.width);
      }
    }
    const box = canvas.getBoundingClientRect();
    return { id, width: canvas.width, height: canvas.height, cssWidth: box.width,
             cssHeight: box.height, right, bottom };
  }));
}

// Measures (with a made-up sweep) and checks the backings at the window's width and narrowed.
async function assertChartsBacked(context, page, ratio) {
  const allan = [1, 2, 3].map((t) => ({ tau: 10 ** t, variance: 10 ** -t, error: 0.1 }));
  await context.route(`${server.url}stiffness.js`,
                      (route) => route.fulfill(fakeStiffnessWorker(3, 3, allan)));
  await page.click('#measure');
  await page.waitForSelector('#measure-progress', { state: 'hidden', timeout: 30000 });
  const { width: wide, height } = page.viewportSize();
  for (const width of [wide, 330]) {
    await page.setViewportSize({ width, height });
    // Backed at the device's pixels; the charts' frames reach their right side and their axis
    // names the bottom.
    const sharp = (b) => b.cssWidth > 0 && b.width === Math.round(b.cssWidth * ratio) &&
      b.height === Math.round(b.cssHeight * ratio) &&
      (b.id === 'overlay' || (b.right >= 0.95 * b.width && b.bottom >= 0.9 * b.height));
    let found = [];
    // By the next refresh of the chart, a quarter of a second away.
    await eventually(`ratio ${ratio}, ${width} px wide`, async () => {
      found = await backings(page);
      return found.every(sharp);
    }, 2000).catch(() => {});
    for (const b of found) {
      assert.ok(sharp(b), `${b.id} at ratio ${ratio}, ${width} px wide: ${JSON.stringify(b)}`);
    }
  }
}

// The p-value beside χ², against the closed forms for even degrees of freedom.
test('the p-value of a fit\'s χ²', async () => {
  const { page } = await openPage('chi-square', { state: null });
  const cases = [[0.5, 2], [3, 2], [0.5, 4], [9.1, 4], [20, 10], [2, 6], [40, 12], [0, 4]];
  const pageValues = await page.evaluate(async (cases) => {
    const { chiSquarePValue } = await import('./page/chi_square.js');
    return cases.map(([x, k]) => chiSquarePValue(x, k));
  }, cases);
  cases.forEach(([x, k], i) => {
    let term = 1;
    let sum = 1;
    for (let j = 1; j < k / 2; ++j) {
      term *= x / 2 / j;
      sum += term;
    }
    const expected = Math.exp(-x / 2) * sum;
    assert.ok(Math.abs(pageValues[i] - expected) <= 1e-12 * Math.max(1, expected),
              `χ² ${x} for ${k}: ${pageValues[i]} against ${expected}`);
  });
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
  // The plotted line runs through the plotted levels: the same slope sign, and close to them.
  const plot = await page.evaluate(() => {
    const canvas = document.getElementById('measure-plot');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width / 2, canvas.height);
    const line = [];
    const levels = [];
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      const at = [(i / 4) % (canvas.width / 2), Math.floor(i / 4 / (canvas.width / 2))];
      if (r < 140 && g > 150 && b > 200) line.push(at);
      if (r > 200 && g > 160 && b < 90) levels.push(at);
    }
    return { line, levels };
  });
  const slopeOf = (points) => {
    const mx = points.reduce((a, p) => a + p[0], 0) / points.length;
    const my = points.reduce((a, p) => a + p[1], 0) / points.length;
    const sxy = points.reduce((a, p) => a + (p[0] - mx) * (p[1] - my), 0);
    const sxx = points.reduce((a, p) => a + (p[0] - mx) ** 2, 0);
    return { slope: sxy / sxx, mx, my };
  };
  const line = slopeOf(plot.line);
  const levels = slopeOf(plot.levels);
  assert.ok(plot.line.length > 50 && plot.levels.length > 20, 'the line and the levels are drawn');
  assert.equal(Math.sign(line.slope), Math.sign(levels.slope), 'the line leans as the levels do');
  assert.ok(Math.abs(line.my + line.slope * (levels.mx - line.mx) - levels.my) < 8,
            'the line passes through the levels');
  // Kept off the titles above the frame and the numbers left of it and below it.
  assert.ok(plot.line.every(([x, y]) => x >= 42 && y >= 30 && y < 220 - 36),
            'the line stays inside its frame');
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
