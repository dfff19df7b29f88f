// The offline order page's order form (giao-dien/mat-mang/don-hang.js): its
// lines, their prices and technicians, and the chosen customer with the
// card balance and courses.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { answer, ok } from './harness.mjs';
import {
  SYNCED_AT, ITEMS, TECHNICIANS, spaData, localOrder,
} from './fixtures/mat-mang/du-lieu.mjs';
import {
  withPage, squash, text, visible, tiles, addItem, line, plusButton, minusButton, removeButtons,
  techSelects, setMoney, linePrice, lineDiscount, chooseCustomer, addPayment, orderSent,
  saveAndReadErrors, savedOrder,
} from './mat_mang_fixture.mjs';

describe('order lines', () => {
  test('the same tile twice gives one line of quantity 2; "−" stops at 1', withPage({}, async (page) => {
    await addItem(page, 'Chăm sóc da cơ bản');
    await addItem(page, 'Chăm sóc da cơ bản');
    assert.equal(await removeButtons(page).count(), 1);
    assert.equal(await techSelects(page).count(), 1);
    assert.equal(await text(page, '#tam-tinh'), '700.000 ₫');
    assert.ok((await text(page, '#dong-don')).includes('700.000 ₫'));
    const l = line(page, 'Chăm sóc da cơ bản');
    for (let i = 0; i < 3; i++) await minusButton(l).click();
    assert.equal(await text(page, '#tam-tinh'), '350.000 ₫');
    await plusButton(l).click();
    assert.equal(await text(page, '#tong-tien'), '700.000 ₫');
    await l.locator('button.nut-bo').click();
    assert.equal(await text(page, '#dong-don'), 'Bấm dịch vụ bên trái để thêm vào đơn.');
    assert.equal(await text(page, '#tong-tien'), '0 ₫');
  }));

  test('price and discount boxes: grouped, parsed, discount capped at the price', withPage({}, async (page) => {
    await addItem(page, 'Massage đá nóng toàn thân');
    const price = linePrice(page, 'Massage đá nóng toàn thân');
    const discount = lineDiscount(page, 'Massage đá nóng toàn thân');
    assert.equal(await price.inputValue(), '550.000');
    assert.equal(await discount.inputValue(), '');
    assert.equal(await discount.getAttribute('placeholder'), 'Giảm mỗi lần');
    await setMoney(price, '1.250.000 ₫');
    assert.equal(await text(page, '#tam-tinh'), '1.250.000 ₫');
    await setMoney(lineDiscount(page, 'Massage đá nóng toàn thân'), '50000');
    assert.equal(await text(page, '#tam-tinh'), '1.200.000 ₫');
    await setMoney(lineDiscount(page, 'Massage đá nóng toàn thân'), '9.999.999');
    assert.equal(await text(page, '#tam-tinh'), '0 ₫');
    await setMoney(linePrice(page, 'Massage đá nóng toàn thân'), '-300.000,5');
    // digits only: 3000005
    assert.equal(await linePrice(page, 'Massage đá nóng toàn thân').inputValue(), '3.000.005');
  }));

  test('technician selects: all technicians, the branch\'s first, then Vietnamese order', withPage({}, async (page) => {
    await addItem(page, 'Massage bốn tay');
    const options = () => techSelects(page).first().locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    const first = ['', 'Chọn kỹ thuật viên'];
    const byPhone = Object.fromEntries(TECHNICIANS.map((t) => [t.ten, t.so_dien_thoai]));
    const expect = (names) => [first, ...names.map((n) => [byPhone[n], n])];
    assert.equal(await techSelects(page).count(), 2);
    assert.deepEqual(await options(), expect(['Đỗ An', 'Lê Thu Hà', 'Võ Minh Châu', 'Phạm Ngọc Ánh']));
    const titles = await techSelects(page).evaluateAll((ss) => ss.map((s) => s.title || s.getAttribute('aria-label') || (s.labels[0] && s.labels[0].textContent.trim())));
    assert.deepEqual(titles, ['Kỹ thuật viên 1', 'Kỹ thuật viên 2']);

    await techSelects(page).nth(1).selectOption('0912345603');
    await page.selectOption('#chi-nhanh', '2');
    assert.deepEqual(await options(), expect(['Đỗ An', 'Phạm Ngọc Ánh', 'Võ Minh Châu', 'Lê Thu Hà']));
    assert.equal(await techSelects(page).nth(1).inputValue(), '0912345603');

    await addItem(page, 'Chăm sóc da cơ bản');
    const single = await techSelects(page).nth(2).evaluate((s) => s.title || s.getAttribute('aria-label') || (s.labels[0] && s.labels[0].textContent.trim()));
    assert.equal(single, 'Kỹ thuật viên');
  }));

  test('a spa without technicians has no technician selects', withPage({ data: spaData({ ky_thuat_vien: [] }) }, async (page) => {
    await addItem(page, 'Massage bốn tay');
    await addItem(page, 'Đắp mặt nạ vàng');
    assert.equal(await removeButtons(page).count(), 2);
    assert.equal(await techSelects(page).count(), 0);
  }));

  const carry = [
    { name: 'main line with a technician', mainTech: '0912345602', expected: '0912345602' },
    { name: 'main line without a technician', mainTech: null, expected: '' },
  ];
  for (const c of carry) {
    test(`add-on after a ${c.name}`, withPage({}, async (page) => {
      await addItem(page, 'Massage đá nóng toàn thân');
      if (c.mainTech) await line(page, 'Massage đá nóng toàn thân').locator('select').selectOption(c.mainTech);
      await addItem(page, 'Đắp mặt nạ vàng');
      assert.equal(await line(page, 'Đắp mặt nạ vàng').locator('select').inputValue(), c.expected);
    }));
  }

  test('an add-on before any main line starts empty', withPage({}, async (page) => {
    await addItem(page, 'Đắp mặt nạ vàng');
    await line(page, 'Đắp mặt nạ vàng').locator('select').selectOption('0912345601');
    await addItem(page, 'Massage bốn tay');
    assert.equal(await line(page, 'Massage bốn tay').locator('select').first().inputValue(), '');
  }));

  test('a product order has no technician selects and saves without technicians', withPage({}, async (page) => {
    await page.click('#chon-loai [data-loai="retail"]');
    await addItem(page, 'Sữa rửa mặt trà xanh');
    await addItem(page, 'Kem chống nắng SPF50');
    assert.equal(await techSelects(page).count(), 0);
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 634000 })));
    assert.deepEqual(await saveAndReadErrors(page), []);
    const order = await orderSent(page);
    assert.equal(order.loai, 'retail');
    assert.deepEqual(order.dong.map((d) => [d.mat_hang_id, d.ky_thuat_vien]), [[401, []], [402, []]]);
  }));
});

