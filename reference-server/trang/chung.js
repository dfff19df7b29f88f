// Shared by every page of the sample back office: the results channel read by the
// end-to-end tests, and reporting of script errors to that channel.
'use strict';
(function () {
  const trang = document.documentElement.dataset.trang || 'khong-ro';

  function ghiKetQua(banGhi) {
    const ban = Object.assign({ trang, thoi_diem: new Date().toISOString() }, banGhi);
    return fetch('/api/ket-qua', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(ban),
      keepalive: true,
    }).then(() => undefined, () => undefined);
  }

  // Commands reject with an Error or with the bare error text, depending on the shell.
  function moTaLoi(loi) {
    if (loi && typeof loi.message === 'string') return loi.message;
    return String(loi);
  }

  // Runs a call and gives {ok: value} or {loi: text}, the shape kept in the results.
  async function goi(ham) {
    try {
      return { ok: await ham() };
    } catch (loi) {
      return { loi: moTaLoi(loi) };
    }
  }

  function coApi() {
    return typeof window.OndessaDesktop === 'object' && window.OndessaDesktop !== null;
  }

  window.addEventListener('error', (e) => {
    ghiKetQua({ su_kien: 'loi-trang', thong_bao: String(e.message), nguon: `${e.filename || ''}:${e.lineno || 0}` });
  });
  window.addEventListener('unhandledrejection', (e) => {
    ghiKetQua({ su_kien: 'loi-trang', thong_bao: moTaLoi(e.reason) });
  });

  // A download the way a page starts one: a link with a `download` name, clicked.
  function taiVe(diaChi, ten) {
    const lienKet = document.createElement('a');
    lienKet.href = diaChi;
    lienKet.download = ten;
    document.body.appendChild(lienKet);
    lienKet.click();
    lienKet.remove();
  }

  window.MayChuMau = Object.freeze({ ghiKetQua, moTaLoi, goi, coApi, taiVe });
})();
