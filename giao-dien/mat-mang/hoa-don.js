// Receipts: the print window's view of one order (mat-mang.html?in=may|don&ma=...),
// laid out as wide as the paper and as tall as the receipt, and the request
// that opens such a window.
import { $, list, show, el, replaceChildren, toNumber, money, formatDateTime, plain, errorText } from './chung.js';
import { offline, spaData, loadReceipt, localOrders, hasPerson, personName, methodName, branches, branchById } from './du-lieu.js';

// Settles once the print window has been asked for, whatever came of it.
export function printReceipt(kind, identifier) {
  return offline.print(kind, identifier).catch(function (error) {
    window.alert('Không mở được cửa sổ in: ' + errorText(error));
  });
}

function receiptSettings() {
  const data = spaData();
  return data && data.hoa_don && typeof data.hoa_don === 'object' ? data.hoa_don : {};
}

// One shape for both kinds of receipt.
function receiptContent(kind, identifier) {
  const data = spaData();
  if (kind === 'may') {
    const order = localOrders().find(function (o) { return o.uid === identifier; });
    if (!order) return null;
    const p = order.payload || {};
    const khach = p.khach && typeof p.khach === 'object' ? p.khach : null;
    const serverCode = order.result && order.result.ma_don ? order.result.ma_don : null;
    return {
      local: true,
      branchId: p.chi_nhanh_id,
      lines: list(p.dong).map(function (l) {
        return {
          name: l.ten, quantity: l.so_luong, price: l.gia, discount: l.giam,
          course: l.lieu_trinh_id !== null && l.lieu_trinh_id !== undefined,
          technicians: list(l.ky_thuat_vien).filter(function (phone) { return hasPerson(phone); })
            .map(function (phone) { return personName(phone); }),
        };
      }),
      payments: list(p.thanh_toan).map(function (t) { return { name: methodName(t.hinh_thuc_id), amount: t.so_tien }; }),
      code: serverCode,
      tempCode: p.ma_tam,
      time: p.tao_luc,
      customer: khach ? String(khach.ten || '') : 'Khách vãng lai',
      phone: khach ? String(khach.so_dien_thoai || '') : '',
      cashier: p.ten_nguoi_tao,
      extraDiscount: toNumber(p.giam_them),
      total: p.tong,
      note: p.ghi_chu,
      cancelled: false,
      draft: false,
    };
  }
  if (kind === 'don') {
    const o = list(data.don).find(function (d) { return String(d.id) === identifier; });
    if (!o) return null;
    return {
      local: false,
      branchId: o.chi_nhanh_id,
      lines: list(o.dong).map(function (l) {
        return { name: l.ten, quantity: l.so_luong, price: l.gia, discount: l.giam, course: !!l.lieu_trinh, technicians: [] };
      }),
      payments: list(o.thanh_toan).map(function (t) { return { name: t.ten, amount: t.so_tien }; }),
      code: o.ma,
      tempCode: null,
      time: o.xuat_luc || o.tao_luc,
      customer: String(o.ten_khach || ''),
      phone: String(o.so_dien_thoai || ''),
      cashier: null,
      extraDiscount: toNumber(o.giam),
      total: o.tong,
      note: null,
      cancelled: o.trang_thai === 'da-huy',
      draft: o.trang_thai === 'nhap',
    };
  }
  return null;
}

function maskPhone(phone) {
  return phone.length >= 7 ? phone.slice(0, 3) + ' *** *' + phone.slice(-3) : phone;
}

