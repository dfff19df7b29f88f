// The offline data and the page's status: reading the encrypted copy
// through the bridge, what is derived from it (branches, staff, payment
// methods, what cards and courses have left), the header and its bars, and
// the connection to the server.
import {
  $, list, show, el, replaceChildren, setText, toNumber, localDate, parseDate, formatDateTime, errorText,
} from './chung.js';

export const desktop = window.OndessaDesktop;
export const offline = desktop && desktop.offline;

let store = null;
let data = null;
let products = new Map();
let methods = new Map();
let people = new Map();

// What the status needs of the parts of the page built on this module (the
// order form, the success dialog, the lists); given by the entry.
const page = {
  formIsEmpty: function () { return true; },
  formIsUnused: function () { return true; },
  dialogShowing: function () { return false; },
  afterHeader: function () {},
  afterConnectivity: function () {},
  afterStatus: function () {},
};

export function connectPage(parts) { Object.assign(page, parts); }

// Called after every read, once the new data's maps are made.
const loadListeners = [];

export function onDataLoaded(listener) { loadListeners.push(listener); }

// ---- Data ---------------------------------------------------------------

export function spaData() { return data; }

export function status() {
  if (!store.trang_thai || typeof store.trang_thai !== 'object') store.trang_thai = {};
  return store.trang_thai;
}

// The answer is taken with then(): the offline page's benchmark marks the
// data's arrival there.
export function load() {
  return offline.readData().then(take);
}

// The print view's read: one receipt's order and what it shows, in the same
// shape, where the application offers it.
export function loadReceipt(kind, identifier) {
  const read = offline.readReceipt ? offline.readReceipt(kind, identifier) : offline.readData();
  return read.then(take);
}

function take(result) {
  store = result && typeof result === 'object' ? result : {};
  data = store.du_lieu && typeof store.du_lieu === 'object' ? store.du_lieu : null;
  products = new Map();
  methods = new Map();
  people = new Map();
  if (data) {
    list(data.mat_hang).forEach(function (item) { products.set(item.id, item); });
    list(data.hinh_thuc_thanh_toan).forEach(function (m) { methods.set(m.id, m); });
    list(data.ky_thuat_vien).forEach(function (t) { people.set(t.so_dien_thoai, t.ten); });
    list(data.chuc_danh).forEach(function (title) {
      list(title.nhan_vien).forEach(function (p) { people.set(p.so_dien_thoai, p.ten); });
    });
  }
  loadListeners.forEach(function (listener) { listener(); });
  if (readingAhead) readListsLater();
  return store;
}

// The application hands the large lists of the data over unread and reads
// each the first time it is used. Once the working page shows, they are
// read here one per task after the page has been drawn, after the search
// texts, so that no click or keystroke waits for one.
let readingAhead = false;

function readListsLater() {
  const read = store;
  const members = [];
  [store, data].forEach(function (owner) {
    if (owner) Object.keys(owner).forEach(function (key) { members.push({ owner: owner, key: key }); });
  });
  function next() {
    if (store !== read) return;  // read again meanwhile: that read has its own turn
    while (members.length) {
      const m = members.shift();
      if (Array.isArray(m.owner[m.key])) break;
    }
    if (members.length) setTimeout(next, 0);
  }
  window.requestAnimationFrame(function () { setTimeout(next, 0); });
}

export function keepListsRead() {
  readingAhead = true;
  readListsLater();
}

export function productById(id) { return products.get(id); }

export function hasPerson(phone) { return people.has(phone); }

export function personName(phone) { return people.get(phone); }

export function localOrders() { return list(store && store.don_tren_may); }

// An order saved here changes only the local orders and the status: the
// page takes the saved record and reads the status, not the whole data again.
export function takeSavedOrder(order) {
  store.don_tren_may = [order].concat(localOrders());
  return offline.status().then(function (st) { store.trang_thai = st; });
}

