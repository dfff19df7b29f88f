// The searches of the order form: the item grid with its groups, and the
// customer suggestions under the search box. Both keep their buttons per
// item or customer of a data read and redraw only what changed, so a
// keystroke stays quick on 50,000 customers.
import {
  $, list, show, el, replaceChildren, reconcile, setText, markChosen, toNumber, money, plain, normalizePhone, searchTerms,
} from './chung.js';
import { spaData, onDataLoaded, customers } from './du-lieu.js';

// Search texts of the data, made once per read: 50,000 customers must
// stay searchable per keystroke.
let customerIndex = null;
let productIndex = null;
let tiles = new Map();
// Set once the working page shows: each data read then builds its indexes ahead.
let warm = false;
// The kind of item the order takes and the word for it, given by the order form.
let itemKind = { kind: 'dich-vu', word: 'dịch vụ' };
let currentGroup = null;
// What a click on a tile or a suggestion chooses, given by the order form.
let choosers = { item: null, customer: null };

// What the searches built from the last read is dropped with it.
onDataLoaded(function () {
  customerIndex = null;
  productIndex = null;
  tiles = new Map();
  suggestion.buttons = new Map();
  if (warm) warmSearchIndexes();
});

// Builds the search texts once the page has been drawn, so the first
// keystroke in a search does not pay for 50,000 normalisations.
function warmSearchIndexes() {
  window.requestAnimationFrame(function () {
    setTimeout(function () {
      if (!spaData()) return;
      customerSearchIndex();
      productSearchIndex();
    }, 0);
  });
}

export function keepSearchesWarm() {
  warm = true;
  warmSearchIndexes();
}

// ---- Items ----------------------------------------------------------------

// The grid shows items of `kind` ('dich-vu' or 'san-pham'), named `word`, from all groups.
export function showItems(kind, word) {
  itemKind = { kind: kind, word: word };
  currentGroup = null;
  renderGroups();
  renderProducts();
}

// Group buttons by group id (null: "Tất cả"), kept while the groups on
// offer stay the same, so pressing one keeps the focus on it.
let groupButtons = new Map();

function renderGroups() {
  const data = spaData();
  const kind = itemKind.kind;
  const used = new Set();
  list(data.mat_hang).forEach(function (item) { if (item.loai === kind) used.add(item.nhom_id); });
  const groups = list(data.nhom).filter(function (g) { return used.has(g.id); });
  const holder = $('nhom');
  if (groups.length < 2) {
    groupButtons = new Map();
    holder.textContent = '';
    return;
  }
  const offered = [{ id: null, label: 'Tất cả' }].concat(groups.map(function (g) {
    return { id: g.id, label: String(g.ten) };
  }));
  const same = offered.length === groupButtons.size && offered.every(function (g) {
    const b = groupButtons.get(g.id);
    return b && b.textContent === g.label;
  });
  if (!same) {
    groupButtons = new Map();
    offered.forEach(function (g) {
      const b = el('button', { type: 'button', textContent: g.label });
      b.addEventListener('click', function () {
        currentGroup = g.id;
        renderGroups();
        renderProducts();
      });
      groupButtons.set(g.id, b);
    });
    replaceChildren(holder, Array.from(groupButtons.values()));
  }
  groupButtons.forEach(function (b, id) { markChosen(b, currentGroup === id); });
}

function productSearchIndex() {
  const data = spaData();
  if (!productIndex) {
    productIndex = list(data.mat_hang).map(function (item) {
      return { item: item, text: plain(item.ten + ' ' + item.ma) };
    });
  }
  return productIndex;
}

// A short search matches hundreds of items: the grid draws the first
// tiles and adds more as its end comes near the screen or the keyboard
// reaches it, so a keystroke never lays out tiles nobody sees.
const TILE_BATCH = 48;
// How near the screen the grid's end draws the next batch, in px.
const NEAR_SCREEN = 200;
const grid = { items: [], drawn: 0, more: null, watcher: null, none: null };

function renderProducts() {
  const kind = itemKind.kind;
  const wanted = plain($('tim-mat-hang').value.trim());
  const items = [];
  productSearchIndex().forEach(function (entry) {
    const item = entry.item;
    if (item.loai !== kind) return;
    if (currentGroup !== null && item.nhom_id !== currentGroup) return;
    if (entry.text.indexOf(wanted) === -1) return;
    items.push(item);
  });
  const holder = $('luoi-mat-hang');
  if (items.length === 0) {
    grid.items = [];
    grid.drawn = 0;
    // Kept while nothing matches: the rest of a barcode's digits then
    // change nothing on screen but the box.
    grid.none = grid.none || el('p', { className: 'trong' });
    setText(grid.none, 'Không có ' + itemKind.word + ' phù hợp.');
    reconcile(holder, [grid.none]);
    return;
  }
  const same = items.length === grid.items.length && items.every(function (item, i) { return grid.items[i] === item; });
  if (same) return;  // nothing on screen changes
  // A tile with the focus stays drawn.
  let focused = -1;
  if (holder.contains(document.activeElement)) {
    focused = items.findIndex(function (item) { return tiles.get(item) === document.activeElement; });
  }
  grid.items = items;
  grid.drawn = Math.min(items.length, Math.max(TILE_BATCH, focused + 1));
  drawGrid();
  fillScreen();
}