// A value as the receipt prints it: nothing for a missing one.
function shown(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The receipt as nodes: every text from the data goes in as text.
function receiptBlock(kind, identifier) {
  const data = spaData();
  if (!data) return null;
  const r = receiptContent(kind, identifier);
  if (!r) return null;
  const settings = receiptSettings();
  const width = Number(settings.kho_giay) === 58 ? 58 : 80;
  const branch = branchById(r.branchId);
  const address = settings.dia_chi || (branch && branch.dia_chi) || '';
  const phone = settings.dien_thoai || (branch && branch.dien_thoai) || '';
  // An empty text leaves the element empty.
  function words(text) { return text === '' ? [] : [text]; }
  function rule() { return el('div', { className: 'ke' }); }
  function cell(props, text) { return el('td', props, words(text)); }
  function row(label, value, className) {
    return el('tr', className ? { className: className } : null, [cell(null, label), cell({ className: 'phai' }, value)]);
  }
  function line(className, text) { return el('div', { className: className }, words(text)); }
  // Rows in a tbody, as a parsed table has them.
  function table(className, rows) { return el('table', { className: className }, [el('tbody', null, rows)]); }

  const nodes = [];
  if (settings.logo) {
    nodes.push(el('img', { className: 'logo-in' + (settings.logo_den_trang ? ' den-trang' : ''), src: shown(settings.logo), alt: '' }));
  }
  nodes.push(line('ten-cua-hang', shown(settings.ten_cua_hang || 'Ondessa')));
  if (address) nodes.push(line('giua nho', shown(address)));
  if (phone) nodes.push(line('giua nho', 'Điện thoại: ' + shown(phone)));
  nodes.push(rule(), line('tieu-de-in', 'HOÁ ĐƠN'));
  if (r.cancelled) nodes.push(line('dau', 'ĐÃ HUỶ'));
  if (r.draft) nodes.push(line('dau', 'ĐƠN NHÁP · CHƯA THANH TOÁN'));
  if (r.local && !r.code) nodes.push(line('dau', 'Tạo khi mất mạng · mã tạm ' + shown(r.tempCode)));

  const info = [];
  if (r.code) info.push(row('Mã đơn', shown(r.code) + (r.tempCode ? ' (mã tạm ' + shown(r.tempCode) + ')' : '')));
  info.push(row('Thời gian', formatDateTime(r.time)));
  if (branch && branches().length > 1) info.push(row('Chi nhánh', shown(branch.ten)));
  info.push(row('Khách hàng', shown(r.customer || 'Khách vãng lai')));
  if (r.phone) info.push(row('Điện thoại', settings.an_so_dien_thoai_khach ? maskPhone(r.phone) : r.phone));
  if (r.cashier) info.push(row('Thu ngân', shown(r.cashier)));
  nodes.push(table('bang-in nho', info));

  const showTechnicians = settings.hien_ky_thuat_vien !== false;
  let subtotal = 0;
  const lines = [];
  r.lines.forEach(function (l) {
    const price = toNumber(l.price);
    const discount = toNumber(l.discount);
    const amount = Math.max(price - discount, 0) * toNumber(l.quantity);
    subtotal += amount;
    lines.push(el('tr', null, [el('td', { colSpan: 2 }, [
      el('b', null, words(shown(l.name))),
      l.course ? ' ' : null,
      l.course ? el('span', { className: 'nho' }, ['(buổi liệu trình)']) : null,
    ])]));
    lines.push(row(shown(l.quantity) + ' × ' + money(price) + (discount !== 0 ? ' − ' + money(discount) : ''),
      money(amount), 'nho'));
    if (showTechnicians && l.technicians.length) {
      lines.push(el('tr', { className: 'nho' }, [el('td', { colSpan: 2 }, ['Kỹ thuật viên: ' + l.technicians.join(', ')])]));
    }
  });
  nodes.push(rule(), table('bang-in', lines));

  const sums = [row('Tạm tính', money(subtotal))];
  if (r.extraDiscount > 0) sums.push(row('Giảm giá', '−' + money(r.extraDiscount)));
  sums.push(row('Tổng cộng', money(r.total), 'tong-in'));
  r.payments.forEach(function (p) { sums.push(row(shown(p.name), money(p.amount), 'nho')); });
  nodes.push(rule(), table('bang-in', sums));

  if (r.note) nodes.push(rule(), line('nho', 'Ghi chú: ' + shown(r.note)));
  const transfer = r.payments.some(function (p) { return plain(p.name).indexOf('chuy') !== -1; });
  if (transfer && settings.so_tai_khoan) {
    nodes.push(rule(), line('nho', 'Chuyển khoản: ' + shown(settings.ngan_hang) + ' · ' + shown(settings.so_tai_khoan) +
      (settings.chu_tai_khoan ? ' · ' + shown(settings.chu_tai_khoan) : '')));
  }
  if (settings.loi_cuoi) nodes.push(rule(), line('giua', shown(settings.loi_cuoi)));
  if (settings.chinh_sach) nodes.push(line('giua nho', shown(settings.chinh_sach)));
  if (settings.dong_cuoi_goi_mien_phi) nodes.push(line('giua nho', shown(settings.dong_cuoi_goi_mien_phi)));
  return { node: el('div', { className: 'hoa-don kho-' + width }, nodes), width: width };
}

function imagesSettled(holder) {
  return Promise.all(Array.prototype.map.call(holder.querySelectorAll('img'), function (img) {
    if (img.complete) return null;
    return new Promise(function (resolve) {
      img.addEventListener('load', resolve, { once: true });
      img.addEventListener('error', resolve, { once: true });
    });
  }));
}

export function startPrintMode(kind, identifier) {
  document.body.classList.add('che-do-in');
  document.title = 'In hoá đơn';
  const holder = $('hoa-don');
  function message(text) {
    holder.textContent = text;
    show(holder, true);
  }
  loadReceipt(kind, identifier).then(function () {
    const receipt = receiptBlock(kind, identifier);
    if (!receipt) {
      message('Không tìm thấy đơn để in.');
      return;
    }
    // The document exactly as wide as the paper: WebKitGTK scales a print's
    // document width onto the paper, so its millimetres are then real ones.
    holder.style.width = receipt.width + 'mm';
    replaceChildren(holder, [receipt.node]);
    show(holder, true);
    // Laid out now, so that the faces its text uses start loading and
    // fonts.ready waits for them.
    holder.getBoundingClientRect();
    // Measured once its images and the embedded font are in: both change its height.
    Promise.all([imagesSettled(holder), document.fonts.ready]).then(function () {
      // A page as tall as the receipt, so a roll is not fed on.
      const heightMm = Math.ceil(holder.getBoundingClientRect().height * 25.4 / 96) + 2;
      const page = document.createElement('style');
      page.textContent = '@page { size: ' + receipt.width + 'mm ' + heightMm + 'mm; margin: 0; }';
      document.head.appendChild(page);
      // The paper goes with the call where the application takes it.
      if (offline.printPage) {
        offline.printPage(receipt.width, heightMm).catch(function () {});
      } else {
        window.print();
      }
    });
  }, function (error) {
    message(errorText(error));
  });
}
