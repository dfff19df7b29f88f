import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  launchBrowser, serveFolder, openPage, channelLog, answer, secondInjection, FAKE_TIMERS,
} from './harness.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/bridge');
const screenshots = process.env.ONDESSA_SCREENSHOTS;

// Records rejections nobody handled: the bridge's own calls must swallow theirs.
const TRACK_UNHANDLED = `window.__unhandled = [];
window.addEventListener('unhandledrejection', (e) => window.__unhandled.push(String(e.reason)));`;

let browser;
let site;
let otherSite;

before(async () => {
  browser = await launchBrowser();
  site = await serveFolder(fixtures);
  otherSite = await serveFolder(fixtures);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await otherSite?.close();
});

async function open(t, options = {}) {
  const opened = await openPage(browser, site.url('/'), {
    ...options,
    before: [TRACK_UNHANDLED, ...(options.before || [])],
  });
  t.after(opened.close);
  return opened;
}

// Lets queued promise reactions and unhandledrejection events run.
function settle(page) {
  return page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
}

async function unhandled(page) {
  await settle(page);
  return page.evaluate(() => window.__unhandled);
}

const commandsOf = (log) => log.map((m) => m.command);

describe('API calls', () => {
  test('information resolves with the value, sending the command and {}', async (t) => {
    const { page } = await open(t);
    const info = { version: '1.2.0', machine: 'quay-1', printers: ['XP-80'] };
    await answer(page, 'desktop_information', { ok: true, value: info });

    assert.deepEqual(await page.evaluate(() => window.OndessaDesktop.information()), info);
    assert.deepEqual(await channelLog(page), [{ command: 'desktop_information', args: {} }]);
    assert.equal(await page.evaluate(() => window.OndessaDesktop.version), '1.2.0');
  });

  test('every member sends its command with the converted arguments', async (t) => {
    // Timers held: the bridge's own update check, 5 s after load, must not
    // land among the calls of a slow run.
    const { page } = await open(t, { before: [FAKE_TIMERS] });
    const cases = [
      ['information()', 'desktop_information', {}],
      ['print()', 'print_page', {}],
      ['printers()', 'list_printers', {}],
      ['settings()', 'read_settings', {}],
      ['saveSettings({printer: "XP-80"})', 'save_settings', { settings: { printer: 'XP-80' } }],
      ['connect("http://127.0.0.1:8000")', 'connect_server', { address: 'http://127.0.0.1:8000' }],
      ['openSettings()', 'open_settings', {}],
      ['openExternal("https://ondessa.vn")', 'open_external', { address: 'https://ondessa.vn' }],
      ['testPrint()', 'test_print', {}],
      ['pendingUpdate()', 'pending_update', {}],
      ['installUpdate()', 'install_update', {}],
      ['reload()', 'reload_main_window', {}],
      ['offline.status()', 'offline_status', {}],
      ['offline.saveData({n: 1})', 'offline_save_data', { data: { n: 1 }, user: '' }],
      ['offline.saveData({n: 1}, null)', 'offline_save_data', { data: { n: 1 }, user: '' }],
      ['offline.saveData({n: 1}, false)', 'offline_save_data', { data: { n: 1 }, user: '' }],
      ['offline.saveData({n: 1}, 0)', 'offline_save_data', { data: { n: 1 }, user: '' }],
      ['offline.saveData({n: 1}, "")', 'offline_save_data', { data: { n: 1 }, user: '' }],
      ['offline.saveData({n: 1}, 42)', 'offline_save_data', { data: { n: 1 }, user: '42' }],
      ['offline.saveData({n: 1}, "lan")', 'offline_save_data', { data: { n: 1 }, user: 'lan' }],
      ['offline.pending()', 'offline_pending', {}],
      ['offline.markSent("u1", {id: 9})', 'offline_mark_sent', { uid: 'u1', result: { id: 9 } }],
      ['offline.markFailed("u1")', 'offline_mark_failed', { uid: 'u1', message: '' }],
      ['offline.markFailed("u1", 0)', 'offline_mark_failed', { uid: 'u1', message: '' }],
      ['offline.markFailed("u1", 503)', 'offline_mark_failed', { uid: 'u1', message: '503' }],
      ['offline.markFailed("u1", "Hết giờ")', 'offline_mark_failed', { uid: 'u1', message: 'Hết giờ' }],
      ['offline.clear()', 'offline_clear', {}],
      ['offline.open()', 'offline_open', {}],
      ['offline.readData()', 'offline_read_data', {}],
      ['offline.createOrder({total: 5})', 'offline_create_order', { order: { total: 5 } }],
      ['offline.retry("u2")', 'offline_retry', { uid: 'u2' }],
      ['offline.print("hoa-don", 17)', 'offline_print', { kind: 'hoa-don', identifier: '17' }],
      ['offline.checkConnection()', 'offline_check_connection', {}],
      ['offline.wipe()', 'offline_wipe', {}],
    ];
    for (const [call, command, args] of cases) {
      const before = (await channelLog(page)).length;
      await page.evaluate(`window.OndessaDesktop.${call}`);
      const sent = (await channelLog(page)).slice(before);
      assert.deepEqual(sent, [{ command, args }], call);
    }
  });

  test('failures reject with the plain text; arguments JSON cannot carry reject with its message', async (t) => {
    const { page } = await open(t);
    await answer(page, 'read_settings', { ok: false, error: 'Lệnh read_settings không được phép.' });
    const outcome = (expr) => page.evaluate((e) => Promise.race([
      eval(e).then((value) => ({ value }), (reason) => ({ type: typeof reason, reason: String(reason) })),
      new Promise((resolve) => setTimeout(() => resolve('never settled'), 500)),
    ]), expr);

    assert.deepEqual(await outcome('OndessaDesktop.settings()'),
      { type: 'string', reason: 'Lệnh read_settings không được phép.' });
    for (const order of ['1n', '(() => { const o = {}; o.o = o; return o; })()']) {
      const unsendable = await outcome(`OndessaDesktop.offline.createOrder(${order})`);
      assert.equal(unsendable.type, 'string', order);
      assert.ok(unsendable.reason.length > 0, order);
    }
    assert.deepEqual(commandsOf(await channelLog(page)), ['read_settings']);
  });

  test('without the native channel every call rejects with "Ứng dụng chưa sẵn sàng"', async (t) => {
    const { page } = await open(t, { channel: false });
    const reasons = await page.evaluate(() => Promise.all(
      [OndessaDesktop.information(), OndessaDesktop.offline.saveData({})].map((p) => p.then(
        () => null,
        (e) => ({ isError: e instanceof Error, message: e.message })))));
    assert.deepEqual(reasons, Array(2).fill({ isError: true, message: 'Ứng dụng chưa sẵn sàng' }));
  });
});

