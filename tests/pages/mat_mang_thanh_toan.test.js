// The offline order page's payments and saving (giao-dien/mat-mang/thanh-toan.js):
// the totals and payments, the checks before saving, the saved order and
// its dialog, and a long order's checks on the front desk's screen.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { answer, ok, fail, HOLD, sent, release } from './harness.mjs';
import { ITEMS, spaData, status } from './fixtures/mat-mang/du-lieu.mjs';
import {
  open, withPage, settle, text, visible, tileNames, addItem, line, plusButton, removeButtons,
  setMoney, linePrice, lineDiscount, searchCustomer, chooseCustomer, paymentSelects,
  paymentAmounts, addPayment, orderSent, assertOrder, saveAndReadErrors, savedOrder, retailOrder,
} from './mat_mang_fixture.mjs';

const NO_PAYMENT = 'Chưa nhập thanh toán. Khách chưa trả thì chọn hình thức "Chưa thu" (nếu spa có).';
const onlineRefusal = (x) => `Đang có mạng: đơn trừ ${x} cần tạo trên phần mềm để trừ thẳng trên máy chủ (máy chủ chậm thì chờ vài giây). Bấm "Về phần mềm" ở trên cùng.`;
const CARD_NEEDS_CUSTOMER = 'Thanh toán bằng thẻ trả trước cần chọn khách đã có thẻ.';

