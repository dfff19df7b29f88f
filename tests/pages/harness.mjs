// Shared harness for page tests: one headless Chromium per test file, static
// folders served on 127.0.0.1, and pages that get a stub native channel and
// the bridge script injected at document start in the top frame only, as
// the application's windows do.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const VERSION = '1.2.0';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.ico': 'image/x-icon',
};

// Serves `folder` on a free port of 127.0.0.1; "/" is index.html.
export async function serveFolder(folder) {
  const root = path.resolve(folder);
  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    const file = path.join(root, decodeURIComponent(pathname === '/' ? '/index.html' : pathname));
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (p = '/') => new URL(p, origin).href,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The bridge text as the web process extension evaluates it: a function
// expression that takes the native send function. Its placeholder must
// occur exactly once.
export function bridgeScript(version = VERSION) {
  const source = readFileSync(path.join(repoRoot, 'src/bridge/bridge.js'), 'utf8');
  const count = source.split('__PHIEN_BAN__').length - 1;
  if (count !== 1) throw new Error(`__PHIEN_BAN__ occurs ${count} times in bridge.js`);
  return source.replace('__PHIEN_BAN__', version);
}

// Runs the bridge as the extension does: called with the native send
// function, which the stub channel leaves here for it alone.
function injectBridge(source) {
  return `(() => {
  const send = window.__ondessaNativeSend;
  delete window.__ondessaNativeSend;
  (${source.trim()})(send);
})();`;
}

// Stands in for the web process extension's native send(command, args,
// resolve, reject). As the extension does, it carries the arguments as JSON
// text (what JSON.stringify throws on is refused with the error's message),
// settles with the answer scripted for the command (default
// {ok: true, value: null}) and logs {command, args} for the test. Scripted
// answers besides envelopes:
//   {hold: true}  the answer waits for __channelStub.release(command, answer)
//   {ok: true, value, later: true}  as the extension hands a large answer
//                 over: every list of the value and of its objects is read
//                 when first used; each such read is logged in
//                 __channelStub.laterReads
// The send function is left for the bridge alone; the test reaches it as
// __channelStub.send.
function channelStub() {
  return `(() => {
  const stringify = JSON.stringify.bind(JSON);
  const parse = JSON.parse.bind(JSON);
  const log = [];
  const answers = Object.create(null);
  const held = Object.create(null);
  const laterReads = [];
  const define = Object.defineProperty;
  function readLater(owner, key) {
    let value = owner[key];
    let read = () => { laterReads.push(key); return value; };
    define(owner, key, {
      configurable: true, enumerable: true,
      get() { if (read) { value = read(); read = null; } return value; },
      set(v) { value = v; read = null; },
    });
  }
  function handOverLater(value) {
    const owners = [value].concat(Object.values(value).filter((v) => v && typeof v === 'object' && !Array.isArray(v)));
    for (const owner of owners) {
      for (const key of Object.keys(owner)) if (Array.isArray(owner[key])) readLater(owner, key);
    }
  }
  function settle(answer, resolve, reject) {
    const envelope = answer === undefined ? { ok: true, value: null } : answer;
    if (envelope.ok === true) {
      const value = envelope.value === undefined ? null : parse(stringify(envelope.value));
      if (envelope.later && value && typeof value === 'object') handOverLater(value);
      resolve(value);
    } else {
      reject(String(envelope.error));
    }
  }
  function send(command, args, resolve, reject) {
    let text;
    try {
      text = stringify(args);
    } catch (e) {
      reject(String(e && e.message));
      return;
    }
    log.push({ command, args: text === undefined ? {} : parse(text) });
    const answer = answers[command];
    if (answer && answer.hold) (held[command] ||= []).push((a) => settle(a, resolve, reject));
    else settle(answer, resolve, reject);
  }
  window.__channelStub = {
    log, answers, send, laterReads,
    release(command, answer) {
      const waiting = held[command] || [];
      delete held[command];
      for (const finish of waiting) finish(answer);
      return waiting.length;
    },
  };
  Object.defineProperty(window, '__ondessaNativeSend', { value: send, configurable: true });
})();`;
}

// Replaces setTimeout/setInterval for long delays with recorded timers that
// the test fires through window.__timers; short delays run as usual.
export const FAKE_TIMERS = `(() => {
  const timers = [];
  window.__timers = timers;
  for (const kind of ['setTimeout', 'setInterval']) {
    const real = window[kind].bind(window);
    window[kind] = (fn, ms, ...args) => {
      if (!(ms >= 1000)) return real(fn, ms, ...args);
      timers.push({ kind, ms, fire: () => fn(...args) });
      return 100000 + timers.length;
    };
  }
})();`;

function topFrameOnly(source) {
  return `if (window.top === window) {\n${source}\n}`;
}

/**
 * Opens `url` in a fresh browser context. Init scripts run in this order in
 * the top frame only: the stub channel (unless channel is false: the bridge
 * then gets no send function), each of `before`, the bridge (unless bridge
 * is false), each of `after`. Returns { page, context, close }.
 */
export async function openPage(browser, url, options = {}) {
  const {
    channel = true, bridge = true, before = [], after = [], viewport = { width: 1024, height: 700 },
  } = options;
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const scripts = [
    ...(channel ? [channelStub()] : []),
    ...before,
    ...(bridge ? [injectBridge(bridgeScript())] : []),
    ...after,
  ];
  for (const s of scripts) await page.addInitScript({ content: topFrameOnly(s) });
  if (url) await page.goto(url);
  return { page, context, close: () => context.close() };
}

// A second run of the bridge in the same document, with a send function of
// its own that records its use in window.__secondSendUsed.
export function secondInjection(version) {
  return `(${bridgeScript(version).trim()})(function () { window.__secondSendUsed = true; });`;
}

// Calls the stub received so far: [{command, args}].
export function channelLog(page) {
  return page.evaluate(() => window.__channelStub.log);
}

// Scripts the answer for one command (see channelStub).
export function answer(page, command, reply) {
  return page.evaluate(([c, r]) => { window.__channelStub.answers[c] = r; }, [command, reply]);
}

// Envelopes the stub channel answers with.
export const ok = (value = null) => ({ ok: true, value });
export const fail = (error) => ({ ok: false, error });
export const HOLD = { hold: true };

// The messages of one command received so far.
export async function sent(page, command) {
  return (await channelLog(page)).filter((m) => m.command === command);
}

// Settles the held calls of one command (see channelStub) with `reply`.
export function release(page, command, reply) {
  return page.evaluate(([c, r]) => window.__channelStub.release(c, r), [command, reply]);
}

// One headless browser and the local pages (giao-dien) served for a whole
// test file: `pages.browser` and `pages.site` are set before its tests run.
export function useLocalPages() {
  const pages = {};
  before(async () => {
    pages.browser = await launchBrowser();
    pages.site = await serveFolder(path.join(repoRoot, 'giao-dien'));
  });
  after(async () => {
    await pages.browser?.close();
    await pages.site?.close();
  });
  return pages;
}
