// The offline order page's receipt print view (giao-dien/mat-mang/hoa-don.js,
// mat-mang.html?in=may|don&ma=...), driven through the real bridge script
// over the stub channel. The page's clock stands still at NOW until a test
// moves it, so the print delay is known.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { channelLog, fail, sent, repoRoot } from './harness.mjs';
import {
  BRANCHES, spaData, store, localOrder, serverOrder,
} from './fixtures/mat-mang-lists/du-lieu.mjs';
import { pages, open, until, settle, isHidden } from './mat_mang_lists_fixture.mjs';

const PX_PER_MM = 96 / 25.4;
const LOGO_PNG = readFileSync(path.join(repoRoot, 'giao-dien/logo.png'));

// The receipt's print timer starts once its logo settled and the embedded
// font is in; the clock may only be advanced after both.
async function logoAndFontSettled(page, what) {
  await until(page, () => window.__logoSettled > 0, null, what);
  await page.evaluate(() => document.fonts.ready.then(() => 0));
}

// The print_page calls once the first has been made: the print view keeps
// no timer of its own, so none of the paused page clock has to run.
async function printedOnce(page) {
  const end = Date.now() + 5000;
  while ((await sent(page, 'print_page')).length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  return sent(page, 'print_page');
}

async function openPrint(query, options) {
  const opened = await open(query, options);
  await until(opened.page, () => !document.getElementById('hoa-don').classList.contains('an'), null, 'the receipt');
  return opened;
}

function printTest(query, options, body) {
  return async () => {
    const opened = await openPrint(query, options);
    try {
      await body(opened.page, opened);
      assert.deepEqual(opened.errors, [], 'uncaught errors in the page');
    } finally {
      await opened.close();
    }
  };
}

// The receipt as printed: one entry per visual line, table cells joined by " | ".
async function receipt(page) {
  return page.evaluate(() => {
    const block = document.querySelector('#hoa-don > .hoa-don');
    const lines = block.innerText.split('\n')
      .map((l) => l.split('\t').map((c) => c.replace(/\s+/g, ' ').trim()).filter(Boolean).join(' | '))
      .filter(Boolean);
    return {
      className: block.className,
      lines,
      stamps: [...block.querySelectorAll('.dau')].map((d) => d.textContent),
    };
  });
}

// The value beside a label of the receipt, or undefined without such a row.
function row(r, label) {
  const found = r.lines.filter((l) => l.startsWith(label + ' | '));
  assert.ok(found.length <= 1, `more than one "${label}" row`);
  return found[0]?.slice(label.length + 3);
}

async function pageSizes(page) {
  return page.evaluate(() => {
    const out = [];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule instanceof CSSPageRule && rule.style.getPropertyValue('size')) {
          out.push({ size: rule.style.getPropertyValue('size'), margin: rule.style.getPropertyValue('margin') });
        }
      }
    }
    return out;
  });
}

const printStore = (receiptSettings, { orders = [], don = [], data = {} } = {}) =>
  store({ orders, data: spaData({ hoa_don: receiptSettings, don, ...data }) });