describe('discount, totals and payments', () => {
  const inputs = [
    { typed: '20000', shown: '20.000', reason: true },
    { typed: '1.250.000 ₫', shown: '1.250.000', reason: true },
    { typed: '-5,5', shown: '55', reason: true },
    { typed: 'abc', shown: '0', reason: false },
  ];
  for (const c of inputs) {
    test(`extra discount typed "${c.typed}" becomes "${c.shown}"`, withPage({}, async (page) => {
      assert.equal(await page.inputValue('#giam-them'), '0');
      await setMoney(page.locator('#giam-them'), c.typed);
      assert.equal(await page.inputValue('#giam-them'), c.shown);
      assert.equal(await visible(page, '#khoi-ly-do-giam'), c.reason);
    }));
  }

  // An input method hands over what is typed as a composition, or all at once.
  async function compose(page, typed) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: typed, selectionStart: typed.length, selectionEnd: typed.length });
  }
  const discountEntries = [
    { name: 'typed key by key', enter: (page) => page.keyboard.type('50000'), reason: true },
    { name: 'committed by an input method', enter: (page) => page.keyboard.insertText('50000'), reason: true },
    { name: 'still composed by an input method', enter: (page) => compose(page, '50000'), reason: true },
    { name: 'typed and taken back', enter: async (page) => { await page.keyboard.type('5'); await page.keyboard.press('Backspace'); }, reason: false },
  ];
  for (const c of discountEntries) {
    test(`extra discount ${c.name}, then Tab: the next stop is ${c.reason ? 'the reason' : 'the note'}`, withPage({}, async (page) => {
      await retailOrder(page);
      await page.focus('#giam-them');
      await page.keyboard.press('Control+A');
      await c.enter(page);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), c.reason ? 'ly-do-giam' : 'ghi-chu');
      assert.equal(await page.inputValue('#giam-them'), c.reason ? '50.000' : '0');
      assert.equal(await text(page, '#tong-giam'), c.reason ? '50.000 ₫' : '0 ₫');
      await page.keyboard.insertText('Khách quen');
      await page.click('#thu-du');
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 195000 })));
      assert.deepEqual(await saveAndReadErrors(page), []);
      const order = await orderSent(page);
      assert.deepEqual([order.giam_them, order.ly_do_giam, order.ghi_chu],
        c.reason ? [50000, 'Khách quen', null] : [0, null, 'Khách quen']);
    }));
  }

  test('extra discount larger than the subtotal is capped; such an order passes without payment', withPage({}, async (page) => {
    await retailOrder(page);
    await setMoney(page.locator('#giam-them'), '300000');
    assert.equal(await text(page, '#tam-tinh'), '245.000 ₫');
    assert.equal(await text(page, '#tong-giam'), '245.000 ₫');
    assert.equal(await text(page, '#tong-tien'), '0 ₫');
    assert.deepEqual(await saveAndReadErrors(page), ['Nhập lý do giảm thêm.']);
    await page.fill('#ly-do-giam', '  Quà tặng  ');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 0 })));
    assert.deepEqual(await saveAndReadErrors(page), []);
    const order = await orderSent(page);
    assert.equal(order.giam_them, 245000);
    assert.equal(order.ly_do_giam, 'Quà tặng');
    assert.deepEqual(order.thanh_toan, []);
    assert.equal(order.tong, 0);
  }));

  test('a reason typed while the discount is back to 0 is not sent', withPage({}, async (page) => {
    await retailOrder(page);
    await setMoney(page.locator('#giam-them'), '1000');
    await page.fill('#ly-do-giam', 'Khách quen');
    await setMoney(page.locator('#giam-them'), '0');
    assert.equal(await visible(page, '#khoi-ly-do-giam'), false);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
    assert.deepEqual(await saveAndReadErrors(page), []);
    const order = await orderSent(page);
    assert.equal(order.giam_them, 0);
    assert.equal(order.ly_do_giam, null);
  }));

  const sums = [
    { paid: '99.999', errors: [], line: '' },
    { paid: '100.001', errors: [], line: '' },
    { paid: '99.998', errors: ['Thanh toán còn thiếu 2 ₫.'], line: 'Còn thiếu 2 ₫' },
    { paid: '100.002', errors: ['Thanh toán dư 2 ₫. Chỉ nhập đúng số tiền của đơn.'], line: 'Dư 2 ₫ (tiền thối lại không nhập vào thanh toán)' },
  ];
  for (const c of sums) {
    test(`a total of 100.000 paid ${c.paid}`, withPage({}, async (page) => {
      await retailOrder(page, '100.000');
      await addPayment(page, undefined, c.paid);
      const payments = await text(page, '#thanh-toan');
      if (c.line) assert.ok(payments.includes(c.line), payments);
      else assert.ok(!/Còn thiếu|Dư /.test(payments), payments);
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 100000 })));
      assert.deepEqual(await saveAndReadErrors(page), c.errors);
      assert.equal((await sent(page, 'offline_create_order')).length, c.errors.length ? 0 : 1);
    }));
  }

  test('"Thêm hình thức thanh toán": default cash method, the missing amount; rows can be removed', withPage({}, async (page) => {
    await retailOrder(page, '100.000');
    await page.click('#them-thanh-toan');
    const methods = await paymentSelects(page).first().locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(methods, [['2', 'Chuyển khoản'], ['1', 'Tiền mặt'], ['3', 'Thẻ trả trước']]);
    assert.equal(await paymentSelects(page).first().inputValue(), '1');
    assert.equal(await paymentAmounts(page).first().inputValue(), '100.000');
    await setMoney(paymentAmounts(page).first(), '30000');
    assert.equal(await paymentAmounts(page).first().inputValue(), '30.000');
    await page.click('#them-thanh-toan');
    assert.equal(await paymentAmounts(page).nth(1).inputValue(), '70.000');
    await page.click('#them-thanh-toan');
    assert.equal(await paymentAmounts(page).nth(2).inputValue(), '0');
    await page.locator('#thanh-toan button[title="Bỏ dòng thanh toán"]').nth(0).click();
    assert.deepEqual(await paymentAmounts(page).evaluateAll((is) => is.map((i) => i.value)), ['70.000', '0']);
    assert.ok((await text(page, '#thanh-toan')).includes('Còn thiếu 30.000 ₫'));
  }));

  test('a card row shows the customer\'s balance, or asks for a customer', withPage({}, async (page) => {
    await retailOrder(page);
    await addPayment(page, 3);
    assert.ok((await text(page, '#thanh-toan')).includes('Thanh toán bằng thẻ cần chọn khách.'));
    await chooseCustomer(page, 'lan', 'Đặng Thị Lân');
    assert.ok((await text(page, '#thanh-toan')).includes('Thẻ của khách còn 800.000 ₫'));
  }));

  const fullPayment = [
    { name: 'walk-in', customer: null, price: undefined, method: '1', amount: '245.000' },
    { name: 'card covers it', customer: ['trang', 'Nguyễn Thu Trang'], price: undefined, method: '3', amount: '245.000' },
    { name: 'card too small', customer: ['lan', 'Đặng Thị Lân'], price: '900.000', method: '1', amount: '900.000' },
  ];
  for (const c of fullPayment) {
    test(`"Thu đủ tiền" with no row: ${c.name}`, withPage({}, async (page) => {
      if (c.customer) await chooseCustomer(page, ...c.customer);
      await retailOrder(page, c.price);
      await page.click('#thu-du');
      assert.equal(await paymentSelects(page).count(), 1);
      assert.equal(await paymentSelects(page).first().inputValue(), c.method);
      assert.equal(await paymentAmounts(page).first().inputValue(), c.amount);
    }));
  }

  test('"Thu đủ tiền" with rows sets the last one to what remains, not below 0', withPage({}, async (page) => {
    await retailOrder(page);
    await addPayment(page, 2, '100.000');
    await addPayment(page, 1, '1');
    await page.click('#thu-du');
    assert.deepEqual(await paymentAmounts(page).evaluateAll((is) => is.map((i) => i.value)), ['100.000', '145.000']);
    await setMoney(paymentAmounts(page).first(), '300.000');
    await page.click('#thu-du');
    assert.deepEqual(await paymentAmounts(page).evaluateAll((is) => is.map((i) => i.value)), ['300.000', '0']);
  }));
});

