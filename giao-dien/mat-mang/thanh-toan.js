// The totals, the payments, the checks before saving, saving through the
// bridge and the success dialog that follows.
import {
  $, list, show, el, reconcile, setText, setValue, focusFirst, toNumber, amountBox, moneyText, money, parseMoney,
  groupNumber, errorText,
} from './chung.js';
import {
  offline, spaData, status, takeSavedOrder, productById, isCardMethod, cardBalance, canCreate, renderHeader,
} from './du-lieu.js';
import {
  currentForm, onOrderDrawn, kindWord, totals, selectedBranchId, renderOrder, renderCustomer, resetForm, lineField,
} from './don-hang.js';
import { printReceipt } from './hoa-don.js';

let lastSaved = null;
let saving = false;

// The totals and payments follow every redraw of the order's lines.
onOrderDrawn(renderTotals);

function formatInput(input) {
  const value = parseMoney(input.value);
  input.value = value === 0 ? '0' : groupNumber(value);
  return value;
}

// A saved order is never saved again: only a new order enables saving.
export function setSaveButtons() {
  const form = currentForm();
  const disabled = saving || !canCreate() || !!(form && form.saved);
  $('nut-luu').disabled = disabled;
  $('nut-luu-in').disabled = disabled;
}

function renderTotals() {
  const t = totals();
  $('tam-tinh').textContent = money(t.subtotal);
  $('tong-giam').textContent = money(t.discount);
  $('tong-tien').textContent = money(t.total);
  renderPayments();
}

function paidSum() {
  const form = currentForm();
  return form.payments.reduce(function (sum, p) { return sum + p.amount; }, 0);
}

function cardPaid() {
  const form = currentForm();
  return form.payments.reduce(function (sum, p) {
    return sum + (p.amount > 0 && isCardMethod(p.methodId) ? p.amount : 0);
  }, 0);
}

function defaultMethodId() {
  const data = spaData();
  const all = list(data.hinh_thuc_thanh_toan);
  const cash = all.find(function (m) { return m.tien_mat; }) || all[0];
  return cash ? cash.id : null;
}

// Payment rows, like the order lines, are drawn once and updated in place.
const paymentViews = new Map();
let paymentGap = null;

function removePayment(payment) {
  const form = currentForm();
  const index = form.payments.indexOf(payment);
  const next = form.payments[index + 1];
  const previous = form.payments[index - 1];
  form.payments = form.payments.filter(function (p) { return p !== payment; });
  renderPayments();
  focusFirst([next && paymentViews.get(next).remove, previous && paymentViews.get(previous).remove,
    $('them-thanh-toan')]);
}

function makePaymentView(payment) {
  const data = spaData();
  const view = {
    select: el('select', null, list(data.hinh_thuc_thanh_toan).map(function (m) {
      return el('option', { value: String(m.id), textContent: String(m.ten) });
    })),
    amount: amountBox('Số tiền thanh toán', function (value) {
      payment.amount = value;
      renderPayments();
      return payment.amount;
    }, false),
    remove: el('button', { type: 'button', className: 'nut-bo', textContent: '✕', title: 'Bỏ dòng thanh toán' }),
    hint: el('small', { className: 'goi-y-the' }),
    methods: data.hinh_thuc_thanh_toan,
  };
  view.select.addEventListener('change', function () {
    payment.methodId = Number(view.select.value);
    renderPayments();
  });
  view.remove.addEventListener('click', function () { removePayment(payment); });
  view.node = el('div', { className: 'hang-thanh-toan' }, [
    el('div', { className: 'o-thanh-toan' }, [view.select, view.amount, view.remove]), view.hint,
  ]);
  return view;
}