// Orders whose effect on cards and courses the local copy does not hold yet.
function adjustingOrders() {
  const synced = parseDate(status().synced_at);
  const syncedMs = synced ? synced.getTime() : 0;
  return localOrders().filter(function (order) {
    if (order.state === 'cho-gui' || order.state === 'loi') return true;
    return order.state === 'da-gui' && order.sent_at !== null && order.sent_at !== undefined &&
      toNumber(order.sent_at) * 1000 > syncedMs;
  });
}

function orderPhone(order) {
  const khach = order.payload && order.payload.khach;
  return khach && typeof khach === 'object' ? khach.so_dien_thoai : null;
}

export function isCardMethod(id) {
  const m = methods.get(id);
  return !!(m && m.the_tra_truoc);
}

export function methodName(id) {
  return methods.has(id) ? String(methods.get(id).ten) : 'Khác';
}

function todayText() { return localDate(new Date()); }

function notExpired(endDate) {
  return endDate === null || endDate === undefined || endDate === '' || String(endDate) >= todayText();
}

export function cardBalance(phone) {
  if (!phone || !data) return 0;
  let balance = 0;
  list(data.the_tra_truoc).forEach(function (card) {
    if (card.so_dien_thoai === phone && toNumber(card.con_lai) > 0 && notExpired(card.het_han)) {
      balance += toNumber(card.con_lai);
    }
  });
  adjustingOrders().forEach(function (order) {
    if (orderPhone(order) !== phone) return;
    list(order.payload.thanh_toan).forEach(function (p) {
      if (isCardMethod(p.hinh_thuc_id)) balance -= toNumber(p.so_tien);
    });
  });
  return Math.max(balance, 0);
}

export function usablePrepaids(phone) {
  if (!phone || !data) return [];
  const used = new Map();
  adjustingOrders().forEach(function (order) {
    list(order.payload && order.payload.dong).forEach(function (line) {
      if (line.lieu_trinh_id === null || line.lieu_trinh_id === undefined) return;
      used.set(line.lieu_trinh_id, (used.get(line.lieu_trinh_id) || 0) + toNumber(line.so_luong));
    });
  });
  const usable = [];
  list(data.lieu_trinh).forEach(function (course) {
    if (course.so_dien_thoai !== phone || !notExpired(course.het_han)) return;
    const left = Math.max(toNumber(course.con_lai) - (used.get(course.id) || 0), 0);
    if (left > 0) usable.push(Object.assign({}, course, { con_lai_tren_may: left }));
  });
  return usable;
}

export function branches() { return list(data && data.chi_nhanh); }

export function branchById(id) {
  return branches().find(function (b) { return b.id === id; }) || null;
}

export function technicians() { return list(data && data.ky_thuat_vien); }

export function customers() { return list(data && data.khach); }

// ---- Header and connection ---------------------------------------------

export function canCreate() {
  return store !== null && data !== null && !status().expired;
}

function dataLine(st) {
  let text = '';
  if (st.user_name) text += 'Người tạo đơn: ' + st.user_name + ' · ';
  text += 'Dữ liệu cập nhật ' + formatDateTime(st.synced_at);
  if (st.expired) return text + ' · đã quá hạn';
  const seconds = Math.max(Math.floor(toNumber(st.seconds_left)), 0);
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds - days * 86400) / 3600);
  return text + ' · còn dùng được ' + (days > 0 ? days + ' ngày ' : '') + hours + ' giờ';
}

// The bar's parts, made once: a redraw must not take the focus off its button.
let bar = null;

function barParts() {
  if (!bar) {
    bar = {
      title: el('strong'),
      text: el('span'),
      back: el('button', { type: 'button', className: 'chinh', textContent: 'Về phần mềm' }),
    };
    bar.back.addEventListener('click', goOnline);
    replaceChildren($('dai-co-mang'), [el('div', null, [bar.title, ' ', bar.text]), bar.back]);
  }
  return bar;
}