describe('checks before saving', () => {
  test('all messages together, in order, and nothing sent', withPage({}, async (page) => {
    await chooseCustomer(page, '0909999888', 'Thêm khách mới');
    await addItem(page, 'Massage đá nóng toàn thân');
    await addItem(page, 'Massage bốn tay');
    await setMoney(page.locator('#giam-them'), '1000');
    assert.deepEqual(await saveAndReadErrors(page), [
      'Nhập tên khách mới.',
      'Nhập lý do giảm thêm.',
      'Chọn kỹ thuật viên cho "Massage đá nóng toàn thân".',
      'Chọn kỹ thuật viên cho "Massage bốn tay".',
      NO_PAYMENT,
    ]);
    assert.equal((await sent(page, 'offline_create_order')).length, 0);

    // One technician of two is enough; fixed problems leave the list.
    await line(page, 'Massage bốn tay').locator('select').nth(1).selectOption('0912345601');
    await page.fill('#ten-khach-moi', '   ');
    await page.fill('#ly-do-giam', 'Khai trương');
    assert.deepEqual(await saveAndReadErrors(page), [
      'Nhập tên khách mới.',
      'Chọn kỹ thuật viên cho "Massage đá nóng toàn thân".',
      NO_PAYMENT,
    ]);
  }));

  // Text left in the customer search is a customer meant, never a walk-in.
  const typedCustomers = [
    { typed: 'Nguyễn Thị Lan', blocked: true, then: (page) => page.fill('#tim-khach', ''), khach: null },
    {
      typed: '0903111222', blocked: true, then: (page) => page.keyboard.press('Enter'),
      khach: { so_dien_thoai: '0903111222', ten: 'Nguyễn Thu Trang', moi: false },
    },
    { typed: '   ', blocked: false, khach: null },
  ];
  for (const c of typedCustomers) {
    test(`"${c.typed}" left in the customer search: ${c.blocked ? 'refused until chosen or cleared' : 'a walk-in'}`, withPage({}, async (page) => {
      await retailOrder(page);
      await page.click('#thu-du');
      await searchCustomer(page, c.typed);
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
      if (c.blocked) {
        assert.deepEqual(await saveAndReadErrors(page), [
          'Chưa chọn khách hàng: chọn khách trong danh sách gợi ý, hoặc xoá ô tìm khách để bán cho khách vãng lai.',
        ]);
        assert.equal((await sent(page, 'offline_create_order')).length, 0);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'tim-khach');
        assert.equal(await visible(page, '#goi-y-khach'), true, 'the matches show again');
        await c.then(page);
      }
      assert.deepEqual(await saveAndReadErrors(page), []);
      assert.deepEqual((await orderSent(page)).khach, c.khach);
    }));
  }

  const empty = [
    { type: 'service', message: 'Đơn chưa có dịch vụ nào.' },
    { type: 'retail', message: 'Đơn chưa có sản phẩm nào.' },
  ];
  for (const c of empty) {
    test(`an empty ${c.type} order: "${c.message}"`, withPage({}, async (page) => {
      if (c.type === 'retail') await page.click('#chon-loai [data-loai="retail"]');
      assert.deepEqual(await saveAndReadErrors(page), [c.message]);
      assert.equal((await sent(page, 'offline_create_order')).length, 0);
    }));
  }

  const online = [
    { name: 'card while online', st: { online: true }, course: false, card: true, message: onlineRefusal('thẻ trả trước') },
    { name: 'card while slow', st: { online: true, slow: true }, course: false, card: true, message: onlineRefusal('thẻ trả trước') },
    { name: 'course and card while online', st: { online: true }, course: true, card: true, message: onlineRefusal('liệu trình') },
    { name: 'course while slow', st: { online: true, slow: true }, course: true, card: false, message: onlineRefusal('liệu trình') },
    { name: 'card row of 0 while online', st: { online: true }, course: false, card: false, zeroCard: true, message: null },
  ];
  for (const c of online) {
    test(`${c.name}: ${c.message ? 'refused' : 'accepted'}`, withPage({ state: status(c.st) }, async (page) => {
      await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
      await addItem(page, 'Massage bốn tay');
      await line(page, 'Massage bốn tay').locator('select').first().selectOption('0912345601');
      if (c.course) {
        await page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).first().click();
        await line(page, 'Chăm sóc da (liệu trình)').locator('select').selectOption('0912345601');
      }
      await addPayment(page, c.card ? 3 : 1, '900.000');
      if (c.zeroCard) await addPayment(page, 3, '0');
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 900000 })));
      assert.deepEqual(await saveAndReadErrors(page), c.message ? [c.message] : []);
    }));
  }

  const cardCases = [
    { name: 'walk-in', customer: null, card: '245.000', errors: [CARD_NEEDS_CUSTOMER] },
    { name: 'new customer', customer: ['0909999888', 'Thêm khách mới'], name_: 'Chị Hoa', card: '245.000', errors: [CARD_NEEDS_CUSTOMER] },
    { name: 'card 1 đồng over the balance', customer: ['lan', 'Đặng Thị Lân'], price: '1.000.000', card: '800.001', cash: '199.999', errors: [] },
    { name: 'card 2 đồng over the balance', customer: ['lan', 'Đặng Thị Lân'], price: '1.000.000', card: '800.002', cash: '199.998', errors: ['Thẻ của khách chỉ còn 800.000 ₫, đang trừ 800.002 ₫.'] },
  ];
  for (const c of cardCases) {
    test(`card payment, ${c.name}`, withPage({}, async (page) => {
      if (c.customer) await chooseCustomer(page, ...c.customer);
      if (c.name_) await page.fill('#ten-khach-moi', c.name_);
      await retailOrder(page, c.price);
      await addPayment(page, 3, c.card);
      if (c.cash) await addPayment(page, 1, c.cash);
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 1000000 })));
      assert.deepEqual(await saveAndReadErrors(page), c.errors);
    }));
  }
});