describe('print view: paper width, page size and the print call', () => {
  const cases = [
    { kho_giay: 58, layout: 'kho-58', block: 54, paper: 58 },
    { kho_giay: '58', layout: 'kho-58', block: 54, paper: 58 },
    { kho_giay: 57, layout: 'kho-80', block: 76, paper: 80 },
    { kho_giay: 80, layout: 'kho-80', block: 76, paper: 80 },
    { kho_giay: undefined, layout: 'kho-80', block: 76, paper: 80 },
  ];
  for (const c of cases) {
    test(`kho_giay ${JSON.stringify(c.kho_giay)}: ${c.block} mm receipt on a ${c.paper} mm page, printed once, as soon as it is laid out`, async () => {
      const receiptSettings = c.kho_giay === undefined ? {} : { kho_giay: c.kho_giay };
      // Long names must wrap inside the paper; 30 lines are taller than any
      // sheet size a printer would fall back to.
      const dong = Array.from({ length: 30 }, (_, i) => ({
        ten: `Liệu trình chăm sóc da chuyên sâu bằng công nghệ ánh sáng sinh học số ${i + 1}`, so_luong: 12, gia: 12345678, giam: 1234567,
      }));
      const don = [serverOrder({ id: 5, ma: 'HD-5', dong })];
      const opened = await openPrint('?in=don&ma=5', { read: printStore(receiptSettings, { don }) });
      const { page } = opened;
      try {
        assert.equal(await page.title(), 'In hoá đơn');
        assert.equal(await page.evaluate(() => document.body.classList.contains('che-do-in')), true);
        assert.equal(await isHidden(page, 'trang'), true);
        const r = await receipt(page);
        assert.deepEqual(r.className.split(/\s+/).sort(), ['hoa-don', c.layout].sort());
        const box = await page.evaluate(() => {
          const b = document.querySelector('#hoa-don > .hoa-don');
          const s = getComputedStyle(b);
          return { width: parseFloat(s.width), outer: b.getBoundingClientRect().width, scroll: b.scrollWidth, client: b.clientWidth, font: s.fontSize };
        });
        assert.ok(Math.abs(box.width / PX_PER_MM - c.block) < 0.1, `receipt is ${box.width / PX_PER_MM} mm wide`);
        assert.ok(box.outer / PX_PER_MM <= c.paper + 0.01, `receipt's outer width ${box.outer / PX_PER_MM} mm exceeds the paper`);
        assert.ok(box.scroll <= box.client + 1, 'content overflows the receipt sideways');
        assert.equal(box.font, c.paper === 58 ? '11px' : '12px');

        // Printed without waiting on a timer, then never again.
        assert.equal((await printedOnce(page)).length, 1);
        await page.clock.runFor(10000);
        assert.equal((await sent(page, 'print_page')).length, 1, 'printed more than once');

        const sizes = await pageSizes(page);
        assert.equal(sizes.length, 1, JSON.stringify(sizes));
        const m = /^(\d+(?:\.\d+)?)mm (\d+(?:\.\d+)?)mm$/.exec(sizes[0].size);
        assert.ok(m, `page size "${sizes[0].size}" is not a width and a height in mm`);
        assert.equal(Number(m[1]), c.paper);
        const receiptMm = await page.evaluate(() => document.querySelector('#hoa-don > .hoa-don').getBoundingClientRect().height) / PX_PER_MM;
        assert.ok(Number(m[2]) >= receiptMm, `page ${m[2]} mm is shorter than the receipt (${receiptMm} mm)`);
        assert.match(sizes[0].margin, /^0(px|mm)?$/);

        // As the engine prints it: one sheet of the paper's width.
        const pdf = (await page.pdf({ preferCSSPageSize: true })).toString('latin1');
        assert.equal((pdf.match(/\/Type\s*\/Page\b/g) || []).length, 1, 'the receipt spans several sheets');
        const media = /\/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]/.exec(pdf);
        const sheetMm = Number(media[1]) / 72 * 25.4;
        assert.ok(Math.abs(sheetMm - c.paper) < 0.5, `sheet is ${sheetMm} mm wide`);
        assert.deepEqual(opened.errors, []);
      } finally {
        await opened.close();
      }
    });
  }

  test('waits for a slow logo, prints once it loads, in black and white when asked', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const routes = {
      '/logo-cham.png': async (route) => {
        await held;
        await route.fulfill({ status: 200, contentType: 'image/png', body: LOGO_PNG });
      },
    };
    const receiptSettings = { logo: pages.site.url('/logo-cham.png'), logo_den_trang: true };
    const opened = await openPrint('?in=may&ma=u1', { read: printStore(receiptSettings, { orders: [localOrder({ uid: 'u1' })] }), routes });
    const { page } = opened;
    try {
      const logo = await page.evaluate(() => {
        const img = document.querySelector('#hoa-don .hoa-don img');
        return { cls: img.className, filter: getComputedStyle(img).filter, first: img === document.querySelector('.hoa-don').firstElementChild };
      });
      assert.deepEqual(logo.cls.split(/\s+/).sort(), ['den-trang', 'logo-in']);
      assert.equal(logo.filter, 'grayscale(1) contrast(1.4)');
      assert.equal(logo.first, true, 'the logo is not at the top of the receipt');
      await page.clock.runFor(2000);
      assert.equal((await sent(page, 'print_page')).length, 0, 'printed before the logo arrived');

      release();
      await logoAndFontSettled(page, 'the logo');
      assert.equal((await printedOnce(page)).length, 1);
      assert.ok(await page.evaluate(() => document.querySelector('.logo-in').naturalWidth > 0));
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  test('a logo that fails to load still lets the receipt print', printTest('?in=may&ma=u1', {
    read: printStore({ logo: '/khong-co-logo.png' }, { orders: [localOrder({ uid: 'u1' })] }),
  }, async (page) => {
    await logoAndFontSettled(page, 'the failed logo');
    await page.clock.runFor(250);
    assert.equal((await sent(page, 'print_page')).length, 1);
    const r = await receipt(page);
    assert.equal(r.lines[0], 'Ondessa');
  }));

  test('without a logo setting there is no image', printTest('?in=may&ma=u1', {
    read: printStore({ logo: '' }, { orders: [localOrder({ uid: 'u1' })] }),
  }, async (page) => {
    assert.equal(await page.locator('#hoa-don img').count(), 0);
  }));
});

describe('print view: nothing to print', () => {
  const NOT_FOUND = 'Không tìm thấy đơn để in.';
  const data = printStore({}, { orders: [localOrder({ uid: 'u1' })], don: [serverOrder({ id: 7 })] });
  const cases = [
    { name: 'unknown local uid', query: '?in=may&ma=u2', read: data, shown: NOT_FOUND },
    { name: 'uid matched only loosely', query: '?in=may&ma=U1', read: data, shown: NOT_FOUND },
    { name: 'unknown server id', query: '?in=don&ma=8', read: data, shown: NOT_FOUND },
    { name: 'a server id looked up as a local order', query: '?in=may&ma=7', read: data, shown: NOT_FOUND },
    { name: 'unknown receipt kind', query: '?in=khac&ma=u1', read: data, shown: NOT_FOUND },
    { name: 'no spa data', query: '?in=don&ma=7', read: { ...data, du_lieu: null }, shown: NOT_FOUND },
    { name: 'unreadable data', query: '?in=may&ma=u1', read: fail('Không mở được kho dữ liệu trên máy.'), shown: 'Không mở được kho dữ liệu trên máy.' },
  ];
  for (const c of cases) {
    test(`${c.name}: "${c.shown}" and never printed`, printTest(c.query, { read: c.read }, async (page) => {
      await page.clock.runFor(5000);
      assert.equal((await page.locator('#hoa-don').innerText()).trim(), c.shown);
      assert.equal(await page.locator('#hoa-don .hoa-don').count(), 0);
      assert.equal((await sent(page, 'print_page')).length, 0);
      assert.equal(await page.title(), 'In hoá đơn');
      assert.equal(await isHidden(page, 'trang'), true);
      assert.deepEqual((await pageSizes(page)), []);
      // The print window reads once and does not poll the status.
      assert.deepEqual((await channelLog(page)).map((m) => m.command), ['offline_read_data']);
    }));
  }

  test('a server order is found by the text form of a numeric id', printTest('?in=don&ma=7', { read: data }, async (page) => {
    assert.equal(row(await receipt(page), 'Mã đơn'), 'HD-0001');
  }));
});

describe('print view: receipt content', () => {
  const SETTINGS = {
    ten_cua_hang: 'Spa Hoa Sen', dia_chi: '', dien_thoai: '', kho_giay: 80,
    an_so_dien_thoai_khach: true, ngan_hang: 'Vietcombank', so_tai_khoan: '0071000123456',
    chu_tai_khoan: 'CONG TY HOA SEN', loi_cuoi: 'Cảm ơn quý khách!',
    chinh_sach: 'Đổi trả trong 7 ngày', dong_cuoi_goi_mien_phi: 'Tổng đài miễn phí 1800 1234',
  };
  const FULL = localOrder({
    uid: 'a1',
    chi_nhanh_id: 2,
    dong: [
      // Technician phones not known to the page are left out.
      { ten: 'Massage cổ vai gáy', so_luong: 2, gia: 300000, giam: 50000, lieu_trinh_id: null, ky_thuat_vien: ['0912000001', '0999999999', '0912000003'] },
      { ten: 'Gội đầu dưỡng sinh', so_luong: 1, gia: 200000, giam: 0, lieu_trinh_id: 71, ky_thuat_vien: ['0912000002'] },
      { ten: 'Đắp mặt nạ', so_luong: 1, gia: 100000, giam: 150000, lieu_trinh_id: null, ky_thuat_vien: [] },
    ],
    thanh_toan: [{ hinh_thuc_id: 1, so_tien: 400000 }, { hinh_thuc_id: 2, so_tien: 230000 }, { hinh_thuc_id: 99, so_tien: 50000 }],
    giam_them: 30000,
    tong: 680000,
    ghi_chu: 'Khách quen',
  });

  test('a local order not yet sent, printed top to bottom', printTest('?in=may&ma=a1', {
    read: printStore(SETTINGS, { orders: [FULL] }),
  }, async (page) => {
    const r = await receipt(page);
    assert.deepEqual(r.lines, [
      'Spa Hoa Sen',
      // Empty address and phone settings fall back to the order's branch.
      '15 Quốc Hương, Thủ Đức',
      'Điện thoại: 028 3744 1122',
      'HOÁ ĐƠN',
      'Tạo khi mất mạng · mã tạm T-a1',
      'Thời gian | 09:05 10/03/2025',
      'Chi nhánh | Chi nhánh Thảo Điền',
      'Khách hàng | Nguyễn Thị Lan',
      'Điện thoại | 090 *** *567',
      'Thu ngân | Thu ngân Hạnh',
      'Massage cổ vai gáy',
      '2 × 300.000 ₫ − 50.000 ₫ | 500.000 ₫',
      'Kỹ thuật viên: Võ Minh Châu, Lê Thu Hà',
      'Gội đầu dưỡng sinh (buổi liệu trình)',
      '1 × 200.000 ₫ | 200.000 ₫',
      'Kỹ thuật viên: Phạm Ngọc Ánh',
      'Đắp mặt nạ',
      '1 × 100.000 ₫ − 150.000 ₫ | 0 ₫',
      // Subtotal from the lines; the total is the order's own.
      'Tạm tính | 700.000 ₫',
      'Giảm giá | −30.000 ₫',
      'Tổng cộng | 680.000 ₫',
      'Tiền mặt | 400.000 ₫',
      'Chuyển khoản | 230.000 ₫',
      'Khác | 50.000 ₫',
      'Ghi chú: Khách quen',
      'Chuyển khoản: Vietcombank · 0071000123456 · CONG TY HOA SEN',
      'Cảm ơn quý khách!',
      'Đổi trả trong 7 ngày',
      'Tổng đài miễn phí 1800 1234',
    ]);
    assert.deepEqual(r.stamps, ['Tạo khi mất mạng · mã tạm T-a1']);
    const style = await page.evaluate(() => {
      const block = document.querySelector('.hoa-don');
      const valueCell = [...block.querySelectorAll('td')].find((td) => td.textContent === '090 *** *567');
      const totalCell = [...block.querySelectorAll('td')].find((td) => td.textContent === 'Tổng cộng');
      const rules = [...block.children].filter((n) => getComputedStyle(n).borderTopStyle === 'dashed').length;
      return {
        valueAlign: getComputedStyle(valueCell).textAlign,
        valueWrap: getComputedStyle(valueCell).whiteSpace,
        totalWeight: getComputedStyle(totalCell).fontWeight,
        rules,
      };
    });
    assert.equal(style.valueAlign, 'right');
    assert.equal(style.valueWrap, 'nowrap');
    assert.equal(style.totalWeight, '700');
    // Before the heading, lines, totals, note, transfer line and closing words.
    assert.equal(style.rules, 6);
  }));

  test('settings address and phone win over the branch; empty shop name prints Ondessa', printTest('?in=may&ma=a1', {
    read: printStore({ dia_chi: '1 Hai Bà Trưng', dien_thoai: '1900 0000' }, { orders: [FULL] }),
  }, async (page) => {
    const r = await receipt(page);
    assert.deepEqual(r.lines.slice(0, 4), ['Ondessa', '1 Hai Bà Trưng', 'Điện thoại: 1900 0000', 'HOÁ ĐƠN']);
  }));

  describe('the order code and the stamps', () => {
    const cases = [
      {
        name: 'local order sent with a server code',
        query: '?in=may&ma=s1',
        orders: [localOrder({ uid: 's1', state: 'da-gui', sent_at: 1, result: { ma_don: 'HD-0999', trang_thai: 'ok', ghi_chu: [] } })],
        stamps: [], code: 'HD-0999 (mã tạm T-s1)',
      },
      {
        name: 'local order sent but no code reported',
        query: '?in=may&ma=s2',
        orders: [localOrder({ uid: 's2', state: 'da-gui', sent_at: 1, result: null })],
        stamps: ['Tạo khi mất mạng · mã tạm T-s2'], code: undefined,
      },
      {
        name: 'local order failed to send',
        query: '?in=may&ma=s3',
        orders: [localOrder({ uid: 's3', state: 'loi', error: 'Hết giờ' })],
        stamps: ['Tạo khi mất mạng · mã tạm T-s3'], code: undefined,
      },
      {
        name: 'cancelled server order',
        query: '?in=don&ma=11',
        don: [serverOrder({ id: 11, ma: 'HD-0011', trang_thai: 'da-huy' })],
        stamps: ['ĐÃ HUỶ'], code: 'HD-0011',
      },
      {
        name: 'unfinished server order',
        query: '?in=don&ma=12',
        don: [serverOrder({ id: 12, ma: 'HD-0012', trang_thai: 'nhap', xuat_luc: null })],
        stamps: ['ĐƠN NHÁP · CHƯA THANH TOÁN'], code: 'HD-0012', time: '10:00 08/03/2025',
      },
      {
        name: 'invoiced server order',
        query: '?in=don&ma=13',
        don: [serverOrder({ id: 13, ma: 'HD-0013' })],
        stamps: [], code: 'HD-0013', time: '10:30 08/03/2025',
      },
    ];
    for (const c of cases) {
      test(c.name, printTest(c.query, { read: printStore({}, { orders: c.orders ?? [], don: c.don ?? [] }) }, async (page) => {
        const r = await receipt(page);
        assert.deepEqual(r.stamps, c.stamps);
        assert.equal(row(r, 'Mã đơn'), c.code);
        if (c.time) assert.equal(row(r, 'Thời gian'), c.time);
        // Stamps sit between the heading and the table.
        const heading = r.lines.indexOf('HOÁ ĐƠN');
        assert.deepEqual(r.lines.slice(heading + 1, heading + 1 + c.stamps.length), c.stamps);
      }));
    }
  });

  test('a server order: its own lines, discount, payments and customer; no cashier or technicians', printTest('?in=don&ma=21', {
    read: printStore({ kho_giay: 58, so_tai_khoan: '123', ngan_hang: 'ACB' }, {
      don: [serverOrder({
        id: 21, ma: 'HD-0021', chi_nhanh_id: 1, ten_khach: 'Hoàng Minh Tuấn', so_dien_thoai: '0988765432', giam: 20000, tong: 480000,
        dong: [{ ten: 'Massage cổ vai gáy', so_luong: 1, gia: 300000, giam: 0, lieu_trinh: null },
          { ten: 'Gội đầu dưỡng sinh', so_luong: 1, gia: 200000, giam: 0, lieu_trinh: { id: 71 } }],
        thanh_toan: [{ ten: 'CHUYEN KHOAN', so_tien: 480000 }],
      })],
    }),
  }, async (page) => {
    const r = await receipt(page);
    assert.deepEqual(r.lines.slice(r.lines.indexOf('HOÁ ĐƠN')), [
      'HOÁ ĐƠN',
      'Mã đơn | HD-0021',
      'Thời gian | 10:30 08/03/2025',
      'Chi nhánh | Chi nhánh Quận 1',
      'Khách hàng | Hoàng Minh Tuấn',
      'Điện thoại | 0988765432',
      'Massage cổ vai gáy',
      '1 × 300.000 ₫ | 300.000 ₫',
      'Gội đầu dưỡng sinh (buổi liệu trình)',
      '1 × 200.000 ₫ | 200.000 ₫',
      'Tạm tính | 500.000 ₫',
      'Giảm giá | −20.000 ₫',
      'Tổng cộng | 480.000 ₫',
      'CHUYEN KHOAN | 480.000 ₫',
      // No account holder: nothing after the account number.
      'Chuyển khoản: ACB · 123',
    ]);
  }));

  describe('the transfer line', () => {
    const account = { ngan_hang: 'Vietcombank', so_tai_khoan: '0071000123456', chu_tai_khoan: 'HOA SEN' };
    const LINE = 'Chuyển khoản: Vietcombank · 0071000123456 · HOA SEN';
    const cases = [
      { name: 'Chuyển khoản with an account number', method: 2, settings: account, shown: true },
      { name: 'CHUYEN KHOAN QR with an account number', method: 4, settings: account, shown: true },
      { name: 'Chuyển khoản without an account number', method: 2, settings: { ...account, so_tai_khoan: '' }, shown: false },
      { name: 'cash only, account number set', method: 1, settings: account, shown: false },
    ];
    for (const c of cases) {
      test(`${c.name}: ${c.shown ? 'printed' : 'not printed'}`, printTest('?in=may&ma=t1', {
        read: printStore(c.settings, { orders: [localOrder({ uid: 't1', thanh_toan: [{ hinh_thuc_id: c.method, so_tien: 200000 }] })] }),
      }, async (page) => {
        const r = await receipt(page);
        const transfer = r.lines.filter((l) => l.startsWith('Chuyển khoản:'));
        assert.deepEqual(transfer, c.shown ? [LINE] : []);
      }));
    }
  });

  describe('technician names', () => {
    const order = localOrder({
      uid: 'k1',
      dong: [{ ten: 'Massage cổ vai gáy', so_luong: 1, gia: 300000, giam: 0, lieu_trinh_id: null, ky_thuat_vien: ['0912000002', '0912000001'] }],
    });
    const cases = [
      { value: undefined, shown: true },
      { value: true, shown: true },
      { value: null, shown: true },
      { value: 0, shown: true },
      { value: false, shown: false },
    ];
    for (const c of cases) {
      test(`hien_ky_thuat_vien ${String(c.value)}: ${c.shown ? 'printed' : 'hidden'}`, printTest('?in=may&ma=k1', {
        read: printStore(c.value === undefined ? {} : { hien_ky_thuat_vien: c.value }, { orders: [order] }),
      }, async (page) => {
        const r = await receipt(page);
        const names = r.lines.filter((l) => l.startsWith('Kỹ thuật viên'));
        assert.deepEqual(names, c.shown ? ['Kỹ thuật viên: Phạm Ngọc Ánh, Võ Minh Châu'] : []);
      }));
    }
  });

  describe('customer, phone and branch rows', () => {
    const one = { chi_nhanh: [BRANCHES[0]] };
    const cases = [
      { name: 'walk-in', khach: null, settings: {}, customer: 'Khách vãng lai', phone: undefined },
      { name: 'customer without a name', khach: { so_dien_thoai: '0901234567', ten: '' }, settings: {}, customer: 'Khách vãng lai', phone: '0901234567' },
      { name: 'masked phone', khach: { so_dien_thoai: '0901234567', ten: 'Lan' }, settings: { an_so_dien_thoai_khach: true }, customer: 'Lan', phone: '090 *** *567' },
      { name: 'masking a 6-character phone leaves it whole', khach: { so_dien_thoai: '090123', ten: 'Lan' }, settings: { an_so_dien_thoai_khach: true }, customer: 'Lan', phone: '090123' },
      { name: 'masking a 7-character phone', khach: { so_dien_thoai: '0901234', ten: 'Lan' }, settings: { an_so_dien_thoai_khach: true }, customer: 'Lan', phone: '090 *** *234' },
    ];
    for (const c of cases) {
      test(c.name, printTest('?in=may&ma=c1', {
        read: printStore(c.settings, { orders: [localOrder({ uid: 'c1', khach: c.khach })] }),
      }, async (page) => {
        const r = await receipt(page);
        assert.equal(row(r, 'Khách hàng'), c.customer);
        assert.equal(row(r, 'Điện thoại'), c.phone);
      }));
    }

    test('a spa with one branch prints no branch row but still the branch address', printTest('?in=may&ma=c1', {
      read: printStore({}, { orders: [localOrder({ uid: 'c1' })], data: one }),
    }, async (page) => {
      const r = await receipt(page);
      assert.equal(row(r, 'Chi nhánh'), undefined);
      assert.deepEqual(r.lines.slice(1, 3), ['24 Lê Thánh Tôn, Quận 1', 'Điện thoại: 028 3822 4567']);
    }));

    test('an unknown branch prints no branch row, address or phone', printTest('?in=may&ma=c1', {
      read: printStore({}, { orders: [localOrder({ uid: 'c1', chi_nhanh_id: 9, ten_nguoi_tao: '' })] }),
    }, async (page) => {
      const r = await receipt(page);
      assert.equal(row(r, 'Chi nhánh'), undefined);
      assert.equal(row(r, 'Thu ngân'), undefined);
      assert.deepEqual(r.lines.slice(0, 2), ['Ondessa', 'HOÁ ĐƠN']);
    }));
  });

  test('data texts with markup characters are printed as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const logo = 'data:image/png;base64,AAAA" onerror="window.__pwned=2';
    const opened = await openPrint('?in=may&ma=x1', {
      read: printStore({
        ten_cua_hang: `Spa ${evil}`, loi_cuoi: '<b>Hẹn gặp lại</b>', so_tai_khoan: `1&2'3`, ngan_hang: '<i>VCB</i>', logo,
      }, {
        orders: [localOrder({
          uid: 'x1', ma_tam: `T<1>&'"`, ten_nguoi_tao: '<u>Hạnh</u>', ghi_chu: `<script>window.__pwned=3</script>`,
          khach: { so_dien_thoai: '0901234567', ten: 'Lan & "Co" <b>' },
          dong: [{ ten: '<i>Gội</i>', so_luong: 1, gia: 1, giam: 0, lieu_trinh_id: null, ky_thuat_vien: [] }],
          thanh_toan: [{ hinh_thuc_id: 2, so_tien: 1 }],
        })],
      }),
    });
    const { page } = opened;
    try {
      await logoAndFontSettled(page, 'the logo');
      await page.clock.runFor(300);
      const r = await receipt(page);
      assert.equal(r.lines[0], `Spa ${evil}`);
      assert.ok(r.lines.includes('<i>Gội</i>'));
      assert.equal(row(r, 'Khách hàng'), 'Lan & "Co" <b>');
      assert.equal(row(r, 'Thu ngân'), '<u>Hạnh</u>');
      assert.deepEqual(r.stamps, [`Tạo khi mất mạng · mã tạm T<1>&'"`]);
      assert.ok(r.lines.includes('Ghi chú: <script>window.__pwned=3</script>'));
      assert.ok(r.lines.includes(`Chuyển khoản: <i>VCB</i> · 1&2'3`));
      assert.ok(r.lines.includes('<b>Hẹn gặp lại</b>'));
      const dom = await page.evaluate(() => {
        const block = document.querySelector('.hoa-don');
        return {
          pwned: window.__pwned,
          images: [...block.querySelectorAll('img')].map((i) => i.getAttribute('src')),
          foreign: block.querySelectorAll('script, i, u, img:not(.logo-in)').length,
          onerror: block.querySelector('img').hasAttribute('onerror'),
        };
      });
      assert.deepEqual(dom, { pwned: undefined, images: [logo], foreign: 0, onerror: false });
      assert.equal((await sent(page, 'print_page')).length, 1);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  });

  describe('the other texts with markup characters are printed as text', () => {
    const evil = (n) => `<img src=x onerror="window.__pwned=${n}">`;
    const branch = { ...BRANCHES[0], ten: `<u>Q1</u>${evil(1)}`, dia_chi: `<script>window.__pwned=2</script>`, dien_thoai: '<b>028</b>' };
    const cases = [
      {
        name: 'a server order and its branch',
        query: '?in=don&ma=31',
        read: printStore({ so_tai_khoan: '1', ngan_hang: 'A', chu_tai_khoan: `<u>B</u>${evil(3)}` }, {
          data: { chi_nhanh: [branch, BRANCHES[1]] },
          don: [serverOrder({
            id: 31, ma: `HD<1>${evil(4)}`, ten_khach: `<b>Tuấn</b>`, so_dien_thoai: `09<i>8</i>${evil(5)}`,
            dong: [{ ten: evil(6), so_luong: '<b>2</b>', gia: 300000, giam: 0, lieu_trinh: null }],
            thanh_toan: [{ ten: `<i>CHUYEN KHOAN</i>${evil(7)}`, so_tien: 300000 }],
          })],
        }),
        lines: [
          'Ondessa', '<script>window.__pwned=2</script>', 'Điện thoại: <b>028</b>', 'HOÁ ĐƠN',
          `Mã đơn | HD<1>${evil(4)}`, 'Thời gian | 10:30 08/03/2025', `Chi nhánh | <u>Q1</u>${evil(1)}`,
          'Khách hàng | <b>Tuấn</b>', `Điện thoại | 09<i>8</i>${evil(5)}`,
          evil(6), '<b>2</b> × 300.000 ₫ | 0 ₫',
          'Tạm tính | 0 ₫', 'Tổng cộng | 300.000 ₫', `<i>CHUYEN KHOAN</i>${evil(7)} | 300.000 ₫`,
          `Chuyển khoản: A · 1 · <u>B</u>${evil(3)}`,
        ],
        bold: [evil(6)],
      },
      {
        name: 'a sent local order, its technician and the closing lines',
        query: '?in=may&ma=x2',
        read: printStore({ dia_chi: evil(8), dien_thoai: '<i>1900</i>', chinh_sach: evil(9), dong_cuoi_goi_mien_phi: '<b>1800</b>' }, {
          data: { chi_nhanh: [BRANCHES[0]], ky_thuat_vien: [{ so_dien_thoai: '0912000009', ten: evil(10), chi_nhanh_id: null }] },
          orders: [localOrder({
            uid: 'x2', state: 'da-gui', sent_at: 1, ma_tam: '<b>T</b>', result: { ma_don: evil(11), trang_thai: 'ok', ghi_chu: [] },
            dong: [{ ten: 'Gội', so_luong: 1, gia: 1, giam: 0, lieu_trinh_id: 71, ky_thuat_vien: ['0912000009'] }],
            thanh_toan: [{ hinh_thuc_id: 1, so_tien: 1 }], tong: 1,
          })],
        }),
        lines: [
          'Ondessa', evil(8), 'Điện thoại: <i>1900</i>', 'HOÁ ĐƠN',
          `Mã đơn | ${evil(11)} (mã tạm <b>T</b>)`, 'Thời gian | 09:05 10/03/2025',
          'Khách hàng | Nguyễn Thị Lan', 'Điện thoại | 0901234567', 'Thu ngân | Thu ngân Hạnh',
          'Gội (buổi liệu trình)', '1 × 1 ₫ | 1 ₫', `Kỹ thuật viên: ${evil(10)}`,
          'Tạm tính | 1 ₫', 'Tổng cộng | 1 ₫', 'Tiền mặt | 1 ₫',
          evil(9), '<b>1800</b>',
        ],
        bold: ['Gội'],
      },
    ];
    for (const c of cases) {
      test(c.name, printTest(c.query, { read: c.read }, async (page) => {
        assert.deepEqual((await receipt(page)).lines, c.lines);
        await settle(page);
        const dom = await page.evaluate(() => {
          const block = document.querySelector('.hoa-don');
          return {
            pwned: window.__pwned,
            foreign: block.querySelectorAll('img, script, i, u').length,
            bold: [...block.querySelectorAll('b')].map((b) => b.textContent),
          };
        });
        // The one bold text is the line's name, never markup from the data.
        assert.deepEqual(dom, { pwned: undefined, foreign: 0, bold: c.bold });
        assert.equal((await sent(page, 'print_page')).length, 1);
      }));
    }
  });
});