describe('item, group and technician names from data', () => {
  const data = spaData({
    nhom: [{ id: 1, ten: '<i>Da</i>' }, { id: 2, ten: 'Massage' }],
    mat_hang: [
      { id: 9, loai: 'dich-vu', nhom_id: 1, ten: '<img src=x onerror="window.__xss=1">Gói & "VIP"', ma: '<b>G1</b>', gia: 1000, phut: 5, dich_vu_them: false, so_ky_thuat_vien: 1 },
      ...ITEMS,
    ],
    ky_thuat_vien: [{ so_dien_thoai: '0912345609', ten: '<u>Hà</u>', chi_nhanh_id: null }],
  });
  test('are shown as text in the grid, the groups, the lines and the selects', withPage({ data }, async (page) => {
    const name = '<img src=x onerror="window.__xss=1">Gói & "VIP"';
    assert.ok((await text(page, '#nhom')).includes('<i>Da</i>'));
    const first = squash(await tiles(page).first().innerText());
    assert.ok(first.includes(name) && first.includes('<b>G1</b> · 5 phút'), first);
    await tiles(page).first().click();
    const lines = await text(page, '#dong-don');
    assert.ok(lines.includes(name) && lines.includes('<b>G1</b>'), lines);
    const options = await techSelects(page).first().locator('option').allTextContents();
    assert.deepEqual(options, ['Chọn kỹ thuật viên', '<u>Hà</u>']);
    assert.equal(await page.locator('#cot-trai img, #dong-don img').count(), 0);
    // Markup taken as markup would leave elements holding just its inner text.
    const injected = await page.locator('#cot-trai *, #dong-don *').evaluateAll((es) => es
      .filter((e) => ['Da', 'G1', 'Hà'].includes(e.textContent)).map((e) => e.tagName));
    assert.deepEqual(injected, []);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  }));
});

