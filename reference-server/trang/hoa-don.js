// Receipt pop-up: print and close buttons, and a record of how it was opened.
// `?thu-lenh=1` also tries two commands as this window; `&dong=1` then closes it.
'use strict';
(function () {
  const { ghiKetQua, goi, coApi } = window.MayChuMau;
  const thamSo = new URLSearchParams(location.search);
  document.getElementById('nut-in').addEventListener('click', () => window.print());
  document.getElementById('nut-dong').addEventListener('click', () => window.close());
  (async () => {
    await ghiKetQua({
      su_kien: 'tai-trang',
      has_api: coApi(),
      has_opener: Boolean(window.opener),
      href: location.href,
    });
    if (thamSo.has('thu-lenh') && coApi()) {
      await ghiKetQua({
        su_kien: 'lenh-popup',
        information: await goi(() => window.OndessaDesktop.information()),
        read_settings: await goi(() => window.OndessaDesktop.settings()),
      });
    }
    if (thamSo.has('dong')) window.close();
  })();
})();
