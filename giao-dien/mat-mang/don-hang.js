// The order being made: its type, lines, customer and commission staff,
// drawn once and updated in place so that the focus and what is typed stay
// put. The payments and saving sit above it and follow its redraws.
import {
  $, list, show, el, eachButton, replaceChildren, reconcile, setText, setValue, markChosen, focusFirst, toNumber, money,
  moneyText, amountBox, formatDate,
} from './chung.js';
import {
  spaData, productById, usablePrepaids, cardBalance, branches, technicians,
} from './du-lieu.js';
import { showItems, clearCustomerSearch, wireSearches } from './tim-kiem.js';

let form = null;
let nextLineKey = 1;
const collator = new Intl.Collator('vi');

// Called after every redraw of the lines.
const orderListeners = [];

export function onOrderDrawn(listener) { orderListeners.push(listener); }

// Called when the last line and the customer have gone (removed, or a new order).
const emptiedListeners = [];
let wasUnused = true;

export function onFormEmptied(listener) { emptiedListeners.push(listener); }

// The order on screen; the payments part keeps its payments, extra discount
// and saved mark in it.
export function currentForm() { return form; }

export function formIsEmpty() { return !form || form.lines.length === 0; }

// Nothing of an order started yet: no line and no customer chosen.
export function formIsUnused() { return !form || (form.lines.length === 0 && !form.customer); }

function defaultBranchId() {
  const data = spaData();
  if (data && data.chi_nhanh_mac_dinh !== null && data.chi_nhanh_mac_dinh !== undefined) {
    return data.chi_nhanh_mac_dinh;
  }
  const first = branches()[0];
  return first ? first.id : null;
}

function emptyForm(type) {
  return {
    type: type || 'service',
    branchId: defaultBranchId(),
    customer: null,
    lines: [],
    payments: [],
    staff: {},
    extraDiscount: 0,
  };
}

function selectFormBranch() {
  $('chi-nhanh').value = form.branchId === null ? '' : String(form.branchId);
}

// The first order of the working page.
export function startForm() {
  const select = $('chi-nhanh');
  replaceChildren(select, branches().map(function (b) {
    return el('option', { value: String(b.id), textContent: String(b.ten) });
  }));
  show($('hang-chi-nhanh'), branches().length >= 2);
  form = emptyForm('service');
  selectFormBranch();
  renderType();
  renderCustomer();
  renderStaff();
  renderOrder();
}

// An empty order of the same type in place of the one on screen.
export function resetForm() {
  form = emptyForm(form ? form.type : 'service');
  clearCustomerSearch();
  $('ten-khach-moi').value = '';
  selectFormBranch();
  renderType();
  renderCustomer();
  renderStaff();
  renderOrder();
}

export function setFormBranch(branchId) {
  form.branchId = branchId;
  selectFormBranch();
  renderOrder();
}

// ---- Order type -------------------------------------------------------------

function wantedKind() { return form.type === 'retail' ? 'san-pham' : 'dich-vu'; }

export function kindWord() { return form.type === 'retail' ? 'sản phẩm' : 'dịch vụ'; }

function canSellProducts() {
  const data = spaData();
  return !!(data && data.nguoi_dung && data.nguoi_dung.tao_don_san_pham === true) &&
    list(data.mat_hang).some(function (item) { return item.loai === 'san-pham'; });
}

function renderType() {
  show($('chon-loai'), canSellProducts());
  eachButton('chon-loai', 'loai', function (button) {
    markChosen(button, button.dataset.loai === form.type);
  });
  $('tim-mat-hang').placeholder = form.type === 'retail' ? 'Tìm sản phẩm theo tên hoặc mã'
    : 'Tìm dịch vụ theo tên hoặc mã';
  showItems(wantedKind(), kindWord());
}

function chooseType(type) {
  if (type === form.type) return;
  if (form.lines.length && !window.confirm('Đổi loại đơn sẽ bỏ các dòng đang chọn. Tiếp tục?')) return;
  form.type = type;
  form.lines = [];
  renderType();
  renderCustomer();
  renderOrder();
}

// ---- Order lines ---------------------------------------------------------

