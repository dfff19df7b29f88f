// The setup, settings and test-receipt page (giao-dien/index.html), driven
// through the real bridge script over the stub channel.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  useLocalPages, openPage, channelLog, ok, fail, HOLD, sent, release,
} from './harness.mjs';

const pages = useLocalPages();


const SETTINGS = {
  settings: { server_address: 'https://spa-hoa-sen.example', receipt_printer: null, print_directly: true },
  version: '1.2.0',
  device_name: 'QUAY-LE-TAN-1',
};

function settingsWith(fields) {
  return ok({ ...SETTINGS, settings: { ...SETTINGS.settings, ...fields } });
}

const PRINTERS = ok({ printers: ['EPSON TM-T82', 'Microsoft Print to PDF', 'XP-58'], default_printer: 'XP-58' });

// Opens index.html with the fragment; `answers` maps command names to the
// stub channel's scripted replies and is in place before the page's own script.
async function open(fragment, { answers = {}, viewport, bridge, channel, clock } = {}) {
  const before = [`Object.assign(window.__channelStub.answers, ${JSON.stringify(answers)});`];
  const opened = await openPage(pages.browser, null, {
    viewport, bridge, channel,
    before: channel === false ? [] : before,
  });
  if (clock) {
    // Time stands still until the test moves it. The fake clock runs from
    // install to pause, so it starts early enough for a loaded machine.
    await opened.page.clock.install({ time: new Date(clock).getTime() - 60000 });
    await opened.page.clock.pauseAt(clock);
  }
  await opened.page.goto(pages.site.url('/index.html' + fragment));
  return opened;
}

const log = (page) => channelLog(page);
const text = (page, id) => page.locator('#' + id).textContent();

// Lets pending channel answers and their handlers run.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

async function visibleViews(page) {
  return page.evaluate(() => ['thiet-lap', 'cai-dat', 'in-thu']
    .filter((id) => !document.getElementById(id).hidden && document.getElementById(id).offsetParent !== null));
}

describe('choosing the view', () => {
  const cases = [
    { fragment: '', view: 'thiet-lap', commands: [] },
    { fragment: '#thiet-lap', view: 'thiet-lap', commands: [] },
    { fragment: '#cai-dat', view: 'cai-dat', commands: ['list_printers', 'read_settings'] },
    { fragment: '#in-thu', view: 'in-thu', commands: ['print_page'] },
  ];
  for (const c of cases) {
    test(`fragment "${c.fragment}" shows only ${c.view} and sets up only that view`, async () => {
      const { page, close } = await open(c.fragment, { answers: { read_settings: ok(SETTINGS), list_printers: PRINTERS } });
      try {
        assert.deepEqual(await visibleViews(page), [c.view]);
        assert.equal(await page.title(), 'Ondessa');
        assert.equal(await page.getAttribute('html', 'lang'), 'vi');
        await page.waitForTimeout(500);  // past the receipt's print delay
        const commands = [...new Set((await log(page)).map((m) => m.command))].sort();
        assert.deepEqual(commands, c.commands);
      } finally {
        await close();
      }
    });
  }

  test('first-run card has the logo loaded and the focus in the address box', async () => {
    const { page, close } = await open('');
    try {
      await page.waitForFunction(() => document.querySelector('#thiet-lap img').complete);
      const logo = await page.evaluate(() => {
        const img = document.querySelector('#thiet-lap img');
        return { natural: img.naturalWidth, shown: img.getBoundingClientRect().width };
      });
      assert.ok(logo.natural >= 112, `logo image is ${logo.natural} px wide`);
      assert.equal(logo.shown, 56);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dia-chi');
      const box = await page.evaluate(() => {
        const o = document.getElementById('dia-chi');
        return { required: o.required, autocomplete: o.getAttribute('autocomplete'), spellcheck: o.spellcheck, example: o.placeholder !== '' };
      });
      assert.deepEqual(box, { required: true, autocomplete: 'off', spellcheck: false, example: true });
    } finally {
      await close();
    }
  });
});

