// The page's screenshots for docs/: a phone upright and on its side, a tablet and a laptop, each
// a few seconds into the same run (two beams, the bead pushed left).
// Usage: node screenshots.mjs [SITE-DIR] [OUT-DIR]
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from './browser.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = resolve(process.argv[2] ?? join(repo, 'build/web/site'));
const out = resolve(process.argv[3] ?? join(repo, 'docs'));
mkdirSync(out, { recursive: true });
const screens = [
  { name: 'phone-portrait', width: 390, height: 844, ratio: 3, touch: true },
  { name: 'phone-landscape', width: 844, height: 390, ratio: 3, touch: true },
  { name: 'tablet', width: 820, height: 1180, ratio: 2, touch: true },
  { name: 'laptop', width: 1366, height: 768, ratio: 1, touch: false },
];
const server = await serve(site);
const { browser, close } = await launch();
try {
  for (const s of screens) {
    const context = await browser.newContext({
      viewport: { width: s.width, height: s.height }, deviceScaleFactor: s.ratio,
      isMobile: s.touch, hasTouch: s.touch, serviceWorkers: 'block' });
    const page = await context.newPage();
    await page.goto(`${server.url}#keys=0:d%2020:Left%2040:Left%2060:Left`);
    await page.waitForSelector('body[data-state="running"]');
    await page.waitForTimeout(4000);
    await page.screenshot({ path: join(out, `page-${s.name}.png`) });
    await context.close();
  }
} finally {
  await close();
  server.close();
}