// On a tall screen one batch may end on it: the batches that show are drawn
// now, into the same frame, rather than by the watcher a frame later, which
// would paint the screen twice for one keystroke.
function fillScreen() {
  while (grid.drawn < grid.items.length) {
    const end = grid.more.getBoundingClientRect();
    if (end.height === 0 || end.top >= window.innerHeight + NEAR_SCREEN) return;  // hidden, or below
    drawNextBatch();
  }
}

function drawNextBatch() {
  grid.drawn = Math.min(grid.items.length, grid.drawn + TILE_BATCH);
  drawGrid();
}

function drawGrid() {
  const nodes = grid.items.slice(0, grid.drawn).map(productTile);
  const rest = grid.items.length - grid.drawn;
  if (rest > 0) {
    const more = moreTilesButton();
    setText(more, 'Xem thêm ' + rest + ' ' + itemKind.word);
    nodes.push(more);
  }
  reconcile($('luoi-mat-hang'), nodes);
  if (rest > 0 && grid.watcher) {
    // Observed afresh: a button still near the screen after this batch
    // reports so again, and the next batch follows.
    grid.watcher.unobserve(grid.more);
    grid.watcher.observe(grid.more);
  }
}

// Draws the next batch; the keyboard on the "more" button moves on to the
// first new tile, as Tab would have.
function drawMoreTiles() {
  if (grid.drawn >= grid.items.length) return;
  const first = grid.drawn;
  const hadFocus = document.activeElement === grid.more;
  drawNextBatch();
  if (hadFocus) productTile(grid.items[first]).focus();
}

function moreTilesButton() {
  if (!grid.more) {
    grid.more = el('button', { type: 'button', className: 'xem-them' });
    grid.more.addEventListener('click', drawMoreTiles);
    grid.more.addEventListener('focus', drawMoreTiles);
    if (typeof IntersectionObserver === 'function') {
      grid.watcher = new IntersectionObserver(function (entries) {
        if (entries.some(function (e) { return e.isIntersecting; })) drawMoreTiles();
      }, { rootMargin: NEAR_SCREEN + 'px 0px' });
    }
  }
  return grid.more;
}

// One tile per item and data read, reused by every redraw of the grid.
function productTile(item) {
  let tile = tiles.get(item);
  if (!tile) {
    let detail = String(item.ma === null || item.ma === undefined ? '' : item.ma);
    if (toNumber(item.phut) > 0) detail += ' · ' + item.phut + ' phút';
    if (item.dich_vu_them) detail += ' · dịch vụ thêm';
    tile = el('button', { type: 'button', className: 'o-mat-hang' }, [
      el('strong', { textContent: String(item.ten) }),
      el('small', { textContent: detail }),
      el('span', { className: 'gia', textContent: money(item.gia) }),
    ]);
    tile.addEventListener('click', function () { choosers.item(item); });
    tiles.set(item, tile);
  }
  return tile;
}

// ---- Customers --------------------------------------------------------------

// Every phone, and every name in plain text, joined into one text each: a
// keystroke is then one native search through the text rather than 50,000
// small ones.
function customerSearchIndex() {
  if (!customerIndex) {
    const all = customers();
    customerIndex = {
      customers: all,
      phones: joinedTexts(all.map(function (c) { return String(c.so_dien_thoai || ''); })),
      names: joinedTexts(all.map(function (c) { return plain(c.ten); })),
    };
  }
  return customerIndex;
}

// `texts` joined by line breaks, with where each one starts (and, last,
// where one more would).
function joinedTexts(texts) {
  const starts = new Array(texts.length + 1);
  let at = 0;
  texts.forEach(function (text, i) {
    starts[i] = at;
    at += text.length + 1;
  });
  starts[texts.length] = at;
  return { text: texts.join('\n'), starts: starts };
}

