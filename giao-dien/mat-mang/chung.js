// Helpers every part of the offline page uses: building and updating the
// DOM, money and dates as the page shows them, and the text forms searches
// compare.

export function $(id) { return document.getElementById(id); }

export function list(value) { return Array.isArray(value) ? value : []; }

export function show(node, visible) { node.classList.toggle('an', !visible); }

// Builds an element: `props` sets properties (className, textContent,
// value, title, type, ...) and `children` are nodes or texts.
export function el(tag, props, children) {
  const node = document.createElement(tag);
  if (props) {
    Object.keys(props).forEach(function (key) {
      if (key === 'data') {
        Object.keys(props.data).forEach(function (d) { node.dataset[d] = props.data[d]; });
      } else {
        node[key] = props[key];
      }
    });
  }
  (children || []).forEach(function (child) {
    if (child === null || child === undefined) return;
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  });
  return node;
}

// Runs `fn` on each button of a switch or tab strip: those with data-`key`.
export function eachButton(holderId, key, fn) {
  Array.prototype.forEach.call($(holderId).querySelectorAll('button[data-' + key + ']'), fn);
}

export function replaceChildren(node, children) {
  const fragment = document.createDocumentFragment();
  children.forEach(function (child) { if (child) fragment.appendChild(child); });
  node.textContent = '';
  node.appendChild(fragment);
}

// Makes `nodes` the children of `holder`, in order, moving only what must
// move: a node that stays keeps its focus and what is typed in it, and
// keeps its layout, so the engine redraws less than after a refill (a
// search narrowing the item grid mostly removes tiles).
export function reconcile(holder, nodes) {
  // Already in place: nothing on screen changes.
  const current = holder.children;
  if (current.length === nodes.length && nodes.every(function (node, i) { return current[i] === node; })) return;
  const wanted = new Set(nodes);
  Array.prototype.slice.call(holder.children).forEach(function (child) {
    if (!wanted.has(child)) holder.removeChild(child);
  });
  nodes.forEach(function (node, i) {
    const at = holder.children[i];
    if (at !== node) holder.insertBefore(node, at || null);
  });
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// A box being typed in keeps what is typed: its own change handler writes
// the value back once the typing is done.
export function setValue(input, text) {
  if (input !== document.activeElement && input.value !== text) input.value = text;
}

// A switch button or a tab: its look and what it says to assistive tools.
export function markChosen(button, chosen, attribute) {
  button.classList.toggle('dang-chon', chosen);
  button.setAttribute(attribute || 'aria-pressed', chosen ? 'true' : 'false');
}

// Moves the focus to the first of `candidates` that is still in the page
// and shown, for when the focused control is about to go.
export function focusFirst(candidates) {
  for (let i = 0; i < candidates.length; i++) {
    const node = candidates[i];
    if (node && node.isConnected && node.offsetParent !== null && !node.disabled) {
      node.focus();
      return;
    }
  }
}

// ---- Money and dates ----------------------------------------------------

const moneyFormat = new Intl.NumberFormat('vi-VN', { maximumFractionDigits: 0 });

export function toNumber(value) {
  const n = Number(value);
  return isFinite(n) ? n : 0;
}

export function groupNumber(value) { return moneyFormat.format(Math.round(toNumber(value))); }

export function money(value) { return groupNumber(value) + ' ₫'; }

export function parseMoney(text) {
  const digits = String(text === null || text === undefined ? '' : text).replace(/[^0-9]/g, '');
  return digits ? Number(digits) : 0;
}

// The text a money box shows for a value.
export function moneyText(value, emptyWhenZero) {
  return emptyWhenZero && !value ? '' : groupNumber(value);
}

// A money box; on change `onChange` gets the parsed value and returns the
// value kept, which the box then shows.
export function amountBox(label, onChange, emptyWhenZero) {
  const box = el('input', { type: 'text', inputMode: 'numeric', className: 'o-so', title: label });
  box.setAttribute('aria-label', label);
  box.addEventListener('change', function () {
    box.value = moneyText(onChange(parseMoney(box.value)), emptyWhenZero);
  });
  return box;
}

export function pad(n) { return (n < 10 ? '0' : '') + n; }

export function localDate(date) {
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

export function parseDate(value) {
  if (value === null || value === undefined || value === '') return null;
  const date = new Date(value);
  return isNaN(date.getTime()) ? null : date;
}

export function formatDateTime(value) {
  const d = parseDate(value);
  if (!d) return '';
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ' ' +
    pad(d.getDate()) + '/' + pad(d.getMonth() + 1) + '/' + d.getFullYear();
}

export function formatDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text || ''));
  return m ? m[3] + '/' + m[2] + '/' + m[1] : '';
}

// ---- Text ---------------------------------------------------------------

export function plain(text) {
  return String(text === null || text === undefined ? '' : text)
    .toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/đ/g, 'd');
}

export function normalizePhone(text) {
  let kept = String(text === null || text === undefined ? '' : text).replace(/[^0-9+]/g, '');
  if (kept.indexOf('+84') === 0) kept = '0' + kept.slice(3);
  else if (kept.length === 11 && kept.indexOf('84') === 0) kept = '0' + kept.slice(2);
  return /^0[0-9]{9}$/.test(kept) ? kept : null;
}

// A typed search: its phone digits count from 3 on, its plain text from 2
// characters on (for names; codes and the other lists use it as it is).
export function searchTerms(text) {
  const trimmed = text.trim();
  const digits = trimmed.replace(/[^0-9]/g, '');
  return { text: trimmed, plain: plain(trimmed), digits: digits.length >= 3 ? digits : '' };
}

export function errorText(error) {
  if (error && typeof error === 'object' && error.message !== undefined) return String(error.message);
  return String(error);
}
