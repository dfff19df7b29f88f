// The offline order page (giao-dien/mat-mang.html, started by mat-mang.js):
// start-up, the tabs and an order made with the keyboard alone, driven
// through the real bridge script over the stub channel, with the page's
// clock under the test's control. Each page module's own tests are in
// mat_mang_<module>.test.js.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { answer, ok, fail, HOLD, sent, release } from './harness.mjs';
import { BRANCHES, PHONES_WITH_090, spaData, status, store } from './fixtures/mat-mang/du-lieu.mjs';
import {
  STILL_OFFLINE, open, withPage, settle, text, visible, setConnection, addItem, line,
  removeButtons, techSelects, linePrice, lineDiscount, searchCustomer, paymentSelects,
  paymentAmounts, orderSent, assertOrder, savedOrder,
} from './mat_mang_fixture.mjs';

const NO_BRIDGE_TEXT = 'Trang này chỉ mở được trong ứng dụng Ondessa cho máy tính.';
const EXPLANATION = 'Khi có mạng, mở phần mềm trong ứng dụng và đăng nhập bằng tài khoản được tạo đơn. Máy tự lấy dữ liệu trong vòng 30 giây, sau đó mất mạng vẫn tạo đơn được.';

// ========================================================================

describe('start-up', () => {
  test('without the bridge only the outside-the-application text is shown', async () => {
    const opened = await open({ bridge: false, channel: false, wait: false });
    try {
      await opened.page.waitForFunction(() => document.body.innerText.trim() !== '');
      assert.equal((await opened.page.locator('body').innerText()).trim(), NO_BRIDGE_TEXT);
      assert.equal(await opened.page.locator('#trang').count(), 0);
    } finally {
      await opened.close();
    }
  });

  test('a failed read replaces the page by the read-error text', async () => {
    const opened = await open({ answers: { offline_read_data: fail('Không mở được kho dữ liệu trên máy.') }, wait: false });
    try {
      const { page } = opened;
      await page.waitForFunction(() => document.body.innerText.includes('Không đọc được'));
      assert.equal((await page.locator('body').innerText()).trim(),
        'Không đọc được dữ liệu trên máy: Không mở được kho dữ liệu trên máy.');
      assert.equal(await page.locator('#trang').count(), 0);
    } finally {
      await opened.close();
    }
  });

  test('lists handed over unread are each read once, after the page shows, and serve it', async () => {
    const opened = await open({ answers: { offline_read_data: { ...ok(store()), later: true } } });
    try {
      const { page } = opened;
      const laterReads = () => page.evaluate(() => window.__channelStub.laterReads.slice());
      const lists = ['khach', 'don', 'the_tra_truoc', 'lieu_trinh', 'don_tren_may'];
      await page.waitForFunction((wanted) => wanted.every((k) => window.__channelStub.laterReads.includes(k)), lists);
      const reads = await laterReads();
      for (const key of lists) assert.equal(reads.filter((k) => k === key).length, 1, `${key} read once: ${reads}`);
      const shown = await searchCustomer(page, '090');
      assert.deepEqual(shown, PHONES_WITH_090.slice(0, 8).map((c) => `${c.ten} · ${c.so_dien_thoai}`));
      assert.deepEqual(await laterReads(), reads, 'nothing read again');
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('document title and language', withPage({}, async (page) => {
    assert.equal(await page.title(), 'Tạo đơn trên máy · Ondessa');
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    assert.equal(await visible(page, '#chua-co-du-lieu'), false);
    assert.equal(await visible(page, '#hop-thanh-cong'), false);
  }));

  const noData = [
    { pending: 2, paragraph: `${EXPLANATION}\n\nMáy còn 2 đơn chưa gửi, sẽ tự gửi khi có mạng.` },
    { pending: 0, paragraph: EXPLANATION },
  ];
  for (const c of noData) {
    test(`no data, ${c.pending} waiting: the card with its explanation`, async () => {
      const opened = await open({ readStore: store({ data: null, state: status({ pending_count: c.pending, expired: true }) }), wait: false });
      try {
        const { page } = opened;
        await page.locator('#chua-co-du-lieu').waitFor({ state: 'visible' });
        assert.equal(await visible(page, '#trang'), false);
        assert.equal(await text(page, '#chua-co-du-lieu h1'), 'Máy chưa có dữ liệu để tạo đơn khi mất mạng');
        // innerText keeps the blank line only when the paragraph keeps line breaks.
        assert.equal((await page.locator('#ly-do-chua-co').innerText()).trim(), c.paragraph);
        assert.equal(await text(page, '#nut-thu-lai-giua'), 'Thử kết nối lại');
      } finally {
        await opened.close();
      }
    });
  }

  test('no data: the status is not polled', async () => {
    const opened = await open({ readStore: store({ data: null, state: status() }), wait: false });
    try {
      const { page } = opened;
      await page.locator('#chua-co-du-lieu').waitFor({ state: 'visible' });
      await page.clock.runFor(31000);
      await settle(page);
      assert.equal((await sent(page, 'offline_status')).length, 0);
    } finally {
      await opened.close();
    }
  });

  const retries = [
    { reply: ok(true), reloads: 1, alerts: [] },
    { reply: ok(false), reloads: 0, alerts: [STILL_OFFLINE] },
    { reply: fail('Lỗi kiểm tra'), reloads: 0, alerts: [] },
  ];
  for (const c of retries) {
    test(`no data: "Thử kết nối lại" answered ${JSON.stringify(c.reply)}`, async () => {
      const opened = await open({ readStore: store({ data: null, state: status({ pending_count: 2 }) }), wait: false });
      try {
        const { page } = opened;
        await page.locator('#chua-co-du-lieu').waitFor({ state: 'visible' });
        await answer(page, 'offline_check_connection', HOLD);
        await page.click('#nut-thu-lai-giua');
        await page.waitForFunction(() => document.getElementById('nut-thu-lai-giua').disabled);
        assert.equal(await text(page, '#nut-thu-lai-giua'), 'Đang thử...');
        await release(page, 'offline_check_connection', c.reply);
        await page.waitForFunction(() => !document.getElementById('nut-thu-lai-giua').disabled);
        await settle(page);
        assert.equal(await text(page, '#nut-thu-lai-giua'), 'Thử kết nối lại');
        assert.equal((await sent(page, 'reload_main_window')).length, c.reloads);
        assert.deepEqual(opened.dialogs.map((d) => d.message), c.alerts);
      } finally {
        await opened.close();
      }
    });
  }

  const branchCases = [
    { name: 'one branch: no branch row', data: spaData({ chi_nhanh: [BRANCHES[0]], chi_nhanh_mac_dinh: null }), row: false, selected: '1' },
    { name: 'two branches, default 2: row shown, branch 2 selected', data: spaData({ chi_nhanh_mac_dinh: 2 }), row: true, selected: '2' },
    { name: 'two branches, no default: the first is selected', data: spaData({ chi_nhanh_mac_dinh: null }), row: true, selected: '1' },
  ];
  for (const c of branchCases) {
    test(c.name, withPage({ data: c.data }, async (page) => {
      assert.equal(await visible(page, '#hang-chi-nhanh'), c.row);
      const options = await page.$$eval('#chi-nhanh option', (os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, c.data.chi_nhanh.map((b) => [String(b.id), b.ten]));
      assert.equal(await page.inputValue('#chi-nhanh'), c.selected);
    }));
  }
});

describe('tabs', () => {
  test('each tab button shows its panel only; the form keeps its lines', withPage({}, async (page) => {
    await addItem(page, 'Chăm sóc da cơ bản');
    const keys = ['don-tren-may', 'lich-hen', 'khach-hang', 'don-cu', 'tong-hop', 'tao-don'];
    for (const key of keys) {
      await page.click(`#the-chon [data-the="${key}"]`);
      const shown = await page.$$eval('main .ngan, [id^="ngan-"]', (ps) => [...new Set(ps)]
        .filter((p) => p.offsetParent !== null).map((p) => p.id));
      assert.deepEqual(shown, [`ngan-${key}`]);
      const marked = await page.$$eval('#the-chon [data-the]', (bs) => bs.filter((b) => b.classList.contains('dang-chon')).map((b) => b.dataset.the));
      assert.deepEqual(marked, [key]);
      const selected = await page.$$eval('#the-chon [role="tab"]', (bs) => bs.filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.dataset.the));
      assert.deepEqual(selected, [key]);
    }
    assert.equal(await removeButtons(page).count(), 1);
    assert.equal(await text(page, '#tam-tinh'), '350.000 ₫');
    // Arrow keys, Home and End walk the strip and open the tab they reach.
    await page.focus('#the-chon [data-the="tao-don"]');
    const walk = [['ArrowRight', 'don-tren-may'], ['ArrowRight', 'lich-hen'], ['End', 'tong-hop'],
      ['ArrowRight', 'tao-don'], ['ArrowLeft', 'tong-hop'], ['Home', 'tao-don']];
    for (const [key, tab] of walk) {
      await page.keyboard.press(key);
      assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.the,
        document.querySelector('#the-chon [aria-selected="true"]').dataset.the]), [tab, tab], key);
      assert.equal(await visible(page, '#ngan-' + tab), true, key);
    }
  }));
});

