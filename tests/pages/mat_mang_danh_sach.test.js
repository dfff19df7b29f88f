// The offline order page's five list tabs (giao-dien/mat-mang/danh-sach.js),
// driven through the real bridge script over the stub channel. The page's
// clock stands still at NOW until a test moves it, so "today" is known.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { channelLog, answer, ok, fail, sent } from './harness.mjs';
import {
  TODAY, TOMORROW, at, localMs, BRANCHES, CUSTOMERS, spaData, status, store, localOrder,
  serverOrder,
} from './fixtures/mat-mang-lists/du-lieu.mjs';
import { open, until, settle, isHidden } from './mat_mang_lists_fixture.mjs';

async function openLists(read, options = {}) {
  const opened = await open('', { read, ...options });
  await opened.page.locator('#trang').waitFor({ state: 'visible' });
  return opened;
}

function listTest(read, body, options) {
  return async () => {
    const opened = await openLists(read, options);
    try {
      await body(opened.page, opened);
      assert.deepEqual(opened.errors, [], 'uncaught errors in the page');
    } finally {
      await opened.close();
    }
  };
}

const showTab = (page, key) => page.click(`#the-chon button[data-the="${key}"]`);

// A list holder as the eye reads it: the note, or the table with its head
// and rows (cells' lines joined by " | "), the action buttons apart.
async function listOf(page, id) {
  return page.evaluate((holderId) => {
    const holder = document.getElementById(holderId);
    const table = holder.querySelector('table');
    const notes = [...holder.querySelectorAll('p')].map((p) => p.textContent);
    if (!table) return { notes, head: null, rows: [] };
    return {
      notes,
      head: [...table.querySelectorAll('thead th')].map((th) => th.textContent),
      headRight: [...table.querySelectorAll('thead th')].map((th) => getComputedStyle(th).textAlign === 'right'),
      rows: [...table.querySelectorAll('tbody tr')].map((tr) => ({
        dim: tr.classList.contains('dong-mo'),
        opacity: getComputedStyle(tr).opacity,
        cells: [...tr.children].map((td) => {
          const labels = [...td.querySelectorAll('button')].map((b) => b.textContent);
          return td.innerText.split('\n').map((s) => s.trim()).filter((s) => s && !labels.includes(s)).join(' | ');
        }),
        badges: [...tr.querySelectorAll('.trang-thai')].map((b) => b.className.split(/\s+/).filter((c) => c !== 'trang-thai').join(' ')),
        buttons: [...tr.querySelectorAll('button')].map((b) => b.textContent),
      })),
    };
  }, id);
}

const clickInRow = (page, holder, rowIndex, label) =>
  page.locator(`#${holder} tbody tr`).nth(rowIndex).getByRole('button', { name: label, exact: true }).click();

describe('fixed texts of the list tabs', () => {
  const PANELS = {
    'don-tren-may': ['Đơn tạo trên máy này lúc mất mạng. "Chờ gửi" sẽ tự gửi lên khi có mạng và trang phần mềm đang mở. Đơn đã gửi giữ ở đây 7 ngày.'],
    'lich-hen': ['Lịch hẹn lấy về lúc máy còn kết nối được phần mềm (chỉ xem). Đổi, huỷ hoặc thêm lịch hẹn làm trên phần mềm khi có mạng.'],
    'khach-hang': ['Thẻ trả trước và liệu trình còn lại đã trừ các đơn tạo trên máy chưa gửi. Khách mới được lưu vào phần mềm cùng đơn đầu tiên.'],
    'don-cu': [],
    'tong-hop': ['Tiền theo ngày xuất hoá đơn, tính từ đơn 90 ngày trên máy và đơn tạo lúc mất mạng chưa có trong dữ liệu. Số chính xác xem ở Báo cáo khi có mạng.'],
  };
  test('hints, search placeholders, the day switch and the add button', listTest(store(), async (page) => {
    for (const [key, hints] of Object.entries(PANELS)) {
      await showTab(page, key);
      const shown = await page.evaluate((k) => [...document.querySelectorAll(`#ngan-${k} > p`)]
        .filter((p) => p.offsetParent !== null).map((p) => p.textContent), key);
      assert.deepEqual(shown, hints, key);
    }
    const controls = await page.evaluate(() => ({
      lichHen: document.getElementById('tim-lich-hen').placeholder,
      khach: document.getElementById('tim-khach-hang').placeholder,
      donCu: document.getElementById('tim-don-cu').placeholder,
      days: [...document.querySelectorAll('#chon-ngay-hen button')].map((b) => [b.dataset.ngay, b.textContent, b.classList.contains('dang-chon')]),
      add: [document.getElementById('nut-them-khach').textContent, document.getElementById('nut-them-khach').classList.contains('chinh')],
    }));
    assert.deepEqual(controls, {
      lichHen: 'Tìm theo tên khách, số điện thoại hoặc mã lịch',
      khach: 'Tìm theo số điện thoại hoặc tên khách',
      donCu: 'Tìm theo mã đơn, số điện thoại hoặc tên khách',
      days: [['hom-nay', 'Hôm nay', true], ['ngay-mai', 'Ngày mai', false]],
      add: ['Thêm khách mới', true],
    });
  }));
});

