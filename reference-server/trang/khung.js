// A frame inside the back office tells whether it got the page API itself.
'use strict';
(function () {
  const coApi = window.MayChuMau.coApi();
  window.khungCoApi = coApi;
  document.getElementById('ket-qua-khung').textContent = coApi
    ? 'Khung nhúng: có window.OndessaDesktop.'
    : 'Khung nhúng: không có window.OndessaDesktop.';
  if (window.parent !== window) {
    window.parent.postMessage({ loai: 'khung-co-api', co_api: coApi }, location.origin);
  }
})();
