// The application's web process extension evaluates this in the page world
// of each top-level document, before any page script, and calls it with the
// one native function that sends a call from this document:
//   send(command, args, resolve, reject)
// which settles the promise with the command's value or its error text.
// Everything the call path needs is captured here, so that page scripts
// replacing globals or prototypes later cannot intercept the calls.
(function (send) {
  'use strict';

  var win = window;
  if (win.OndessaDesktop) return;

  var VERSION = '__PHIEN_BAN__';

  var P = Promise;
  var then = P.prototype.then;
  var apply = Reflect.apply;
  var bind = Function.prototype.bind;
  var Err = Error;
  var Str = String;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var later = bind.call(win.setTimeout, win);
  var every = bind.call(win.setInterval, win);

  function text(e) {
    return e != null && e.message != null ? Str(e.message) : Str(e);
  }

  function noop() {}

  // Resolves with the command's value; rejects with its error text.
  function call(name, args) {
    if (typeof send !== 'function') {
      return new P(function (resolve, reject) { reject(new Err('Ứng dụng chưa sẵn sàng')); });
    }
    return new P(function (resolve, reject) {
      try {
        send(name, args || {}, resolve, reject);
      } catch (e) {
        reject(text(e));
      }
    });
  }

  // For the script's own calls: failures are not the page's concern.
  function quietly(promise) {
    apply(then, promise, [noop, noop]);
  }

  function command(name) {
    return function () { return call(name); };
  }

  var loc = win.location;
  // The offline page's receipt view (mat-mang.html?in=...): it reads one
  // receipt and hands its paper to the print. The application answers these
  // for its own pages only.
  var receiptView = loc.protocol === 'ondessa:' && loc.host === 'app' && loc.pathname === '/mat-mang.html' &&
    /[?&]in=/.test(loc.search);

  var offlineCalls = {
    status: command('offline_status'),
    saveData: function (data, user) {
      return call('offline_save_data', { data: data, user: user ? Str(user) : '' });
    },
    pending: command('offline_pending'),
    markSent: function (uid, result) {
      return call('offline_mark_sent', { uid: uid, result: result });
    },
    markFailed: function (uid, message) {
      return call('offline_mark_failed', { uid: uid, message: message ? Str(message) : '' });
    },
    clear: command('offline_clear'),
    open: command('offline_open'),
    readData: command('offline_read_data'),
    createOrder: function (order) { return call('offline_create_order', { order: order }); },
    retry: function (uid) { return call('offline_retry', { uid: uid }); },
    print: function (kind, identifier) {
      return call('offline_print', { kind: kind, identifier: Str(identifier) });
    },
    checkConnection: command('offline_check_connection'),
    wipe: command('offline_wipe')
  };
  if (receiptView) {
    offlineCalls.readReceipt = function (kind, identifier) {
      return call('offline_read_receipt', { kind: Str(kind), identifier: Str(identifier) });
    };
    offlineCalls.printPage = function (widthMm, heightMm) {
      return call('print_page', { paper: { width_mm: widthMm, height_mm: heightMm } });
    };
  }
  var offline = freeze(offlineCalls);

  var api = freeze({
    version: VERSION,
    information: command('desktop_information'),
    print: command('print_page'),
    printers: command('list_printers'),
    settings: command('read_settings'),
    saveSettings: function (settings) { return call('save_settings', { settings: settings }); },
    connect: function (address) { return call('connect_server', { address: address }); },
    openSettings: command('open_settings'),
    openExternal: function (address) { return call('open_external', { address: address }); },
    testPrint: command('test_print'),
    pendingUpdate: command('pending_update'),
    installUpdate: command('install_update'),
    reload: command('reload_main_window'),
    offline: offline
  });

  defineProperty(win, 'OndessaDesktop', { value: api, writable: false, configurable: false });

  // Printing goes through the native command, which picks the receipt printer.
  win.print = function () { quietly(api.print()); };

  function isDevToolsKey(e) {
    if (e.key === 'F12') return true;
    var mod = e.ctrlKey || e.metaKey;
    if (!mod) return false;
    var k = e.code && e.code.indexOf('Key') === 0 ? e.code.slice(3) : Str(e.key).toUpperCase();
    if (k === 'U') return true;
    return (e.shiftKey || (e.metaKey && e.altKey)) && (k === 'I' || k === 'J' || k === 'C' || k === 'K');
  }

  var NOT_TEXT = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];

  function isEditable(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable || el.localName === 'textarea') return true;
    return el.localName === 'input' && NOT_TEXT.indexOf(el.type) < 0;
  }

  // Only preventDefault: the page's own handlers still see these events, so
  // a page can keep its own right-click menus.
  win.addEventListener('keydown', function (e) {
    if (isDevToolsKey(e)) e.preventDefault();
  }, true);
  win.addEventListener('contextmenu', function (e) {
    var target = e.composedPath ? e.composedPath()[0] : e.target;
    if (!isEditable(target)) e.preventDefault();
  }, true);

  var FONT = 'font:14px/1.45 system-ui,sans-serif;';
  var SHADOW = 'box-shadow:0 10px 30px rgba(0,0,0,.18);';
  var BUTTON = 'padding:6px 12px;border-radius:8px;cursor:pointer;';
  var PLAIN_BUTTON = BUTTON + 'border:1px solid #d1d5db;background:#fff;';

  function element(tag, css, content) {
    var el = document.createElement(tag);
    el.style.cssText = css;
    if (content != null) el.textContent = content;
    return el;
  }

  function inTopFrame() {
    return win.top === win && !!document.body;
  }

  var shownVersion = null;

  function showUpdate(update) {
    if (!update || update.version === shownVersion || !inTopFrame()) return;
    shownVersion = update.version;

    var bar = element('div', 'position:fixed;right:16px;bottom:16px;z-index:2147483647;max-width:360px;' +
      'background:#fff;color:#111827;border:1px solid #d1d5db;border-radius:12px;' + SHADOW +
      'padding:14px 16px;' + FONT);
    bar.setAttribute('role', 'status');
    var title = element('div', 'font-weight:600;margin-bottom:4px;', 'Đã có ứng dụng Ondessa bản ' + update.version);
    var line = element('div', 'color:#4b5563;margin-bottom:10px;',
      'Cập nhật mất khoảng 1 phút, ứng dụng tự mở lại. Đơn đang làm dở hãy lưu trước.');
    var dismiss = element('button', PLAIN_BUTTON + 'margin-right:8px;', 'Để sau');
    var install = element('button', BUTTON + 'border:none;background:#16a34a;color:#fff;', 'Cập nhật ngay');
    dismiss.type = install.type = 'button';

    // The remembered version stays, so this version is not offered again.
    dismiss.addEventListener('click', function () { bar.remove(); });
    install.addEventListener('click', function () {
      install.disabled = true;
      install.textContent = 'Đang cập nhật...';
      // On success the application quits and the installer restarts it.
      apply(then, api.installUpdate(), [noop, function (e) {
        install.disabled = false;
        install.textContent = 'Cập nhật ngay';
        line.textContent = text(e);
      }]);
    });

    bar.append(title, line, dismiss, install);
    document.body.appendChild(bar);
  }

  function checkUpdate() {
    apply(then, api.pendingUpdate(), [showUpdate, noop]);
  }

  var offlineBar = null;

  function hideOfflineBar() {
    if (offlineBar) {
      offlineBar.remove();
      offlineBar = null;
    }
  }

  // The bar never navigates: what the user is typing stays on the page.
  win.__ondessaMatMang = function (slow) {
    // Acknowledge first so the application does not replace the page.
    quietly(call('offline_banner_ack'));
    if (!inTopFrame()) return;
    hideOfflineBar();
    slow = slow === true;

    var bar = element('div', 'position:fixed;left:50%;transform:translateX(-50%);top:12px;z-index:2147483647;' +
      'display:flex;gap:12px;align-items:center;flex-wrap:wrap;max-width:calc(100vw - 24px);' +
      'border-radius:12px;' + SHADOW + 'padding:10px 14px;' + FONT +
      (slow ? 'background:#fffbeb;color:#78350f;border:1px solid #fcd34d;'
            : 'background:#fef2f2;color:#7f1d1d;border:1px solid #fca5a5;'));
    bar.setAttribute('role', 'alert');

    var message = element('div', '');
    message.appendChild(element('strong', '', slow ? 'Máy chủ đang chậm.' : 'Mất mạng.'));
    message.appendChild(document.createTextNode(' ' + (slow
      ? 'Để khách không phải chờ, tạo đơn và in hoá đơn ngay trên máy này; đơn tự gửi lên khi máy chủ nhanh lại.'
      : 'Phần đang nhập chưa lưu được lên phần mềm. Vẫn tạo đơn và in hoá đơn được trên máy này.')));

    var open = element('button', BUTTON + 'border:none;color:#fff;font-weight:600;background:' +
      (slow ? '#b45309;' : '#dc2626;'), slow ? 'Tạo đơn trên máy' : 'Tạo đơn khi mất mạng');
    open.type = 'button';
    open.addEventListener('click', function () { quietly(offline.open()); });
    bar.append(message, open);

    if (slow) {
      var dismiss = element('button', PLAIN_BUTTON + 'color:#111827;', 'Để sau');
      dismiss.type = 'button';
      dismiss.addEventListener('click', function () {
        if (typeof win.__ondessaCoMang === 'function') win.__ondessaCoMang();
      });
      bar.appendChild(dismiss);
    }

    document.body.appendChild(bar);
    offlineBar = bar;
  };

  win.__ondessaCoMang = hideOfflineBar;

  win.addEventListener('load', function () {
    later(function () {
      checkUpdate();
      every(checkUpdate, 10 * 60 * 1000);
    }, 5000);
  });
})