describe('API object', () => {
  test('cannot be replaced, extended or deleted', async (t) => {
    const { page } = await open(t);
    const result = await page.evaluate(() => {
      const api = window.OndessaDesktop;
      const info = api.information;
      const offline = api.offline;
      const saveData = offline.saveData;
      const attempts = [
        () => { window.OndessaDesktop = {}; },
        () => { api.information = () => 'giả'; },
        () => { api.extra = 1; },
        () => { api.version = '9.9.9'; },
        () => { api.offline = {}; },
        () => { offline.saveData = () => 'giả'; },
        () => { offline.extra = 1; },
        () => { delete window.OndessaDesktop; },
        () => { delete api.information; },
        () => Object.defineProperty(window, 'OndessaDesktop', { value: {} }),
      ];
      // Sloppy-mode assignments fail silently; strict ones throw. Both leave things unchanged.
      for (const attempt of attempts) {
        try { attempt(); } catch { /* refused */ }
        try { new Function(`"use strict"; (${attempt})()`)(); } catch { /* refused */ }
      }
      return {
        same: window.OndessaDesktop === api && api.information === info && api.offline === offline &&
          offline.saveData === saveData && api.version === '1.2.0',
        added: 'extra' in api || 'extra' in offline,
        frozen: Object.isFrozen(api) && Object.isFrozen(offline),
      };
    });
    assert.deepEqual(result, { same: true, added: false, frozen: true });
  });

  test('a second injection in the same document changes nothing', async (t) => {
    const { page } = await open(t, {
      before: [FAKE_TIMERS],
      after: [`window.__first = { api: window.OndessaDesktop, lost: window.__ondessaMatMang,
        print: window.print };`, secondInjection('9.9.9')],
    });
    const state = await page.evaluate(() => ({
      same: window.OndessaDesktop === window.__first.api && window.__ondessaMatMang === window.__first.lost &&
        window.print === window.__first.print,
      version: OndessaDesktop.version,
      updateTimers: window.__timers.filter((x) => x.ms === 5000).length,
    }));
    assert.deepEqual(state, { same: true, version: '1.2.0', updateTimers: 1 });

    // The calls still go out through the first send function.
    await page.evaluate(() => OndessaDesktop.information());
    assert.deepEqual(commandsOf(await channelLog(page)), ['desktop_information']);
    assert.equal(await page.evaluate(() => window.__secondSendUsed), undefined);
  });

  test('page scripts that hook globals and prototypes neither see nor reach the native send function', async (t) => {
    // Run by a page after the bridge: hooks everything a call could pass
    // through, makes calls, then searches whatever it can reach.
    const probe = async ({ naive }) => {
      const send = window.__channelStub.send;  // the test's own handle on it
      const seen = [];
      const note = (v) => {
        seen.push(v);
        try {
          if (v && typeof v === 'object') {
            for (const k of Reflect.ownKeys(v)) { try { seen.push(v[k]); } catch { /* opaque */ } }
          }
        } catch { /* ignore */ }
      };
      const restore = [];
      const hook = (obj, key, make) => {
        const original = obj[key];
        restore.push(() => { obj[key] = original; });
        obj[key] = make(original);
      };
      const spy = (original) => function (...args) { note(this); args.forEach(note); return Reflect.apply(original, this, args); };
      hook(JSON, 'stringify', spy);
      hook(JSON, 'parse', spy);
      hook(Promise.prototype, 'then', spy);
      hook(Promise, 'resolve', spy);
      hook(Promise, 'reject', spy);
      hook(Reflect, 'apply', (original) => function (f, self, args) { note(f); note(self); args.forEach?.(note); return original(f, self, args); });
      hook(Function.prototype, 'call', spy);
      hook(Function.prototype, 'apply', spy);
      hook(Function.prototype, 'bind', spy);
      // 'value' last: once defined, the descriptors below would inherit it.
      for (const key of ['then', 'command', 'args', 'ok', 'value']) {
        Object.defineProperty(Object.prototype, key, {
          configurable: true, get() { return undefined; }, set(v) { note(v); },
        });
        restore.push(() => { delete Object.prototype[key]; });
      }

      let info;
      try {
        info = naive ? await window.__naive() : await OndessaDesktop.information();
        await OndessaDesktop.offline.saveData({ n: 1 }, 'lan');
        window.print();
        window.__ondessaMatMang(true);
        await new Promise((r) => setTimeout(r, 20));
      } finally {
        restore.reverse().forEach((undo) => undo());
      }

      // Whatever else the page can reach, but the test's own handle.
      for (const key of Object.getOwnPropertyNames(window)) {
        if (key === '__channelStub') continue;
        try { note(window[key]); } catch { /* cross-origin or throwing getter */ }
      }
      for (const f of [window.print, window.__ondessaMatMang, window.__ondessaCoMang,
        ...Object.values(OndessaDesktop), ...Object.values(OndessaDesktop.offline)]) note(f);
      return { info, seenCount: seen.length, leaked: seen.some((v) => v === send) };
    };

    const { page } = await open(t);
    await answer(page, 'desktop_information', { ok: true, value: { machine: 'quay-1' } });
    const result = await page.evaluate(probe, { naive: false });
    assert.deepEqual(result.info, { machine: 'quay-1' });
    assert.equal(result.leaked, false);
    assert.deepEqual(commandsOf(await channelLog(page)),
      ['desktop_information', 'offline_save_data', 'print_page', 'offline_banner_ack']);
    assert.equal(await page.evaluate(() => typeof window.__ondessaNativeSend), 'undefined');

    // The probe does catch a caller that reaches the function through a hookable path.
    const naive = `window.__naive = () => new Promise((resolve, reject) =>
      window.__channelStub.send.call(null, 'desktop_information', {}, resolve, reject));`;
    const { page: naivePage } = await open(t, { after: [naive] });
    const caught = await naivePage.evaluate(probe, { naive: true });
    assert.equal(caught.leaked, true);
  });
});