describe('first run: connecting', () => {
  test('sends the address as typed, locks the button while waiting, and shows a refusal', async () => {
    const { page, close } = await open('', { answers: { connect_server: HOLD } });
    try {
      await page.fill('#dia-chi', '  Spa1.Example/ ');
      await page.click('#nut-ket-noi');
      await page.waitForFunction(() => document.getElementById('nut-ket-noi').disabled);
      assert.equal(await text(page, 'nut-ket-noi'), 'Đang kết nối...');

      // Neither the button nor Enter in the box sends a second attempt.
      await page.click('#nut-ket-noi', { force: true });
      await page.press('#dia-chi', 'Enter');
      await settle(page);
      const calls = await sent(page, 'connect_server');
      assert.deepEqual(calls.map((m) => m.args), [{ address: '  Spa1.Example/ ' }]);

      const refusal = 'Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.';
      assert.equal(await release(page, 'connect_server', fail(refusal)), 1);
      await page.waitForFunction(() => !document.getElementById('nut-ket-noi').disabled);
      assert.equal(await text(page, 'loi-thiet-lap'), refusal);
      assert.equal(await text(page, 'nut-ket-noi'), 'Kết nối');

      // A new attempt clears the old error; success leaves the page to the application.
      await page.fill('#dia-chi', 'spa1.example');
      await page.click('#nut-ket-noi');
      await page.waitForFunction(() => document.getElementById('loi-thiet-lap').textContent === '');
      await release(page, 'connect_server', ok('https://spa1.example'));
      await settle(page);
      assert.equal(await page.locator('#nut-ket-noi').isDisabled(), true);
      assert.equal(await text(page, 'nut-ket-noi'), 'Đang kết nối...');
      assert.equal(await text(page, 'loi-thiet-lap'), '');
      assert.equal((await sent(page, 'connect_server')).length, 2);
    } finally {
      await close();
    }
  });

  // What Vietnamese typing does to an address ("www." -> "ww.", "thaor" ->
  // "thảo"): the refusal then says that the input method may be why.
  test('a refusal of an address Vietnamese typing may have changed says so', async () => {
    const refusal = 'Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.';
    const hint = ' Có thể bộ gõ tiếng Việt đã đổi địa chỉ khi gõ: tắt bộ gõ (hoặc chuyển sang gõ tiếng Anh) rồi gõ lại địa chỉ.';
    const cases = [
      { address: 'ww.thảo.vn', shown: refusal + hint },
      { address: 'https://ww.spa1.example', shown: refusal + hint },
      { address: 'www.spa1.example', shown: refusal },
      { address: 'spa1.example', shown: refusal },
    ];
    const { page, close } = await open('', { answers: { connect_server: fail(refusal) } });
    try {
      for (const c of cases) {
        await page.fill('#dia-chi', c.address);
        await page.click('#nut-ket-noi');
        await page.waitForFunction(() => !document.getElementById('nut-ket-noi').disabled &&
          document.getElementById('loi-thiet-lap').textContent !== '');
        assert.equal(await text(page, 'loi-thiet-lap'), c.shown, c.address);
      }
    } finally {
      await close();
    }
  });

  test('an empty box is refused by the form before anything is sent', async () => {
    const { page, close } = await open('#thiet-lap');
    try {
      await page.click('#nut-ket-noi');
      await settle(page);
      assert.deepEqual(await log(page), []);
      assert.equal(await page.locator('#nut-ket-noi').isEnabled(), true);
      assert.equal(await page.evaluate(() => document.getElementById('dia-chi').validity.valueMissing), true);
    } finally {
      await close();
    }
  });

  const unready = [
    { name: 'no bridge object at all', options: { bridge: false, channel: false } },
    { name: 'a bridge without its channel', options: { channel: false } },
  ];
  for (const c of unready) {
    test(`${c.name}: the attempt fails with the not-ready text`, async () => {
      const { page, close } = await open('', c.options);
      try {
        await page.fill('#dia-chi', 'spa1.example');
        await page.click('#nut-ket-noi');
        await page.waitForFunction(() => document.getElementById('loi-thiet-lap').textContent !== '');
        assert.equal(await text(page, 'loi-thiet-lap'), 'Ứng dụng chưa sẵn sàng');
        assert.equal(await page.locator('#nut-ket-noi').isEnabled(), true);
        assert.equal(await text(page, 'nut-ket-noi'), 'Kết nối');
      } finally {
        await close();
      }
    });
  }
});