function addLine(item, course) {
  if (!course) {
    const same = form.lines.find(function (line) {
      return line.productId === item.id && line.prepaidId === null;
    });
    if (same) {
      same.quantity += 1;
      renderOrder();
      return;
    }
  }
  let slots = 0;
  if (form.type !== 'retail' && technicians().length > 0) {
    const wanted = Math.floor(toNumber(item.so_ky_thuat_vien));
    slots = item.dich_vu_them ? 1 : wanted >= 1 ? wanted : 1;
  }
  const chosen = [];
  for (let i = 0; i < slots; i++) chosen.push('');
  if (item.dich_vu_them && slots > 0) {
    const main = form.lines.find(function (line) {
      const known = productById(line.productId);
      return !(known && known.dich_vu_them);
    });
    if (main && main.technicians[0]) chosen[0] = main.technicians[0];
  }
  form.lines.push({
    key: nextLineKey++,
    productId: item.id,
    name: course && course.ten_dich_vu ? String(course.ten_dich_vu) : String(item.ten),
    price: course ? 0 : toNumber(item.gia),
    discount: 0,
    quantity: 1,
    prepaidId: course ? course.id : null,
    prepaidCode: course ? course.ma : null,
    prepaidMax: course ? course.con_lai_tren_may : null,
    technicians: chosen,
  });
  renderOrder();
}

function useCourse(course) {
  const existing = form.lines.find(function (line) { return line.prepaidId === course.id; });
  if (existing) {
    if (existing.quantity + 1 <= existing.prepaidMax) {
      existing.quantity += 1;
      renderOrder();
    }
    return;
  }
  const item = productById(course.mat_hang_id) ||
    { id: course.mat_hang_id, ten: course.ten_dich_vu, gia: 0, so_ky_thuat_vien: 1 };
  addLine(item, course);
}

function lineTotal(line) {
  return Math.max(line.price - line.discount, 0) * line.quantity;
}

export function totals() {
  const subtotal = form.lines.reduce(function (sum, line) { return sum + lineTotal(line); }, 0);
  const discount = Math.min(form.extraDiscount, subtotal);
  return { subtotal: subtotal, discount: discount, total: subtotal - discount };
}

function removeCourseLines() {
  form.lines = form.lines.filter(function (line) { return line.prepaidId === null; });
}

export function selectedBranchId() {
  const value = Number($('chi-nhanh').value);
  return value && isFinite(value) ? value : form.branchId;
}

function orderedTechnicians() {
  const branch = selectedBranchId();
  function here(t) {
    return t.chi_nhanh_id === null || t.chi_nhanh_id === undefined || t.chi_nhanh_id === branch;
  }
  return technicians().slice().sort(function (a, b) {
    const ha = here(a);
    const hb = here(b);
    if (ha !== hb) return ha ? -1 : 1;
    return collator.compare(String(a.ten), String(b.ten));
  });
}

// Order lines are drawn once each and then updated in place, so a
// keyboard user keeps the focus, and what is typed, across every redraw.
const lineViews = new Map();

function removeLine(line) {
  const index = form.lines.indexOf(line);
  const next = form.lines[index + 1];
  const previous = form.lines[index - 1];
  form.lines = form.lines.filter(function (l) { return l !== line; });
  renderOrder();
  renderCustomer();
  focusFirst([next && lineViews.get(next.key).remove, previous && lineViews.get(previous.key).remove,
    $('tim-mat-hang')]);
}

function makeLineView(line) {
  const isCourse = line.prepaidId !== null;
  const view = {
    name: el('strong', { textContent: line.name }),
    detail: el('small'),
    amount: el('strong', { className: 'tien-dong' }),
    remove: el('button', { type: 'button', className: 'nut-bo', textContent: 'Bỏ' }),
    minus: el('button', { type: 'button', className: 'nut-giam', textContent: '−' }),
    quantity: el('span', { className: 'so-dong' }),
    plus: el('button', { type: 'button', className: 'nut-tang', textContent: '+' }),
    price: null,
    discount: null,
    left: null,
    technicianBox: null,
    technicianOrder: '',
  };
  view.remove.setAttribute('aria-label', 'Bỏ ' + line.name);
  view.minus.setAttribute('aria-label', 'Giảm số lượng ' + line.name);
  view.plus.setAttribute('aria-label', 'Tăng số lượng ' + line.name);
  view.remove.addEventListener('click', function () { removeLine(line); });
  view.minus.addEventListener('click', function () {
    if (line.quantity > 1) {
      line.quantity -= 1;
      renderOrder();
    }
  });
  view.plus.addEventListener('click', function () {
    if (isCourse && line.quantity + 1 > line.prepaidMax) return;
    line.quantity += 1;
    renderOrder();
  });
  const bottom = [el('div', { className: 'so-luong' }, [view.minus, view.quantity, view.plus])];
  if (isCourse) {
    view.left = el('small');
    bottom.push(view.left);
  } else {
    view.price = amountBox('Đơn giá', function (value) {
      line.price = value;
      line.discount = Math.min(line.discount, line.price);
      renderOrder();
      return line.price;
    }, false);
    view.discount = amountBox('Giảm mỗi lần', function (value) {
      line.discount = Math.min(value, line.price);
      renderOrder();
      return line.discount;
    }, true);
    view.discount.placeholder = 'Giảm mỗi lần';
    bottom.push(view.price, view.discount);
  }
  // The technicians share the row of the quantity and prices: a line stays
  // two rows high, so a long order still fits the front desk's screen.
  if (line.technicians.length) {
    view.technicianBox = el('div', { className: 'ky-thuat-vien' }, line.technicians.map(function (phone, slot) {
      const label = line.technicians.length > 1 ? 'Kỹ thuật viên ' + (slot + 1) : 'Kỹ thuật viên';
      const select = el('select', { title: label });
      select.setAttribute('aria-label', label);
      select.addEventListener('change', function () { line.technicians[slot] = select.value; });
      return select;
    }));
    bottom.push(view.technicianBox);
  }
  view.node = el('div', { className: 'dong' }, [
    el('div', { className: 'dong-tren' }, [el('div', { className: 'ten-dong' }, [view.name, view.detail]), view.amount, view.remove]),
    el('div', { className: 'dong-duoi' }, bottom),
  ]);
  return view;
}

