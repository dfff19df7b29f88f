// The tabs and the lists in them: orders made on this machine, the day's
// appointments, customers, the 90 days of orders and the daily summary. A
// list is drawn afresh each time its tab opens or its search changes.
import {
  $, list, show, el, eachButton, replaceChildren, markChosen, focusFirst, toNumber, money, pad, localDate, parseDate,
  formatDateTime, formatDate, plain, normalizePhone, searchTerms,
} from './chung.js';
import {
  offline, spaData, load, hasPerson, personName, localOrders, methodName, cardBalance, usablePrepaids, branches, branchById,
  customers, renderHeader,
} from './du-lieu.js';
import { printReceipt } from './hoa-don.js';
import { findCustomers } from './tim-kiem.js';
import { formIsEmpty, chooseCustomer, setFormBranch } from './don-hang.js';
import { newOrder } from './thanh-toan.js';

let currentTab = 'tao-don';
let reservationDay = 'hom-nay';

// Redraws a list holder; the control that had the focus (marked with
// data-focus "row|action") gets it back, or another control of its row,
// or `fallback`.
function redrawKeepingFocus(holder, nodes, fallback) {
  const active = document.activeElement;
  const inside = !!active && active !== holder && holder.contains(active);
  const key = inside ? active.getAttribute('data-focus') || '' : '';
  replaceChildren(holder, nodes);
  if (!inside) return;
  const controls = Array.prototype.slice.call(holder.querySelectorAll('[data-focus]'));
  const row = key.split('|')[0] + '|';
  focusFirst([
    key && controls.find(function (c) { return c.getAttribute('data-focus') === key; }),
    key && controls.find(function (c) { return c.getAttribute('data-focus').indexOf(row) === 0; }),
    fallback,
  ]);
}

// ---- Tabs -------------------------------------------------------------

function renderTab(key) {
  const draw = tabRenderers[key];
  if (draw) draw();
}

// Arrow keys, Home and End move along the tab strip and open the tab.
function tabKeys(event) {
  const buttons = Array.prototype.slice.call($('the-chon').querySelectorAll('button[data-the]'));
  const at = buttons.indexOf(document.activeElement);
  if (at === -1) return;
  const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: buttons.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const button = buttons[(to + buttons.length) % buttons.length];
  button.focus();
  showTab(button.dataset.the);
}

function showTab(key) {
  eachButton('the-chon', 'the', function (button) {
    const current = button.dataset.the === key;
    markChosen(button, current, 'aria-selected');
    show($('ngan-' + button.dataset.the), current);
  });
  currentTab = key;
  renderTab(key);
}

// The appointments tab, when it shows, follows the status' refresh.
export function redrawAppointmentsIfShown() {
  if (currentTab === 'lich-hen') renderTab('lich-hen');
}

function startOrderFor(phone, name, branchId) {
  if (!formIsEmpty() &&
      !window.confirm('Đơn đang làm dở sẽ được thay bằng đơn mới cho khách này. Tiếp tục?')) {
    return;
  }
  // First, so that the focus can move into the form.
  showTab('tao-don');
  newOrder();
  if (branchId !== null && branchId !== undefined && branchById(branchId)) {
    setFormBranch(branchId);
  }
  const known = customers().find(function (c) { return c.so_dien_thoai === phone; });
  if (known) {
    chooseCustomer({ so_dien_thoai: known.so_dien_thoai, ten: known.ten, moi: false, ghi_chu: known.ghi_chu });
  } else {
    const normalized = normalizePhone(phone);
    if (normalized) chooseCustomer({ so_dien_thoai: normalized, ten: name || '', moi: true });
  }
}

// ---- Lists ------------------------------------------------------------------

function badge(text, colour) {
  return el('span', { className: 'trang-thai ' + colour, textContent: text });
}

function small(text) { return el('small', { textContent: text }); }

// A table of class "bang": `columns` are {title, right}; each row is
// {cells: [node|text|array], className}.
function table(columns, rows) {
  const head = el('tr', null, columns.map(function (c) {
    return el('th', { className: c.right ? 'phai' : '', textContent: c.title });
  }));
  const body = rows.map(function (row) {
    return el('tr', { className: row.className || '' }, row.cells.map(function (cell, i) {
      const content = Array.isArray(cell) ? cell : [cell];
      return el('td', { className: columns[i].right ? 'phai' : '' }, content.map(function (c) {
        return typeof c === 'number' ? String(c) : c;
      }));
    }));
  });
  return el('table', { className: 'bang' }, [el('thead', null, [head]), el('tbody', null, body)]);
}

function emptyNote(text) { return el('p', { className: 'trong', textContent: text }); }