// ========================================================================

describe('keyboard only', () => {
  // What has the focus: its id, else its label, else its text.
  const focused = (page) => page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return e.id || e.getAttribute('aria-label') || e.textContent.trim().replace(/\s+/g, ' ');
  });
  async function press(page, key, times = 1) {
    for (let i = 0; i < times; i++) await page.keyboard.press(key);
    await settle(page);
  }
  async function type(page, typed) {
    await page.keyboard.press('Control+A');
    await page.keyboard.type(typed);
  }
  async function expectFocus(page, expected, step) {
    assert.equal(await focused(page), expected, step);
  }

  test('an order built, saved and never saved twice, from the keyboard alone', async () => {
    const opened = await open();
    try {
      const { page } = opened;
      // From the top: "Thử kết nối lại", the six tabs, the two order types.
      await press(page, 'Tab', 10);
      await expectFocus(page, 'tim-mat-hang', 'the item search after the header, tabs and type switch');
      await page.keyboard.type('DV-MS02');
      // "Tất cả", "Chăm sóc da", "Massage", then the one tile found.
      await press(page, 'Tab', 4);
      assert.match(await focused(page), /^Massage bốn tay/);
      await press(page, 'Enter');
      await press(page, ' ');
      assert.match(await focused(page), /^Massage bốn tay/, 'the tile keeps the focus');
      assert.equal(await text(page, '#dong-don .so-dong'), '2');

      await press(page, 'Shift+Tab', 4);
      await expectFocus(page, 'tim-mat-hang');
      await type(page, 'DV-DA03');
      await press(page, 'Tab', 4);
      await press(page, 'Enter');
      await press(page, 'Tab');
      await expectFocus(page, 'chi-nhanh');
      await press(page, 'Tab');
      await expectFocus(page, 'tim-khach');
      await page.keyboard.type('0903111222');
      await press(page, 'Enter');
      await expectFocus(page, 'Đổi khách', 'the chosen customer takes the search box\'s place');

      // Past the two courses, to the first line.
      await press(page, 'Tab', 3);
      await expectFocus(page, 'Bỏ Massage bốn tay');
      await press(page, 'Tab');
      await expectFocus(page, 'Giảm số lượng Massage bốn tay');
      await press(page, ' ');
      await expectFocus(page, 'Giảm số lượng Massage bốn tay', 'the line is updated, not redrawn');
      assert.equal(await line(page, 'Massage bốn tay').locator('.so-dong').innerText(), '1');
      await press(page, 'Tab', 2);
      await expectFocus(page, 'Đơn giá');
      await type(page, '850000');
      await press(page, 'Tab');
      await expectFocus(page, 'Giảm mỗi lần', 'Tab after a price goes on to the discount');
      assert.equal(await linePrice(page, 'Massage bốn tay').inputValue(), '850.000');
      assert.equal(await text(page, '#tam-tinh'), '1.000.000 ₫');
      await press(page, 'Tab');
      await expectFocus(page, 'Kỹ thuật viên 1');
      // The branch's technicians first, by name: Đỗ An, Lê Thu Hà, Võ Minh Châu, then Phạm Ngọc Ánh.
      await press(page, 'ArrowDown', 2);
      await expectFocus(page, 'Kỹ thuật viên 1');
      assert.equal(await techSelects(page).nth(0).inputValue(), '0912345603');
      await press(page, 'Tab');
      await press(page, 'ArrowDown');
      assert.equal(await techSelects(page).nth(1).inputValue(), '0912345604');

      // The second line: "Bỏ", "−", "+", its price, its discount.
      await press(page, 'Tab', 5);
      await expectFocus(page, 'Giảm mỗi lần');
      await page.keyboard.type('20000');
      // The connection changes while the discount is being typed.
      await setConnection(page, false, false);
      await settle(page);
      await expectFocus(page, 'Giảm mỗi lần', 'the connectivity redraw keeps the focus');
      assert.equal(await lineDiscount(page, 'Đắp mặt nạ vàng').inputValue(), '20000');
      await press(page, 'Tab');
      assert.equal(await lineDiscount(page, 'Đắp mặt nạ vàng').inputValue(), '20.000');
      await expectFocus(page, 'Kỹ thuật viên');
      await press(page, 'ArrowDown', 3);
      assert.equal(await techSelects(page).nth(2).inputValue(), '0912345601');

      await press(page, 'Tab');
      assert.equal(await page.evaluate(() => document.activeElement.closest('#chuc-danh') !== null), true);
      await press(page, 'ArrowDown');
      await press(page, 'Tab', 2);
      await expectFocus(page, 'ghi-chu');
      await page.keyboard.type('Khách quen');
      await press(page, 'Tab', 2);
      await expectFocus(page, 'thu-du');
      await press(page, 'Enter');
      await expectFocus(page, 'thu-du');
      assert.equal(await paymentAmounts(page).nth(0).inputValue(), '980.000');

      // Back to the row's amount; half typed when the connection changes.
      await press(page, 'Shift+Tab', 3);
      await expectFocus(page, 'Số tiền thanh toán');
      await type(page, '5000');
      await setConnection(page, false, false);
      await settle(page);
      await page.keyboard.type('00');
      assert.equal(await paymentAmounts(page).nth(0).inputValue(), '500000', 'nothing typed is lost');
      await press(page, 'Tab');
      await expectFocus(page, 'Bỏ dòng thanh toán');
      assert.ok((await text(page, '#thanh-toan')).includes('Còn thiếu 480.000 ₫'));
      await press(page, 'Tab');
      await expectFocus(page, 'them-thanh-toan');
      await press(page, 'Enter');
      await expectFocus(page, 'them-thanh-toan');
      await press(page, 'Shift+Tab', 3);
      await expectFocus(page, 'Hình thức thanh toán 2');
      await press(page, 'ArrowUp');
      await expectFocus(page, 'Hình thức thanh toán 2');
      assert.equal(await paymentSelects(page).nth(1).inputValue(), '2');

      const expected = {
        loai: 'service',
        chi_nhanh_id: 1,
        khach: { so_dien_thoai: '0903111222', ten: 'Nguyễn Thu Trang', moi: false },
        dong: [
          { mat_hang_id: 202, ten: 'Massage bốn tay', so_luong: 1, gia: 850000, gia_bang_gia: 900000, giam: 0, lieu_trinh_id: null, ky_thuat_vien: ['0912345603', '0912345604'] },
          { mat_hang_id: 102, ten: 'Đắp mặt nạ vàng', so_luong: 1, gia: 150000, gia_bang_gia: 150000, giam: 20000, lieu_trinh_id: null, ky_thuat_vien: ['0912345601'] },
        ],
        giam_them: 0,
        ly_do_giam: null,
        ghi_chu: 'Khách quen',
        // "Thu đủ tiền" chose her prepaid card, which covers the total.
        thanh_toan: [{ hinh_thuc_id: 3, so_tien: 500000 }, { hinh_thuc_id: 2, so_tien: 480000 }],
        chuc_danh: { 'tu-van': ['0901234567'] },
        tong: 980000,
      };
      await answer(page, 'offline_create_order', ok(savedOrder(expected, 'u-9', 'T-0009')));
      await press(page, 'Tab', 5);
      await expectFocus(page, 'nut-luu');
      await press(page, 'Enter');
      await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
      await settle(page);
      assertOrder(await orderSent(page), expected);
      await expectFocus(page, 'nut-don-moi', 'the dialog takes the focus');

      // Nothing behind the dialog can be reached or pressed any more.
      for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await press(page, key);
        assert.ok(['nut-don-moi', 'nut-in-lai-vua-luu'].includes(await focused(page)), key);
      }
      await expectFocus(page, 'nut-in-lai-vua-luu');
      await press(page, 'Enter');
      await press(page, ' ');
      assert.equal((await sent(page, 'offline_print')).length, 2, 'the dialog\'s reprint');
      const save = await page.locator('#nut-luu').boundingBox();
      await page.mouse.click(save.x + save.width / 2, save.y + save.height / 2);
      await page.locator('#nut-luu').dispatchEvent('click');
      await page.locator('#nut-luu-in').dispatchEvent('click');
      await page.evaluate(() => document.getElementById('nut-luu').focus());
      await press(page, 'Enter');
      await settle(page);
      assert.equal((await sent(page, 'offline_create_order')).length, 1, 'the same order saved twice');

      // Escape starts a new order; an empty one is refused by the checks.
      await press(page, 'Escape');
      assert.equal(await visible(page, '#hop-thanh-cong'), false);
      await expectFocus(page, 'tim-mat-hang');
      assert.equal(await removeButtons(page).count(), 0);
      await page.evaluate(() => document.getElementById('nut-luu').focus());
      await press(page, 'Enter');
      assert.equal(await text(page, '#loi-don'), 'Đơn chưa có dịch vụ nào.');
      assert.equal(await page.getAttribute('#loi-don', 'role'), 'alert');
      assert.equal((await sent(page, 'offline_create_order')).length, 1);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });
});
