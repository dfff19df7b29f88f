// The offline order page's header and its connection to the server
// (giao-dien/mat-mang/du-lieu.js): the status it shows and refreshes, the
// connection check and the automatic return to the web application.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { answer, ok, fail, HOLD, sent, release } from './harness.mjs';
import { SYNCED_AT, status, store } from './fixtures/mat-mang/du-lieu.mjs';
import {
  STILL_OFFLINE, open, withPage, settle, squash, text, visible, freezeClock, setConnection,
  localDateTime, addItem, removeButtons, chooseCustomer, savedOrder, retailOrder,
} from './mat_mang_fixture.mjs';

describe('header', () => {
  const states = [
    {
      name: 'slow', st: { online: true, slow: true, pending_count: 3 },
      badge: 'Máy chủ đang chậm', cls: 'cham', heading: 'Tạo đơn trên máy (máy chủ đang chậm)', back: true,
      bold: 'Máy chủ đang chậm.',
      bar: 'Máy chủ đang chậm. Đơn tạo ở đây lưu ngay trên máy, khách không phải chờ. Máy chủ nhanh lại, ứng dụng báo để về phần mềm gửi đơn lên.',
      barButton: false,
    },
    {
      name: 'online with 3 waiting', st: { online: true, slow: false, pending_count: 3 },
      badge: 'Đã có mạng', cls: 'co', heading: 'Tạo đơn trên máy', back: true,
      bold: 'Đã có mạng lại.', bar: 'Đã có mạng lại. Bấm "Về phần mềm" để gửi 3 đơn trên máy lên phần mềm.', barButton: true,
    },
    {
      name: 'online with none waiting', st: { online: true, slow: false, pending_count: 0 },
      badge: 'Đã có mạng', cls: 'co', heading: 'Tạo đơn trên máy', back: true,
      bold: 'Đã có mạng lại.', bar: 'Đã có mạng lại. Bấm "Về phần mềm" để làm tiếp trên phần mềm.', barButton: true,
    },
    {
      // slow means nothing while offline
      name: 'offline (slow flag ignored)', st: { online: false, slow: true, pending_count: 3 },
      badge: 'Đang mất mạng', cls: 'mat', heading: 'Tạo đơn khi mất mạng', back: false, bar: null,
    },
  ];
  for (const c of states) {
    test(`${c.name}: badge, heading, buttons and bar`, withPage({ state: status(c.st) }, async (page) => {
      assert.equal(await text(page, '#nhan-ket-noi'), c.badge);
      const classes = await page.$eval('#nhan-ket-noi', (e) => [...e.classList]);
      assert.ok(classes.includes('nhan') && classes.includes(c.cls), classes.join(' '));
      for (const other of ['cham', 'co', 'mat'].filter((k) => k !== c.cls)) assert.ok(!classes.includes(other), classes.join(' '));
      assert.equal(await text(page, '#tieu-de-trang'), c.heading);
      assert.equal(await visible(page, '#nut-ve-phan-mem'), c.back);
      assert.equal(await visible(page, '#nut-thu-ket-noi'), true);
      assert.equal(await visible(page, '#dai-co-mang'), c.bar !== null);
      if (c.bar !== null) {
        const bar = await page.$eval('#dai-co-mang', (e) => {
          const copy = e.cloneNode(true);
          copy.querySelectorAll('button').forEach((b) => b.remove());
          const bold = e.querySelector('b, strong');
          return { text: copy.textContent, bold: bold && bold.textContent, buttons: [...e.querySelectorAll('button')].filter((b) => b.offsetParent !== null).map((b) => b.textContent.trim()) };
        });
        assert.equal(squash(bar.text), c.bar);
        assert.equal(bar.bold, c.bold);
        assert.deepEqual(bar.buttons, c.barButton ? ['Về phần mềm'] : []);
      }
      assert.equal(await text(page, '#dem-cho-gui'), c.st.pending_count ? String(c.st.pending_count) : '');
      if (!c.st.pending_count) assert.equal(await visible(page, '#dem-cho-gui'), false);
    }));
  }

  test('"Về phần mềm" in the header and in the bar return to the web application; a failure is alerted', async () => {
    const opened = await open({ state: status({ online: true }) });
    try {
      const { page } = opened;
      await page.click('#nut-ve-phan-mem');
      await page.locator('#dai-co-mang button', { hasText: 'Về phần mềm' }).click();
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, 2);
      await answer(page, 'reload_main_window', fail('Không tải lại được cửa sổ'));
      await page.click('#nut-ve-phan-mem');
      await settle(page);
      assert.deepEqual(opened.dialogs.map((d) => [d.type, d.message]), [['alert', 'Không tải lại được cửa sổ']]);
    } finally {
      await opened.close();
    }
  });

  const dataLines = [
    { st: { seconds_left: 200000 }, line: `Người tạo đơn: Nguyễn Thị Lan · Dữ liệu cập nhật ${localDateTime(SYNCED_AT)} · còn dùng được 2 ngày 7 giờ` },
    { st: { user_name: '', seconds_left: 86399 }, line: `Dữ liệu cập nhật ${localDateTime(SYNCED_AT)} · còn dùng được 23 giờ` },
    { st: { seconds_left: 3000 }, line: `Người tạo đơn: Nguyễn Thị Lan · Dữ liệu cập nhật ${localDateTime(SYNCED_AT)} · còn dùng được 0 giờ` },
    { st: { seconds_left: 0, expired: true }, line: `Người tạo đơn: Nguyễn Thị Lan · Dữ liệu cập nhật ${localDateTime(SYNCED_AT)} · đã quá hạn` },
  ];
  for (const c of dataLines) {
    test(`data line for ${JSON.stringify(c.st)}`, withPage({ state: status(c.st) }, async (page) => {
      assert.equal(await text(page, '#thong-tin-du-lieu'), c.line);
    }));
  }

  const expiry = [
    { name: 'offline_days 5', st: { expired: true, seconds_left: 0, offline_days: 5 }, days: 5 },
    { name: 'offline_days missing', st: { expired: true, seconds_left: 0, offline_days: undefined }, days: 7 },
    { name: 'offline_days 0', st: { expired: true, seconds_left: 0, offline_days: 0 }, days: 7 },
    { name: 'not expired', st: { expired: false }, days: null },
  ];
  for (const c of expiry) {
    test(`expired bar and save buttons: ${c.name}`, withPage({ state: status(c.st) }, async (page) => {
      assert.equal(await visible(page, '#dai-het-han'), c.days !== null);
      if (c.days !== null) {
        assert.equal(await text(page, '#dai-het-han'),
          `Dữ liệu trên máy đã cũ hơn ${c.days} ngày nên không tạo đơn mới được. Cần có mạng để cập nhật. Đơn đã tạo vẫn xem và in lại được.`);
      }
      assert.equal(await page.locator('#nut-luu').isDisabled(), c.days !== null);
      assert.equal(await page.locator('#nut-luu-in').isDisabled(), c.days !== null);
    }));
  }

  test('the status is refreshed every 15 seconds; a failed refresh keeps the header', withPage({}, async (page) => {
    await freezeClock(page);
    await answer(page, 'offline_status', ok(status({ online: true, pending_count: 2 })));
    await page.clock.runFor(13000);
    assert.equal(await text(page, '#nhan-ket-noi'), 'Đang mất mạng');
    await page.clock.runFor(3000);
    await settle(page);
    assert.equal(await text(page, '#nhan-ket-noi'), 'Đã có mạng');
    assert.equal(await text(page, '#dem-cho-gui'), '2');

    await answer(page, 'offline_status', fail('Không đọc được trạng thái'));
    const before = (await sent(page, 'offline_status')).length;
    await page.clock.runFor(15000);
    await settle(page);
    assert.equal((await sent(page, 'offline_status')).length, before + 1);
    assert.equal(await text(page, '#nhan-ket-noi'), 'Đã có mạng');

    await answer(page, 'offline_status', ok(status({ expired: true, seconds_left: 0 })));
    await page.clock.runFor(15000);
    await settle(page);
    assert.equal(await text(page, '#nhan-ket-noi'), 'Đang mất mạng');
    assert.equal(await visible(page, '#dai-het-han'), true);
    assert.equal(await page.locator('#nut-luu').isDisabled(), true);
  }));
});