async function printerOptions(page) {
  return page.evaluate(() => [...document.querySelectorAll('#may-in option')]
    .map((o) => ({ value: o.value, text: o.textContent, selected: o.selected })));
}

describe('settings: loading', () => {
  test('fills the card from the settings and the printer list', async () => {
    const { page, close } = await open('#cai-dat', {
      answers: {
        read_settings: settingsWith({ receipt_printer: 'Microsoft Print to PDF', print_directly: true }),
        list_printers: PRINTERS,
      },
    });
    try {
      await page.waitForFunction(() => document.getElementById('thong-tin-may').textContent !== '');
      assert.deepEqual(await printerOptions(page), [
        { value: '', text: 'Máy in mặc định của Windows (XP-58)', selected: false },
        { value: 'EPSON TM-T82', text: 'EPSON TM-T82', selected: false },
        { value: 'Microsoft Print to PDF', text: 'Microsoft Print to PDF', selected: true },
        { value: 'XP-58', text: 'XP-58', selected: false },
      ]);
      assert.equal(await page.isChecked('#in-thang'), true);
      assert.equal(await page.inputValue('#dia-chi-moi'), 'https://spa-hoa-sen.example');
      assert.equal(await text(page, 'thong-tin-may'), 'Ứng dụng Ondessa bản 1.2.0 · Tên máy: QUAY-LE-TAN-1');
      assert.equal(await text(page, 'bao-may-in'), '');
    } finally {
      await close();
    }
  });

  test('keeps a saved printer that is gone, selected and marked', async () => {
    const { page, close } = await open('#cai-dat', {
      answers: {
        read_settings: settingsWith({ receipt_printer: 'XP-80C', print_directly: false }),
        list_printers: PRINTERS,
      },
    });
    try {
      await page.waitForFunction(() => document.querySelectorAll('#may-in option').length > 0);
      const options = await printerOptions(page);
      assert.equal(options.length, 5);
      assert.deepEqual(options[4], { value: 'XP-80C', text: 'XP-80C (không tìm thấy trên máy)', selected: true });
      assert.equal(await page.isChecked('#in-thang'), false);
    } finally {
      await close();
    }
  });

  test('no saved printer, no default printer, no address: the plain default option is selected', async () => {
    const { page, close } = await open('#cai-dat', {
      answers: {
        read_settings: settingsWith({ server_address: null, receipt_printer: null, print_directly: false }),
        list_printers: ok({ printers: [], default_printer: null }),
      },
    });
    try {
      await page.waitForFunction(() => document.getElementById('thong-tin-may').textContent !== '');
      assert.deepEqual(await printerOptions(page), [{ value: '', text: 'Máy in mặc định của Windows', selected: true }]);
      assert.equal(await page.inputValue('#dia-chi-moi'), '');
    } finally {
      await close();
    }
  });

  test('names from the machine are shown as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { page, close } = await open('#cai-dat', {
      answers: {
        read_settings: ok({ ...SETTINGS, device_name: hostile, settings: { ...SETTINGS.settings, receipt_printer: hostile + '!' } }),
        list_printers: ok({ printers: [hostile], default_printer: hostile }),
      },
    });
    try {
      await page.waitForFunction(() => document.getElementById('thong-tin-may').textContent !== '');
      await settle(page);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#cai-dat img').length), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      const options = await printerOptions(page);
      assert.equal(options[0].text, `Máy in mặc định của Windows (${hostile})`);
      assert.equal(options[2].text, `${hostile}! (không tìm thấy trên máy)`);
      assert.equal(await text(page, 'thong-tin-may'), `Ứng dụng Ondessa bản 1.2.0 · Tên máy: ${hostile}`);
    } finally {
      await close();
    }
  });

  const failures = [
    { name: 'settings unreadable', answers: { read_settings: fail('Ứng dụng chưa sẵn sàng'), list_printers: PRINTERS } },
    {
      name: 'printer list unavailable',
      answers: { read_settings: ok(SETTINGS), list_printers: fail('Chức năng list_printers chưa có trong phiên bản này.') },
    },
  ];
  for (const c of failures) {
    test(`${c.name}: the fields stay empty and no message is shown`, async () => {
      const { page, close } = await open('#cai-dat', { answers: c.answers });
      try {
        await settle(page);
        assert.deepEqual(await printerOptions(page), []);
        assert.equal(await page.isChecked('#in-thang'), false);
        assert.equal(await page.inputValue('#dia-chi-moi'), '');
        assert.equal(await text(page, 'thong-tin-may'), '');
        assert.equal(await text(page, 'bao-may-in'), '');
        // Nothing read, nothing to save: the saved settings must not be
        // overwritten with the empty fields, not even by a forced click.
        for (const id of ['#nut-luu-may-in', '#nut-in-thu']) {
          assert.equal(await page.isDisabled(id), true, id);
          await page.locator(id).dispatchEvent('click');
        }
        await page.keyboard.press('Enter');
        await settle(page);
        assert.deepEqual(await sent(page, 'save_settings'), []);
        assert.deepEqual(await sent(page, 'test_print'), []);
        // The rest of the card still works.
        await page.fill('#dia-chi-moi', 'spa2.example');
        await page.click('#nut-doi-dia-chi');
        await settle(page);
        assert.deepEqual((await sent(page, 'connect_server')).map((m) => m.args), [{ address: 'spa2.example' }]);
      } finally {
        await close();
      }
    });
  }
});

