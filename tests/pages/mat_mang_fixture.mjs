// Helpers of the offline order page's form tests (giao-dien/mat-mang.html):
// the page opened over the stub channel with the fixture's store and its
// clock under the test's control, and the steps of making an order.
// Importing it gives the test file its browser and the served pages.
import assert from 'node:assert/strict';
import { useLocalPages, openPage, ok, sent } from './harness.mjs';
import { NOW, ITEMS, store } from './fixtures/mat-mang/du-lieu.mjs';

const pages = useLocalPages();

export const STILL_OFFLINE = 'Vẫn chưa kết nối được máy chủ. Kiểm tra dây mạng, wifi hoặc modem rồi thử lại.';

/**
 * Opens mat-mang.html with the clock set to NOW (time then flows; tests move
 * it with page.clock). `answers` are in place before the page's script runs;
 * by default the store is the fixture's and offline_status repeats its status.
 * Dialogs are recorded and accepted, confirms declined while `confirm` is false.
 */
export async function open({
  data, state, orders, readStore, answers = {}, bridge, channel, wait = true, viewport = { width: 1280, height: 900 },
} = {}) {
  const s = readStore !== undefined ? readStore : store({ data, state, orders });
  const all = { offline_read_data: ok(s), offline_status: ok(s.trang_thai), ...answers };
  const opened = await openPage(pages.browser, null, {
    bridge, channel, viewport,
    before: channel === false ? [] : [`Object.assign(window.__channelStub.answers, ${JSON.stringify(all)});`],
  });
  const { page } = opened;
  opened.dialogs = [];
  opened.confirm = true;
  opened.errors = [];
  page.on('pageerror', (e) => opened.errors.push(String(e)));
  page.on('dialog', async (d) => {
    opened.dialogs.push({ type: d.type(), message: d.message() });
    if (d.type() === 'confirm' && !opened.confirm) await d.dismiss();
    else await d.accept();
  });
  await page.clock.install({ time: NOW });
  await page.goto(pages.site.url('/mat-mang.html'));
  if (wait) await page.locator('#trang').waitFor({ state: 'visible' });
  return opened;
}

// Runs a test body on a freshly opened page; the page must not throw.
export function withPage(options, body) {
  return async () => {
    const opened = await open(options);
    try {
      await body(opened.page, opened);
      assert.deepEqual(opened.errors, [], 'uncaught errors in the page');
    } finally {
      await opened.close();
    }
  };
}

export const settle = (page) => page.waitForTimeout(60);
export const squash = (s) => s.replace(/[ \t]+/g, ' ').replace(/ *\n */g, '\n').trim();
export const text = async (page, selector) => squash(await page.locator(selector).innerText());
export const visible = (page, selector) => page.locator(selector).isVisible();
// Stops the page's clock where it is, so only the test moves it from here.
export async function freezeClock(page) {
  const t = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(t + 500);
}
export const setConnection = (page, online, slow) => page.evaluate(([o, s]) => window.__ondessaKetNoi(o, s), [online, slow]);

const pad = (n) => String(n).padStart(2, '0');
// The local wall-clock time of an instant, as the page prints date-times.
export function localDateTime(iso) {
  const d = new Date(iso);
  return `${pad(d.getHours())}:${pad(d.getMinutes())} ${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}`;
}

// --- order form helpers -------------------------------------------------

export const tiles = (page) => page.locator('#luoi-mat-hang > *');
export const tile = (page, name) => tiles(page).filter({ hasText: name });
export async function tileNames(page) {
  const texts = await tiles(page).allInnerTexts();
  return texts.map((t) => ITEMS.find((i) => t.includes(i.ten))?.ten ?? t);
}
export const addItem = (page, name) => tile(page, name).click();

// The order line holding the name, and its buttons.
export function line(page, name) {
  return page.locator('#dong-don > .dong').filter({ hasText: name });
}
export const plusButton = (l) => l.locator('button.nut-tang');
export const minusButton = (l) => l.locator('button.nut-giam');
export const removeButtons = (page) => page.locator('#dong-don button.nut-bo');
export const techSelects = (page) => page.locator('#dong-don select');

export async function setMoney(locator, value) {
  await locator.fill(value);
  await locator.press('Tab');
}
export const linePrice = (page, name) => line(page, name).locator('input[title="Đơn giá"]');
export const lineDiscount = (page, name) => line(page, name).locator('input[title="Giảm mỗi lần"]');

export async function searchCustomer(page, typed) {
  await page.fill('#tim-khach', typed);
  await settle(page);
  return (await page.locator('#goi-y-khach button').allInnerTexts()).map(squash);
}
export async function chooseCustomer(page, typed, shown) {
  await searchCustomer(page, typed);
  await page.locator('#goi-y-khach button', { hasText: shown }).first().click();
}

export const paymentSelects = (page) => page.locator('#thanh-toan select');
export const paymentAmounts = (page) => page.locator('#thanh-toan input');
export async function addPayment(page, methodId, amount) {
  await page.click('#them-thanh-toan');
  const i = (await paymentSelects(page).count()) - 1;
  if (methodId !== undefined) await paymentSelects(page).nth(i).selectOption(String(methodId));
  if (amount !== undefined) await setMoney(paymentAmounts(page).nth(i), amount);
}

export async function orderSent(page) {
  const calls = await sent(page, 'offline_create_order');
  assert.equal(calls.length, 1, 'one order sent');
  return calls[0].args.order;
}

// Compares the sent order with the expected one, keys in order included.
export function assertOrder(actual, expected) {
  assert.deepEqual(actual, expected);
  assert.equal(JSON.stringify(actual), JSON.stringify(expected));
}

// Presses "Lưu đơn" and returns the check messages (empty when it was sent).
export async function saveAndReadErrors(page) {
  await page.click('#nut-luu');
  await settle(page);
  return (await page.locator('#loi-don').innerText()).split('\n').map((s) => s.trim()).filter(Boolean);
}

export const savedOrder = (order, uid = 'u-1', localCode = 'T-0001') => ({
  uid, state: 'cho-gui', sent_at: null, result: null, error: null,
  payload: { ...order, ma_tam: localCode, tao_luc: '2026-03-10T12:00:00Z', ten_nguoi_tao: 'Nguyễn Thị Lan' },
});

// A product order of one "Sữa rửa mặt trà xanh" at `price` (a typed text).
export async function retailOrder(page, price) {
  await page.click('#chon-loai [data-loai="retail"]');
  await addItem(page, 'Sữa rửa mặt trà xanh');
  if (price !== undefined) await setMoney(linePrice(page, 'Sữa rửa mặt trà xanh'), price);
}