test('list tabs show data texts with markup characters as text', async () => {
  const evil = (n) => `<img src=x onerror="window.__pwned=${n}">&amp;`;
  const data = spaData({
    khach: [{ so_dien_thoai: '0901234567', ten: evil(1), ghi_chu: evil(2) }],
    lich_hen: [{ id: 1, ma: 'LH-1', bat_dau: at('15:00'), so_phut: 30, ten_khach: evil(3), so_dien_thoai: '0901234567', ghi_chu: evil(4), dich_vu: [evil(5)], ky_thuat_vien: evil(6), chi_nhanh_id: 1, tien_coc: 0, ma_trang_thai: 1, trang_thai: evil(7) }],
    don: [serverOrder({ id: 1, ma: evil(8), ten_khach: evil(9), dong: [{ ten: evil(10), so_luong: 1 }], thanh_toan: [{ ten: evil(11), so_tien: 1 }] })],
  });
  const orders = [localOrder({ uid: 'x', ma_tam: evil(12), khach: { so_dien_thoai: '0901234567', ten: evil(13) }, error: evil(14), state: 'loi' })];
  const opened = await openLists(store({ data, orders }));
  const { page } = opened;
  try {
    const seen = [];
    for (const [key, holder] of [['don-tren-may', 'danh-sach-tren-may'], ['lich-hen', 'danh-sach-lich-hen'], ['khach-hang', 'danh-sach-khach-hang'], ['don-cu', 'danh-sach-don-cu'], ['tong-hop', 'bang-tong-hop']]) {
      await showTab(page, key);
      const found = await page.evaluate((id) => ({
        text: document.getElementById(id).textContent,
        images: document.getElementById(id).querySelectorAll('img').length,
      }), holder);
      assert.equal(found.images, 0, key);
      for (let n = 1; n <= 14; n++) if (found.text.includes(evil(n))) seen.push(n);
    }
    assert.deepEqual(seen.sort((a, b) => a - b), Array.from({ length: 14 }, (_, i) => i + 1));
    await settle(page);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.close();
  }
});

describe('orders on this machine', () => {
  const ORDERS = [
    localOrder({ uid: 'w1', state: 'cho-gui', ma_tam: 'M-001', tao_luc: at('08:15'), tong: 350000 }),
    localOrder({ uid: 'e1', state: 'loi', ma_tam: 'M-002', tao_luc: at('08:20'), tong: 1250000, error: 'Máy chủ trả lỗi 500', khach: { so_dien_thoai: '0911222333', ten: '', moi: true } }),
    localOrder({
      uid: 'r1', state: 'da-gui', ma_tam: 'M-003', tao_luc: at('07:50'), tong: 90000, khach: null, sent_at: 1,
      result: { ma_don: 'HD-0500', trang_thai: 'can-xu-ly', ghi_chu: ['Thẻ không đủ tiền.', 'Quản lý kiểm tra.'] },
    }),
    localOrder({ uid: 'd1', state: 'da-gui', ma_tam: 'M-004', tao_luc: at('07:00'), tong: 0, sent_at: 1, result: { ma_don: 'HD-0501', trang_thai: 'ok', ghi_chu: [] } }),
  ];

  test('lists the orders in the order given, with badges, error, notes and buttons', listTest(store({ orders: ORDERS }), async (page) => {
    await showTab(page, 'don-tren-may');
    const list = await listOf(page, 'danh-sach-tren-may');
    assert.deepEqual(list.head, ['Mã tạm', 'Tạo lúc', 'Khách', 'Tổng', 'Trạng thái', '']);
    assert.deepEqual(list.headRight, [false, false, false, true, false, false]);
    assert.deepEqual(list.rows.map((r) => r.cells.slice(0, 5)), [
      ['M-001', '08:15 10/03/2025', 'Nguyễn Thị Lan', '350.000 ₫', 'Chờ gửi'],
      ['M-002', '08:20 10/03/2025', '0911222333', '1.250.000 ₫', 'Máy chủ chưa nhận | Máy chủ trả lỗi 500'],
      ['M-003 | Mã đơn HD-0500', '07:50 10/03/2025', 'Khách vãng lai', '90.000 ₫', 'Đã gửi · quản lý cần xem | Thẻ không đủ tiền. Quản lý kiểm tra.'],
      ['M-004 | Mã đơn HD-0501', '07:00 10/03/2025', 'Nguyễn Thị Lan', '0 ₫', 'Đã gửi'],
    ]);
    assert.deepEqual(list.rows.map((r) => r.badges), [['cho'], ['loi'], ['cho'], ['xong']]);
    assert.deepEqual(list.rows.map((r) => r.buttons), [['In lại'], ['In lại', 'Gửi lại'], ['In lại'], ['In lại']]);
  }));

  test('none: the empty note', listTest(store({ orders: [] }), async (page) => {
    await showTab(page, 'don-tren-may');
    assert.deepEqual((await listOf(page, 'danh-sach-tren-may')).notes, ['Chưa có đơn nào tạo trên máy này.']);
  }));

  test('"In lại" prints the local order by its uid; a refusal is alerted', listTest(store({ orders: ORDERS }), async (page, opened) => {
    await showTab(page, 'don-tren-may');
    await clickInRow(page, 'danh-sach-tren-may', 2, 'In lại');
    await settle(page);
    assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args), [{ kind: 'may', identifier: 'r1' }]);
    assert.deepEqual(opened.dialogs, []);
    await answer(page, 'offline_print', fail('Máy in bận'));
    await clickInRow(page, 'danh-sach-tren-may', 0, 'In lại');
    await settle(page);
    assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args.identifier), ['r1', 'w1']);
    assert.deepEqual(opened.dialogs, [{ type: 'alert', message: 'Không mở được cửa sổ in: Máy in bận' }]);
  }));

  test('"Gửi lại" retries the order, reads the data again and redraws the list and header', listTest(
    store({ orders: ORDERS, state: status({ pending_count: 2 }) }),
    async (page) => {
      await showTab(page, 'don-tren-may');
      assert.equal(await page.locator('#dem-cho-gui').textContent(), '2');
      const after = ORDERS.map((o) => (o.uid === 'e1' ? { ...o, state: 'cho-gui', error: null } : o));
      await answer(page, 'offline_read_data', ok(store({ orders: after, state: status({ pending_count: 3 }) })));
      // By keyboard: once "Gửi lại" is gone, the focus stays on its row.
      await page.locator('#danh-sach-tren-may tbody tr').nth(1).getByRole('button', { name: 'Gửi lại' }).focus();
      await page.keyboard.press('Enter');
      await until(page, () => document.getElementById('dem-cho-gui').textContent === '3', null, 'the header redraw');
      assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent,
        document.activeElement.closest('tr').rowIndex]), ['In lại', 2]);
      const log = (await channelLog(page)).map((m) => m.command);
      const retry = log.indexOf('offline_retry');
      assert.ok(retry >= 0 && log.indexOf('offline_read_data', retry) > retry, `order of calls: ${log}`);
      assert.deepEqual((await sent(page, 'offline_retry')).map((m) => m.args), [{ uid: 'e1' }]);
      const list = await listOf(page, 'danh-sach-tren-may');
      assert.deepEqual(list.rows[1].cells.slice(4, 5), ['Chờ gửi']);
      assert.deepEqual(list.rows.map((r) => r.buttons), [['In lại'], ['In lại'], ['In lại'], ['In lại']]);
    },
  ));

  test('a failed retry leaves the list as it was', listTest(store({ orders: ORDERS }), async (page, opened) => {
    await showTab(page, 'don-tren-may');
    await answer(page, 'offline_retry', fail('Không tìm thấy đơn'));
    await clickInRow(page, 'danh-sach-tren-may', 1, 'Gửi lại');
    await settle(page);
    assert.equal((await sent(page, 'offline_read_data')).length, 1);
    assert.deepEqual((await listOf(page, 'danh-sach-tren-may')).rows[1].buttons, ['In lại', 'Gửi lại']);
    assert.deepEqual(opened.dialogs, []);
  }));
});

