// Helpers of the offline order page's print view and list tab tests
// (giao-dien/mat-mang.html): the page opened over the stub channel with
// the page's clock paused, and waiting on it from Node. Importing it gives
// the test file its browser and the served pages.
import assert from 'node:assert/strict';
import { useLocalPages, openPage, ok } from './harness.mjs';
import { NOW, status, store } from './fixtures/mat-mang-lists/du-lieu.mjs';

export const pages = useLocalPages();

// Counts the receipt's logo loads and failures, in the capture phase so the
// count is up before the page's own handlers run (on the document: element
// load events do not reach the window).
const IMAGE_WATCH = `window.__logoSettled = 0;
for (const type of ['load', 'error']) {
  document.addEventListener(type, (e) => { if (e.target.classList?.contains('logo-in')) window.__logoSettled++; }, true);
}`;

/**
 * Opens mat-mang.html + query with the clock paused at `now`. `read` is the
 * envelope of offline_read_data (or a store, wrapped as success); `routes`
 * maps URL paths to Playwright route handlers. Dialogs are recorded and
 * accepted; uncaught page errors are collected.
 */
export async function open(query, { read, answers = {}, now = NOW, routes = {} } = {}) {
  const envelope = read && read.ok !== undefined ? read : ok(read ?? store());
  const state = envelope.ok ? envelope.value?.trang_thai : null;
  const all = { offline_read_data: envelope, offline_status: ok(state ?? status()), ...answers };
  const opened = await openPage(pages.browser, null, {
    viewport: { width: 1280, height: 900 },
    before: [`Object.assign(window.__channelStub.answers, ${JSON.stringify(all)});`, IMAGE_WATCH],
  });
  const { page } = opened;
  opened.dialogs = [];
  opened.errors = [];
  page.on('pageerror', (e) => opened.errors.push(String(e)));
  page.on('dialog', async (d) => {
    opened.dialogs.push({ type: d.type(), message: d.message() });
    await d.accept();
  });
  for (const [p, handler] of Object.entries(routes)) await page.route(pages.site.url(p), handler);
  // Time moves only when the test moves it.
  await page.clock.install({ time: now - 5000 });
  await page.clock.pauseAt(now);
  // Not "load": a held receipt image would hold the navigation too.
  await page.goto(pages.site.url('/mat-mang.html' + query), { waitUntil: 'domcontentloaded' });
  return opened;
}

// Runs a body on a freshly opened page; the page must not throw.
export function withPage(query, options, body) {
  return async () => {
    const opened = await open(query, options);
    try {
      await body(opened.page, opened);
      assert.deepEqual(opened.errors, [], 'uncaught errors in the page');
    } finally {
      await opened.close();
    }
  };
}

// Polls from Node: the page's own timers are frozen.
export async function until(page, fn, arg, what) {
  const end = Date.now() + 5000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const settle = (page) => new Promise((r) => setTimeout(r, 80)).then(() => page.evaluate(() => 0));
export const isHidden = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('an'), id);
