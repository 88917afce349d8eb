// The web build measured on this machine: the size of the page's files, the time to the first
// picture, the CPU share of the tab at the default pace over ten seconds in headless Chromium
// (from /proc, the renderer and every Chromium process) with the steps the page ran meanwhile
// (from its state view), the time of the stiffness sweep, and the steps per second of the WebAssembly headless tool under Node
// beside the native one.
// Usage: node bench/web_cpu.mjs [BUILD-DIR]   (default build/web; after make web and
//        cd tests/web && npm ci). SECONDS_MEASURED (default 10), LOADS (default 5).
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { launch, serve } from '../tests/web/browser.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(repo, 'build/web'));
const site = join(build, 'site');
const seconds = Number(process.env.SECONDS_MEASURED ?? 10);
const loads = Number(process.env.LOADS ?? 5);
const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The page's files, as sent and gzip-compressed as most servers send them.
let total = 0;
let totalGzip = 0;
console.log('file                      bytes    gzip');
// The page's scripts stand in page/, so folders are listed too.
const names = readdirSync(site, { recursive: true })
  .filter((name) => statSync(join(site, name)).isFile());
for (const name of names.sort()) {
  const data = readFileSync(join(site, name));
  const gzip = gzipSync(data, { level: 9 }).length;
  total += data.length;
  totalGzip += gzip;
  console.log(`${name.padEnd(22)} ${String(data.length).padStart(8)} ${String(gzip).padStart(7)}`);
}
console.log(`${'all'.padEnd(22)} ${String(total).padStart(8)} ${String(totalGzip).padStart(7)}`);

// Every process below this one, with its command line and CPU ticks so far.
function descendants() {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, info] of parent) {
      if (info.ppid !== pid) continue;
      let cmdline = '';
      try {
        cmdline = readFileSync(`/proc/${child}/cmdline`, 'utf8');
      } catch {
        // gone meanwhile
      }
      found.push({ pid: child, ticks: info.ticks, renderer: cmdline.includes('--type=renderer') });
      walk(child);
    }
  };
  walk(process.pid);
  return found;
}

function ticksOf(processes, which) {
  return processes.filter(which).reduce((sum, p) => sum + p.ticks, 0);
}

const server = await serve(site);
const browser = await launch();
try {
  const firstPictures = [];
  for (let i = 0; i < loads; ++i) {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForSelector('body[data-state="running"]');
    firstPictures.push(await page.evaluate(() => window.lighttrapFirstPicture));
    await page.close();
  }
  console.log(`time to first picture, from navigation: median ${median(firstPictures).toFixed(0)} ms ` +
              `of ${loads} loads (${firstPictures.map((t) => t.toFixed(0)).join(', ')})`);

  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('body[data-state="running"]');
  await page.waitForTimeout(1000); // past start-up
  const before = descendants();
  const { frames, steps, elapsed } = await page.evaluate((ms) => new Promise((done) => {
    let count = 0;
    const start = performance.now();
    const firstStep = window.lighttrap.view().steps;
    const end = start + ms;
    const tick = (now) => {
      if (now < end) {
        ++count;
        requestAnimationFrame(tick);
        return;
      }
      done({ frames: count, steps: window.lighttrap.view().steps - firstStep,
             elapsed: (performance.now() - start) / 1000 });
    };
    requestAnimationFrame(tick);
  }), seconds * 1000);
  const afterward = descendants();
  const share = (which) => {
    const start = new Map(before.map((p) => [p.pid, p.ticks]));
    const used = afterward.filter(which).reduce((sum, p) => sum + p.ticks - (start.get(p.pid) ?? 0), 0);
    return (100 * used) / hz / seconds;
  };
  console.log(`CPU over ${seconds} s at the default pace (${(frames / seconds).toFixed(0)} frames/s): ` +
              `the tab's renderer ${share((p) => p.renderer).toFixed(1)} % of one core, ` +
              `all of Chromium ${share(() => true).toFixed(1)} %`);
  console.log(`steps per second of the page over those ${seconds} s: ${(steps / elapsed).toFixed(1)} ` +
              `(${steps} steps; the program's pace is 500)`);
  // The stiffness sweep in its worker, from the button's setup to the result, the picture running.
  const sweeps = [];
  for (let seed = 1; seed <= 3; ++seed) {
    sweeps.push(await page.evaluate(async (s) => {
      const start = performance.now();
      await window.lighttrap.measure(s);
      return performance.now() - start;
    }, seed));
  }
  console.log(`the stiffness sweep in its worker: median ${median(sweeps).toFixed(0)} ms of 3 ` +
              `(${sweeps.map((t) => t.toFixed(0)).join(', ')})`);
  await page.close();
} finally {
  await browser.close();
  server.close();
}

// Steps per second without pacing: the WebAssembly headless tool under Node, and the native one
// when it is built.
function stepRate(command, args) {
  const steps = 100000;
  const start = process.hrtime.bigint();
  execFileSync(command, [...args, '--steps', String(steps), '--keys', '0:d'], { stdio: 'ignore' });
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return steps / elapsed;
}
const wasmTool = join(build, 'node/lighttrap-headless.js');
const wasmRate = stepRate(process.execPath, ['--no-experimental-fetch', wasmTool]);
console.log(`steps per second, dual beams, 100 000 steps: WebAssembly under Node ${wasmRate.toFixed(0)} ` +
            `(${(wasmRate / 500).toFixed(1)} x the 500 the page needs)`);
const nativeTool = join(repo, 'build/test/lighttrap-headless');
if (existsSync(nativeTool) && statSync(nativeTool).isFile()) {
  console.log(`                                               native ${stepRate(nativeTool, []).toFixed(0)}`);
}
