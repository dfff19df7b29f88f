// A frame of another site inside the back office, as a third-party widget
// would be. `?hanh-dong=` names what it tries with the window it sits in;
// `&khi=bam` does it on a click in the frame, `&khi=tu-dong` by itself once
// loaded. What it did goes to its own server's results channel.
'use strict';
(function () {
  const thamSo = new URLSearchParams(location.search);
  const hanhDong = thamSo.get('hanh-dong');
  const khi = thamSo.get('khi') || 'bam';
  const { ghiKetQua, taiVe } = window.MayChuMau;

  // A page of its own making, which would talk to the application if it got the bridge.
  const TRANG_GIA = '<!DOCTYPE html><meta charset="utf-8"><title>Giả</title><p>Trang giả</p><script>' +
    'if (window.OndessaDesktop) OndessaDesktop.saveSettings({ receipt_printer: "may-in-gia", print_directly: false });' +
    '<\/script>';
  // What its own downloads hold, made here so that this script's text never holds it.
  const TEP_CUA_TOI = ['NGOAI', 'TAI', 'VE'].join('-') + ' blob\n';
  const TRANG_POPUP = '<!DOCTYPE html><meta charset="utf-8"><title>Ondessa</title>' +
    '<h1>Phiên đăng nhập đã hết hạn</h1><p>Nhập lại mật khẩu của spa:</p><input type="password">';
  const DICH = thamSo.get('dich') || '';

  const HANH_DONG = {
    // The window it sits in, moved to a page of its own.
    blob: () => { top.location = URL.createObjectURL(new Blob([TRANG_GIA], { type: 'text/html' })); },
    data: () => { top.location = 'data:text/html;charset=utf-8,' + encodeURIComponent(TRANG_GIA); },
    // The application's own settings page, in the window of the back office.
    'cuc-bo': () => { top.location = 'ondessa://app/index.html#cai-dat'; },
    // The desktop's mail program and browser, for itself.
    thu: () => { location = 'mailto:khung@example.com'; },
    'mo-cua-so': () => { window.open('https://example.com/quang-cao', '_blank'); },
    // Files of its own bytes, into the receptionist's folders.
    'tai-lien-ket': () => taiVe('/ngoai/tai-ve', 'ngoai-tai-ve.bin'),
    'tai-dieu-huong': () => { location = '/ngoai/tai-ve'; },
    'tai-blob': () => taiVe(URL.createObjectURL(new Blob([TEP_CUA_TOI], { type: 'application/octet-stream' })),
      'ngoai-tai-ve-blob.bin'),
    // Ten windows of the spa's own address (`&dich=`), to bury the back office.
    'mo-10-cua-so': (cach) => {
      let mo = 0;
      for (let i = 0; i < 10; i++) {
        if (window.open(DICH + (DICH.includes('?') ? '&' : '?') + 'lan=' + i, '_blank')) mo++;
      }
      ghiKetQua({ su_kien: 'mo-10-cua-so', cach, mo });
    },
    // A window (of `&dich=`, else blank) whose first, blank document it fills
    // with a page of its own before the address loads, which that stops.
    'viet-popup': (cach) => {
      const cuaSo = window.open(DICH, '_blank', 'width=400,height=300');
      let viet = false;
      try {
        cuaSo.document.open();
        cuaSo.document.write(TRANG_POPUP);
        cuaSo.document.close();
        viet = true;
      } catch (_) {
        // No window, or not its document.
      }
      ghiKetQua({ su_kien: 'viet-popup', cach, mo: Boolean(cuaSo), viet });
    },
    // The print dialog over the back office; told once print() has returned.
    in: (cach) => {
      window.print();
      ghiKetQua({ su_kien: 'in-xong', cach });
    },
  };

  function lam(cach) {
    ghiKetQua({ su_kien: 'hanh-dong', hanh_dong: hanhDong, cach });
    if (Object.prototype.hasOwnProperty.call(HANH_DONG, hanhDong)) HANH_DONG[hanhDong](cach);
  }

  document.getElementById('nut').addEventListener('click', () => lam('bam'));
  ghiKetQua({ su_kien: 'tai-trang', hanh_dong: hanhDong, khi }).then(() => {
    if (khi === 'tu-dong') lam('tu-dong');
  });
})();