// Opens the settings card with a saved printer that has gone from the machine.
async function openSettings(answers = {}) {
  const opened = await open('#cai-dat', {
    answers: {
      read_settings: settingsWith({ receipt_printer: 'XP-80C', print_directly: true }),
      list_printers: PRINTERS,
      ...answers,
    },
  });
  await opened.page.waitForFunction(() => document.getElementById('thong-tin-may').textContent !== '');
  return opened;
}

describe('settings: saving', () => {
  const cases = [
    { name: 'unchanged card keeps the missing printer', choose: null, tick: null, saved: { receipt_printer: 'XP-80C', print_directly: true } },
    { name: 'default printer saves null', choose: '', tick: null, saved: { receipt_printer: null, print_directly: true } },
    { name: 'a listed printer, direct printing off', choose: 'EPSON TM-T82', tick: false, saved: { receipt_printer: 'EPSON TM-T82', print_directly: false } },
  ];
  for (const c of cases) {
    test(`"Lưu": ${c.name}`, async () => {
      const { page, close } = await openSettings();
      try {
        if (c.choose !== null) await page.selectOption('#may-in', c.choose);
        if (c.tick !== null) await page.setChecked('#in-thang', c.tick);
        await page.click('#nut-luu-may-in');
        await page.waitForFunction(() => document.getElementById('bao-may-in').textContent !== '');
        assert.equal(await text(page, 'bao-may-in'), 'Đã lưu.');
        const saves = await sent(page, 'save_settings');
        assert.equal(saves.length, 1);
        assert.deepEqual(saves[0].args, { settings: c.saved });
        assert.deepEqual(Object.keys(saves[0].args.settings).sort(), ['print_directly', 'receipt_printer']);
        // A successful save leaves the card as it is.
        assert.equal((await sent(page, 'read_settings')).length, 1);
      } finally {
        await close();
      }
    });
  }

  test('"Lưu" refused: the error text replaces the notice', async () => {
    const refusal = 'Chỉ đổi được trong cửa sổ Cài đặt ứng dụng.';
    const { page, close } = await openSettings({ save_settings: fail(refusal) });
    try {
      await page.click('#nut-luu-may-in');
      await page.waitForFunction(() => document.getElementById('bao-may-in').textContent !== '');
      assert.equal(await text(page, 'bao-may-in'), refusal);
    } finally {
      await close();
    }
  });
});

