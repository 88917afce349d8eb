// Keeps the page's files for a classroom without a network: each request goes to the server
// first, and its answer refreshes the copy; when the server cannot be reached, the copy answers.
// The server is asked every time, past the browser's caches: most servers send no
// Cache-Control, and by the browser's rules a file last modified ten days ago then stays fresh
// for a day, so an update would reach the page a day late, and in pieces. So each request
// revalidates, and each answer tells the page's own memory cache to ask again too.
'use strict';

const cacheName = 'lighttrap-1';
const modules = ['dom', 'layout', 'status', 'keys', 'loader', 'view', 'readouts', 'chart',
                 'capture', 'apng', 'measure', 'chi_square', 'link', 'plot', 'overlay', 'main',
                 'no_server']
  .map((name) => `page/${name}.js`);
const files = ['./', 'index.html', 'lighttrap.css', 'lighttrap.js', 'lighttrap.wasm',
               'lighttrap.webmanifest', 'icon.svg', 'stiffness.js', 'lighttrap-stiffness.js',
               'lighttrap-stiffness.wasm', ...modules];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName)
    .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

function askAgain(response) {
  const headers = new Headers(response.headers);
  headers.set('Cache-Control', 'no-cache');
  return new Response(response.body, { status: response.status, statusText: response.statusText,
                                       headers });
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // A page's own load cannot be copied with new options: it is asked for by its address.
  const asked = request.mode === 'navigate'
    ? fetch(request.url, { cache: 'no-cache', credentials: 'same-origin' })
    : fetch(new Request(request, { cache: 'no-cache' }));
  event.respondWith(asked.then((response) => {
    if (!response.ok) return response;
    const copy = response.clone();
    event.waitUntil(caches.open(cacheName).then((cache) => cache.put(request, copy)));
    return askAgain(response);
  }, () => caches.match(request, { ignoreSearch: true })
    .then((cached) => (cached ? askAgain(cached) : Response.error()))));
});