describe('print, shortcuts and context menu', () => {
  test('window.print sends print_page, never reaches the engine and swallows failures', async (t) => {
    const { page } = await open(t);
    await answer(page, 'print_page', { ok: false, error: 'Không có máy in.' });
    await page.evaluate(() => {
      window.__printEvents = 0;
      window.addEventListener('beforeprint', () => window.__printEvents++);
      window.print();
    });
    assert.deepEqual(commandsOf(await channelLog(page)), ['print_page']);
    assert.deepEqual(await unhandled(page), []);
    assert.equal(await page.evaluate(() => window.__printEvents), 0);
  });

  test('developer-tool shortcuts are suppressed, ordinary keys are not', async (t) => {
    const { page } = await open(t);
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push(e.defaultPrevented));
    });
    const cases = [
      ['F12', true], ['Control+Shift+I', true], ['Control+Shift+J', true], ['Control+Shift+C', true],
      ['Control+Shift+K', true], ['Control+U', true], ['Meta+Alt+I', true], ['Meta+Shift+J', true],
      ['Meta+Alt+C', true], ['Meta+U', true],
      ['Control+C', false], ['Control+I', false], ['Shift+I', false], ['Control+Shift+X', false],
    ];
    for (const [keys, prevented] of cases) {
      await page.evaluate(() => { window.__keys.length = 0; });
      await page.keyboard.press(keys);
      const last = await page.evaluate(() => window.__keys.at(-1));
      assert.equal(last, prevented, keys);
    }
  });

  test('the context menu is suppressed except where text can be typed', async (t) => {
    const { page } = await open(t);
    await page.evaluate(() => {
      window.__menus = [];
      document.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    const cases = [
      ['#plain', true], ['header', true], ['#tick', true],
      ['#note', false], ['#name', false], ['#editable', false],
    ];
    for (const [selector, prevented] of cases) {
      await page.click(selector, { button: 'right' });
      assert.equal(await page.evaluate(() => window.__menus.at(-1)), prevented, selector);
    }
  });
});