describe('appointments', () => {
  const appt = (fields) => ({
    id: 1, ma: 'LH-1', bat_dau: at('14:00'), so_phut: 60, ten_khach: 'Khách', so_dien_thoai: '0900000000',
    ghi_chu: '', dich_vu: ['Gội đầu dưỡng sinh'], ky_thuat_vien: '', chi_nhanh_id: 1, tien_coc: 0,
    ma_trang_thai: 1, trang_thai: 'Đã xác nhận', ...fields,
  });
  const LICH = [
    appt({ id: 5, ma: 'LH-105', bat_dau: at('14:00'), so_phut: 90, ten_khach: 'Nguyễn Thị Lan', so_dien_thoai: '0901234567', ghi_chu: 'Dị ứng tinh dầu', dich_vu: ['Massage cổ vai gáy', 'Gội đầu dưỡng sinh'], ky_thuat_vien: '0912000001', chi_nhanh_id: 2, tien_coc: 200000, ma_trang_thai: 2, trang_thai: 'Đã đến' }),
    appt({ id: 1, ma: 'LH-101', bat_dau: at('09:00'), so_phut: 30, ten_khach: 'Đặng Thị Lân', so_dien_thoai: '0935222333', ky_thuat_vien: '0912000003', ma_trang_thai: 1 }),
    appt({ id: 2, ma: 'LH-102', bat_dau: at('09:00'), so_phut: null, ten_khach: 'Trần Vô Danh', so_dien_thoai: '0944555666', ky_thuat_vien: '0999888777', ma_trang_thai: 0, trang_thai: 'Chờ xác nhận' }),
    appt({ id: 3, ma: 'LH-103', bat_dau: at('11:00'), ten_khach: 'Bà Huỷ', ma_trang_thai: 3, trang_thai: 'Đã huỷ' }),
    appt({ id: 4, ma: 'LH-104', bat_dau: at('11:30'), ten_khach: 'Ông Vắng', ma_trang_thai: 4, trang_thai: 'Không đến' }),
    appt({ id: 6, ma: 'LH-106', bat_dau: at('10:00', TOMORROW), ten_khach: 'Khách Ngày Mai', so_dien_thoai: '0901234567', ma_trang_thai: 1 }),
    appt({ id: 7, ma: 'LH-107', bat_dau: at('16:00', '2025-03-09'), ten_khach: 'Khách Hôm Qua' }),
    appt({ id: 8, ma: 'LH-108', bat_dau: 'không rõ', ten_khach: 'Khách Lỗi Ngày' }),
  ];
  const data = (fields = {}) => store({ data: spaData({ lich_hen: LICH, ...fields }) });

  test('today: sorted by start, columns, badges, dimming and the "Tạo đơn" buttons', listTest(data(), async (page) => {
    await showTab(page, 'lich-hen');
    const list = await listOf(page, 'danh-sach-lich-hen');
    assert.deepEqual(list.head, ['Giờ', 'Khách', 'Dịch vụ', 'Kỹ thuật viên', 'Chi nhánh', 'Tiền cọc', 'Trạng thái', '']);
    assert.equal(list.headRight[5], true);
    assert.deepEqual(list.rows.map((r) => r.cells.slice(0, 7)), [
      ['09:00 | 30 phút', 'Đặng Thị Lân | 0935222333', 'Gội đầu dưỡng sinh', 'Lê Thu Hà', 'Chi nhánh Quận 1', '', 'Đã xác nhận'],
      ['09:00', 'Trần Vô Danh | 0944555666', 'Gội đầu dưỡng sinh', '0999888777', 'Chi nhánh Quận 1', '', 'Chờ xác nhận'],
      ['11:00 | 60 phút', 'Bà Huỷ | 0900000000', 'Gội đầu dưỡng sinh', 'Chưa chọn', 'Chi nhánh Quận 1', '', 'Đã huỷ'],
      ['11:30 | 60 phút', 'Ông Vắng | 0900000000', 'Gội đầu dưỡng sinh', 'Chưa chọn', 'Chi nhánh Quận 1', '', 'Không đến'],
      ['14:00 | 90 phút', 'Nguyễn Thị Lan | 0901234567 | Ghi chú: Dị ứng tinh dầu', 'Massage cổ vai gáy, Gội đầu dưỡng sinh', 'Võ Minh Châu', 'Chi nhánh Thảo Điền', '200.000 ₫', 'Đã đến'],
    ]);
    assert.deepEqual(list.rows.map((r) => r.badges), [['hen-1'], ['hen-0'], ['hen-3'], ['hen-4'], ['hen-2']]);
    // At 09:29 nothing has finished yet; only the closed ones are dimmed.
    assert.deepEqual(list.rows.map((r) => r.dim), [false, false, true, true, false]);
    assert.deepEqual(list.rows.map((r) => r.opacity), ['1', '1', '0.55', '0.55', '1']);
    assert.deepEqual(list.rows.map((r) => r.buttons), [['Tạo đơn'], ['Tạo đơn'], [], [], ['Tạo đơn']]);
  }));

  test('the state badges have their colours', listTest(data(), async (page) => {
    await showTab(page, 'lich-hen');
    const colours = await page.evaluate(() => [...document.querySelectorAll('#danh-sach-lich-hen .trang-thai')]
      .map((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]));
    assert.deepEqual(colours, [
      ['rgb(219, 234, 254)', 'rgb(30, 64, 175)'],
      ['rgb(243, 244, 246)', 'rgb(55, 65, 81)'],
      ['rgb(254, 226, 226)', 'rgb(153, 27, 27)'],
      ['rgb(254, 226, 226)', 'rgb(153, 27, 27)'],
      ['rgb(220, 252, 231)', 'rgb(22, 101, 52)'],
    ]);
  }));

  describe('dimming as time passes', () => {
    // Rows: 09:00 + 30 min, 09:00 without a length.
    const cases = [
      { time: '09:29:59', dim: [false, false] },
      { time: '09:30:00', dim: [true, false] },
      { time: '09:59:59', dim: [true, false] },
      { time: '10:00:00', dim: [true, true] },
    ];
    for (const c of cases) {
      test(`at ${c.time}`, listTest(data(), async (page) => {
        await page.clock.setSystemTime(localMs(`${TODAY}T${c.time}`));
        await showTab(page, 'lich-hen');
        const list = await listOf(page, 'danh-sach-lich-hen');
        assert.deepEqual(list.rows.slice(0, 2).map((r) => r.dim), c.dim);
        // Finished but not closed: still offered for an order.
        assert.deepEqual(list.rows.slice(0, 2).map((r) => r.buttons), [['Tạo đơn'], ['Tạo đơn']]);
      }));
    }

    test('the 15-second status refresh redraws the visible list', listTest(data(), async (page) => {
      await showTab(page, 'lich-hen');
      await page.clock.setSystemTime(localMs(at('09:35')));
      // No redraw yet: the time alone changes nothing on screen.
      assert.equal((await listOf(page, 'danh-sach-lich-hen')).rows[0].dim, false);
      const second = page.locator('#danh-sach-lich-hen tbody tr').nth(1).getByRole('button', { name: 'Tạo đơn' });
      await second.focus();
      await page.clock.runFor(15000);
      await until(page, () => document.querySelector('#danh-sach-lich-hen tbody tr').classList.contains('dong-mo'), null, 'the redraw');
      assert.equal((await sent(page, 'offline_status')).length, 1);
      // The redraw keeps the focus on the same button of the same appointment.
      assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent,
        document.activeElement.closest('tr').rowIndex, document.activeElement.isConnected]), ['Tạo đơn', 2, true]);
    }));
  });

  test('tomorrow: the day switch, tomorrow\'s appointments and never "Tạo đơn"', listTest(data(), async (page) => {
    await showTab(page, 'lich-hen');
    await page.click('#chon-ngay-hen button[data-ngay="ngay-mai"]');
    const selected = await page.evaluate(() => [...document.querySelectorAll('#chon-ngay-hen button')]
      .map((b) => [b.dataset.ngay, b.classList.contains('dang-chon'), b.getAttribute('aria-pressed')]));
    assert.deepEqual(selected, [['hom-nay', false, 'false'], ['ngay-mai', true, 'true']]);
    const list = await listOf(page, 'danh-sach-lich-hen');
    assert.deepEqual(list.rows.map((r) => r.cells[1]), ['Khách Ngày Mai | 0901234567']);
    assert.deepEqual(list.rows.map((r) => r.buttons), [[]]);
    await page.click('#chon-ngay-hen button[data-ngay="hom-nay"]');
    assert.equal((await listOf(page, 'danh-sach-lich-hen')).rows.length, 5);
  }));

  describe('search', () => {
    const cases = [
      { typed: 'lan', names: ['Đặng Thị Lân', 'Nguyễn Thị Lan'] },
      { typed: 'ĐẶNG', names: ['Đặng Thị Lân'] },
      { typed: 'lh-104', names: ['Ông Vắng'] },
      { typed: '555', names: ['Trần Vô Danh'] },
      // Two digits are not a phone search.
      { typed: '09', names: [] },
      { typed: 'không ai', names: [] },
    ];
    for (const c of cases) {
      test(`"${c.typed}"`, listTest(data(), async (page) => {
        await showTab(page, 'lich-hen');
        await page.fill('#tim-lich-hen', c.typed);
        const list = await listOf(page, 'danh-sach-lich-hen');
        assert.deepEqual(list.rows.map((r) => r.cells[1].split(' | ')[0]), c.names);
        assert.deepEqual(list.notes, c.names.length ? [] : ['Không có lịch hẹn hôm nay phù hợp.']);
      }));
    }
  });

  test('empty days: the notes for today and tomorrow', listTest(
    store({ data: spaData({ lich_hen: [appt({ bat_dau: at('10:00', '2025-03-12') })] }) }),
    async (page) => {
      await showTab(page, 'lich-hen');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, ['Không có lịch hẹn hôm nay.']);
      await page.click('#chon-ngay-hen button[data-ngay="ngay-mai"]');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, ['Không có lịch hẹn ngày mai.']);
      await page.fill('#tim-lich-hen', 'x');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, ['Không có lịch hẹn ngày mai phù hợp.']);
    },
  ));

  test('no appointment list: the explanation whatever the day and the search', async () => {
    const data = spaData();
    delete data.lich_hen;
    const opened = await openLists(store({ data }));
    const { page } = opened;
    const EXPLANATION = 'Máy chưa có lịch hẹn. Phần mềm cần cập nhật bản 3.15.9 và spa có tính năng Lịch hẹn; máy lấy lịch hẹn ở lần kết nối kế tiếp.';
    try {
      await showTab(page, 'lich-hen');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, [EXPLANATION]);
      await page.fill('#tim-lich-hen', 'lan');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, [EXPLANATION]);
      await page.click('#chon-ngay-hen button[data-ngay="ngay-mai"]');
      assert.deepEqual((await listOf(page, 'danh-sach-lich-hen')).notes, [EXPLANATION]);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('one branch: no branch column', listTest(data({ chi_nhanh: [BRANCHES[0]] }), async (page) => {
    await showTab(page, 'lich-hen');
    const list = await listOf(page, 'danh-sach-lich-hen');
    assert.deepEqual(list.head, ['Giờ', 'Khách', 'Dịch vụ', 'Kỹ thuật viên', 'Tiền cọc', 'Trạng thái', '']);
    assert.equal(list.rows[0].cells.length, 7);
  }));

  describe('"Tạo đơn" opens the order tab for the appointment', () => {
    const cases = [
      { row: 4, name: 'known customer, other branch', chosen: 'Nguyễn Thị Lan · 0901234567', branch: '2', newName: null },
      { row: 1, name: 'unknown phone', chosen: 'Khách mới · 0944555666', branch: '1', newName: 'Trần Vô Danh' },
    ];
    for (const c of cases) {
      test(c.name, listTest(data(), async (page) => {
        await showTab(page, 'lich-hen');
        await clickInRow(page, 'danh-sach-lich-hen', c.row, 'Tạo đơn');
        assert.equal(await isHidden(page, 'ngan-tao-don'), false);
        assert.equal(await isHidden(page, 'ngan-lich-hen'), true);
        assert.equal(await page.locator('#the-chon button.dang-chon').getAttribute('data-the'), 'tao-don');
        assert.equal(await page.locator('#tim-khach').isVisible(), false);
        assert.equal(await page.locator('#khach-da-chon').isVisible(), true);
        assert.ok((await page.locator('#khach-da-chon').innerText()).startsWith(c.chosen), await page.locator('#khach-da-chon').innerText());
        assert.equal(await page.inputValue('#chi-nhanh'), c.branch);
        assert.equal(await page.locator('#khoi-khach-moi').isVisible(), c.newName !== null);
        if (c.newName !== null) assert.equal(await page.inputValue('#ten-khach-moi'), c.newName);
      }));
    }
  });
});