describe('chosen customer, card balance and courses', () => {
  test('known customer: balance of usable cards, note, usable courses', withPage({}, async (page) => {
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    const box = await text(page, '#khach-da-chon');
    assert.ok(box.startsWith('Nguyễn Thu Trang · 0903111222'), box);
    assert.ok(box.includes('Thẻ trả trước còn 2.500.000 ₫'), box);
    assert.ok(box.includes('Lưu ý: Da nhạy cảm'), box);
    assert.equal(await page.locator('#khach-da-chon button', { hasText: 'Đổi khách' }).count(), 1);
    assert.equal(await visible(page, '#tim-khach'), false);
    assert.equal(await visible(page, '#khoi-khach-moi'), false);
    const courses = await text(page, '#lieu-trinh');
    assert.ok(courses.startsWith('Liệu trình còn buổi'), courses);
    assert.ok(courses.includes('LT-0011 · còn 1 buổi · hết hạn 10/03/2026'), courses);
    assert.ok(courses.includes('LT-0012 · còn 3 buổi'), courses);
    assert.ok(!courses.includes('LT-0012 · còn 3 buổi · hết hạn'), courses);
    assert.ok(!courses.includes('LT-0013') && !courses.includes('LT-0014'), courses);
    assert.equal(await page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).count(), 2);
  }));

  test('a customer without card or note shows neither line; no courses, no box', withPage({}, async (page) => {
    await chooseCustomer(page, 'viet', 'Bùi Quốc Việt');
    const box = await text(page, '#khach-da-chon');
    assert.ok(!box.includes('Thẻ trả trước') && !box.includes('Lưu ý'), box);
    assert.equal(await visible(page, '#lieu-trinh'), false);
  }));

  test('"Dùng 1 buổi" never goes beyond the treatments left', withPage({}, async (page) => {
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    const use = (i) => page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).nth(i).click();
    await use(0);
    await use(0);
    const one = line(page, 'Chăm sóc da (liệu trình)');
    assert.equal(await removeButtons(page).count(), 1);
    assert.ok((await text(page, '#dong-don')).includes('Còn 0 buổi sau đơn này'));
    await plusButton(one).click();
    assert.ok((await text(page, '#dong-don')).includes('Còn 0 buổi sau đơn này'));

    await use(1);
    await use(1);
    const two = await text(page, '#dong-don');
    assert.ok(two.includes('Dùng buổi liệu trình LT-0012 (khách trả 0 ₫)'), two);
    assert.ok(two.includes('Còn 1 buổi sau đơn này'), two);
    assert.equal(await removeButtons(page).count(), 2);
    // course lines have no price boxes and cost nothing
    assert.equal(await page.locator('#dong-don input[title="Đơn giá"]').count(), 0);
    assert.equal(await text(page, '#tam-tinh'), '0 ₫');
  }));

  test('a course whose item is gone: its service name, one technician, free; an add-on joins it', withPage({}, async (page) => {
    await chooseCustomer(page, 'tuan', 'Hoàng Minh Tuấn');
    await page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).click();
    assert.ok((await text(page, '#dong-don')).includes('Ủ tóc phục hồi'));
    assert.equal(await techSelects(page).count(), 1);
    await techSelects(page).first().selectOption('0912345604');
    // the gone item counts as a main line for the add-on
    await addItem(page, 'Đắp mặt nạ vàng');
    assert.equal(await line(page, 'Đắp mặt nạ vàng').locator('select').inputValue(), '0912345604');
    await page.click('#thu-du');
    await answer(page, 'offline_create_order', ok(savedOrder({ tong: 150000 })));
    assert.deepEqual(await saveAndReadErrors(page), []);
    const order = await orderSent(page);
    assert.deepEqual(order.dong[0], {
      mat_hang_id: 999, ten: 'Ủ tóc phục hồi', so_luong: 1, gia: 0, gia_bang_gia: 0, giam: 0, lieu_trinh_id: 15, ky_thuat_vien: ['0912345604'],
    });
    assert.equal(order.tong, 150000);
  }));

  test('"Đổi khách" removes only the course lines and focuses the search', withPage({}, async (page) => {
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    await addItem(page, 'Chăm sóc da cơ bản');
    await page.locator('#lieu-trinh button', { hasText: 'Dùng 1 buổi' }).nth(1).click();
    assert.equal(await removeButtons(page).count(), 2);
    await page.locator('#khach-da-chon button', { hasText: 'Đổi khách' }).click();
    assert.equal(await removeButtons(page).count(), 1);
    assert.ok((await text(page, '#dong-don')).includes('Chăm sóc da cơ bản'));
    assert.equal(await visible(page, '#khach-da-chon'), false);
    assert.equal(await visible(page, '#lieu-trinh'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tim-khach');
    await chooseCustomer(page, 'lan', 'Đặng Thị Lân');
    assert.ok((await text(page, '#khach-da-chon')).includes('Thẻ trả trước còn 800.000 ₫'));
    assert.equal(await removeButtons(page).count(), 1);
  }));

  const synced = Date.parse(SYNCED_AT) / 1000;
  const orders = [
    localOrder('a', 'cho-gui', { card: 300000, course: 1 }),
    localOrder('b', 'da-gui', { sentAt: synced - 60, card: 100000, course: 1 }),
    localOrder('c', 'da-gui', { sentAt: synced + 60, card: 50000 }),
    localOrder('d', 'loi', { card: 20000 }),
    localOrder('e', 'cho-gui', { card: 100000, phone: '0935222333' }),
  ];
  test('balances and courses count the orders that still change them', withPage({ orders }, async (page) => {
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    // 2.500.000 − 300.000 (waiting) − 50.000 (sent after the refresh) − 20.000 (failed)
    assert.ok((await text(page, '#khach-da-chon')).includes('Thẻ trả trước còn 2.130.000 ₫'));
    assert.ok((await text(page, '#lieu-trinh')).includes('LT-0012 · còn 2 buổi'));
    await addPayment(page, 3);
    assert.ok((await text(page, '#thanh-toan')).includes('Thẻ của khách còn 2.130.000 ₫'));
    await page.locator('#khach-da-chon button', { hasText: 'Đổi khách' }).click();
    await chooseCustomer(page, 'lan', 'Đặng Thị Lân');
    assert.ok((await text(page, '#khach-da-chon')).includes('Thẻ trả trước còn 700.000 ₫'));
  }));

  test('course list is for service orders only', withPage({}, async (page) => {
    await chooseCustomer(page, 'trang', 'Nguyễn Thu Trang');
    await page.click('#chon-loai [data-loai="retail"]');
    assert.equal(await visible(page, '#lieu-trinh'), false);
    assert.ok((await text(page, '#khach-da-chon')).includes('Nguyễn Thu Trang'));
  }));
});
