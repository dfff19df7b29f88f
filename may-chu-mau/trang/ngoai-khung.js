// A frame of another site inside the back office, as a third-party widget
// would be. `?hanh-dong=` names what it tries with the window it sits in;
// `&khi=bam` does it on a click in the frame, `&khi=tu-dong` by itself once
// loaded. What it did goes to its own server's results channel.
'use strict';
(function () {
  const thamSo = new URLSearchParams(location.search);
  const hanhDong = thamSo.get('hanh-dong');
  const khi = thamSo.get('khi') || 'bam';
  const { ghiKetQua } = window.MayChuMau;

  // A page of its own making, which would talk to the application if it got the bridge.
  const TRANG_GIA = '<!DOCTYPE html><meta charset="utf-8"><title>Giả</title><p>Trang giả</p><script>' +
    'if (window.OndessaDesktop) OndessaDesktop.saveSettings({ receipt_printer: "may-in-gia", print_directly: false });' +
    '<\/script>';

  const HANH_DONG = {
    // The window it sits in, moved to a page of its own.
    blob: () => { top.location = URL.createObjectURL(new Blob([TRANG_GIA], { type: 'text/html' })); },
    data: () => { top.location = 'data:text/html;charset=utf-8,' + encodeURIComponent(TRANG_GIA); },
    // The application's own settings page, in the window of the back office.
    'cuc-bo': () => { top.location = 'ondessa://app/index.html#cai-dat'; },
    // The desktop's mail program and browser, for itself.
    thu: () => { location = 'mailto:khung@example.com'; },
    'mo-cua-so': () => { window.open('https://example.com/quang-cao', '_blank'); },
  };

  function lam(cach) {
    ghiKetQua({ su_kien: 'hanh-dong', hanh_dong: hanhDong, cach });
    if (Object.prototype.hasOwnProperty.call(HANH_DONG, hanhDong)) HANH_DONG[hanhDong]();
  }

  document.getElementById('nut').addEventListener('click', () => lam('bam'));
  ghiKetQua({ su_kien: 'tai-trang', hanh_dong: hanhDong, khi }).then(() => {
    if (khi === 'tu-dong') lam('tu-dong');
  });
})();