describe('connection check and the automatic return', () => {
  const checks = [
    { name: 'answers true with an empty form: returns', reply: ok(true), withLine: false, reloads: 1, alerts: [], badge: 'Đã có mạng' },
    { name: 'answers true with a line in the form: stays, header online', reply: ok(true), withLine: true, reloads: 0, alerts: [], badge: 'Đã có mạng' },
    { name: 'answers false: alert, stays', reply: ok(false), withLine: false, reloads: 0, alerts: [STILL_OFFLINE], badge: 'Đang mất mạng' },
    { name: 'fails: silently ignored', reply: fail('Lỗi'), withLine: false, reloads: 0, alerts: [], badge: 'Đang mất mạng' },
  ];
  for (const c of checks) {
    test(`"Thử kết nối lại" ${c.name}`, async () => {
      const opened = await open({ answers: { offline_check_connection: HOLD } });
      try {
        const { page } = opened;
        if (c.withLine) await addItem(page, 'Chăm sóc da cơ bản');
        await page.click('#nut-thu-ket-noi');
        await page.waitForFunction(() => document.getElementById('nut-thu-ket-noi').disabled);
        assert.equal(await text(page, '#nut-thu-ket-noi'), 'Đang thử...');
        await release(page, 'offline_check_connection', c.reply);
        await page.waitForFunction(() => !document.getElementById('nut-thu-ket-noi').disabled);
        await settle(page);
        assert.equal(await text(page, '#nut-thu-ket-noi'), 'Thử kết nối lại');
        assert.equal(await text(page, '#nhan-ket-noi'), c.badge);
        assert.equal((await sent(page, 'reload_main_window')).length, c.reloads);
        assert.deepEqual(opened.dialogs.map((d) => d.message), c.alerts);
        assert.deepEqual(opened.errors, []);
      } finally {
        await opened.close();
      }
    });
  }

  test('online, not slow, empty form: returns after 8 seconds, not before', withPage({}, async (page) => {
    await freezeClock(page);
    await setConnection(page, true, false);
    assert.equal(await text(page, '#nhan-ket-noi'), 'Đã có mạng');
    assert.equal(await visible(page, '#dai-co-mang'), true);
    await page.clock.runFor(7900);
    await settle(page);
    assert.equal((await sent(page, 'reload_main_window')).length, 0);
    await page.clock.runFor(200);
    await settle(page);
    assert.equal((await sent(page, 'reload_main_window')).length, 1);
  }));

  const interrupted = [
    { name: 'a line in the form before', beforeCall: (page) => addItem(page, 'Chăm sóc da cơ bản'), badge: 'Đã có mạng' },
    { name: 'a line added during the wait', during: (page) => addItem(page, 'Chăm sóc da cơ bản'), badge: 'Đã có mạng' },
    { name: 'turned slow during the wait', during: (page) => setConnection(page, true, true), badge: 'Máy chủ đang chậm' },
    { name: 'went offline during the wait', during: (page) => setConnection(page, false, false), badge: 'Đang mất mạng' },
    { name: 'reported slow', online: [true, true], badge: 'Máy chủ đang chậm' },
    { name: 'a customer chosen, no line yet', beforeCall: (page) => chooseCustomer(page, 'trang', 'Nguyễn Thu Trang'), badge: 'Đã có mạng' },
  ];
  for (const c of interrupted) {
    test(`no automatic return: ${c.name}`, withPage({}, async (page) => {
      await freezeClock(page);
      if (c.beforeCall) await c.beforeCall(page);
      await setConnection(page, ...(c.online || [true, false]));
      await page.clock.runFor(2000);
      if (c.during) await c.during(page);
      await page.clock.runFor(6500);
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, 0);
      assert.equal(await text(page, '#nhan-ket-noi'), c.badge);
    }));
  }

  // The form emptied while the status says online: the same wait, the same re-check.
  const removeLast = (page) => removeButtons(page).first().click();
  const emptied = [
    { name: 'the last line removed', st: { online: true }, build: (page) => addItem(page, 'Chăm sóc da cơ bản'), empty: removeLast, returns: true },
    {
      name: '"Tạo đơn mới" after the order was saved',
      st: { online: true },
      build: async (page) => {
        await retailOrder(page);
        await page.click('#thu-du');
        await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
        await page.click('#nut-luu');
        await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
        await settle(page);
      },
      empty: (page) => page.click('#nut-don-moi'),
      returns: true,
    },
    {
      name: 'the last line removed, the customer still chosen',
      st: { online: true },
      build: async (page) => {
        await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
        await addItem(page, 'Chăm sóc da cơ bản');
      },
      empty: removeLast,
      returns: false,
    },
    {
      name: '"Đổi khách" with no line left',
      st: { online: true },
      build: (page) => chooseCustomer(page, 'trang', 'Nguyễn Thu Trang'),
      empty: (page) => page.locator('#khach-da-chon button', { hasText: 'Đổi khách' }).click(),
      returns: true,
    },
    { name: 'the last line removed while slow', st: { online: true, slow: true }, build: (page) => addItem(page, 'Chăm sóc da cơ bản'), empty: removeLast, returns: false },
    { name: 'the last line removed while offline', st: { online: false }, build: (page) => addItem(page, 'Chăm sóc da cơ bản'), empty: removeLast, returns: false },
    {
      name: 'a line added again during the wait',
      st: { online: true },
      build: (page) => addItem(page, 'Chăm sóc da cơ bản'),
      empty: removeLast,
      during: (page) => addItem(page, 'Massage bốn tay'),
      returns: false,
    },
    {
      name: 'a customer chosen during the wait',
      st: { online: true },
      build: (page) => addItem(page, 'Chăm sóc da cơ bản'),
      empty: removeLast,
      during: (page) => chooseCustomer(page, 'lan', 'Đặng Thị Lân'),
      returns: false,
    },
  ];
  for (const c of emptied) {
    test(`form emptied: ${c.name}: ${c.returns ? 'returns 8 seconds later' : 'stays'}`, withPage({ state: status(c.st) }, async (page) => {
      await freezeClock(page);
      await c.build(page);
      // An order being built is never left, however long it takes.
      await page.clock.runFor(20000);
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, 0);
      await c.empty(page);
      await page.clock.runFor(2000);
      if (c.during) await c.during(page);
      await page.clock.runFor(5900);
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, 0, 'not before 8 seconds');
      await page.clock.runFor(200);
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, c.returns ? 1 : 0);
    }));
  }

  test('the wait counts from the latest emptying, and the page returns once', withPage({ state: status({ online: true }) }, async (page) => {
    await freezeClock(page);
    await setConnection(page, true, false);
    await page.clock.runFor(2000);
    await addItem(page, 'Chăm sóc da cơ bản');
    await page.clock.runFor(5000);
    await removeButtons(page).first().click();
    // 8 seconds after the connection came back, 1 after the line went.
    await page.clock.runFor(1500);
    await settle(page);
    assert.equal((await sent(page, 'reload_main_window')).length, 0);
    await page.clock.runFor(6600);
    await settle(page);
    assert.equal((await sent(page, 'reload_main_window')).length, 1);
    await page.clock.runFor(20000);
    await settle(page);
    assert.equal((await sent(page, 'reload_main_window')).length, 1);
  }));

  test('the callback is ignored until the data has been read', async () => {
    const opened = await open({ answers: { offline_read_data: HOLD }, wait: false });
    try {
      const { page } = opened;
      await page.waitForFunction(() => typeof window.__ondessaKetNoi === 'function');
      await setConnection(page, true, false);
      await release(page, 'offline_read_data', ok(store()));
      await page.locator('#trang').waitFor({ state: 'visible' });
      assert.equal(await text(page, '#nhan-ket-noi'), 'Đang mất mạng');
      await page.clock.runFor(9000);
      await settle(page);
      assert.equal((await sent(page, 'reload_main_window')).length, 0);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });
});
