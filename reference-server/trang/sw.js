// A service worker of the back office: it answers /backoffice/sw-thu itself
// ("tu-service-worker"), so a page can tell whether it still runs.
'use strict';
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => {
  if (new URL(e.request.url).pathname === '/backoffice/sw-thu') {
    e.respondWith(new Response('tu-service-worker', { headers: { 'Content-Type': 'text/plain; charset=utf-8' } }));
  }
});