// A button of a list row; `focusKey` ("row|action") brings the focus back
// to it, or to its row, when the list is drawn again.
function button(label, onClick, focusKey) {
  const b = el('button', { type: 'button', textContent: label });
  if (focusKey) b.setAttribute('data-focus', focusKey);
  b.addEventListener('click', onClick);
  return b;
}

function currentTabButton() {
  return $('the-chon').querySelector('button[data-the="' + currentTab + '"]');
}

// A list tab drawn again keeps the focus where it was (see button).
function redrawList(holder, nodes) {
  redrawKeepingFocus(holder, nodes, currentTabButton());
}

function localOrderBadge(order) {
  if (order.state === 'cho-gui') return badge('Chờ gửi', 'cho');
  if (order.state === 'loi') return badge('Máy chủ chưa nhận', 'loi');
  if (order.result && order.result.trang_thai === 'can-xu-ly') return badge('Đã gửi · quản lý cần xem', 'cho');
  return badge('Đã gửi', 'xong');
}

function retryOrder(uid) {
  offline.retry(uid).then(load).then(function () {
    renderHeader();
    renderLocalOrders();
  }, function () {});
}

function renderLocalOrders() {
  const holder = $('danh-sach-tren-may');
  const orders = localOrders();
  if (orders.length === 0) {
    redrawList(holder, [emptyNote('Chưa có đơn nào tạo trên máy này.')]);
    return;
  }
  redrawList(holder, [table([
    { title: 'Mã tạm' }, { title: 'Tạo lúc' }, { title: 'Khách' }, { title: 'Tổng', right: true },
    { title: 'Trạng thái' }, { title: '' },
  ], orders.map(function (order) {
    const payload = order.payload || {};
    const khach = payload.khach;
    const serverCode = order.result && order.result.ma_don;
    const notes = list(order.result && order.result.ghi_chu);
    const actions = [button('In lại', function () { printReceipt('may', order.uid); }, order.uid + '|in')];
    if (order.state === 'loi') {
      actions.push(button('Gửi lại', function () { retryOrder(order.uid); }, order.uid + '|gui-lai'));
    }
    return {
      cells: [
        [el('strong', { textContent: String(payload.ma_tam || '') }), serverCode ? small('Mã đơn ' + serverCode) : null],
        formatDateTime(payload.tao_luc),
        khach ? String(khach.ten || khach.so_dien_thoai || '') : 'Khách vãng lai',
        money(payload.tong),
        [localOrderBadge(order), order.error ? small(String(order.error)) : null,
          notes.length ? small(notes.join(' ')) : null],
        el('div', { className: 'hang-nut-nho' }, actions),
      ],
    };
  }))]);
}

function technicianName(phone) {
  return hasPerson(phone) ? String(personName(phone)) : String(phone);
}

function renderReservations() {
  const data = spaData();
  const holder = $('danh-sach-lich-hen');
  if (!data || !Array.isArray(data.lich_hen)) {
    redrawList(holder, [emptyNote('Máy chưa có lịch hẹn. Phần mềm cần cập nhật bản 3.15.9 và spa có tính năng Lịch hẹn; máy lấy lịch hẹn ở lần kết nối kế tiếp.')]);
    return;
  }
  const today = reservationDay === 'hom-nay';
  const day = new Date();
  if (!today) day.setDate(day.getDate() + 1);
  const wanted = localDate(day);
  const search = searchTerms($('tim-lich-hen').value);
  const found = data.lich_hen.filter(function (a) {
    const start = parseDate(a.bat_dau);
    if (!start || localDate(start) !== wanted) return false;
    return !search.text || plain(a.ten_khach).indexOf(search.plain) !== -1 ||
      plain(a.ma).indexOf(search.plain) !== -1 ||
      (search.digits !== '' && String(a.so_dien_thoai || '').indexOf(search.digits) !== -1);
  }).sort(function (a, b) { return String(a.bat_dau).localeCompare(String(b.bat_dau)); });
  if (found.length === 0) {
    redrawList(holder, [emptyNote('Không có lịch hẹn ' + (today ? 'hôm nay' : 'ngày mai') +
      (search.text ? ' phù hợp' : '') + '.')]);
    return;
  }
  const manyBranches = branches().length > 1;
  const columns = [{ title: 'Giờ' }, { title: 'Khách' }, { title: 'Dịch vụ' }, { title: 'Kỹ thuật viên' }];
  if (manyBranches) columns.push({ title: 'Chi nhánh' });
  columns.push({ title: 'Tiền cọc', right: true }, { title: 'Trạng thái' }, { title: '' });
  const now = Date.now();
  redrawList(holder, [table(columns, found.map(function (a) {
    const start = parseDate(a.bat_dau);
    const hasLength = a.so_phut !== null && a.so_phut !== undefined;
    const minutes = hasLength ? toNumber(a.so_phut) : 60;
    const code = toNumber(a.ma_trang_thai);
    const closed = code === 3 || code === 4;
    const finished = start.getTime() + minutes * 60000 <= now;
    const branch = branchById(a.chi_nhanh_id);
    const cells = [
      [el('strong', { textContent: pad(start.getHours()) + ':' + pad(start.getMinutes()) }),
        hasLength ? small(a.so_phut + ' phút') : null],
      [String(a.ten_khach || ''), a.so_dien_thoai ? small(String(a.so_dien_thoai)) : null,
        a.ghi_chu ? small('Ghi chú: ' + a.ghi_chu) : null],
      list(a.dich_vu).join(', '),
      a.ky_thuat_vien ? technicianName(a.ky_thuat_vien) : 'Chưa chọn',
    ];
    if (manyBranches) cells.push(branch ? String(branch.ten) : '');
    cells.push(toNumber(a.tien_coc) > 0 ? money(a.tien_coc) : '',
      badge(String(a.trang_thai || ''), 'hen-' + (code >= 0 && code <= 4 ? code : 0)),
      today && !closed ? button('Tạo đơn', function () {
        startOrderFor(a.so_dien_thoai, a.ten_khach, a.chi_nhanh_id);
      }, (a.ma || a.id || a.bat_dau) + '|tao-don') : '');
    return { cells: cells, className: closed || finished ? 'dong-mo' : '' };
  }))]);
}