describe('offline bar', () => {
  const bars = (page) => page.evaluate(() => [...document.querySelectorAll('[role=alert]')].map((bar) => ({
    text: bar.firstChild.textContent,
    bold: bar.querySelector('strong')?.textContent,
    buttons: [...bar.querySelectorAll('button')].map((b) => b.textContent),
    controls: bar.children.length - 1,
  })));

  test('lost twice: one bar, two acknowledgements; its button opens the offline page', async (t) => {
    const { page } = await open(t);
    await answer(page, 'offline_open', { ok: false, error: 'Không mở được.' });
    await page.evaluate(() => { window.__ondessaMatMang(); window.__ondessaMatMang(); });

    assert.deepEqual(await bars(page), [{
      text: 'Mất mạng. Phần đang nhập chưa lưu được lên phần mềm. Vẫn tạo đơn và in hoá đơn được trên máy này.',
      bold: 'Mất mạng.',
      buttons: ['Tạo đơn khi mất mạng'],
      controls: 1,
    }]);
    assert.deepEqual(commandsOf(await channelLog(page)), ['offline_banner_ack', 'offline_banner_ack']);

    await page.getByRole('button', { name: 'Tạo đơn khi mất mạng' }).click();
    assert.equal(commandsOf(await channelLog(page)).at(-1), 'offline_open');
    assert.deepEqual(await unhandled(page), []);
    assert.equal(page.url(), site.url('/'), 'the bar never navigates');

    await page.evaluate(() => window.__ondessaCoMang());
    assert.deepEqual(await bars(page), []);
  });

  test('slow: amber bar with three controls whose "Để sau" removes it', async (t) => {
    const { page } = await open(t);
    await page.evaluate(() => { window.__ondessaMatMang(); window.__ondessaMatMang(true); });
    assert.deepEqual(await bars(page), [{
      text: 'Máy chủ đang chậm. Để khách không phải chờ, tạo đơn và in hoá đơn ngay trên máy này; ' +
        'đơn tự gửi lên khi máy chủ nhanh lại.',
      bold: 'Máy chủ đang chậm.',
      buttons: ['Tạo đơn trên máy', 'Để sau'],
      controls: 2,
    }]);
    await page.getByRole('button', { name: 'Để sau' }).click();
    assert.deepEqual(await bars(page), []);
    // Removing again is harmless.
    await page.evaluate(() => window.__ondessaCoMang());
  });

  test('the acknowledgement is sent even before the page has a body', async (t) => {
    const { page } = await open(t, {
      after: ['window.__hadBody = !!document.body; window.__ondessaMatMang();'],
    });
    assert.equal(await page.evaluate(() => window.__hadBody), false);
    assert.deepEqual(commandsOf(await channelLog(page)), ['offline_banner_ack']);
    assert.deepEqual(await bars(page), []);
  });

  test('the callbacks are plain writable properties', async (t) => {
    const { page } = await open(t);
    const writable = await page.evaluate(() => ['__ondessaMatMang', '__ondessaCoMang'].map((name) => {
      const d = Object.getOwnPropertyDescriptor(window, name);
      return typeof d.value === 'function' && d.writable && d.configurable;
    }));
    assert.deepEqual(writable, [true, true]);
  });
});