describe('saving', () => {
  // Builds the order below step by step through the form.
  const expected = {
    loai: 'service',
    chi_nhanh_id: 2,
    khach: { so_dien_thoai: '0903111222', ten: 'Nguyễn Thu Trang', moi: false },
    dong: [
      { mat_hang_id: 201, ten: 'Massage đá nóng toàn thân', so_luong: 1, gia: 550000, gia_bang_gia: 550000, giam: 0, lieu_trinh_id: null, ky_thuat_vien: ['0912345602'] },
      { mat_hang_id: 102, ten: 'Đắp mặt nạ vàng', so_luong: 2, gia: 140000, gia_bang_gia: 150000, giam: 10000, lieu_trinh_id: null, ky_thuat_vien: ['0912345602'] },
      { mat_hang_id: 202, ten: 'Massage bốn tay', so_luong: 1, gia: 900000, gia_bang_gia: 900000, giam: 0, lieu_trinh_id: null, ky_thuat_vien: ['0912345601'] },
      { mat_hang_id: 101, ten: 'Chăm sóc da (liệu trình)', so_luong: 1, gia: 0, gia_bang_gia: 0, giam: 0, lieu_trinh_id: 11, ky_thuat_vien: ['0912345603'] },
    ],
    giam_them: 20000,
    ly_do_giam: 'Khách quen',
    ghi_chu: 'Khách đến sớm',
    thanh_toan: [{ hinh_thuc_id: 1, so_tien: 1000000 }, { hinh_thuc_id: 3, so_tien: 690000 }],
    chuc_danh: { 'tu-van': ['0901234567'] },
    tong: 1690000,
  };

  async function fillServiceOrder(page) {
    await page.selectOption('#chi-nhanh', '2');
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    await addItem(page, 'Massage đá nóng toàn thân');
    await line(page, 'Massage đá nóng toàn thân').locator('select').selectOption('0912345602');
    await addItem(page, 'Đắp mặt nạ vàng');
    await setMoney(linePrice(page, 'Đắp mặt nạ vàng'), '140.000');
    await setMoney(lineDiscount(page, 'Đắp mặt nạ vàng'), '10000');
    await plusButton(line(page, 'Đắp mặt nạ vàng')).click();
    await addItem(page, 'Massage bốn tay');
    await line(page, 'Massage bốn tay').locator('select').nth(1).selectOption('0912345601');
    await page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).first().click();
    await line(page, 'Chăm sóc da (liệu trình)').locator('select').selectOption('0912345603');
    assert.equal(await page.locator('#chuc-danh select').count(), 1);
    await page.locator('#chuc-danh select').selectOption('0901234567');
    await setMoney(page.locator('#giam-them'), '20000');
    await page.fill('#ly-do-giam', ' Khách quen ');
    await page.fill('#ghi-chu', '  Khách đến sớm  ');
    await addPayment(page, undefined, '1.000.000');
    await addPayment(page, 3);
    await page.click('#them-thanh-toan');
  }

  test('commission block: titles with staff only, "Không chọn" first', withPage({}, async (page) => {
    assert.equal(await visible(page, '#khoi-chuc-danh'), true);
    assert.equal(await page.locator('#chuc-danh select').count(), 1);
    assert.ok((await text(page, '#chuc-danh')).includes('Tư vấn'));
    assert.ok(!(await text(page, '#chuc-danh')).includes('Bán hàng'));
    const options = await page.locator('#chuc-danh select option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', 'Không chọn'], ['0901234567', 'Nguyễn Thị Lan'], ['0912345601', 'Võ Minh Châu']]);
  }));

  test('no title with staff hides the commission block', withPage({ data: spaData({ chuc_danh: [{ khoa: 'x', ten: 'X', nhan_vien: [] }] }) }, async (page) => {
    assert.equal(await visible(page, '#khoi-chuc-danh'), false);
  }));

  test('the exact order object; dialog; data read again; the form stays; reprint; new order', async () => {
    const opened = await open();
    try {
      const { page } = opened;
      await fillServiceOrder(page);
      assert.equal(await text(page, '#tam-tinh'), '1.710.000 ₫');
      assert.equal(await text(page, '#tong-giam'), '20.000 ₫');
      assert.equal(await text(page, '#tong-tien'), '1.690.000 ₫');
      assert.equal(await paymentAmounts(page).nth(1).inputValue(), '690.000');
      assert.equal(await paymentAmounts(page).nth(2).inputValue(), '0');
      assert.ok((await text(page, '#thanh-toan')).includes('Thẻ của khách còn 2.500.000 ₫'));

      const saved = savedOrder(expected, 'u-1', 'T-0001');
      await answer(page, 'offline_create_order', ok(saved));
      await answer(page, 'offline_status', ok(status({ pending_count: 1 })));
      await page.click('#nut-luu');
      await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
      assertOrder(await orderSent(page), expected);

      assert.equal(await text(page, '#hop-thanh-cong h2'), 'Đã lưu đơn trên máy');
      assert.equal((await page.locator('#noi-dung-thanh-cong').innerText()).trim(),
        'Mã tạm T-0001 · 1.690.000 ₫\nĐơn nằm trên máy, có mạng lại sẽ tự gửi lên phần mềm.');
      await page.waitForFunction(() => document.getElementById('dem-cho-gui').textContent.trim() === '1');
      // The saved record and the status are taken; the whole data is not read again.
      assert.equal((await sent(page, 'offline_read_data')).length, 1);
      assert.equal((await sent(page, 'offline_print')).length, 0);
      assert.equal(await text(page, '#loi-don'), '');
      // A saved order cannot be saved again; the dialog holds the focus.
      assert.equal(await page.locator('#nut-luu').isDisabled(), true);
      assert.equal(await page.locator('#nut-luu-in').isDisabled(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'nut-don-moi');
      assert.equal(await page.getAttribute('#trang', 'inert'), '');
      assert.equal(await removeButtons(page).count(), 4);

      await page.click('#nut-in-lai-vua-luu');
      await settle(page);
      assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args), [{ kind: 'may', identifier: 'u-1' }]);
      assert.equal(await visible(page, '#hop-thanh-cong'), true);

      await page.click('#nut-don-moi');
      assert.equal(await visible(page, '#hop-thanh-cong'), false);
      assert.equal(await page.getAttribute('#trang', 'inert'), null);
      assert.equal(await page.locator('#nut-luu').isDisabled(), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'tim-mat-hang');
      assert.equal(await removeButtons(page).count(), 0);
      assert.equal(await text(page, '#dong-don'), 'Bấm dịch vụ bên trái để thêm vào đơn.');
      for (const id of ['tam-tinh', 'tong-giam', 'tong-tien']) assert.equal(await text(page, '#' + id), '0 ₫');
      assert.equal(await page.inputValue('#giam-them'), '0');
      assert.equal(await visible(page, '#khoi-ly-do-giam'), false);
      assert.equal(await page.inputValue('#ly-do-giam'), '');
      assert.equal(await page.inputValue('#ghi-chu'), '');
      assert.equal(await page.inputValue('#tim-khach'), '');
      assert.equal(await visible(page, '#tim-khach'), true);
      assert.equal(await visible(page, '#khach-da-chon'), false);
      assert.equal(await page.inputValue('#chi-nhanh'), '1');
      assert.equal(await page.locator('#chuc-danh select').inputValue(), '');
      assert.equal(await paymentSelects(page).count(), 0);
      assert.equal(await text(page, '#loi-don'), '');
      // The saved order's card payment (690.000) already counts in the customer's balance.
      await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
      await retailOrder(page);
      await addPayment(page, 3);
      assert.ok((await text(page, '#thanh-toan')).includes('Thẻ của khách còn 1.810.000 ₫'));
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('a new customer is sent with the trimmed typed name', withPage({}, async (page) => {
    await chooseCustomer(page, '0909.999.888', 'Thêm khách mới');
    await page.fill('#ten-khach-moi', '  Chị Hoa ');
    await retailOrder(page);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
    assert.deepEqual(await saveAndReadErrors(page), []);
    assertOrder(await orderSent(page), {
      loai: 'retail',
      chi_nhanh_id: 1,
      khach: { so_dien_thoai: '0909999888', ten: 'Chị Hoa', moi: true },
      dong: [{ mat_hang_id: 401, ten: 'Sữa rửa mặt trà xanh', so_luong: 1, gia: 245000, gia_bang_gia: 245000, giam: 0, lieu_trinh_id: null, ky_thuat_vien: [] }],
      giam_them: 0,
      ly_do_giam: null,
      ghi_chu: null,
      thanh_toan: [{ hinh_thuc_id: 1, so_tien: 245000 }],
      chuc_danh: {},
      tong: 245000,
    });
  }));

  // The print window shares the page's web process: nothing large is read
  // while the receipt is being made.
  test('"Lưu và in hoá đơn" asks for the print window and reads only the status', withPage({}, async (page) => {
    await retailOrder(page);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 }, 'u-8', 'T-0008')));
    await answer(page, 'offline_status', ok(status({ pending_count: 1 })));
    await page.click('#nut-luu-in');
    await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.getElementById('dem-cho-gui').textContent.trim() === '1');
    await settle(page);
    assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args), [{ kind: 'may', identifier: 'u-8' }]);
    assert.equal((await sent(page, 'offline_read_data')).length, 1);
  }));

  test('"Lưu và in hoá đơn" prints the saved order; the type is kept for the next order', withPage({}, async (page) => {
    await retailOrder(page);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 }, 'u-7', 'T-0007')));
    await page.click('#nut-luu-in');
    await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
    await settle(page);
    assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args), [{ kind: 'may', identifier: 'u-7' }]);
    await page.click('#nut-don-moi');
    assert.equal(await page.getAttribute('#tim-mat-hang', 'placeholder'), 'Tìm sản phẩm theo tên hoặc mã');
    assert.deepEqual(await tileNames(page), ['Sữa rửa mặt trà xanh', 'Kem chống nắng SPF50']);
  }));

  test('a print window that fails to open is alerted; the order stays saved', async () => {
    const opened = await open({ answers: { offline_print: fail('Không tìm thấy máy in') } });
    try {
      const { page } = opened;
      await retailOrder(page);
      await page.click('#thu-du');
      await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
      await page.click('#nut-luu-in');
      await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
      await settle(page);
      assert.deepEqual(opened.dialogs.map((d) => [d.type, d.message]), [['alert', 'Không mở được cửa sổ in: Không tìm thấy máy in']]);
      assert.equal(await visible(page, '#hop-thanh-cong'), true);
    } finally {
      await opened.close();
    }
  });

  const failures = [
    { name: 'the store refuses the order', create: fail('Đơn chưa có dịch vụ hoặc sản phẩm nào.'), read: null, shown: 'Đơn chưa có dịch vụ hoặc sản phẩm nào.', dialog: false },
    { name: 'the status cannot be read again', create: ok(savedOrder({ tong: 245000 })), read: fail('Không mở được kho dữ liệu trên máy.'), shown: 'Không mở được kho dữ liệu trên máy.', dialog: true },
  ];
  for (const c of failures) {
    test(`save failure: ${c.name}`, withPage({}, async (page) => {
      await retailOrder(page);
      await page.click('#thu-du');
      await answer(page, 'offline_create_order', c.create);
      if (c.read) await answer(page, 'offline_status', c.read);
      await page.click('#nut-luu');
      await page.waitForFunction(() => document.getElementById('loi-don').textContent.trim() !== '');
      assert.equal(await text(page, '#loi-don'), c.shown);
      assert.equal(await visible(page, '#hop-thanh-cong'), c.dialog);
      // Refused: the form stays for another attempt; saved: never again.
      assert.equal(await page.locator('#nut-luu').isDisabled(), c.dialog);
      assert.equal(await page.locator('#nut-luu-in').isDisabled(), c.dialog);
      assert.equal(await removeButtons(page).count(), 1);
    }));
  }

  test('while a save is in flight both buttons are disabled and presses are ignored', withPage({}, async (page) => {
    await retailOrder(page);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', HOLD);
    await page.click('#nut-luu');
    await page.waitForFunction(() => document.getElementById('nut-luu-in').disabled);
    assert.equal(await page.locator('#nut-luu').isDisabled(), true);
    await page.locator('#nut-luu-in').dispatchEvent('click');
    await page.locator('#nut-luu').dispatchEvent('click');
    await settle(page);
    assert.equal((await sent(page, 'offline_create_order')).length, 1);
    await release(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
    await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
    await page.waitForFunction(() => window.__channelStub.log.some((m) => m.command === 'offline_status'));
    await settle(page);
    // Saved: the buttons stay disabled and presses are still ignored.
    assert.equal(await page.locator('#nut-luu').isDisabled(), true);
    assert.equal(await page.locator('#nut-luu-in').isDisabled(), true);
    await page.locator('#nut-luu-in').dispatchEvent('click');
    await page.locator('#nut-luu').dispatchEvent('click');
    await settle(page);
    assert.equal((await sent(page, 'offline_create_order')).length, 1);
    assert.equal((await sent(page, 'offline_print')).length, 0);
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '#hop-thanh-cong'), false);
    assert.equal(await page.locator('#nut-luu').isDisabled(), false);
  }));

  test('after a save from data that has meanwhile expired the buttons stay disabled', withPage({}, async (page) => {
    await retailOrder(page);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 245000 })));
    await answer(page, 'offline_status', ok(status({ expired: true, seconds_left: 0, pending_count: 1 })));
    await page.click('#nut-luu');
    await page.locator('#hop-thanh-cong').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.getElementById('dem-cho-gui').textContent.trim() === '1');
    await settle(page);
    assert.equal(await page.locator('#nut-luu').isDisabled(), true);
    assert.equal(await page.locator('#nut-luu-in').isDisabled(), true);
    assert.equal(await visible(page, '#dai-het-han'), true);
  }));
});