export function renderHeader() {
  const st = status();
  const online = !!st.online;
  const slow = online && !!st.slow;
  const badge = $('nhan-ket-noi');
  const holder = $('dai-co-mang');
  const pending = toNumber(st.pending_count);

  badge.className = 'nhan ' + (slow ? 'cham' : online ? 'co' : 'mat');
  badge.textContent = slow ? 'Máy chủ đang chậm' : online ? 'Đã có mạng' : 'Đang mất mạng';
  $('tieu-de-trang').textContent = slow ? 'Tạo đơn trên máy (máy chủ đang chậm)'
    : online ? 'Tạo đơn trên máy' : 'Tạo đơn khi mất mạng';
  show($('nut-ve-phan-mem'), online);

  const parts = barParts();
  holder.className = 'dai ' + (slow ? 'cham' : online ? 'co' : 'an');
  setText(parts.title, slow ? 'Máy chủ đang chậm.' : online ? 'Đã có mạng lại.' : '');
  setText(parts.text, slow
    ? 'Đơn tạo ở đây lưu ngay trên máy, khách không phải chờ. Máy chủ nhanh lại, ứng dụng báo để về phần mềm gửi đơn lên.'
    : pending > 0 ? 'Bấm "Về phần mềm" để gửi ' + pending + ' đơn trên máy lên phần mềm.'
      : 'Bấm "Về phần mềm" để làm tiếp trên phần mềm.');
  show(parts.back, online && !slow);

  $('thong-tin-du-lieu').textContent = dataLine(st);
  $('dem-cho-gui').textContent = pending > 0 ? String(pending) : '';

  const expiredBar = $('dai-het-han');
  expiredBar.textContent = 'Dữ liệu trên máy đã cũ hơn ' + (toNumber(st.offline_days) || 7) +
    ' ngày nên không tạo đơn mới được. Cần có mạng để cập nhật. Đơn đã tạo vẫn xem và in lại được.';
  show(expiredBar, !!st.expired);
  page.afterHeader();
}

function goOnline() {
  desktop.reload().catch(function (error) { window.alert(errorText(error)); });
}

function checkConnection(button) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'Đang thử...';
  offline.checkConnection().then(function (online) {
    status().online = online;
    if (online === true) {
      renderHeader();
      if (page.formIsEmpty()) goOnline();
    } else {
      window.alert('Vẫn chưa kết nối được máy chủ. Kiểm tra dây mạng, wifi hoặc modem rồi thử lại.');
    }
  }, function () {}).then(function () {
    button.disabled = false;
    button.textContent = label;
  });
}

// The automatic return to the web application: only while the server
// answers quickly and no order is being built, decided when the connection
// changes and when the form is emptied.
let returnTimer = null;

function mayReturn() {
  const st = status();
  return !!st.online && !st.slow && page.formIsUnused() && !page.dialogShowing();
}

export function returnWhenIdle() {
  if (!store || !mayReturn()) return;
  // The 8 seconds count from the latest reason to leave.
  clearTimeout(returnTimer);
  returnTimer = setTimeout(function () {
    returnTimer = null;
    // Asked again: the page may have changed during the wait.
    if (mayReturn()) goOnline();
  }, 8000);
}

export function connectivityChanged(online, slow) {
  if (!store) return;
  const st = status();
  st.online = !!online;
  st.slow = !!online && !!slow;
  renderHeader();
  page.afterConnectivity();
  returnWhenIdle();
}

export function refreshStatus() {
  offline.status().then(function (st) {
    store.trang_thai = st;
    renderHeader();
    page.afterStatus();
  }, function () {});
}

export function wireHeader() {
  $('nut-thu-ket-noi').addEventListener('click', function () { checkConnection($('nut-thu-ket-noi')); });
  $('nut-ve-phan-mem').addEventListener('click', goOnline);
}

export function showNoData() {
  let text = 'Khi có mạng, mở phần mềm trong ứng dụng và đăng nhập bằng tài khoản được tạo đơn. ' +
    'Máy tự lấy dữ liệu trong vòng 30 giây, sau đó mất mạng vẫn tạo đơn được.';
  const pending = toNumber(status().pending_count);
  if (pending > 0) text += '\n\nMáy còn ' + pending + ' đơn chưa gửi, sẽ tự gửi khi có mạng.';
  $('ly-do-chua-co').textContent = text;
  show($('chua-co-du-lieu'), true);
  $('nut-thu-lai-giua').addEventListener('click', function () { checkConnection($('nut-thu-lai-giua')); });
}