function renderPayments() {
  const form = currentForm();
  const data = spaData();
  paymentViews.forEach(function (view, payment) {
    // Rows of another form, or drawn from data read before the last save.
    if (form.payments.indexOf(payment) === -1 || view.methods !== data.hinh_thuc_thanh_toan) {
      paymentViews.delete(payment);
    }
  });
  const rows = form.payments.map(function (payment, i) {
    let view = paymentViews.get(payment);
    if (!view) paymentViews.set(payment, view = makePaymentView(payment));
    const n = form.payments.length > 1 ? ' ' + (i + 1) : '';
    view.select.setAttribute('aria-label', 'Hình thức thanh toán' + n);
    view.amount.setAttribute('aria-label', 'Số tiền thanh toán' + n);
    view.remove.setAttribute('aria-label', 'Bỏ dòng thanh toán' + n);
    if (view.select.value !== String(payment.methodId)) view.select.value = String(payment.methodId);
    setValue(view.amount, moneyText(payment.amount, false));
    const card = isCardMethod(payment.methodId);
    show(view.hint, card);
    if (card) {
      setText(view.hint, form.customer ? 'Thẻ của khách còn ' + money(cardBalance(form.customer.so_dien_thoai))
        : 'Thanh toán bằng thẻ cần chọn khách.');
    }
    return view.node;
  });
  const total = totals().total;
  const paid = paidSum();
  if (form.payments.length && Math.abs(paid - total) > 1) {
    if (!paymentGap) paymentGap = el('p', { className: 'loi' });
    setText(paymentGap, paid < total ? 'Còn thiếu ' + money(total - paid)
      : 'Dư ' + money(paid - total) + ' (tiền thối lại không nhập vào thanh toán)');
    rows.push(paymentGap);
  }
  reconcile($('thanh-toan'), rows);
}

function addPayment() {
  const form = currentForm();
  form.payments.push({ methodId: defaultMethodId(), amount: Math.max(totals().total - paidSum(), 0) });
  renderPayments();
}

function fillFullPayment() {
  const form = currentForm();
  const data = spaData();
  const total = totals().total;
  if (form.payments.length === 0) {
    let methodId = defaultMethodId();
    const card = list(data.hinh_thuc_thanh_toan).find(function (m) { return m.the_tra_truoc; });
    if (card && form.customer && total > 0 && cardBalance(form.customer.so_dien_thoai) >= total) {
      methodId = card.id;
    }
    form.payments.push({ methodId: methodId, amount: total });
  } else {
    const last = form.payments[form.payments.length - 1];
    last.amount = Math.max(total - (paidSum() - last.amount), 0);
  }
  renderPayments();
}

// ---- Checks, order object, saving ----------------------------------------

function newCustomerName() { return $('ten-khach-moi').value.trim(); }

// The payment rows' boxes, for the checks to send the keyboard to.
function paymentField(payment, part) {
  const view = payment && paymentViews.get(payment);
  return view ? view[part] : null;
}

// What stops the order from being saved: each problem's message and the
// field where it is put right.
function validate() {
  const form = currentForm();
  const problems = [];
  function problem(message, field) { problems.push({ message: message, field: field }); }
  const t = totals();
  if (form.lines.length === 0) problem('Đơn chưa có ' + kindWord() + ' nào.', $('tim-mat-hang'));
  // A name typed but no match chosen would silently sell to a walk-in.
  if (!form.customer && $('tim-khach').value.trim()) {
    problem('Chưa chọn khách hàng: chọn khách trong danh sách gợi ý, hoặc xoá ô tìm khách để bán cho khách vãng lai.',
      $('tim-khach'));
  }
  if (form.customer && form.customer.moi && !newCustomerName()) problem('Nhập tên khách mới.', $('ten-khach-moi'));
  // The reason box shows for any typed discount, so the check follows it.
  if (form.extraDiscount > 0 && !$('ly-do-giam').value.trim()) problem('Nhập lý do giảm thêm.', $('ly-do-giam'));
  if (form.type === 'service') {
    form.lines.forEach(function (line) {
      if (line.technicians.length && !line.technicians.some(Boolean)) {
        problem('Chọn kỹ thuật viên cho "' + line.name + '".', lineField(line));
      }
    });
  }
  const paid = paidSum();
  if (t.total > 0 && form.payments.length === 0) {
    problem('Chưa nhập thanh toán. Khách chưa trả thì chọn hình thức "Chưa thu" (nếu spa có).', $('thu-du'));
  } else if (Math.abs(paid - t.total) > 1) {
    problem(paid < t.total ? 'Thanh toán còn thiếu ' + money(t.total - paid) + '.'
      : 'Thanh toán dư ' + money(paid - t.total) + '. Chỉ nhập đúng số tiền của đơn.',
    paymentField(form.payments[form.payments.length - 1], 'amount'));
  }
  const courseLine = form.lines.find(function (line) { return line.prepaidId !== null; });
  const card = cardPaid();
  const cardRow = form.payments.find(function (p) { return p.amount > 0 && isCardMethod(p.methodId); });
  if ((courseLine || card > 0) && status().online) {
    problem('Đang có mạng: đơn trừ ' + (courseLine ? 'liệu trình' : 'thẻ trả trước') +
      ' cần tạo trên phần mềm để trừ thẳng trên máy chủ (máy chủ chậm thì chờ vài giây). Bấm "Về phần mềm" ở trên cùng.',
    courseLine ? lineField(courseLine) : paymentField(cardRow, 'select'));
  }
  if (card > 0) {
    if (!form.customer || form.customer.moi) {
      problem('Thanh toán bằng thẻ trả trước cần chọn khách đã có thẻ.', paymentField(cardRow, 'select'));
    } else {
      const balance = cardBalance(form.customer.so_dien_thoai);
      if (card - balance > 1) {
        problem('Thẻ của khách chỉ còn ' + money(balance) + ', đang trừ ' + money(card) + '.', paymentField(cardRow, 'amount'));
      }
    }
  }
  return problems;
}

