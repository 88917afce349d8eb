// Keeps the page's files for a classroom without a network: each request goes to the server
// first, and its answer refreshes the copy; when the server cannot be reached, the copy answers.
'use strict';

const cacheName = 'lighttrap-1';
const modules = ['dom', 'layout', 'status', 'keys', 'loader', 'view', 'readouts', 'chart',
                 'capture', 'measure', 'chi_square', 'main', 'no_server']
  .map((name) => `page/${name}.js`);
const files = ['./', 'index.html', 'lighttrap.css', 'lighttrap.js', 'lighttrap.wasm',
               'lighttrap.webmanifest', 'icon.svg', 'stiffness.js', 'lighttrap-stiffness.js',
               'lighttrap-stiffness.wasm', ...modules];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(cacheName).then((cache) => cache.put(request, copy)));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true })
    .then((cached) => cached ?? Response.error())));
});