describe('a long order on the front desk\'s screen (1366×768)', () => {
  const SCREEN = { width: 1366, height: 768 };
  const data = spaData({
    mat_hang: [
      ...ITEMS,
      { id: 203, loai: 'dich-vu', nhom_id: 2, ten: 'Massage chân thảo dược', ma: 'DV-MS03', gia: 300000, phut: 45, dich_vu_them: false, so_ky_thuat_vien: 1 },
      { id: 204, loai: 'dich-vu', nhom_id: 2, ten: 'Gội đầu dưỡng sinh', ma: 'DV-GD01', gia: 180000, phut: 40, dich_vu_them: false, so_ky_thuat_vien: 1 },
    ],
  });
  const SIX = ['Chăm sóc da cơ bản', 'Đắp mặt nạ vàng', 'Massage đá nóng toàn thân', 'Massage bốn tay', 'Massage chân thảo dược', 'Gội đầu dưỡng sinh'];

  // Six lines, each with a technician unless told otherwise; 2.430.000 ₫ in all.
  async function sixLines(page, { technicians = true, except = null } = {}) {
    for (const name of SIX) await addItem(page, name);
    if (!technicians) return;
    for (const name of SIX) if (name !== except) await line(page, name).locator('select').first().selectOption('0912345601');
  }

  // Whether the element's top and bottom edges are on screen and not covered
  // (by the sticky header or footer, say).
  const inSight = (page, selector) => page.evaluate((sel) => {
    const e = sel ? document.querySelector(sel) : document.activeElement;
    const r = e.getBoundingClientRect();
    return [r.top + 2, r.bottom - 2].every((y) => {
      const hit = y >= 0 && y <= window.innerHeight && document.elementFromPoint(r.left + r.width / 2, y);
      return !!hit && (hit === e || e.contains(hit));
    });
  }, selector);

  test('six lines: the lines, the totals and the save buttons on one screen; Tab never goes out of sight',
    withPage({ data, viewport: SCREEN }, async (page) => {
      await sixLines(page, { technicians: false });
      await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
      for (const id of ['tam-tinh', 'tong-giam', 'tong-tien', 'nut-luu', 'nut-luu-in']) assert.ok(await inSight(page, '#' + id), id);
      const room = await page.evaluate(() => window.innerHeight - document.querySelector('.dau-trang').offsetHeight -
        document.getElementById('chan-don').offsetHeight - document.getElementById('dong-don').offsetHeight);
      assert.ok(room > 0, `the six lines are ${-room} px too tall`);

      // Down through every line to the note, then back up to the customer search.
      await page.focus('#dong-don button.nut-bo');
      const walk = [];
      for (let i = 0; i < 60 && walk.at(-1) !== 'ghi-chu'; i++) {
        await page.keyboard.press('Tab');
        walk.push(await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label')));
        assert.ok(await inSight(page), `Tab to ${walk.at(-1)}`);
      }
      assert.equal(walk.at(-1), 'ghi-chu');
      for (let i = 0; i < 60 && walk.at(-1) !== 'tim-khach'; i++) {
        await page.keyboard.press('Shift+Tab');
        walk.push(await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label')));
        assert.ok(await inSight(page), `Shift+Tab to ${walk.at(-1)}`);
      }
      assert.equal(walk.at(-1), 'tim-khach');
    }));

  test('a press on a control half under the sticky header is not lost to scrolling', withPage({ data, viewport: SCREEN }, async (page) => {
    await sixLines(page, { technicians: false });
    // The first line's "+" with its top hidden under the header.
    const point = await page.evaluate(() => {
      const plus = document.querySelector('#dong-don button.nut-tang');
      const header = document.querySelector('.dau-trang').getBoundingClientRect().bottom;
      window.scrollBy(0, plus.getBoundingClientRect().top - header + plus.offsetHeight / 2);
      const r = plus.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: header + 2, top: r.top - header };
    });
    assert.ok(point.top < 0, 'the button reaches under the header');
    await page.mouse.click(point.x, point.y);
    assert.equal(await line(page, 'Chăm sóc da cơ bản').locator('.so-dong').innerText(), '2');
  }));

  // Saved from the bottom of the page: the keyboard goes to the first problem's field.
  const firstFields = [
    { name: 'no line has a technician', build: (page) => sixLines(page, { technicians: false }), message: 'Chọn kỹ thuật viên cho "Chăm sóc da cơ bản".', field: '#dong-don > .dong:nth-child(1) select' },
    { name: 'the fourth line has no technician', build: (page) => sixLines(page, { except: 'Massage bốn tay' }), message: 'Chọn kỹ thuật viên cho "Massage bốn tay".', field: '#dong-don > .dong:nth-child(4) select' },
    {
      name: 'a customer typed, never chosen',
      build: async (page) => { await sixLines(page); await searchCustomer(page, 'Nguyễn Thị Lan'); },
      message: 'Chưa chọn khách hàng: chọn khách trong danh sách gợi ý, hoặc xoá ô tìm khách để bán cho khách vãng lai.',
      field: '#tim-khach',
    },
    {
      name: 'a new customer without a name',
      build: async (page) => { await chooseCustomer(page, '0909999888', 'Thêm khách mới'); await sixLines(page); },
      message: 'Nhập tên khách mới.', field: '#ten-khach-moi',
    },
    {
      name: 'an extra discount without its reason',
      build: async (page) => { await sixLines(page); await setMoney(page.locator('#giam-them'), '10000'); },
      message: 'Nhập lý do giảm thêm.', field: '#ly-do-giam',
    },
    { name: 'no payment', build: (page) => sixLines(page), message: NO_PAYMENT, field: '#thu-du' },
    {
      name: 'payments short of the total',
      build: async (page) => { await sixLines(page); await addPayment(page, 1, '1.000.000'); await addPayment(page, 2, '1.000.000'); },
      message: 'Thanh toán còn thiếu 430.000 ₫.', field: '#thanh-toan > :nth-child(2) input',
    },
    {
      name: 'a card payment for a walk-in',
      build: async (page) => { await sixLines(page); await addPayment(page, 3, '2.430.000'); },
      message: CARD_NEEDS_CUSTOMER, field: '#thanh-toan > :nth-child(1) select',
    },
  ];
  for (const c of firstFields) {
    test(`a failed check, ${c.name}: the focus on its field, in sight with the save buttons`, withPage({ data, viewport: SCREEN }, async (page) => {
      await c.build(page);
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.focus('#nut-luu-in');
      await page.keyboard.press('Enter');
      await settle(page);
      assert.equal((await page.locator('#loi-don').innerText()).split('\n')[0], c.message);
      assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), c.field),
        `focus on ${await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'))}`);
      assert.ok(await inSight(page), 'the field in sight');
      for (const id of ['nut-luu', 'nut-luu-in', 'tong-tien']) assert.ok(await inSight(page, '#' + id), id);
      assert.equal((await sent(page, 'offline_create_order')).length, 0);
    }));
  }
});