function renderCustomers() {
  const holder = $('danh-sach-khach-hang');
  const search = searchTerms($('tim-khach-hang').value);
  const found = search.text ? findCustomers(search, Infinity) : customers();
  if (found.length === 0) {
    const phone = normalizePhone(search.text);
    redrawList(holder, [emptyNote('Không thấy khách.' + (phone
      ? ' Bấm "Thêm khách mới" để tạo đơn cho số ' + phone + '.'
      : ' Nhập đủ 10 số điện thoại rồi bấm "Thêm khách mới".'))]);
    return;
  }
  const shown = found.slice(0, 100);
  const nodes = [table([
    { title: 'Khách' }, { title: 'Lưu ý' }, { title: 'Thẻ trả trước còn', right: true }, { title: 'Liệu trình còn' },
    { title: '' },
  ], shown.map(function (c) {
    const balance = cardBalance(c.so_dien_thoai);
    return {
      cells: [
        [el('strong', { textContent: String(c.ten || '') }), small(String(c.so_dien_thoai || ''))],
        String(c.ghi_chu || ''),
        balance > 0 ? money(balance) : '',
        usablePrepaids(c.so_dien_thoai).map(function (course) {
          return (course.ten_dich_vu || course.ma) + ': ' + course.con_lai_tren_may + ' buổi';
        }).join(' · '),
        button('Tạo đơn', function () { startOrderFor(c.so_dien_thoai, null, null); }, c.so_dien_thoai + '|tao-don'),
      ],
    };
  }))];
  if (found.length > shown.length) {
    nodes.push(emptyNote('Đang hiện 100 / ' + found.length + ' khách. Gõ số điện thoại hoặc tên để tìm.'));
  }
  redrawList(holder, nodes);
}

function addCustomer() {
  const search = $('tim-khach-hang');
  const phone = normalizePhone(search.value.trim());
  if (phone) {
    startOrderFor(phone, null, null);
  } else {
    window.alert('Nhập đủ 10 số điện thoại của khách vào ô tìm rồi bấm "Thêm khách mới".');
    search.focus();
  }
}

function oldOrderBadge(order) {
  if (order.trang_thai === 'da-huy') return badge('Đã huỷ', 'huy');
  if (order.trang_thai === 'nhap') return badge('Đơn nháp', 'nhap');
  return badge('Đã xuất hoá đơn', 'xong');
}

