// The page in a real browser: loading, the legend, the keys, the halt, the reflection prompt and
// the two ways the program ends, each decided from the canvas's own pixels.
// Usage: node browser_test.mjs [SITE-DIR]   (default build/web/site; screenshots go to
// build/web/artifacts, or ARTIFACTS)
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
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
async function openPage(name) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(server.url);
  await page.waitForSelector('body[data-state="running"]');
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
  await shot('halted');
  await page.keyboard.press('x');
  await eventually('moving again', () => moving(page));
  assert.deepEqual(errors, []);
  await page.close();
});

test('"r", a fraction and Enter: the prompt echoes, clears, and the run goes on', async () => {
  const { page, errors, shot } = await openPage('reflection');
  await page.keyboard.press('r');
  await eventually('the prompt', async () => (await countColour(page, cyan, promptText)) > 50);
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
