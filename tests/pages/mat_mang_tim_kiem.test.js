// The offline order page's searches (giao-dien/mat-mang/tim-kiem.js): the
// item grid with its groups and the customer suggestions.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ITEMS, PHONES_WITH_090, spaData } from './fixtures/mat-mang/du-lieu.mjs';
import {
  open, withPage, settle, squash, text, visible, tiles, tile, tileNames, addItem, removeButtons,
  searchCustomer, chooseCustomer,
} from './mat_mang_fixture.mjs';

describe('items', () => {
  test('service grid: groups with services only, tiles in data order, group filter', withPage({}, async (page) => {
    assert.deepEqual(await tileNames(page), ['Chăm sóc da cơ bản', 'Đắp mặt nạ vàng', 'Massage đá nóng toàn thân', 'Massage bốn tay']);
    assert.deepEqual((await page.locator('#nhom button').allInnerTexts()).map(squash), ['Tất cả', 'Chăm sóc da', 'Massage']);
    const addOn = squash(await tile(page, 'Đắp mặt nạ vàng').innerText());
    assert.ok(addOn.includes('DV-DA03 · 20 phút · dịch vụ thêm'), addOn);
    assert.ok(addOn.includes('150.000 ₫'), addOn);
    const main = squash(await tile(page, 'Massage bốn tay').innerText());
    assert.ok(main.includes('DV-MS02 · 60 phút') && !main.includes('dịch vụ thêm'), main);

    // The type switch, then the groups.
    const pressed = () => page.$$eval('#chon-loai button, #nhom button', (bs) => bs.map((b) => b.getAttribute('aria-pressed')));
    assert.deepEqual(await pressed(), ['true', 'false', 'true', 'false', 'false']);
    // Chosen from the keyboard: the group button keeps the focus.
    await page.locator('#nhom button', { hasText: 'Massage' }).focus();
    await page.keyboard.press('Enter');
    assert.deepEqual(await tileNames(page), ['Massage đá nóng toàn thân', 'Massage bốn tay']);
    assert.deepEqual(await pressed(), ['true', 'false', 'false', 'false', 'true']);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Massage');
    await page.locator('#nhom button', { hasText: 'Tất cả' }).click();
    assert.equal(await tiles(page).count(), 4);
    assert.equal(await text(page, '#dong-don'), 'Bấm dịch vụ bên trái để thêm vào đơn.');
  }));

  const searches = [
    { typed: '  da01 ', names: ['Chăm sóc da cơ bản'] },
    { typed: 'mat na', names: ['Đắp mặt nạ vàng'] },
    { typed: 'MASSAGE', names: ['Massage đá nóng toàn thân', 'Massage bốn tay'] },
    { typed: 'ms02', names: ['Massage bốn tay'] },
    { typed: 'sữa', names: [] },
  ];
  for (const c of searches) {
    test(`item search "${c.typed}"`, withPage({}, async (page) => {
      await page.fill('#tim-mat-hang', c.typed);
      await settle(page);
      if (c.names.length) assert.deepEqual(await tileNames(page), c.names);
      else assert.equal(await text(page, '#luoi-mat-hang'), 'Không có dịch vụ phù hợp.');
    }));
  }

  test('search inside a chosen group', withPage({}, async (page) => {
    await page.locator('#nhom button', { hasText: 'Massage' }).click();
    await page.fill('#tim-mat-hang', 'da01');
    await settle(page);
    assert.equal(await text(page, '#luoi-mat-hang'), 'Không có dịch vụ phù hợp.');
  }));

  test('product order: placeholder, no group filter for a single group, products only', withPage({}, async (page) => {
    assert.equal(await visible(page, '#chon-loai'), true);
    await page.locator('#nhom button', { hasText: 'Massage' }).click();
    await page.click('#chon-loai [data-loai="retail"]');
    assert.equal(await page.getAttribute('#tim-mat-hang', 'placeholder'), 'Tìm sản phẩm theo tên hoặc mã');
    assert.equal(await page.locator('#nhom button').count(), 0);
    assert.deepEqual(await tileNames(page), ['Sữa rửa mặt trà xanh', 'Kem chống nắng SPF50']);
    assert.equal(await text(page, '#dong-don'), 'Bấm sản phẩm bên trái để thêm vào đơn.');
    await page.fill('#tim-mat-hang', 'massage');
    await settle(page);
    assert.equal(await text(page, '#luoi-mat-hang'), 'Không có sản phẩm phù hợp.');
    // back to services: the group chosen before is forgotten
    await page.fill('#tim-mat-hang', '');
    await page.click('#chon-loai [data-loai="service"]');
    assert.equal(await page.getAttribute('#tim-mat-hang', 'placeholder'), 'Tìm dịch vụ theo tên hoặc mã');
    assert.equal(await tiles(page).count(), 4);
  }));

  const noSwitch = [
    { name: 'the user may not sell products', data: spaData({ nguoi_dung: { tao_don_san_pham: false } }) },
    { name: 'the spa has no products', data: spaData({ mat_hang: ITEMS.filter((i) => i.loai === 'dich-vu') }) },
  ];
  for (const c of noSwitch) {
    test(`no type switch when ${c.name}`, withPage({ data: c.data }, async (page) => {
      assert.equal(await visible(page, '#chon-loai'), false);
      assert.equal(await tiles(page).count(), 4);
    }));
  }

  test('changing the type with lines asks first; declining keeps the lines', async () => {
    const opened = await open();
    try {
      const { page } = opened;
      await addItem(page, 'Chăm sóc da cơ bản');
      opened.confirm = false;
      await page.click('#chon-loai [data-loai="retail"]');
      assert.deepEqual(opened.dialogs.map((d) => [d.type, d.message]), [['confirm', 'Đổi loại đơn sẽ bỏ các dòng đang chọn. Tiếp tục?']]);
      assert.equal(await removeButtons(page).count(), 1);
      assert.equal(await tiles(page).count(), 4);
      opened.confirm = true;
      await page.click('#chon-loai [data-loai="retail"]');
      assert.equal(await removeButtons(page).count(), 0);
      assert.deepEqual(await tileNames(page), ['Sữa rửa mặt trà xanh', 'Kem chống nắng SPF50']);
      assert.equal(await text(page, '#tam-tinh'), '0 ₫');
      // Pressing the current type again asks nothing.
      await addItem(page, 'Kem chống nắng SPF50');
      await page.click('#chon-loai [data-loai="retail"]');
      assert.equal(opened.dialogs.length, 2);
      assert.equal(await removeButtons(page).count(), 1);
    } finally {
      await opened.close();
    }
  });

  // 130 services: a short search matches them all.
  const MANY = Array.from({ length: 130 }, (_, i) => ({
    id: 1000 + i, loai: 'dich-vu', nhom_id: 1, ten: `Gói chăm sóc ${i + 1}`, ma: `DV-G${i + 1}`, gia: 100000, phut: 30,
    dich_vu_them: false, so_ky_thuat_vien: 1,
  }));
  // Text content: tiles out of view are not rendered, so they have no inner text.
  const drawnNames = (page) => page.$$eval('#luoi-mat-hang .o-mat-hang strong', (s) => s.map((n) => n.textContent));
  // Changes inside the grid since the last call (a redraw moves or replaces tiles).
  const gridChanges = (page) => page.evaluate(() => {
    const w = window.__gridWatch || (window.__gridWatch = { n: 0, o: null });
    if (!w.o) {
      w.o = new MutationObserver((records) => { w.n += records.length; });
      w.o.observe(document.getElementById('luoi-mat-hang'), { childList: true, subtree: true, characterData: true });
    }
    const n = w.n;
    w.n = 0;
    return n;
  });

  test('a long list: the first screens at once, every match reachable by scrolling and by Tab, nothing redrawn for the same matches',
    withPage({ data: spaData({ mat_hang: MANY }) }, async (page) => {
      const all = MANY.map((i) => i.ten);
      await page.fill('#tim-mat-hang', 'g');
      await settle(page);
      const first = await drawnNames(page);
      assert.ok(first.length >= 12 && first.length < all.length, `${first.length} tiles`);
      assert.deepEqual(first, all.slice(0, first.length));
      assert.equal(await text(page, '#luoi-mat-hang .xem-them'), `Xem thêm ${all.length - first.length} dịch vụ`);

      // A keystroke that keeps the same matches changes nothing in the grid.
      await gridChanges(page);
      await page.locator('#tim-mat-hang').press('o');  // "go": still every item
      await settle(page);
      assert.equal(await gridChanges(page), 0);
      assert.deepEqual(await drawnNames(page), first);

      // From the keyboard: Tab from the last tile drawn lands on the next match.
      await tile(page, all[first.length - 1]).focus();
      await page.keyboard.press('Tab');
      await settle(page);
      assert.equal(await page.evaluate(() => document.activeElement.querySelector('strong')?.textContent), all[first.length]);
      await page.keyboard.press('Enter');
      assert.equal(await removeButtons(page).count(), 1);

      // Scrolling down draws the rest, in data order, and the end button goes.
      for (let i = 0; i < 10 && await page.locator('#luoi-mat-hang .xem-them').count(); i++) {
        await page.locator('#luoi-mat-hang .xem-them').scrollIntoViewIfNeeded();
        await settle(page);
      }
      assert.deepEqual(await drawnNames(page), all);
      assert.equal(await page.locator('#luoi-mat-hang .xem-them').count(), 0);

      // A narrower search starts from its own first tiles.
      await page.fill('#tim-mat-hang', 'g12');
      await settle(page);
      assert.deepEqual(await drawnNames(page), ['Gói chăm sóc 12', 'Gói chăm sóc 120', 'Gói chăm sóc 121', 'Gói chăm sóc 122',
        'Gói chăm sóc 123', 'Gói chăm sóc 124', 'Gói chăm sóc 125', 'Gói chăm sóc 126', 'Gói chăm sóc 127', 'Gói chăm sóc 128',
        'Gói chăm sóc 129']);
    }));

  test('on a tall screen, the keystroke that matches many draws every tile that shows, in its own frame',
    withPage({ data: spaData({ mat_hang: MANY }) }, async (page) => {
      await page.setViewportSize({ width: 1920, height: 1000 });
      // Typed and read back in one task: no frame, so no watcher, comes between.
      const drawn = await page.evaluate(() => {
        const box = document.getElementById('tim-mat-hang');
        for (const typed of ['gx', 'g']) {  // from no match to all of them
          box.value = typed;
          box.dispatchEvent(new Event('input', { bubbles: true }));
        }
        const end = document.querySelector('#luoi-mat-hang .xem-them');
        return {
          tiles: document.querySelectorAll('#luoi-mat-hang .o-mat-hang').length,
          endTop: end ? end.getBoundingClientRect().top : null,
          screen: window.innerHeight,
        };
      });
      assert.ok(drawn.endTop !== null && drawn.tiles < MANY.length, `${drawn.tiles} tiles`);
      assert.ok(drawn.endTop >= drawn.screen + 200, `the end at ${drawn.endTop} px, ${drawn.tiles} tiles`);
    }));

  test('a barcode typed key by key: once nothing matches, its further digits leave the grid as it is',
    withPage({}, async (page) => {
      const box = page.locator('#tim-mat-hang');
      await box.focus();
      await page.keyboard.type('8934');
      await settle(page);
      assert.equal(await text(page, '#luoi-mat-hang'), 'Không có dịch vụ phù hợp.');
      await gridChanges(page);
      await page.keyboard.type('567890128');
      await settle(page);
      assert.equal(await gridChanges(page), 0);
      assert.equal(await text(page, '#luoi-mat-hang'), 'Không có dịch vụ phù hợp.');
      // The message follows the kind of item; clearing the box brings every tile back.
      await page.click('#chon-loai [data-loai="retail"]');
      assert.equal(await text(page, '#luoi-mat-hang'), 'Không có sản phẩm phù hợp.');
      await page.fill('#tim-mat-hang', '');
      await settle(page);
      assert.deepEqual(await tileNames(page), ['Sữa rửa mặt trà xanh', 'Kem chống nắng SPF50']);
    }));
});

