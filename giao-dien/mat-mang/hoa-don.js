// Receipts: the print window's view of one order (mat-mang.html?in=may|don&ma=...),
// laid out as wide as the paper and as tall as the receipt, and the request
// that opens such a window.
import { $, list, show, toNumber, money, formatDateTime, plain, errorText } from './chung.js';
import { offline, spaData, loadReceipt, localOrders, hasPerson, personName, methodName, branches, branchById } from './du-lieu.js';

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text) {
  return String(text === null || text === undefined ? '' : text).replace(/[&<>"']/g, function (c) {
    return HTML_ESCAPES[c];
  });
}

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

function receiptHtml(kind, identifier) {
  const data = spaData();
  if (!data) return null;
  const r = receiptContent(kind, identifier);
  if (!r) return null;
  const settings = receiptSettings();
  const width = Number(settings.kho_giay) === 58 ? 58 : 80;
  const branch = branchById(r.branchId);
  const address = settings.dia_chi || (branch && branch.dia_chi) || '';
  const phone = settings.dien_thoai || (branch && branch.dien_thoai) || '';
  const e = escapeHtml;
  const rule = '<div class="ke"></div>';
  function row(label, value, className) {
    return '<tr' + (className ? ' class="' + className + '"' : '') + '><td>' + label +
      '</td><td class="phai">' + value + '</td></tr>';
  }

  let html = '<div class="hoa-don kho-' + width + '">';
  if (settings.logo) {
    html += '<img class="logo-in' + (settings.logo_den_trang ? ' den-trang' : '') + '" src="' + e(settings.logo) + '" alt="">';
  }
  html += '<div class="ten-cua-hang">' + e(settings.ten_cua_hang || 'Ondessa') + '</div>';
  if (address) html += '<div class="giua nho">' + e(address) + '</div>';
  if (phone) html += '<div class="giua nho">Điện thoại: ' + e(phone) + '</div>';
  html += rule + '<div class="tieu-de-in">HOÁ ĐƠN</div>';
  if (r.cancelled) html += '<div class="dau">ĐÃ HUỶ</div>';
  if (r.draft) html += '<div class="dau">ĐƠN NHÁP · CHƯA THANH TOÁN</div>';
  if (r.local && !r.code) html += '<div class="dau">Tạo khi mất mạng · mã tạm ' + e(r.tempCode) + '</div>';

  let info = '';
  if (r.code) info += row('Mã đơn', e(r.code) + (r.tempCode ? ' (mã tạm ' + e(r.tempCode) + ')' : ''));
  info += row('Thời gian', e(formatDateTime(r.time)));
  if (branch && branches().length > 1) info += row('Chi nhánh', e(branch.ten));
  info += row('Khách hàng', e(r.customer || 'Khách vãng lai'));
  if (r.phone) info += row('Điện thoại', e(settings.an_so_dien_thoai_khach ? maskPhone(r.phone) : r.phone));
  if (r.cashier) info += row('Thu ngân', e(r.cashier));
  html += '<table class="bang-in nho">' + info + '</table>';

  const showTechnicians = settings.hien_ky_thuat_vien !== false;
  let subtotal = 0;
  let lines = '';
  r.lines.forEach(function (l) {
    const price = toNumber(l.price);
    const discount = toNumber(l.discount);
    const amount = Math.max(price - discount, 0) * toNumber(l.quantity);
    subtotal += amount;
    lines += '<tr><td colspan="2"><b>' + e(l.name) + '</b>' +
      (l.course ? ' <span class="nho">(buổi liệu trình)</span>' : '') + '</td></tr>';
    lines += row(e(l.quantity) + ' × ' + money(price) + (discount !== 0 ? ' − ' + money(discount) : ''),
      money(amount), 'nho');
    if (showTechnicians && l.technicians.length) {
      lines += '<tr class="nho"><td colspan="2">Kỹ thuật viên: ' + e(l.technicians.join(', ')) + '</td></tr>';
    }
  });
  html += rule + '<table class="bang-in">' + lines + '</table>';

  let sums = row('Tạm tính', money(subtotal));
  if (r.extraDiscount > 0) sums += row('Giảm giá', '−' + money(r.extraDiscount));
  sums += row('Tổng cộng', money(r.total), 'tong-in');
  r.payments.forEach(function (p) { sums += row(e(p.name), money(p.amount), 'nho'); });
  html += rule + '<table class="bang-in">' + sums + '</table>';

  if (r.note) html += rule + '<div class="nho">Ghi chú: ' + e(r.note) + '</div>';
  const transfer = r.payments.some(function (p) { return plain(p.name).indexOf('chuy') !== -1; });
  if (transfer && settings.so_tai_khoan) {
    html += rule + '<div class="nho">Chuyển khoản: ' + e(settings.ngan_hang) + ' · ' + e(settings.so_tai_khoan) +
      (settings.chu_tai_khoan ? ' · ' + e(settings.chu_tai_khoan) : '') + '</div>';
  }
  if (settings.loi_cuoi) html += rule + '<div class="giua">' + e(settings.loi_cuoi) + '</div>';
  if (settings.chinh_sach) html += '<div class="giua nho">' + e(settings.chinh_sach) + '</div>';
  if (settings.dong_cuoi_goi_mien_phi) html += '<div class="giua nho">' + e(settings.dong_cuoi_goi_mien_phi) + '</div>';
  html += '</div>';
  return { html: html, width: width };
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
    const receipt = receiptHtml(kind, identifier);
    if (!receipt) {
      message('Không tìm thấy đơn để in.');
      return;
    }
    // The document exactly as wide as the paper: WebKitGTK scales a print's
    // document width onto the paper, so its millimetres are then real ones.
    holder.style.width = receipt.width + 'mm';
    holder.innerHTML = receipt.html;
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