// Where the keyboard goes for a line the checks refuse: its first
// technician, else its "Bỏ".
export function lineField(line) {
  const view = lineViews.get(line.key);
  if (!view) return null;
  return view.technicianBox ? view.technicianBox.firstChild : view.remove;
}

function updateLineView(view, line, ordered) {
  const item = productById(line.productId);
  const isCourse = line.prepaidId !== null;
  setText(view.detail, isCourse ? 'Dùng buổi liệu trình ' + line.prepaidCode + ' (khách trả 0 ₫)'
    : String(item && item.ma !== null && item.ma !== undefined ? item.ma : ''));
  setText(view.amount, money(lineTotal(line)));
  setText(view.quantity, String(line.quantity));
  if (isCourse) {
    setText(view.left, 'Còn ' + (line.prepaidMax - line.quantity) + ' buổi sau đơn này');
  } else {
    setValue(view.price, moneyText(line.price, false));
    setValue(view.discount, moneyText(line.discount, true));
  }
  if (!view.technicianBox) return;
  // The options follow the branch; they are rebuilt only when their order changes.
  const order = ordered.map(function (t) { return t.so_dien_thoai + '\u0000' + t.ten; }).join('\u0001');
  Array.prototype.forEach.call(view.technicianBox.children, function (select, slot) {
    if (order !== view.technicianOrder) {
      replaceChildren(select, [el('option', { value: '', textContent: 'Chọn kỹ thuật viên' })].concat(ordered.map(function (t) {
        return el('option', { value: String(t.so_dien_thoai), textContent: String(t.ten) });
      })));
    }
    if (select.value !== line.technicians[slot]) select.value = line.technicians[slot];
  });
  view.technicianOrder = order;
}

let emptyLines = null;

export function renderOrder() {
  const holder = $('dong-don');
  const shown = new Set(form.lines.map(function (line) { return line.key; }));
  lineViews.forEach(function (view, key) { if (!shown.has(key)) lineViews.delete(key); });
  if (form.lines.length === 0) {
    if (!emptyLines) emptyLines = el('p', { className: 'trong' });
    setText(emptyLines, 'Bấm ' + kindWord() + ' bên trái để thêm vào đơn.');
    reconcile(holder, [emptyLines]);
  } else {
    const ordered = technicians().length ? orderedTechnicians() : [];
    reconcile(holder, form.lines.map(function (line) {
      let view = lineViews.get(line.key);
      if (!view) lineViews.set(line.key, view = makeLineView(line));
      updateLineView(view, line, ordered);
      return view.node;
    }));
  }
  orderListeners.forEach(function (listener) { listener(); });
  const unused = formIsUnused();
  const emptied = unused && !wasUnused;
  wasUnused = unused;
  if (emptied) emptiedListeners.forEach(function (listener) { listener(); });
}

// ---- Customer -------------------------------------------------------------

export function chooseCustomer(customer) {
  form.customer = customer;
  removeCourseLines();
  clearCustomerSearch();
  renderCustomer();
  renderOrder();
  if (customer.moi) {
    const name = $('ten-khach-moi');
    name.value = customer.ten ? String(customer.ten) : '';
    name.focus();
  } else {
    // The search box that had the focus is gone; its place is "Đổi khách".
    customerParts().change.focus();
  }
}