describe('customer search', () => {
  test('"090": phones containing 090, in data order, at most 8, no new-customer button', withPage({}, async (page) => {
    assert.ok(PHONES_WITH_090.length > 8);
    const shown = await searchCustomer(page, '090');
    assert.deepEqual(shown, PHONES_WITH_090.slice(0, 8).map((c) => `${c.ten} · ${c.so_dien_thoai}`));
    assert.equal(await visible(page, '#goi-y-khach'), true);
  }));

  const phones = [
    { typed: '+84 901 234 567', phone: '0901234567' },
    { typed: '84901234567', phone: '0901234567' },
    { typed: '0901.234.567', phone: '0901234567' },
    { typed: '0901234567x', phone: '0901234567' },
    { typed: '849012345678', phone: null },
    { typed: '901234567', phone: null },
  ];
  for (const c of phones) {
    test(`typing "${c.typed}" offers ${c.phone ? 'a new customer with ' + c.phone : 'no new customer'}`, withPage({}, async (page) => {
      const shown = await searchCustomer(page, c.typed);
      if (c.phone) {
        assert.deepEqual(shown, [`Thêm khách mới với số ${c.phone}`]);
        const bold = await page.locator('#goi-y-khach button b, #goi-y-khach button strong').first().textContent();
        assert.equal(bold, 'Thêm khách mới');
      } else {
        assert.deepEqual(shown, []);
        assert.equal(await text(page, '#goi-y-khach'), 'Không thấy khách. Nhập đủ 10 số điện thoại để thêm khách mới.');
      }
    }));
  }

  // Digits search both phones and names: one list in data order, each customer once.
  const mixed = [
    { ten: 'Khách Một', so_dien_thoai: '0911000001' },
    { ten: 'An 123', so_dien_thoai: '0911000002' },
    { ten: 'Bình', so_dien_thoai: '0912312345' },
    { ten: 'Chi 123', so_dien_thoai: '0911231111' },
    { ten: 'Dũng', so_dien_thoai: '0900000000' },
    { ten: 'Em 123', so_dien_thoai: '0911000003' },
    { ten: 'Giang', so_dien_thoai: '0901239999' },
  ];
  test('"123": phone and name matches together, in data order, each once', withPage({ data: spaData({ khach: mixed }) }, async (page) => {
    const shown = await searchCustomer(page, '123');
    assert.deepEqual(shown.map((s) => s.split(' · ')[0]), ['An 123', 'Bình', 'Chi 123', 'Em 123', 'Giang']);
  }));

  test('a full number of a known customer offers that customer and no new one', withPage({}, async (page) => {
    assert.deepEqual(await searchCustomer(page, '0903 111 222'), ['Nguyễn Thu Trang · 0903111222']);
  }));

  const names = [
    { typed: 'dang thi lan', shown: ['Đặng Thị Lân'] },
    { typed: 'LÂN', shown: ['Đặng Thị Lân'] },
    { typed: 'doan', shown: ['Đoàn Minh Khoa'] },
    { typed: 'thu', shown: ['Nguyễn Thu Trang', 'Lý Thu Thảo', 'Phan Anh Thư'] },
    // one letter, or two digits, is not enough to search
    { typed: 'a', shown: [] },
    { typed: '09', shown: [] },
  ];
  for (const c of names) {
    test(`name search "${c.typed}"`, withPage({}, async (page) => {
      const shown = await searchCustomer(page, c.typed);
      assert.deepEqual(shown.map((s) => s.split(' · ')[0]), c.shown);
      if (!c.shown.length) assert.equal(await text(page, '#goi-y-khach'), 'Không thấy khách. Nhập đủ 10 số điện thoại để thêm khách mới.');
    }));
  }

  test('an emptied box hides the list; Enter chooses the first; a click outside hides', withPage({}, async (page) => {
    await searchCustomer(page, 'thu');
    await page.fill('#tim-khach', '   ');
    await settle(page);
    assert.equal(await visible(page, '#goi-y-khach'), false);
    await searchCustomer(page, 'thu');
    await page.click('#tieu-de-trang');
    assert.equal(await visible(page, '#goi-y-khach'), false);
    await searchCustomer(page, 'thu');
    await page.press('#tim-khach', 'Enter');
    assert.ok((await text(page, '#khach-da-chon')).includes('Nguyễn Thu Trang · 0903111222'));
    assert.equal(await visible(page, '#tim-khach'), false);
  }));

  test('a new customer: "Khách mới" box, the name box focused', withPage({}, async (page) => {
    await chooseCustomer(page, '+84 909 999 888', 'Thêm khách mới');
    assert.ok((await text(page, '#khach-da-chon')).startsWith('Khách mới · 0909999888'));
    assert.equal(await visible(page, '#khoi-khach-moi'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ten-khach-moi');
    assert.equal(await page.inputValue('#ten-khach-moi'), '');
    assert.equal(await visible(page, '#goi-y-khach'), false);
    assert.equal(await visible(page, '#lieu-trinh'), false);
  }));

  test('data texts are shown as text, never as markup', withPage({}, async (page) => {
    const shown = await searchCustomer(page, 'bao');
    assert.deepEqual(shown, ['Lê <b>Bảo</b> & "Co" · 0966000111']);
    await page.locator('#goi-y-khach button').first().click();
    const box = await text(page, '#khach-da-chon');
    assert.ok(box.includes('Lê <b>Bảo</b> & "Co" · 0966000111'), box);
    assert.ok(box.includes('Lưu ý: <img src=x onerror="window.__xss=1">'), box);
    assert.equal(await page.locator('#khach-da-chon img, #goi-y-khach img').count(), 0);
    assert.ok(!(await page.locator('#khach-da-chon b, #khach-da-chon strong').allTextContents()).includes('Bảo'));
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  }));

  test('a keystroke that keeps the same matches keeps the same buttons', withPage({}, async (page) => {
    await searchCustomer(page, '090');
    await page.evaluate(() => { window.__first = document.querySelector('#goi-y-khach button'); });
    const shown = await searchCustomer(page, '090 ');
    assert.equal(shown.length, 8);
    assert.equal(await page.evaluate(() => document.querySelector('#goi-y-khach button') === window.__first), true);
  }));
});