describe('update bar', () => {
  const updateBar = (page) => page.evaluate(() => [...document.querySelectorAll('[role=status]')].map((bar) => ({
    lines: [...bar.querySelectorAll('div')].map((d) => d.textContent),
    buttons: [...bar.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
  })));
  const fire = (page, ms) => page.evaluate((m) => window.__timers.filter((x) => x.ms === m).forEach((x) => x.fire()), ms);

  test('checked 5 s after load then every 10 minutes; "Để sau" sticks for that version', async (t) => {
    const { page } = await open(t, { before: [FAKE_TIMERS] });
    assert.deepEqual(await page.evaluate(() => window.__timers.map(({ kind, ms }) => ({ kind, ms }))),
      [{ kind: 'setTimeout', ms: 5000 }]);
    assert.deepEqual(await channelLog(page), []);

    await answer(page, 'pending_update', { ok: true, value: { version: '1.3.0', notes: 'Sửa lỗi in' } });
    await fire(page, 5000);
    await settle(page);
    assert.deepEqual(commandsOf(await channelLog(page)), ['pending_update']);
    const shown = [{
      lines: ['Đã có ứng dụng Ondessa bản 1.3.0',
        'Cập nhật mất khoảng 1 phút, ứng dụng tự mở lại. Đơn đang làm dở hãy lưu trước.'],
      buttons: ['Để sau', 'Cập nhật ngay'],
    }];
    assert.deepEqual(await updateBar(page), shown);
    assert.deepEqual(await page.evaluate(() => window.__timers.map(({ kind, ms }) => ({ kind, ms }))),
      [{ kind: 'setTimeout', ms: 5000 }, { kind: 'setInterval', ms: 600000 }]);

    // The same version again: still one bar.
    await fire(page, 600000);
    await settle(page);
    assert.deepEqual(await updateBar(page), shown);

    await page.getByRole('button', { name: 'Để sau' }).click();
    await fire(page, 600000);
    await settle(page);
    assert.deepEqual(await updateBar(page), []);
    assert.deepEqual(commandsOf(await channelLog(page)), ['pending_update', 'pending_update', 'pending_update']);

    await answer(page, 'pending_update', { ok: true, value: { version: '1.3.1' } });
    await fire(page, 600000);
    await settle(page);
    assert.deepEqual((await updateBar(page)).map((b) => b.lines[0]), ['Đã có ứng dụng Ondessa bản 1.3.1']);
  });

  test('no update, or a failed check, shows nothing', async (t) => {
    const { page } = await open(t, { before: [FAKE_TIMERS] });
    await fire(page, 5000);
    await answer(page, 'pending_update', { ok: false, error: 'Không kiểm tra được.' });
    await fire(page, 600000);
    assert.deepEqual(await updateBar(page), []);
    assert.deepEqual(await unhandled(page), []);
    assert.deepEqual(commandsOf(await channelLog(page)), ['pending_update', 'pending_update']);
  });

  test('a failed install re-enables the button and shows the failure', async (t) => {
    const { page } = await open(t, { before: [FAKE_TIMERS] });
    await answer(page, 'pending_update', { ok: true, value: { version: '1.3.0' } });
    await answer(page, 'install_update', { hold: true });
    await fire(page, 5000);
    await page.getByRole('button', { name: 'Cập nhật ngay' }).click();

    const busy = await updateBar(page);
    assert.deepEqual(busy[0].buttons, ['Để sau', 'Đang cập nhật... (disabled)']);
    assert.deepEqual(commandsOf(await channelLog(page)), ['pending_update', 'install_update']);

    await page.evaluate(() => window.__channelStub.release('install_update',
      { ok: false, error: 'Không tải được bản cập nhật: chữ ký không hợp lệ.' }));
    await settle(page);
    assert.deepEqual(await updateBar(page), [{
      lines: ['Đã có ứng dụng Ondessa bản 1.3.0', 'Không tải được bản cập nhật: chữ ký không hợp lệ.'],
      buttons: ['Để sau', 'Cập nhật ngay'],
    }]);
    assert.deepEqual(await unhandled(page), []);
  });

  test('with real timers the bar appears about 5 s after load', async (t) => {
    const { page } = await open(t);
    await answer(page, 'pending_update', { ok: true, value: { version: '1.3.0' } });
    const started = Date.now();
    await page.locator('[role=status]').waitFor({ timeout: 10000 });
    const elapsed = Date.now() - started;
    assert.ok(elapsed > 3500 && elapsed < 8000, `shown after ${elapsed} ms`);
  });
});

describe('appearance', () => {
  // Computed style of each element against the appearance table, plus where
  // the bar sits in the viewport.
  const look = (page, selector) => page.evaluate((sel) => {
    const pick = (el) => {
      const s = getComputedStyle(el);
      return {
        position: s.position, zIndex: s.zIndex, background: s.backgroundColor, color: s.color,
        border: s.borderTopWidth === '0px' ? 'none' : `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
        radius: s.borderTopLeftRadius, padding: s.padding, shadow: s.boxShadow, cursor: s.cursor,
        weight: s.fontWeight, font: `${s.fontSize}/${s.lineHeight} ${s.fontFamily}`,
        display: s.display, gap: s.columnGap, wrap: s.flexWrap, align: s.alignItems,
        maxWidth: s.maxWidth, marginRight: s.marginRight, marginBottom: s.marginBottom,
      };
    };
    const bar = document.querySelector(sel);
    const r = bar.getBoundingClientRect();
    return {
      bar: pick(bar),
      parts: [...bar.children].map(pick),
      box: { left: r.left, right: innerWidth - r.right, top: r.top, bottom: innerHeight - r.bottom, width: r.width },
    };
  }, selector);

  const FONT = '14px/20.3px system-ui, sans-serif';
  const SHADOW = 'rgba(0, 0, 0, 0.18) 0px 10px 30px 0px';
  const GREY_BORDER = '1px solid rgb(209, 213, 219)';
  const BUTTON = { padding: '6px 12px', radius: '8px', cursor: 'pointer' };

  function expectSubset(actual, expected, what) {
    for (const [key, value] of Object.entries(expected)) assert.equal(actual[key], value, `${what}: ${key}`);
  }

  async function openWithBars(t, width = 1024) {
    const { page } = await open(t, { before: [FAKE_TIMERS], viewport: { width, height: 700 } });
    await answer(page, 'pending_update', { ok: true, value: { version: '1.3.0' } });
    return page;
  }

  test('offline bars: centred at the top, red when lost, amber when slow', async (t) => {
    const page = await openWithBars(t);
    for (const slow of [false, true]) {
      await page.evaluate((s) => window.__ondessaMatMang(s), slow);
      if (screenshots) await page.screenshot({ path: path.join(screenshots, `offline-bar-${slow ? 'slow' : 'lost'}.png`) });
      const { bar, parts, box } = await look(page, '[role=alert]');
      expectSubset(bar, {
        position: 'fixed', zIndex: '2147483647', display: 'flex', gap: '12px', wrap: 'wrap', align: 'center',
        radius: '12px', shadow: SHADOW, padding: '10px 14px', font: FONT,
        ...(slow
          ? { background: 'rgb(255, 251, 235)', color: 'rgb(120, 53, 15)', border: '1px solid rgb(252, 211, 77)' }
          : { background: 'rgb(254, 242, 242)', color: 'rgb(127, 29, 29)', border: '1px solid rgb(252, 165, 165)' }),
      }, 'bar');
      expectSubset(parts[1], {
        ...BUTTON, border: 'none', color: 'rgb(255, 255, 255)', weight: '600',
        background: slow ? 'rgb(180, 83, 9)' : 'rgb(220, 38, 38)',
      }, 'open button');
      if (slow) {
        expectSubset(parts[2], { ...BUTTON, border: GREY_BORDER, background: 'rgb(255, 255, 255)',
          color: 'rgb(17, 24, 39)' }, 'later button');
      }
      assert.ok(Math.abs(box.left - box.right) <= 1, `centred: ${JSON.stringify(box)}`);
      assert.equal(box.top, 12);
    }
  });

  test('offline bar stays whole and centred on a narrow window', async (t) => {
    const page = await openWithBars(t, 420);
    await page.evaluate(() => window.__ondessaMatMang(true));
    const { box } = await look(page, '[role=alert]');
    assert.ok(box.left >= 12 && box.right >= 12, JSON.stringify(box));
    assert.ok(Math.abs(box.left - box.right) <= 1, JSON.stringify(box));
  });

  test('update bar: white card 16 px from the bottom right corner', async (t) => {
    const page = await openWithBars(t);
    await page.evaluate(() => window.__timers.find((x) => x.ms === 5000).fire());
    await page.locator('[role=status]').waitFor();
    if (screenshots) await page.screenshot({ path: path.join(screenshots, 'update-bar.png') });
    const { bar, parts, box } = await look(page, '[role=status]');
    expectSubset(bar, {
      position: 'fixed', zIndex: '2147483647', maxWidth: '360px', background: 'rgb(255, 255, 255)',
      color: 'rgb(17, 24, 39)', border: GREY_BORDER, radius: '12px', shadow: SHADOW, padding: '14px 16px', font: FONT,
    }, 'bar');
    const [title, line, later, now] = parts;
    expectSubset(title, { weight: '600', marginBottom: '4px' }, 'title');
    expectSubset(line, { color: 'rgb(75, 85, 99)', marginBottom: '10px' }, 'text line');
    expectSubset(later, { ...BUTTON, border: GREY_BORDER, background: 'rgb(255, 255, 255)', marginRight: '8px' },
      'later button');
    expectSubset(now, { ...BUTTON, border: 'none', background: 'rgb(22, 163, 74)', color: 'rgb(255, 255, 255)' },
      'update-now button');
    assert.deepEqual([box.right, box.bottom], [16, 16]);
    assert.ok(box.width <= 360 + 2 * 16 + 2, `content at most 360px wide: ${box.width}`);
  });
});

describe('frames', () => {
  test('same-origin and cross-origin iframes get no API object', async (t) => {
    const { page } = await open(t);
    await page.evaluate((sources) => Promise.all(sources.map((src) => new Promise((resolve, reject) => {
      const frame = document.createElement('iframe');
      frame.onload = resolve;
      frame.onerror = reject;
      frame.src = src;
      document.body.appendChild(frame);
    }))), [site.url('/child.html'), otherSite.url('/child.html')]);

    const frames = page.frames().filter((f) => f !== page.mainFrame());
    assert.equal(frames.length, 2);
    for (const frame of frames) {
      const seen = await frame.evaluate(() => [typeof window.OndessaDesktop, typeof window.__ondessaMatMang,
        typeof window.__ondessaNativeSend]);
      assert.deepEqual(seen, ['undefined', 'undefined', 'undefined'], frame.url());
    }
    assert.equal(await page.evaluate(() => typeof window.OndessaDesktop), 'object');
  });
});