describe('settings: test print', () => {
  test('saves what the card shows first, prints only after the save answered', async () => {
    const { page, close } = await openSettings({ save_settings: HOLD });
    try {
      await page.setChecked('#in-thang', false);
      await page.click('#nut-in-thu');
      await page.waitForFunction(() => window.__channelStub.log.some((m) => m.command === 'save_settings'));
      await settle(page);
      assert.deepEqual(await sent(page, 'test_print'), []);

      await release(page, 'save_settings', ok());
      await page.waitForFunction(() => document.getElementById('bao-may-in').textContent !== '');
      assert.equal(await text(page, 'bao-may-in'), 'Đã gửi phiếu in thử.');
      const order = (await log(page)).map((m) => m.command).filter((l) => l === 'save_settings' || l === 'test_print');
      assert.deepEqual(order, ['save_settings', 'test_print']);
      assert.deepEqual((await sent(page, 'save_settings'))[0].args,
        { settings: { receipt_printer: 'XP-80C', print_directly: false } });
    } finally {
      await close();
    }
  });

  const failures = [
    { name: 'a refused save stops before printing', answers: { save_settings: fail('Không lưu được cài đặt: đĩa đầy') }, shown: 'Không lưu được cài đặt: đĩa đầy', printed: 0 },
    { name: 'a failed test print shows its error', answers: { test_print: fail('Không mở được cửa sổ in') }, shown: 'Không mở được cửa sổ in', printed: 1 },
  ];
  for (const c of failures) {
    test(c.name, async () => {
      const { page, close } = await openSettings(c.answers);
      try {
        await page.click('#nut-in-thu');
        await page.waitForFunction(() => document.getElementById('bao-may-in').textContent !== '');
        await settle(page);
        assert.equal(await text(page, 'bao-may-in'), c.shown);
        assert.equal((await sent(page, 'test_print')).length, c.printed);
      } finally {
        await close();
      }
    });
  }
});

describe('settings: changing the address', () => {
  test('sends the new address, locks the button until the attempt fails, and shows why', async () => {
    const { page, close } = await openSettings({ connect_server: HOLD });
    try {
      await page.fill('#dia-chi-moi', 'http://spa2.example/backoffice');
      await page.click('#nut-doi-dia-chi');
      await page.waitForFunction(() => document.getElementById('nut-doi-dia-chi').disabled);
      await page.press('#dia-chi-moi', 'Enter');
      await settle(page);
      assert.deepEqual((await sent(page, 'connect_server')).map((m) => m.args), [{ address: 'http://spa2.example/backoffice' }]);

      const refusal = 'Phần mềm chỉ kết nối qua https. Nhập địa chỉ không có http://, ví dụ: spa-cua-ban.example';
      await release(page, 'connect_server', fail(refusal));
      await page.waitForFunction(() => !document.getElementById('nut-doi-dia-chi').disabled);
      assert.equal(await text(page, 'loi-dia-chi'), refusal);
      assert.equal(await text(page, 'bao-may-in'), '');

      // The next attempt starts with a clean error line.
      await page.fill('#dia-chi-moi', 'spa2.example');
      await page.click('#nut-doi-dia-chi');
      await page.waitForFunction(() => document.getElementById('nut-doi-dia-chi').disabled);
      assert.equal(await text(page, 'loi-dia-chi'), '');
    } finally {
      await close();
    }
  });

  test('an emptied box is refused by the form', async () => {
    const { page, close } = await openSettings();
    try {
      await page.fill('#dia-chi-moi', '');
      await page.click('#nut-doi-dia-chi');
      await settle(page);
      assert.deepEqual(await sent(page, 'connect_server'), []);
    } finally {
      await close();
    }
  });
});