function clearCustomer() {
  form.customer = null;
  removeCourseLines();
  renderCustomer();
  renderOrder();
  $('tim-khach').focus();
}

// The chosen customer's box and course rows, made once and updated in place.
let chosen = null;
let courseViews = new Map();

function customerParts() {
  if (!chosen) {
    chosen = {
      name: el('strong'),
      phone: el('span'),
      card: el('small'),
      note: el('small'),
      change: el('button', { type: 'button', textContent: 'Đổi khách' }),
      courseTitle: el('h3', { textContent: 'Liệu trình còn buổi' }),
    };
    chosen.change.addEventListener('click', clearCustomer);
    replaceChildren($('khach-da-chon'), [el('div', null, [chosen.name, chosen.phone]), chosen.card, chosen.note,
      chosen.change]);
  }
  return chosen;
}

function courseView(course) {
  let view = courseViews.get(course.id);
  if (!view) {
    view = { name: el('strong'), detail: el('small'), use: el('button', { type: 'button', textContent: 'Dùng 1 buổi' }) };
    view.use.addEventListener('click', function () { useCourse(view.course); });
    view.node = el('div', { className: 'hang-lieu-trinh' }, [el('div', null, [view.name, view.detail]), view.use]);
    courseViews.set(course.id, view);
  }
  view.course = course;
  setText(view.name, String(course.ten_dich_vu));
  setText(view.detail, course.ma + ' · còn ' + course.con_lai_tren_may + ' buổi' +
    (course.het_han ? ' · hết hạn ' + formatDate(course.het_han) : ''));
  view.use.setAttribute('aria-label', 'Dùng 1 buổi ' + course.ten_dich_vu + ' ' + course.ma);
  return view.node;
}

export function renderCustomer() {
  const customer = form.customer;
  show($('o-tim-khach'), !customer);
  show($('khach-da-chon'), !!customer);
  show($('khoi-khach-moi'), !!(customer && customer.moi));
  const courseBox = $('lieu-trinh');
  const courses = customer && form.type === 'service' ? usablePrepaids(customer.so_dien_thoai) : [];
  if (customer) {
    const parts = customerParts();
    const balance = cardBalance(customer.so_dien_thoai);
    setText(parts.name, customer.moi ? 'Khách mới' : String(customer.ten));
    setText(parts.phone, ' · ' + customer.so_dien_thoai);
    setText(parts.card, balance > 0 ? 'Thẻ trả trước còn ' + money(balance) : '');
    show(parts.card, balance > 0);
    setText(parts.note, customer.ghi_chu ? 'Lưu ý: ' + customer.ghi_chu : '');
    show(parts.note, !!customer.ghi_chu);
  }
  if (courses.length === 0) {
    courseViews = new Map();
    show(courseBox, false);
    courseBox.textContent = '';
    return;
  }
  const ids = new Set(courses.map(function (c) { return c.id; }));
  courseViews.forEach(function (view, id) { if (!ids.has(id)) courseViews.delete(id); });
  reconcile(courseBox, [customerParts().courseTitle].concat(courses.map(courseView)));
  show(courseBox, true);
}

// ---- Commission staff -------------------------------------------------------

function renderStaff() {
  const data = spaData();
  const titles = list(data.chuc_danh).filter(function (t) { return list(t.nhan_vien).length > 0; });
  show($('khoi-chuc-danh'), titles.length > 0);
  replaceChildren($('chuc-danh'), titles.map(function (title) {
    const select = el('select', null, [el('option', { value: '', textContent: 'Không chọn' })].concat(
      list(title.nhan_vien).map(function (p) {
        return el('option', { value: String(p.so_dien_thoai), textContent: String(p.ten) });
      })));
    select.value = form.staff[title.khoa] || '';
    select.addEventListener('change', function () {
      if (select.value) form.staff[title.khoa] = select.value;
      else delete form.staff[title.khoa];
    });
    return el('label', { className: 'hang-nhan' }, [el('span', { textContent: String(title.ten) }), select]);
  }));
}

export function wireOrderForm() {
  eachButton('chon-loai', 'loai', function (button) {
    button.addEventListener('click', function () { chooseType(button.dataset.loai); });
  });
  $('chi-nhanh').addEventListener('change', function () {
    form.branchId = Number($('chi-nhanh').value);
    renderOrder();
  });

  wireSearches(function (item) { addLine(item, null); }, chooseCustomer);
  $('ten-khach-moi').addEventListener('input', function () {
    if (form.customer && form.customer.moi) form.customer.ten = $('ten-khach-moi').value;
  });
}