// The sticky header and footer cover the top and the bottom of the order
// tab: a control there that takes the focus is scrolled into the space
// between them, or the keyboard would work out of sight.
const VIEW_MARGIN = 8;

function keepInView(node) {
  const box = node.getBoundingClientRect();
  if (box.height === 0) return;
  const top = document.querySelector('.dau-trang').getBoundingClientRect().bottom;
  const footer = $('chan-don');
  let bottom = window.innerHeight;
  if ($('cot-phai').contains(node) && !footer.contains(node)) bottom = Math.min(bottom, footer.getBoundingClientRect().top);
  if (box.bottom > bottom - VIEW_MARGIN) window.scrollBy(0, box.bottom - bottom + VIEW_MARGIN);
  else if (box.top < top + VIEW_MARGIN) window.scrollBy(0, box.top - top - VIEW_MARGIN);
}

// The messages in the footer, and the keyboard on the first problem's field.
function showProblems(problems) {
  $('loi-don').textContent = problems.map(function (p) { return p.message; }).join('\n');
  const field = problems.length ? problems[0].field : null;
  if (!field) return;
  focusFirst([field]);
  if (document.activeElement === field) keepInView(field);
}

function buildPayload() {
  const form = currentForm();
  const data = spaData();
  const t = totals();
  const customer = form.customer;
  const staff = {};
  list(data.chuc_danh).forEach(function (title) {
    if (form.staff[title.khoa]) staff[title.khoa] = [form.staff[title.khoa]];
  });
  const reason = $('ly-do-giam').value.trim();
  const note = $('ghi-chu').value.trim();
  return {
    loai: form.type,
    chi_nhanh_id: selectedBranchId(),
    khach: customer ? {
      so_dien_thoai: customer.so_dien_thoai,
      ten: customer.moi ? newCustomerName() : customer.ten,
      moi: !!customer.moi,
    } : null,
    dong: form.lines.map(function (line) {
      const isCourse = line.prepaidId !== null;
      const item = productById(line.productId);
      return {
        mat_hang_id: line.productId,
        ten: line.name,
        so_luong: line.quantity,
        gia: isCourse ? 0 : Math.round(line.price),
        gia_bang_gia: isCourse ? 0 : Math.round(item ? toNumber(item.gia) : line.price),
        giam: isCourse ? 0 : Math.round(line.discount),
        lieu_trinh_id: isCourse ? line.prepaidId : null,
        ky_thuat_vien: line.technicians.filter(Boolean),
      };
    }),
    giam_them: Math.round(t.discount),
    ly_do_giam: t.discount > 0 ? reason : null,
    ghi_chu: note || null,
    thanh_toan: form.payments.filter(function (p) { return p.amount > 0; }).map(function (p) {
      return { hinh_thuc_id: Number(p.methodId), so_tien: Math.round(p.amount) };
    }),
    chuc_danh: staff,
    tong: Math.round(t.total),
  };
}