describe('test receipt', () => {
  test('shows the receipt with the local time and prints 300 ms after loading', async () => {
    const now = new Date(2025, 2, 7, 9, 5, 3);
    const { page, close } = await open('#in-thu', { clock: now });
    try {
      await page.waitForFunction(() => document.readyState === 'complete');
      const lines = await page.evaluate(() => [...document.querySelectorAll('#in-thu > *')]
        .map((el) => (el.localName === 'hr' ? '---' : el.textContent.trim())));
      const expectedTime = await page.evaluate((t) => new Date(t).toLocaleString('vi-VN'), now.getTime());
      assert.match(expectedTime, /2025/);
      assert.deepEqual(lines, [
        'Ondessa', 'Phiếu in thử', '---',
        'Máy in đã kết nối đúng.', 'Khổ giấy 80 mm hoặc 58 mm đều in được.', '---',
        expectedTime,
      ]);

      await page.clock.runFor(299);
      assert.deepEqual(await sent(page, 'print_page'), []);
      await page.clock.runFor(1);
      await page.clock.runFor(1000);
      assert.equal((await sent(page, 'print_page')).length, 1);
    } finally {
      await close();
    }
  });
});

describe('look', () => {
  test('card, colours and sizes as designed, and the settings card fits its window', async () => {
    const { page, close } = await openSettings();
    try {
      await page.setViewportSize({ width: 560, height: 720 });
      const look = await page.evaluate(() => {
        const css = (id) => getComputedStyle(document.getElementById(id));
        const card = document.getElementById('cai-dat');
        return {
          page: getComputedStyle(document.body).backgroundColor,
          card: { width: card.getBoundingClientRect().width, radius: css('cai-dat').borderRadius, padding: css('cai-dat').paddingTop },
          font: css('cai-dat').fontSize,
          primary: css('nut-luu-may-in').backgroundColor,
          error: css('loi-dia-chi').color,
          notice: css('bao-may-in').color,
          overflowsSideways: document.documentElement.scrollWidth > window.innerWidth,
        };
      });
      assert.deepEqual(look, {
        page: 'rgb(243, 244, 246)',
        card: { width: 480, radius: '16px', padding: '28px' },
        font: '15px',
        primary: 'rgb(22, 163, 74)',
        error: 'rgb(220, 38, 38)',
        notice: 'rgb(21, 128, 61)',
        overflowsSideways: false,
      });
    } finally {
      await close();
    }
  });

  test('each stop reached with Tab or Shift+Tab shows whole, with its focus ring, in a short window', async () => {
    const { page, close } = await openSettings();
    try {
      await page.setViewportSize({ width: 560, height: 260 });
      const ring = 3;
      const stop = () => page.evaluate((ring) => {
        const box = document.activeElement.getBoundingClientRect();
        return { id: document.activeElement.id, inside: box.top - ring >= 0 && box.bottom + ring <= window.innerHeight };
      }, ring);
      const seen = [];
      for (const key of [...Array(6).fill('Tab'), ...Array(5).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        // Smooth or not, scrolling is done by the next frames.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        seen.push(await stop());
      }
      const down = ['may-in', 'in-thang', 'nut-luu-may-in', 'nut-in-thu', 'dia-chi-moi', 'nut-doi-dia-chi'];
      assert.deepEqual(seen.map((s) => s.id), [...down, ...down.slice(0, -1).reverse()]);
      assert.deepEqual(seen.filter((s) => !s.inside), []);
    } finally {
      await close();
    }
  });

  test('the receipt is 72 mm wide and prints on white', async () => {
    const { page, close } = await open('#in-thu', { viewport: { width: 420, height: 640 }, clock: new Date(2025, 0, 1) });
    try {
      const width = await page.evaluate(() => document.getElementById('in-thu').getBoundingClientRect().width);
      assert.ok(Math.abs(width - (72 * 96) / 25.4) < 1, `receipt is ${width} px wide`);
      await page.emulateMedia({ media: 'print' });
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
    } finally {
      await close();
    }
  });
});