// The positions, in order, of the first `limit` texts of `joined` that
// hold `wanted`. What is typed in a box never holds a line break, so no
// match runs across two texts.
function textsHolding(joined, wanted, limit) {
  const found = [];
  if (wanted.indexOf('\n') !== -1) return found;
  const starts = joined.starts;
  let from = 0;
  while (found.length < limit) {
    const at = joined.text.indexOf(wanted, from);
    if (at === -1) break;
    // The last text starting at or before the match.
    let low = 0;
    let high = starts.length - 2;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (starts[middle] <= at) low = middle; else high = middle - 1;
    }
    found.push(low);
    from = starts[low + 1];
  }
  return found;
}

// The customers, in data order, whose phone holds the search's digits or
// whose name holds its plain text; at most `limit` of them.
export function findCustomers(search, limit) {
  const index = customerSearchIndex();
  const byPhone = search.digits !== '' ? textsHolding(index.phones, search.digits, limit) : [];
  const byName = search.plain.length >= 2 ? textsHolding(index.names, search.plain, limit) : [];
  // The first `limit` of the two in data order are among the first `limit` of each.
  const found = [];
  let p = 0;
  let n = 0;
  while (found.length < limit && (p < byPhone.length || n < byName.length)) {
    let next;
    if (n >= byName.length || (p < byPhone.length && byPhone[p] <= byName[n])) {
      next = byPhone[p++];
      if (n < byName.length && byName[n] === next) n++;
    } else {
      next = byName[n++];
    }
    found.push(index.customers[next]);
  }
  return found;
}

// The list's buttons, kept per customer of this data read (and one for a
// new customer), so a keystroke redraws only the rows that changed.
const suggestion = { buttons: new Map(), add: null, phone: null, addPhone: null, none: null };

function suggestionButton(c) {
  let b = suggestion.buttons.get(c);
  if (!b) {
    b = el('button', { type: 'button' }, [el('strong', { textContent: String(c.ten) }), ' · ' + c.so_dien_thoai]);
    b.addEventListener('click', function () {
      choosers.customer({ so_dien_thoai: c.so_dien_thoai, ten: c.ten, moi: false, ghi_chu: c.ghi_chu });
    });
    suggestion.buttons.set(c, b);
  }
  return b;
}

function newCustomerButton(phone) {
  if (!suggestion.add) {
    suggestion.phone = el('span');
    suggestion.add = el('button', { type: 'button', className: 'khach-moi' }, [
      el('strong', { textContent: 'Thêm khách mới' }), suggestion.phone,
    ]);
    suggestion.add.addEventListener('click', function () {
      choosers.customer({ so_dien_thoai: suggestion.addPhone, ten: '', moi: true });
    });
  }
  suggestion.addPhone = phone;
  setText(suggestion.phone, ' với số ' + phone);
  return suggestion.add;
}

function renderCustomerSuggestions() {
  const box = $('goi-y-khach');
  const text = $('tim-khach').value.trim();
  if (!text) {
    show(box, false);
    return;
  }
  const matches = findCustomers(searchTerms(text), 8);
  const nodes = matches.map(suggestionButton);
  const phone = normalizePhone(text);
  if (phone && !matches.some(function (c) { return c.so_dien_thoai === phone; })) nodes.push(newCustomerButton(phone));
  if (nodes.length === 0) {
    suggestion.none = suggestion.none ||
      el('p', { className: 'trong', textContent: 'Không thấy khách. Nhập đủ 10 số điện thoại để thêm khách mới.' });
    nodes.push(suggestion.none);
  }
  reconcile(box, nodes);
  show(box, true);
}

export function clearCustomerSearch() {
  $('tim-khach').value = '';
  show($('goi-y-khach'), false);
}

// `onItem(item)` and `onCustomer(customer)` take what a tile or a suggestion chooses.
export function wireSearches(onItem, onCustomer) {
  choosers = { item: onItem, customer: onCustomer };
  $('tim-mat-hang').addEventListener('input', renderProducts);

  const search = $('tim-khach');
  search.addEventListener('input', renderCustomerSuggestions);
  // Back in a box that still holds a search (a check sends the keyboard
  // there): its matches show again, ready for Enter or Tab.
  search.addEventListener('focus', renderCustomerSuggestions);
  search.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const first = $('goi-y-khach').querySelector('button');
    if (first) first.click();
  });
  // A click elsewhere hides the list, unless it sent the keyboard back to the search.
  document.addEventListener('click', function (event) {
    const holder = $('o-tim-khach');
    if (!holder.contains(event.target) && !holder.contains(document.activeElement)) show($('goi-y-khach'), false);
  });
  // Leaving the search and its list by keyboard hides the list too.
  $('o-tim-khach').addEventListener('focusout', function (event) {
    if (event.relatedTarget && !$('o-tim-khach').contains(event.relatedTarget)) show($('goi-y-khach'), false);
  });
}