function renderOldOrders() {
  const data = spaData();
  const holder = $('danh-sach-don-cu');
  const search = searchTerms($('tim-don-cu').value);
  let found = list(data && data.don).slice().sort(function (a, b) {
    const x = String(a.tao_luc || '');
    const y = String(b.tao_luc || '');
    return x < y ? 1 : x > y ? -1 : 0;
  });
  if (search.text) {
    found = found.filter(function (o) {
      return plain(o.ma).indexOf(search.plain) !== -1 || plain(o.ten_khach).indexOf(search.plain) !== -1 ||
        (search.digits !== '' && String(o.so_dien_thoai || '').indexOf(search.digits) !== -1);
    });
  }
  if (found.length === 0) {
    redrawList(holder, [emptyNote('Không có đơn phù hợp.')]);
    return;
  }
  const shown = found.slice(0, 200);
  const nodes = [table([
    { title: 'Mã đơn' }, { title: 'Ngày' }, { title: 'Khách' }, { title: 'Dịch vụ' }, { title: 'Tổng', right: true },
    { title: 'Trạng thái' }, { title: '' },
  ], shown.map(function (o) {
    return {
      cells: [
        el('strong', { textContent: String(o.ma || '') }),
        formatDateTime(o.xuat_luc || o.tao_luc),
        [String(o.ten_khach || ''), o.so_dien_thoai ? small(String(o.so_dien_thoai)) : null],
        list(o.dong).map(function (line) { return line.ten + ' × ' + line.so_luong; }).join(', '),
        money(o.tong),
        oldOrderBadge(o),
        button('In lại', function () { printReceipt('don', String(o.id)); }, o.id + '|in'),
      ],
    };
  }))];
  if (found.length > shown.length) {
    nodes.push(emptyNote('Đang hiện 200 / ' + found.length + ' đơn. Gõ để tìm đơn cũ hơn.'));
  }
  redrawList(holder, nodes);
}

function renderSummary() {
  const data = spaData();
  const days = new Map();
  const names = new Set();
  function add(when, total, payments) {
    const date = parseDate(when);
    if (!date) return;
    const key = localDate(date);
    let day = days.get(key);
    if (!day) days.set(key, day = { count: 0, total: 0, byMethod: new Map() });
    day.count += 1;
    day.total += toNumber(total);
    payments.forEach(function (p) {
      names.add(p.name);
      day.byMethod.set(p.name, (day.byMethod.get(p.name) || 0) + toNumber(p.amount));
    });
  }
  const serverOrders = list(data && data.don);
  const serverCodes = new Set(serverOrders.map(function (o) { return o.ma; }));
  serverOrders.forEach(function (o) {
    if (o.trang_thai !== 'da-xuat' || !o.xuat_luc) return;
    add(o.xuat_luc, o.tong, list(o.thanh_toan).map(function (p) {
      return { name: String(p.ten), amount: p.so_tien };
    }));
  });
  localOrders().forEach(function (order) {
    const code = order.result && order.result.ma_don;
    if (code && serverCodes.has(code)) return;
    const payload = order.payload || {};
    add(payload.tao_luc, payload.tong, list(payload.thanh_toan).map(function (p) {
      return { name: methodName(p.hinh_thuc_id), amount: p.so_tien };
    }));
  });
  const holder = $('bang-tong-hop');
  if (days.size === 0) {
    redrawList(holder, [emptyNote('Chưa có đơn nào trong 90 ngày.')]);
    return;
  }
  const methodNames = Array.from(names).sort();
  const keys = Array.from(days.keys()).sort().reverse().slice(0, 90);
  const columns = [{ title: 'Ngày' }, { title: 'Số đơn', right: true }, { title: 'Tổng tiền', right: true }]
    .concat(methodNames.map(function (n) { return { title: n, right: true }; }));
  redrawList(holder, [table(columns, keys.map(function (key) {
    const day = days.get(key);
    return {
      cells: [formatDate(key), String(day.count), el('strong', { textContent: money(day.total) })]
        .concat(methodNames.map(function (n) { return day.byMethod.has(n) ? money(day.byMethod.get(n)) : '–'; })),
    };
  }))]);
}

// Drawers of the list tabs; the order tab keeps its state and
// redraws nothing.
const tabRenderers = {
  'don-tren-may': renderLocalOrders,
  'lich-hen': renderReservations,
  'khach-hang': renderCustomers,
  'don-cu': renderOldOrders,
  'tong-hop': renderSummary,
};

export function wireLists() {
  eachButton('the-chon', 'the', function (button) {
    button.addEventListener('click', function () { showTab(button.dataset.the); });
  });
  $('the-chon').addEventListener('keydown', tabKeys);
  eachButton('chon-ngay-hen', 'ngay', function (b) {
    b.addEventListener('click', function () {
      reservationDay = b.dataset.ngay;
      eachButton('chon-ngay-hen', 'ngay', function (other) { markChosen(other, other === b); });
      renderReservations();
    });
  });
  $('tim-lich-hen').addEventListener('input', renderReservations);
  $('tim-khach-hang').addEventListener('input', renderCustomers);
  $('nut-them-khach').addEventListener('click', addCustomer);
  $('tim-don-cu').addEventListener('input', renderOldOrders);
}
