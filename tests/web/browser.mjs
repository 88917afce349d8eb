// Debian's Chromium under playwright-core, and a static server for the page, both local: the
// tests download no browser and reach no network.
import { statSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

/// Serves `root` on a free port of the loopback address; resolves to { url, close, replace }.
/// By default every answer says Cache-Control: no-store. With `lastModifiedOnly`, as ordinary
/// servers do, an answer carries only Last-Modified (ten days ago, or when `replace` gave the
/// file new contents), and a request that names that time gets 304.
export function serve(root, { lastModifiedOnly = false } = {}) {
  const replaced = new Map();  // path -> { body, modified }
  const old = new Date(Date.now() - 10 * 24 * 3600 * 1000);
  old.setMilliseconds(0);
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path.endsWith('/') ? `${path}index.html` : path);
    const relative = file.slice(root.length + 1);
    let size;
    try {
      size = statSync(file).isFile() ? statSync(file).size : -1;
    } catch {
      size = -1;
    }
    if (!file.startsWith(root) || size < 0) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' };
    const replacement = replaced.get(relative);
    if (!lastModifiedOnly) {
      headers['Cache-Control'] = 'no-store';
    } else {
      const modified = replacement?.modified ?? old;
      headers['Last-Modified'] = modified.toUTCString();
      const since = Date.parse(request.headers['if-modified-since'] ?? '');
      if (since >= modified.getTime()) {
        response.writeHead(304, headers).end();
        return;
      }
    }
    if (replacement) {
      response.writeHead(200, { ...headers, 'Content-Length': replacement.body.length });
      response.end(replacement.body);
      return;
    }
    response.writeHead(200, { ...headers, 'Content-Length': size });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => server.close(),
        replace: (relative, body) => {
          const modified = new Date();
          modified.setMilliseconds(0);
          replaced.set(relative, { body: Buffer.from(body), modified });
        },
      });
    });
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':').concat(['/usr/bin'])) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        if (statSync(path).isFile()) return path;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH: apt-get install chromium, or set CHROMIUM');
}

/// A fresh headless Chromium and a 1000 x 800 context in it; resolves to { browser, context,
/// close }. browser.newContext gives more, with other screens (pixel ratio, touch).
export async function launch() {
  const args = [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ];
  // Chromium refuses to run as root with its sandbox on.
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args,
    chromiumSandbox: process.getuid?.() !== 0,
  });
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  return {
    browser,
    context,
    close: () => browser.close(),
  };
}