function save(withPrint) {
  const form = currentForm();
  if (saving || form.saved || !canCreate()) return;
  const problems = validate();
  showProblems(problems);
  if (problems.length) return;
  saving = true;
  setSaveButtons();
  const saved = form;
  offline.createOrder(buildPayload()).then(function (order) {
    saved.saved = true;
    lastSaved = order;
    const payload = (order && order.payload) || {};
    $('noi-dung-thanh-cong').textContent = 'Mã tạm ' + payload.ma_tam + ' · ' + money(payload.tong) +
      '\nĐơn nằm trên máy, có mạng lại sẽ tự gửi lên phần mềm.';
    showDialog();
    if (withPrint) printReceipt('may', order.uid);
    return takeSavedOrder(order).then(function () {
      renderHeader();
      renderCustomer();
      renderOrder();
    });
  }).catch(function (error) {
    $('loi-don').textContent = errorText(error);
  }).then(function () {
    saving = false;
    setSaveButtons();
  });
}

// ---- Success dialog -----------------------------------------------------------

export function dialogShowing() { return !$('hop-thanh-cong').classList.contains('an'); }

// The success dialog is modal: the page behind takes no focus, no key and
// no click until a new order is started.
function showDialog() {
  $('trang').setAttribute('inert', '');
  show($('hop-thanh-cong'), true);
  $('nut-don-moi').focus();
}

function hideDialog() {
  $('trang').removeAttribute('inert');
  show($('hop-thanh-cong'), false);
}

function dialogKeys(event) {
  if (!dialogShowing()) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    newOrder();
  } else if (event.key === 'Tab') {
    // The focus goes round the dialog's own buttons.
    const buttons = Array.prototype.slice.call($('hop-thanh-cong').querySelectorAll('button'));
    const at = buttons.indexOf(document.activeElement);
    const next = at === -1 ? 0 : (at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length;
    event.preventDefault();
    buttons[next].focus();
  }
}

export function newOrder() {
  hideDialog();
  $('ly-do-giam').value = '';
  $('ghi-chu').value = '';
  $('giam-them').value = '0';
  show($('khoi-ly-do-giam'), false);
  $('loi-don').textContent = '';
  resetForm();
  setSaveButtons();
  // The next order starts where the form starts.
  $('tim-mat-hang').focus();
}

// The extra discount follows the box as it is typed, so the reason box
// shows before Tab leaves it and is the next stop; the text is grouped
// once the typing is done.
function extraDiscountTyped() {
  const form = currentForm();
  form.extraDiscount = parseMoney($('giam-them').value);
  show($('khoi-ly-do-giam'), form.extraDiscount > 0);
  renderTotals();
}

export function wirePayments() {
  $('giam-them').addEventListener('input', extraDiscountTyped);
  $('giam-them').addEventListener('change', function () {
    formatInput($('giam-them'));
    extraDiscountTyped();
  });
  // Only what the keyboard reaches is scrolled to: moving what the pointer
  // is pressing would make the press miss it.
  let pressing = false;
  document.addEventListener('pointerdown', function () { pressing = true; }, true);
  ['pointerup', 'pointercancel'].forEach(function (type) {
    document.addEventListener(type, function () { pressing = false; }, true);
  });
  $('ngan-tao-don').addEventListener('focusin', function (event) { if (!pressing) keepInView(event.target); });
  $('them-thanh-toan').addEventListener('click', addPayment);
  $('thu-du').addEventListener('click', fillFullPayment);
  $('nut-luu').addEventListener('click', function () { save(false); });
  $('nut-luu-in').addEventListener('click', function () { save(true); });
  $('nut-in-lai-vua-luu').addEventListener('click', function () {
    if (lastSaved) printReceipt('may', lastSaved.uid);
  });
  $('nut-don-moi').addEventListener('click', newOrder);
  document.addEventListener('keydown', dialogKeys, true);
}