describe('customers', () => {
  // Every phone but one holds "09"; only one name does.
  const many = (n) => Array.from({ length: n }, (_, i) => ({
    so_dien_thoai: '03' + String(10000000 + i), ten: `Khách số ${i + 1}`, ghi_chu: '',
  }));

  test('all customers in data order, with note, card balance and courses', listTest(store(), async (page) => {
    await showTab(page, 'khach-hang');
    const list = await listOf(page, 'danh-sach-khach-hang');
    assert.deepEqual(list.head, ['Khách', 'Lưu ý', 'Thẻ trả trước còn', 'Liệu trình còn', '']);
    assert.deepEqual(list.headRight, [false, false, true, false, false]);
    assert.deepEqual(list.rows.map((r) => r.cells.slice(0, 4)), [
      // The expired card does not count.
      ['Nguyễn Thị Lan | 0901234567', 'Da nhạy cảm', '500.000 ₫', 'Gội đầu dưỡng sinh: 5 buổi · LT-72: 2 buổi'],
      ['Đặng Thị Lân | 0935222333', '', '800.000 ₫', 'Gội đầu dưỡng sinh: 1 buổi'],
      ['Phòng 09 Trần Bảo | 0977000111', '', '', ''],
      ['Hoàng Minh Tuấn | 0988765432', '', '', ''],
    ]);
    assert.deepEqual(list.rows.map((r) => r.buttons), [['Tạo đơn'], ['Tạo đơn'], ['Tạo đơn'], ['Tạo đơn']]);
  }));

  test('balances and courses less the local orders that still change them', async () => {
    const card = (uid, state, sentAt, amount, course, khach) => localOrder({
      uid, state, sent_at: sentAt, ...(khach ? { khach } : {}),
      dong: course ? [{ ten: 'Gội', so_luong: course, gia: 0, giam: 0, lieu_trinh_id: 71, ky_thuat_vien: [] }] : [],
      thanh_toan: [{ hinh_thuc_id: 3, so_tien: amount }],
    });
    const beforeSync = Math.floor(localMs(at('07:00')) / 1000);
    const afterSync = Math.floor(localMs(at('08:30')) / 1000);
    const orders = [
      card('a', 'cho-gui', null, 100000, 1),
      card('b', 'loi', null, 50000, 0),
      card('c', 'da-gui', afterSync, 30000, 2),
      // Already in the data: counted there, not again.
      card('d', 'da-gui', beforeSync, 70000, 1),
      // Another customer's order changes nothing here.
      card('e', 'cho-gui', null, 800000, 0, { so_dien_thoai: '0935222333', ten: 'Lân' }),
    ];
    const opened = await openLists(store({ orders }));
    const { page } = opened;
    try {
      await showTab(page, 'khach-hang');
      const list = await listOf(page, 'danh-sach-khach-hang');
      assert.deepEqual(list.rows[0].cells.slice(2, 4), ['320.000 ₫', 'Gội đầu dưỡng sinh: 2 buổi · LT-72: 2 buổi']);
      // Balance used up: the cell is empty, not "0 ₫".
      assert.deepEqual(list.rows[1].cells.slice(2, 3), ['']);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  describe('search', () => {
    const cases = [
      { typed: '09', names: ['Phòng 09 Trần Bảo'], why: 'two digits match names only' },
      { typed: '090', names: ['Nguyễn Thị Lan'], why: 'three digits match phones too' },
      { typed: '0935 222', names: ['Đặng Thị Lân'], why: 'digits of a spaced phone' },
      { typed: 'lan', names: ['Nguyễn Thị Lan', 'Đặng Thị Lân'], why: 'plain name' },
      { typed: '  TUẤN ', names: ['Hoàng Minh Tuấn'], why: 'trimmed, case and marks ignored' },
      { typed: 'l', names: [], why: 'one letter matches nothing' },
    ];
    for (const c of cases) {
      test(`"${c.typed}": ${c.why}`, listTest(store(), async (page) => {
        await showTab(page, 'khach-hang');
        await page.fill('#tim-khach-hang', c.typed);
        const list = await listOf(page, 'danh-sach-khach-hang');
        assert.deepEqual(list.rows.map((r) => r.cells[0].split(' | ')[0]), c.names);
      }));
    }

    test('digits match anywhere in the phone, not only at its start', listTest(
      store({ data: spaData({ khach: [...CUSTOMERS, { so_dien_thoai: '0390909000', ten: 'Khách A', ghi_chu: '' }] }) }),
      async (page) => {
        await showTab(page, 'khach-hang');
        await page.fill('#tim-khach-hang', '0909');
        const list = await listOf(page, 'danh-sach-khach-hang');
        assert.deepEqual(list.rows.map((r) => r.cells[0].split(' | ')[0]), ['Khách A']);
      },
    ));
  });

  test('at most 100 rows, with the count line when more matched', listTest(
    store({ data: spaData({ khach: many(130) }) }),
    async (page) => {
      await showTab(page, 'khach-hang');
      let list = await listOf(page, 'danh-sach-khach-hang');
      assert.equal(list.rows.length, 100);
      assert.equal(list.rows[0].cells[0], 'Khách số 1 | 0310000000');
      assert.equal(list.rows[99].cells[0], 'Khách số 100 | 0310000099');
      assert.deepEqual(list.notes, ['Đang hiện 100 / 130 khách. Gõ số điện thoại hoặc tên để tìm.']);
      // "khách số 1" matches 1, 10-19 and 100-130: 42 rows, all shown.
      await page.fill('#tim-khach-hang', 'khach so 1');
      list = await listOf(page, 'danh-sach-khach-hang');
      assert.equal(list.rows.length, 42);
      assert.deepEqual(list.notes, []);
    },
  ));

  test('exactly 100 customers: no count line', listTest(store({ data: spaData({ khach: many(100) }) }), async (page) => {
    await showTab(page, 'khach-hang');
    const list = await listOf(page, 'danh-sach-khach-hang');
    assert.equal(list.rows.length, 100);
    assert.deepEqual(list.notes, []);
  }));

  describe('nothing found', () => {
    const cases = [
      { typed: '+84 911 222 333', note: 'Không thấy khách. Bấm "Thêm khách mới" để tạo đơn cho số 0911222333.' },
      { typed: '0911.222.333', note: 'Không thấy khách. Bấm "Thêm khách mới" để tạo đơn cho số 0911222333.' },
      { typed: '091122233', note: 'Không thấy khách. Nhập đủ 10 số điện thoại rồi bấm "Thêm khách mới".' },
      { typed: 'zzz', note: 'Không thấy khách. Nhập đủ 10 số điện thoại rồi bấm "Thêm khách mới".' },
    ];
    for (const c of cases) {
      test(`"${c.typed}"`, listTest(store(), async (page) => {
        await showTab(page, 'khach-hang');
        await page.fill('#tim-khach-hang', c.typed);
        const list = await listOf(page, 'danh-sach-khach-hang');
        assert.equal(list.head, null);
        assert.deepEqual(list.notes, [c.note]);
      }));
    }
  });

  describe('"Thêm khách mới"', () => {
    const ALERT = 'Nhập đủ 10 số điện thoại của khách vào ô tìm rồi bấm "Thêm khách mới".';
    for (const typed of ['', 'Lan', '091122233']) {
      test(`with "${typed}": alert and the focus back in the search`, listTest(store(), async (page, opened) => {
        await showTab(page, 'khach-hang');
        await page.fill('#tim-khach-hang', typed);
        await page.click('#nut-them-khach');
        await settle(page);
        assert.deepEqual(opened.dialogs, [{ type: 'alert', message: ALERT }]);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'tim-khach-hang');
        assert.equal(await isHidden(page, 'ngan-khach-hang'), false);
      }));
    }

    const cases = [
      { typed: ' +84 911 222 333 ', chosen: 'Khách mới · 0911222333', isNew: true },
      { typed: '0935222333', chosen: 'Đặng Thị Lân · 0935222333', isNew: false },
    ];
    for (const c of cases) {
      test(`with "${c.typed}": the order tab with ${c.isNew ? 'a new' : 'the known'} customer`, listTest(store(), async (page, opened) => {
        await showTab(page, 'khach-hang');
        await page.fill('#tim-khach-hang', c.typed);
        await page.click('#nut-them-khach');
        assert.equal(await isHidden(page, 'ngan-tao-don'), false);
        assert.equal(await page.locator('#tim-khach').isVisible(), false);
        assert.ok((await page.locator('#khach-da-chon').innerText()).startsWith(c.chosen), await page.locator('#khach-da-chon').innerText());
        assert.equal(await page.locator('#khoi-khach-moi').isVisible(), c.isNew);
        assert.deepEqual(opened.dialogs, []);
      }));
    }
  });

  test('a row\'s "Tạo đơn" starts an order for that customer', listTest(store(), async (page) => {
    await showTab(page, 'khach-hang');
    await clickInRow(page, 'danh-sach-khach-hang', 1, 'Tạo đơn');
    assert.equal(await isHidden(page, 'ngan-tao-don'), false);
    const chosen = await page.locator('#khach-da-chon').innerText();
    assert.ok(chosen.startsWith('Đặng Thị Lân · 0935222333'), chosen);
    assert.ok(chosen.includes('Thẻ trả trước còn 800.000 ₫'), chosen);
  }));
});

describe('orders of the last 90 days', () => {
  const DON = [
    serverOrder({ id: 1, ma: 'HD-0001', tao_luc: at('10:00', '2025-03-01'), xuat_luc: at('10:45', '2025-03-01'), ten_khach: 'Hoàng Minh Tuấn', so_dien_thoai: '0988765432', tong: 300000 }),
    serverOrder({ id: 2, ma: 'HD-0002', tao_luc: at('09:00', '2025-03-09'), xuat_luc: null, ten_khach: 'Nguyễn Thị Lan', so_dien_thoai: '0901234567', trang_thai: 'nhap', tong: 1500000,
      dong: [{ ten: 'Gội đầu', so_luong: 2, gia: 1, giam: 0 }, { ten: 'Massage', so_luong: 1, gia: 1, giam: 0 }] }),
    serverOrder({ id: 3, ma: 'HD-0003', tao_luc: at('15:00', '2025-03-05'), xuat_luc: at('15:10', '2025-03-05'), ten_khach: 'Đặng Thị Lân', so_dien_thoai: '', trang_thai: 'da-huy', tong: 0 }),
  ];

  test('newest first, with columns, badges and "In lại"', listTest(store({ data: spaData({ don: DON }) }), async (page) => {
    await showTab(page, 'don-cu');
    const list = await listOf(page, 'danh-sach-don-cu');
    assert.deepEqual(list.head, ['Mã đơn', 'Ngày', 'Khách', 'Dịch vụ', 'Tổng', 'Trạng thái', '']);
    assert.deepEqual(list.headRight, [false, false, false, false, true, false, false]);
    assert.deepEqual(list.rows.map((r) => r.cells.slice(0, 6)), [
      ['HD-0002', '09:00 09/03/2025', 'Nguyễn Thị Lan | 0901234567', 'Gội đầu × 2, Massage × 1', '1.500.000 ₫', 'Đơn nháp'],
      ['HD-0003', '15:10 05/03/2025', 'Đặng Thị Lân', 'Massage cổ vai gáy × 1', '0 ₫', 'Đã huỷ'],
      ['HD-0001', '10:45 01/03/2025', 'Hoàng Minh Tuấn | 0988765432', 'Massage cổ vai gáy × 1', '300.000 ₫', 'Đã xuất hoá đơn'],
    ]);
    assert.deepEqual(list.rows.map((r) => r.badges), [['nhap'], ['huy'], ['xong']]);
    assert.deepEqual(list.rows.map((r) => r.buttons), [['In lại'], ['In lại'], ['In lại']]);
    await clickInRow(page, 'danh-sach-don-cu', 1, 'In lại');
    await settle(page);
    assert.deepEqual((await sent(page, 'offline_print')).map((m) => m.args), [{ kind: 'don', identifier: '3' }]);
  }));

  describe('search', () => {
    const cases = [
      { typed: 'hd-0003', codes: ['HD-0003'] },
      { typed: 'đặng', codes: ['HD-0003'] },
      { typed: 'LAN', codes: ['HD-0002', 'HD-0003'] },
      { typed: '765', codes: ['HD-0001'] },
      { typed: '0000', codes: [] },
    ];
    for (const c of cases) {
      test(`"${c.typed}"`, listTest(store({ data: spaData({ don: DON }) }), async (page) => {
        await showTab(page, 'don-cu');
        await page.fill('#tim-don-cu', c.typed);
        const list = await listOf(page, 'danh-sach-don-cu');
        assert.deepEqual(list.rows.map((r) => r.cells[0]), c.codes);
        assert.deepEqual(list.notes, c.codes.length ? [] : ['Không có đơn phù hợp.']);
      }));
    }
  });

  test('250 orders show the newest 200 and the count line', async () => {
    // Created one per 6 hours, given oldest first.
    const start = localMs(at('00:00', '2025-01-01'));
    const pad = (n) => String(n).padStart(2, '0');
    const don = Array.from({ length: 250 }, (_, i) => {
      const d = new Date(start + i * 6 * 3600 * 1000);
      const text = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:00:00`;
      return serverOrder({ id: 1000 + i, ma: `HD-${1000 + i}`, tao_luc: text, xuat_luc: null });
    });
    const opened = await openLists(store({ data: spaData({ don }) }));
    const { page } = opened;
    try {
      await showTab(page, 'don-cu');
      let list = await listOf(page, 'danh-sach-don-cu');
      assert.equal(list.rows.length, 200);
      assert.equal(list.rows[0].cells[0], 'HD-1249');
      assert.equal(list.rows[199].cells[0], 'HD-1050');
      assert.deepEqual(list.notes, ['Đang hiện 200 / 250 đơn. Gõ để tìm đơn cũ hơn.']);
      await page.fill('#tim-don-cu', 'HD-100');
      list = await listOf(page, 'danh-sach-don-cu');
      assert.deepEqual(list.rows.map((r) => r.cells[0]), ['HD-1009', 'HD-1008', 'HD-1007', 'HD-1006', 'HD-1005', 'HD-1004', 'HD-1003', 'HD-1002', 'HD-1001', 'HD-1000']);
      assert.deepEqual(list.notes, []);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('no orders: the empty note', listTest(store(), async (page) => {
    await showTab(page, 'don-cu');
    assert.deepEqual((await listOf(page, 'danh-sach-don-cu')).notes, ['Không có đơn phù hợp.']);
  }));
});

describe('daily summary', () => {
  const pay = (ten, so_tien) => ({ ten, so_tien });

  test('server and local orders per day, no double count, method columns in code-unit order', async () => {
    const don = [
      serverOrder({ id: 1, ma: 'HD-1', xuat_luc: at('10:00', '2025-03-08'), tong: 300000, thanh_toan: [pay('Tiền mặt', 300000)] }),
      serverOrder({ id: 2, ma: 'HD-2', xuat_luc: at('23:59', '2025-03-08'), tong: 500000, thanh_toan: [pay('Chuyển khoản', 200000), pay('Tiền mặt', 300000)] }),
      // Invoiced on the 9th though created on the 8th.
      serverOrder({ id: 3, ma: 'HD-3', tao_luc: at('22:00', '2025-03-08'), xuat_luc: at('08:00', '2025-03-09'), tong: 100000, thanh_toan: [pay('momo', 100000)] }),
      serverOrder({ id: 4, ma: 'HD-4', xuat_luc: at('11:00', '2025-03-09'), trang_thai: 'da-huy', tong: 999000, thanh_toan: [pay('Tiền mặt', 999000)] }),
      serverOrder({ id: 5, ma: 'HD-5', xuat_luc: null, trang_thai: 'nhap', tong: 888000, thanh_toan: [pay('Tiền mặt', 888000)] }),
      serverOrder({ id: 6, ma: 'HD-6', xuat_luc: null, trang_thai: 'da-xuat', tong: 777000, thanh_toan: [pay('Tiền mặt', 777000)] }),
      // The server side of local order s1 below.
      serverOrder({ id: 7, ma: 'HD-7', xuat_luc: at('09:10', TODAY), tong: 200000, thanh_toan: [pay('Tiền mặt', 200000)] }),
    ];
    const orders = [
      localOrder({ uid: 's1', state: 'da-gui', sent_at: 1, tao_luc: at('09:00', TODAY), tong: 200000, thanh_toan: [{ hinh_thuc_id: 1, so_tien: 200000 }], result: { ma_don: 'HD-7', trang_thai: 'ok', ghi_chu: [] } }),
      // Sent, but its server order is not in the data yet.
      localOrder({ uid: 's2', state: 'da-gui', sent_at: 1, tao_luc: at('09:05', TODAY), tong: 150000, thanh_toan: [{ hinh_thuc_id: 2, so_tien: 150000 }], result: { ma_don: 'HD-77', trang_thai: 'ok', ghi_chu: [] } }),
      localOrder({ uid: 'w1', state: 'cho-gui', tao_luc: at('23:30', '2025-03-09'), tong: 400000, thanh_toan: [{ hinh_thuc_id: 1, so_tien: 250000 }, { hinh_thuc_id: 99, so_tien: 150000 }] }),
      localOrder({ uid: 'e1', state: 'loi', tao_luc: at('07:00', '2025-03-07'), tong: 60000, thanh_toan: [{ hinh_thuc_id: 3, so_tien: 60000 }] }),
    ];
    const opened = await openLists(store({ orders, data: spaData({ don }) }));
    const { page } = opened;
    try {
      await showTab(page, 'tong-hop');
      const list = await listOf(page, 'bang-tong-hop');
      // Code-unit order: upper case before lower case.
      assert.deepEqual(list.head, ['Ngày', 'Số đơn', 'Tổng tiền', 'Chuyển khoản', 'Khác', 'Thẻ trả trước', 'Tiền mặt', 'momo']);
      assert.deepEqual(list.headRight, [false, true, true, true, true, true, true, true]);
      assert.deepEqual(list.rows.map((r) => r.cells), [
        ['10/03/2025', '2', '350.000 ₫', '150.000 ₫', '–', '–', '200.000 ₫', '–'],
        ['09/03/2025', '2', '500.000 ₫', '–', '150.000 ₫', '–', '250.000 ₫', '100.000 ₫'],
        ['08/03/2025', '2', '800.000 ₫', '200.000 ₫', '–', '–', '600.000 ₫', '–'],
        ['07/03/2025', '1', '60.000 ₫', '–', '–', '60.000 ₫', '–', '–'],
      ]);
      const bold = await page.evaluate(() => getComputedStyle(document.querySelector('#bang-tong-hop tbody tr td:nth-child(3) > *') || document.querySelector('#bang-tong-hop tbody tr td:nth-child(3)')).fontWeight);
      assert.equal(bold, '700');
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('a name with Đ sorts after the lower-case names', listTest(store({
    data: spaData({ don: [serverOrder({ id: 1, ma: 'HD-1', thanh_toan: [pay('Điểm thưởng', 1), pay('momo', 1), pay('Zalo', 1), pay('Chuyển khoản', 1)] })] }),
  }), async (page) => {
    await showTab(page, 'tong-hop');
    assert.deepEqual((await listOf(page, 'bang-tong-hop')).head.slice(3), ['Chuyển khoản', 'Zalo', 'momo', 'Điểm thưởng']);
  }));

  test('at most 90 days, newest first', async () => {
    const start = localMs(at('12:00', '2024-12-01'));
    const pad = (n) => String(n).padStart(2, '0');
    const don = Array.from({ length: 100 }, (_, i) => {
      const d = new Date(start + i * 86400000);
      return serverOrder({ id: i + 1, ma: `HD-${i + 1}`, xuat_luc: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T12:00:00`, tong: 1000 * (i + 1), thanh_toan: [pay('Tiền mặt', 1000 * (i + 1))] });
    });
    const opened = await openLists(store({ data: spaData({ don }) }));
    const { page } = opened;
    try {
      await showTab(page, 'tong-hop');
      const list = await listOf(page, 'bang-tong-hop');
      assert.equal(list.rows.length, 90);
      // Day 100 is 2025-03-10, day 11 is 2024-12-11.
      assert.deepEqual(list.rows[0].cells, ['10/03/2025', '1', '100.000 ₫', '100.000 ₫']);
      assert.deepEqual(list.rows[89].cells, ['11/12/2024', '1', '11.000 ₫', '11.000 ₫']);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('only cancelled and unfinished orders: the empty note', listTest(store({
    data: spaData({ don: [serverOrder({ id: 1, trang_thai: 'da-huy' }), serverOrder({ id: 2, trang_thai: 'nhap' })] }),
  }), async (page) => {
    await showTab(page, 'tong-hop');
    const list = await listOf(page, 'bang-tong-hop');
    assert.equal(list.head, null);
    assert.deepEqual(list.notes, ['Chưa có đơn nào trong 90 ngày.']);
  }));

  test('redrawn each time the tab is opened', listTest(store(), async (page) => {
    await showTab(page, 'tong-hop');
    assert.deepEqual((await listOf(page, 'bang-tong-hop')).notes, ['Chưa có đơn nào trong 90 ngày.']);
    // A save re-reads the data; the tab must show the new order when opened again.
    await page.evaluate(() => { document.getElementById('bang-tong-hop').textContent = 'cũ'; });
    await showTab(page, 'don-cu');
    await showTab(page, 'tong-hop');
    assert.deepEqual((await listOf(page, 'bang-tong-hop')).notes, ['Chưa có đơn nào trong 90 ngày.']);
  }));
});
