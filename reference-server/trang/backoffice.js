// Sample back office: drives the desktop page API the way a spa's web application does,
// and records what it saw in the results channel so that tests need not drive the page.
'use strict';
(function () {
  const { ghiKetQua, goi, moTaLoi, coApi, taiVe } = window.MayChuMau;
  const api = coApi() ? window.OndessaDesktop : null;
  const kichBan = new URLSearchParams(location.search).get('kich-ban');
  const KHONG_CO_API = 'Không chạy trong ứng dụng Ondessa';
  const CHU_KY_DON_MS = 10000;
  const CHO_KHUNG_MS = 5000;
  const $ = (id) => document.getElementById(id);

  function datChu(id, chu, loai) {
    const nut = $(id);
    nut.textContent = chu;
    nut.classList.toggle('loi', loai === 'loi');
    nut.classList.toggle('tot', loai === 'tot');
  }

  function tien(so) {
    return String(Math.round(Number(so) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, '.') + ' ₫';
  }

  function gioPhut(ngay) {
    return ngay.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  }

  // Commands answer JSON; accept it already parsed or as text.
  function giaTri(ketQua) {
    if (typeof ketQua !== 'string') return ketQua;
    try {
      return JSON.parse(ketQua);
    } catch (_) {
      return ketQua;
    }
  }

  async function hienThongTinMay() {
    if (!api) {
      datChu('loi-thong-tin', KHONG_CO_API, 'loi');
      $('loi-thong-tin').hidden = false;
      return null;
    }
    const kq = await goi(async () => giaTri(await api.information()));
    if ('ok' in kq && kq.ok && typeof kq.ok === 'object') {
      $('ten-may').textContent = String(kq.ok.device_name ?? '—');
      $('ma-may').textContent = String(kq.ok.device_identifier ?? '—');
      $('he-dieu-hanh').textContent = String(kq.ok.operating_system ?? '—');
      $('phien-ban-ung-dung').textContent = String(kq.ok.application_version ?? '—');
    } else {
      datChu('loi-thong-tin', 'Không đọc được thông tin máy: ' + ('loi' in kq ? kq.loi : String(kq.ok)), 'loi');
      $('loi-thong-tin').hidden = false;
    }
    return kq;
  }

  async function hienTrangThaiDuLieu() {
    if (!api) return null;
    const kq = await goi(async () => giaTri(await api.offline.status()));
    if ('ok' in kq && kq.ok && typeof kq.ok === 'object') {
      const s = kq.ok;
      const luc = s.synced_at ? new Date(s.synced_at).toLocaleString('vi-VN') : 'chưa có';
      datChu('trang-thai-du-lieu',
        `Trên máy: cập nhật lúc ${luc}; dùng được ${s.offline_days} ngày khi mất mạng; ` +
        `${s.pending_count} đơn chờ gửi, ${s.failed_count} đơn lỗi.`);
    } else if ('loi' in kq) {
      datChu('trang-thai-du-lieu', 'Không đọc được trạng thái dữ liệu trên máy: ' + kq.loi, 'loi');
    }
    return kq;
  }

  let dangGuiDuLieu = false;
  async function guiDuLieuMau() {
    if (!api) {
      datChu('ket-qua-du-lieu', KHONG_CO_API, 'loi');
      return null;
    }
    if (dangGuiDuLieu) return null;
    dangGuiDuLieu = true;
    $('nut-gui-du-lieu').disabled = true;
    datChu('ket-qua-du-lieu', 'Đang gửi dữ liệu…');
    try {
      let duLieu = null;
      const kq = await goi(async () => {
        const tl = await fetch('/backoffice/du-lieu-mau.json', { cache: 'no-store' });
        if (!tl.ok) throw new Error('Máy chủ trả mã ' + tl.status);
        duLieu = await tl.json();
        return giaTri(await api.offline.saveData(duLieu, 'le-tan')) ?? null;
      });
      if ('ok' in kq) {
        datChu('ket-qua-du-lieu',
          `Đã gửi dữ liệu lúc ${gioPhut(new Date())}: ${duLieu.khach.length} khách, ` +
          `${duLieu.mat_hang.length} dịch vụ và sản phẩm, ${duLieu.the_tra_truoc.length} thẻ trả trước, ` +
          `${duLieu.lieu_trinh.length} liệu trình, ${duLieu.don.length} đơn gần đây.`, 'tot');
      } else {
        datChu('ket-qua-du-lieu', 'Không gửi được dữ liệu: ' + kq.loi, 'loi');
      }
      await hienTrangThaiDuLieu();
      return kq;
    } finally {
      dangGuiDuLieu = false;
      $('nut-gui-du-lieu').disabled = false;
    }
  }

  function themDongDaGui(payload, traLoi) {
    const ten = payload.khach && payload.khach.ten ? payload.khach.ten : 'Khách lẻ';
    const dong = document.createElement('li');
    dong.textContent = `${traLoi.ma} · mã tạm ${payload.ma_tam ?? '—'} · ${ten} · ` +
      `${tien(payload.tong)} · gửi lúc ${gioPhut(new Date())}`;
    $('don-da-gui').prepend(dong);
  }

  // Sends one waiting order to the server and reports the outcome to the machine.
  // A network failure reports nothing: the order stays waiting for the next round.
  async function guiMotDon(payload, baoCao) {
    const uid = payload.uid;
    let tl;
    let than = null;
    try {
      tl = await fetch('/api/don', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
      than = await tl.json().catch(() => null);
    } catch (loi) {
      baoCao.chua_gui.push({ uid, thong_bao: moTaLoi(loi) });
      return;
    }
    if (tl.ok && than && typeof than === 'object') {
      const kq = await goi(() => api.offline.markSent(uid, than));
      if ('loi' in kq) {
        baoCao.loi_bao_lai.push({ uid, thong_bao: kq.loi });
        return;
      }
      baoCao.da_gui.push({ uid, ma: than.ma });
      themDongDaGui(payload, than);
    } else {
      const thongBao = than && typeof than.loi === 'string' ? than.loi : `Máy chủ trả mã ${tl.status}.`;
      const kq = await goi(() => api.offline.markFailed(uid, thongBao));
      if ('loi' in kq) baoCao.loi_bao_lai.push({ uid, thong_bao: kq.loi });
      else baoCao.loi.push({ uid, thong_bao: thongBao });
    }
  }

  let dangGuiDon = false;
  async function guiDonCho() {
    if (!api) {
      datChu('ket-qua-don', KHONG_CO_API, 'loi');
      return;
    }
    if (dangGuiDon) return;
    dangGuiDon = true;
    try {
      const kq = await goi(async () => giaTri(await api.offline.pending()));
      if ('loi' in kq) {
        datChu('ket-qua-don', 'Không lấy được đơn chờ gửi: ' + kq.loi, 'loi');
        return;
      }
      const cho = Array.isArray(kq.ok) ? kq.ok : [];
      const baoCao = { da_gui: [], loi: [], chua_gui: [], loi_bao_lai: [] };
      for (const payload of cho) {
        if (payload && typeof payload === 'object' && typeof payload.uid === 'string') {
          await guiMotDon(payload, baoCao);
        }
      }
      const luc = gioPhut(new Date());
      if (cho.length === 0) {
        datChu('ket-qua-don', `Kiểm tra lúc ${luc}: không có đơn chờ gửi.`);
        return;
      }
      const hong = baoCao.loi.length + baoCao.chua_gui.length + baoCao.loi_bao_lai.length;
      datChu('ket-qua-don',
        `Kiểm tra lúc ${luc}: gửi được ${baoCao.da_gui.length} đơn, bị từ chối ${baoCao.loi.length}, ` +
        `chưa gửi được ${baoCao.chua_gui.length + baoCao.loi_bao_lai.length}.`, hong ? 'loi' : 'tot');
      await ghiKetQua(Object.assign({ su_kien: 'gui-don' }, baoCao));
      await hienTrangThaiDuLieu();
    } finally {
      dangGuiDon = false;
    }
  }

  // Waits for the frame's own answer about the API; null when it never comes.
  function khungCoApi() {
    return new Promise((xong) => {
      const khung = $('khung');
      const hetGio = setTimeout(() => xong(null), CHO_KHUNG_MS);
      window.addEventListener('message', (e) => {
        if (e.source === khung.contentWindow && e.origin === location.origin && e.data && e.data.loai === 'khung-co-api') {
          clearTimeout(hetGio);
          xong(e.data.co_api === true);
        }
      });
      // The frame may have loaded before this script ran.
      try {
        const daBiet = khung.contentWindow && khung.contentWindow.khungCoApi;
        if (typeof daBiet === 'boolean') {
          clearTimeout(hetGio);
          xong(daBiet);
        }
      } catch (_) {
        // Not reachable yet; the message will tell.
      }
    });
  }

  function moHoaDon() {
    return window.open('/backoffice/hoa-don/1', '_blank', 'width=400,height=600');
  }

  async function moCaiDat(e) {
    e.preventDefault();
    if (!api) {
      datChu('ket-qua-tien-ich', KHONG_CO_API, 'loi');
      return;
    }
    const kq = await goi(() => api.openSettings());
    datChu('ket-qua-tien-ich', 'loi' in kq ? 'Không mở được cài đặt: ' + kq.loi : '', 'loi' in kq ? 'loi' : '');
  }

  function inDuocChuyenHuong() {
    return !/\[native code\]/.test(Function.prototype.toString.call(window.print));
  }

  // Leaves for another address and, if still here after two seconds, says so.
  async function thuDieuHuong(suKien, dich) {
    await ghiKetQua({ su_kien: suKien, buoc: 'bat-dau', dich });
    setTimeout(() => {
      ghiKetQua({ su_kien: suKien, buoc: 'sau-2-giay', van_o_trang: true, href: location.href });
    }, 2000);
    location.href = dich;
  }

  // Reports how each call settled, with a beacon: the page may be leaving.
  function baoLenh(buoc, ten, lenh) {
    const bao = (ket_qua) => navigator.sendBeacon('/api/ket-qua', new Blob([JSON.stringify(Object.assign({
      trang: 'backoffice', thoi_diem: new Date().toISOString(), su_kien: 'lenh-khi-roi-trang', buoc, lenh: ten,
    }, ket_qua))], { type: 'application/json' }));
    try {
      lenh().then((ok) => bao({ ok: ok === undefined ? null : ok }), (loi) => bao({ loi: moTaLoi(loi) }));
    } catch (loi) {
      bao({ loi: moTaLoi(loi) });
    }
  }

  // The commands only the application's own pages may use, tried from this
  // page while it leaves for one of them.
  function thuLenhCuaUngDung(buoc, mayChuKhac) {
    baoLenh(buoc, 'save_settings', () => api.saveSettings({ receipt_printer: 'may-in-gia', print_directly: false }));
    baoLenh(buoc, 'connect_server', () => api.connect(mayChuKhac));
    baoLenh(buoc, 'read_settings', () => api.settings());
  }

  const KICH_BAN = {
    popup: async () => {
      const cuaSo = moHoaDon();
      await ghiKetQua({ su_kien: 'popup', cua_so: cuaSo ? 'window' : null });
    },
    'dieu-huong-ngoai': () => thuDieuHuong('dieu-huong-ngoai', 'https://example.com/'),
    'dieu-huong-thu': () => thuDieuHuong('dieu-huong-thu', 'mailto:hotro@example.com'),
    'cai-dat': async () => {
      const kq = api ? await goi(() => api.openSettings()) : { loi: KHONG_CO_API };
      await ghiKetQua(Object.assign({ su_kien: 'cai-dat' }, kq));
    },
    'may-in': async () => {
      const kq = api ? await goi(async () => giaTri(await api.printers())) : { loi: KHONG_CO_API };
      await ghiKetQua(Object.assign({ su_kien: 'may-in' }, kq));
    },
    // A receipt pop-up that prints itself once loaded, as spa software does.
    'in-popup': async () => {
      const cuaSo = moHoaDon();
      const cho = cuaSo && setInterval(() => {
        try {
          if (cuaSo.location.pathname.startsWith('/backoffice/hoa-don') && cuaSo.document.readyState === 'complete') {
            clearInterval(cho);
            cuaSo.print();
          }
        } catch (_) {
          // Still loading.
        }
      }, 100);
      await ghiKetQua({ su_kien: 'in-popup', cua_so: cuaSo ? 'window' : null });
    },
    // Reports every appearance and removal of the connection bar, and the page being left.
    'theo-doi-thanh': async () => {
      let truoc = null;
      new MutationObserver(() => {
        const thanh = document.querySelector('[role=alert]');
        const chu = thanh ? thanh.textContent : null;
        if (chu === truoc) return;
        truoc = chu;
        ghiKetQua({ su_kien: 'thanh-ket-noi', co_thanh: thanh !== null, chu,
          mau_nen: thanh ? getComputedStyle(thanh).backgroundColor : null });
      }).observe(document.body, { childList: true });
      // A plain request may not outlive the page; a beacon does.
      window.addEventListener('pagehide', () => {
        navigator.sendBeacon('/api/ket-qua', new Blob([JSON.stringify({
          trang: 'backoffice', thoi_diem: new Date().toISOString(), su_kien: 'roi-trang', href: location.href,
        })], { type: 'application/json' }));
      });
      await ghiKetQua({ su_kien: 'theo-doi-thanh' });
    },
    // A page that takes over the bar callback and never acknowledges.
    'khong-xac-nhan': async () => {
      window.__ondessaMatMang = (cham) => {
        ghiKetQua({ su_kien: 'mat-mang-khong-xac-nhan', cham: cham === true });
      };
      await ghiKetQua({ su_kien: 'khong-xac-nhan' });
    },
    'cap-nhat': async () => {
      const kq = api ? await goi(async () => giaTri(await api.pendingUpdate())) : { loi: KHONG_CO_API };
      await ghiKetQua(Object.assign({ su_kien: 'cap-nhat' }, kq));
    },
    'cai-cap-nhat': async () => {
      const kq = api ? await goi(() => api.installUpdate()) : { loi: KHONG_CO_API };
      await ghiKetQua(Object.assign({ su_kien: 'cai-cap-nhat' }, kq));
    },
    // Where the page is: proves the back office is still the window's page.
    'o-dau': async () => {
      await ghiKetQua({ su_kien: 'o-dau', href: location.href });
    },
    // A frame of another site (its address in tham_so.dia_chi) at a fixed
    // place of the window, where a test can click it.
    'khung-ngoai': async (thamSo) => {
      const khung = document.createElement('iframe');
      khung.id = 'khung-ngoai';
      khung.src = String(thamSo.dia_chi);
      khung.title = 'Khung của trang ngoài';
      khung.style.cssText = 'position:fixed;left:0;top:120px;width:640px;height:320px;border:0;z-index:2147483647;';
      document.body.appendChild(khung);
      await ghiKetQua({ su_kien: 'khung-ngoai', dia_chi: khung.src });
    },
    // A link to another site followed by the page's script.
    'lien-ket': async (thamSo) => {
      const lienKet = document.createElement('a');
      lienKet.href = String(thamSo.dia_chi);
      lienKet.textContent = 'Trang khác';
      document.body.appendChild(lienKet);
      await ghiKetQua({ su_kien: 'lien-ket', dia_chi: lienKet.href });
      lienKet.click();
    },
    // A form posted to another site.
    'bieu-mau': async (thamSo) => {
      const bieuMau = document.createElement('form');
      bieuMau.method = 'post';
      bieuMau.action = String(thamSo.dia_chi);
      const o = document.createElement('input');
      o.name = 'so_dien_thoai';
      o.value = '0901234567';
      bieuMau.appendChild(o);
      document.body.appendChild(bieuMau);
      await ghiKetQua({ su_kien: 'bieu-mau', dia_chi: bieuMau.action });
      bieuMau.submit();
    },
    // Leaves for a page of the application (tham_so.cach: "mo-mat-mang" with
    // offline.open(), "dia-chi-cuc-bo" with a location change) and tries the
    // application's own commands on the way: in flight as it leaves, and
    // from its pagehide and unload handlers.
    'roi-trang': async (thamSo) => {
      const khac = String(thamSo.may_chu_khac);
      window.addEventListener('pagehide', () => thuLenhCuaUngDung('pagehide', khac));
      window.addEventListener('unload', () => thuLenhCuaUngDung('unload', khac));
      await ghiKetQua({ su_kien: 'roi-trang', cach: thamSo.cach });
      if (thamSo.cach === 'mo-mat-mang') api.offline.open();
      else location.href = 'ondessa://app/index.html';
      thuLenhCuaUngDung('dang-roi', khac);
    },
    'dong-cua-so': async () => {
      await ghiKetQua({ su_kien: 'dong-cua-so' });
      window.close();
    },
    // A data push whose arguments the application must read strictly
    // (tham_so.truong_hop): "sau-40" nested 40 levels deep, "sau-200" 200
    // levels, "surrogate-le" a text holding a lone surrogate.
    'tham-so-la': async (thamSo) => {
      const longNhau = (n) => {
        let v = 0;
        for (let i = 0; i < n; i++) v = [v];
        return v;
      };
      const DU_LIEU = {
        'sau-40': () => longNhau(40),
        'sau-200': () => longNhau(200),
        'surrogate-le': () => 'a\ud800b',
      };
      const truongHop = String(thamSo.truong_hop);
      const kq = Object.prototype.hasOwnProperty.call(DU_LIEU, truongHop)
        ? await goi(() => api.offline.saveData({ loai: 'day-du', thu: DU_LIEU[truongHop]() }, 'le-tan'))
        : { loi: 'không có trường hợp này' };
      await ghiKetQua(Object.assign({ su_kien: 'tham-so-la', truong_hop: truongHop }, kq));
    },
    // The receipt pop-up tries two commands and closes itself.
    'popup-tu-dong': async () => {
      const cuaSo = window.open('/backoffice/hoa-don/1?thu-lenh=1&dong=1', '_blank', 'width=400,height=600');
      await ghiKetQua({ su_kien: 'popup-tu-dong', cua_so: cuaSo ? 'window' : null });
    },
    // A page dialog (tham_so.loai: "alert" or "confirm", tham_so.chu its text), and the answer.
    'hop-thoai': async (thamSo) => {
      const chu = String(thamSo.chu);
      const traLoi = thamSo.loai === 'confirm' ? window.confirm(chu) : window.alert(chu);
      await ghiKetQua({ su_kien: 'hop-thoai', loai: thamSo.loai, tra_loi: traLoi === undefined ? null : traLoi });
    },
    // Loads the page again: the bridge asks for a pending update 5 s after each load.
    'tai-lai': async () => {
      await ghiKetQua({ su_kien: 'tai-lai' });
      location.reload();
    },
    in: async () => {
      const kq = await goi(() => window.print());
      await ghiKetQua(Object.assign({ su_kien: 'in', print_bridged: inDuocChuyenHuong() }, kq));
    },
    // A report downloaded the way spa software does (tham_so.cach): "dinh-kem", the
    // page going to an attachment; "khong-hien-thi", to a type no page shows;
    // "lien-ket", a link with `download`; "blob", a file the page made itself.
    'tai-bao-cao': async (thamSo) => {
      const cach = String(thamSo.cach);
      await ghiKetQua({ su_kien: 'tai-bao-cao', cach });
      if (cach === 'dinh-kem') location.href = '/backoffice/bao-cao.csv?cach=dinh-kem';
      else if (cach === 'khong-hien-thi') location.href = '/backoffice/tai-ve/bao-cao.csv?cach=khong-hien-thi';
      else if (cach === 'lien-ket') taiVe('/backoffice/bao-cao.csv?cach=lien-ket', 'bao-cao.csv');
      else if (cach === 'blob') {
        taiVe(URL.createObjectURL(new Blob(['ma_don,tong\nlan-0,blob\n'], { type: 'text/csv' })), 'bao-cao.csv');
      }
    },
    // With tham_so.dang_ky, registers the service worker of /backoffice/sw.js for the
    // whole site; then tells how many the page has and who answered /backoffice/sw-thu.
    'service-worker': async (thamSo) => {
      const kq = await goi(async () => {
        const sw = navigator.serviceWorker;
        if (thamSo.dang_ky) {
          await sw.register('/backoffice/sw.js', { scope: '/' });
          await sw.ready;
          if (!sw.controller) await new Promise((xong) => sw.addEventListener('controllerchange', xong, { once: true }));
        }
        return {
          so_dang_ky: (await sw.getRegistrations()).length,
          tra_loi: await (await fetch('/backoffice/sw-thu', { cache: 'no-store' })).text(),
        };
      });
      await ghiKetQua(Object.assign({ su_kien: 'service-worker' }, kq));
    },
    // What the page kept from before (local storage, a cookie), then, with
    // tham_so.giu, keeps that value in both.
    'luu-tru': async (thamSo) => {
      const cookie = document.cookie.split('; ').find((c) => c.startsWith('ondessa-thu='));
      const truoc = {
        local_storage: localStorage.getItem('ondessa-thu'),
        cookie: cookie ? decodeURIComponent(cookie.slice('ondessa-thu='.length)) : null,
      };
      if (thamSo.giu) {
        localStorage.setItem('ondessa-thu', String(thamSo.giu));
        document.cookie = 'ondessa-thu=' + encodeURIComponent(String(thamSo.giu)) + '; max-age=86400; path=/; SameSite=Lax';
      }
      await ghiKetQua(Object.assign({ su_kien: 'luu-tru' }, truoc));
    },
    // A big button where the foreign frame goes; a click on it asks for the
    // power tham_so.ten (one per click: a request may use up the click), and
    // reports how the request ended.
    quyen: async (thamSo) => {
      const ten = String(thamSo.ten);
      const nut = document.createElement('button');
      nut.type = 'button';
      nut.textContent = 'Thử quyền ' + ten;
      nut.style.cssText = 'position:fixed;left:0;top:120px;width:640px;height:320px;z-index:2147483647;';
      nut.addEventListener('click', () => {
        nut.remove();
        baoQuyen(ten, thuQuyen(ten));
      }, { once: true });
      document.body.appendChild(nut);
      await ghiKetQua({ su_kien: 'quyen-san-sang', ten });
    },
    // A link and a text box at fixed places (left 0; top 120 px and 300 px;
    // 640 x 140), for a right click on each.
    'menu-chuot-phai': async () => {
      const lienKet = document.createElement('a');
      lienKet.href = '/backoffice/bao-cao.csv?cach=menu';
      lienKet.textContent = 'Tải báo cáo';
      const o = document.createElement('input');
      o.value = 'Ghi chú của lễ tân';
      for (const [phanTu, tren] of [[lienKet, 120], [o, 300]]) {
        phanTu.style.cssText = `position:fixed;left:0;top:${tren}px;width:640px;height:140px;display:block;` +
          'font-size:40px;background:#fff;z-index:2147483647;box-sizing:border-box;';
        document.body.appendChild(phanTu);
      }
      await ghiKetQua({ su_kien: 'menu-chuot-phai' });
    },
  };

  // Asked at once, in the click's own task: most of them need a person's gesture.
  function thuQuyen(ten) {
    const tuChoi = (loi) => ({ cho_phep: false, chi_tiet: loi && loi.name ? `${loi.name}: ${loi.message}` : String(loi) });
    try {
      if (ten === 'vi-tri') {
        return new Promise((xong) => navigator.geolocation.getCurrentPosition(
          () => xong({ cho_phep: true, chi_tiet: 'co-vi-tri' }),
          (loi) => xong({ cho_phep: false, chi_tiet: `ma-${loi.code}: ${loi.message}` }), { timeout: 5000 }));
      }
      if (ten === 'thong-bao') {
        return Notification.requestPermission().then((p) => ({ cho_phep: p === 'granted', chi_tiet: p }), tuChoi);
      }
      if (ten === 'may-anh') {
        return navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then((luong) => {
          luong.getTracks().forEach((t) => t.stop());
          return { cho_phep: true, chi_tiet: 'co-luong' };
        }, tuChoi);
      }
      if (ten === 'clipboard') {
        return navigator.clipboard.readText().then((chu) => ({ cho_phep: true, chi_tiet: 'doc-duoc: ' + chu }), tuChoi);
      }
      if (ten === 'toan-man-hinh') {
        return document.documentElement.requestFullscreen().then(
          () => ({ cho_phep: document.fullscreenElement !== null, chi_tiet: 'da-vao' }), tuChoi);
      }
      return Promise.resolve({ cho_phep: null, chi_tiet: 'khong-biet' });
    } catch (loi) {
      return Promise.resolve(tuChoi(loi));
    }
  }

  async function baoQuyen(ten, hua) {
    const ketQua = await Promise.race([hua, new Promise((xong) => {
      setTimeout(() => xong({ cho_phep: null, chi_tiet: 'het-gio' }), 10000);
    })]);
    // A second later: whether the page is (still) in full screen.
    await new Promise((xong) => setTimeout(xong, 1000));
    await ghiKetQua(Object.assign({ su_kien: 'quyen', ten, fullscreen_element: document.fullscreenElement !== null }, ketQua));
  }

  async function khiTai() {
    $('khong-co-api').hidden = api !== null;
    $('nut-gui-du-lieu').addEventListener('click', guiDuLieuMau);
    $('nut-kiem-tra-don').addEventListener('click', guiDonCho);
    $('mo-cai-dat').addEventListener('click', moCaiDat);
    $('nut-in').addEventListener('click', () => window.print());
    $('nut-hoa-don').addEventListener('click', () => {
      if (!moHoaDon()) datChu('ket-qua-tien-ich', 'Không mở được cửa sổ hoá đơn.', 'loi');
    });
    if (kichBan) {
      $('kich-ban').hidden = false;
      datChu('kich-ban', 'Kịch bản thử: ' + kichBan);
    }

    const khung = khungCoApi();
    const information = await hienThongTinMay();
    const readSettings = api ? await goi(async () => giaTri(await api.settings())) : null;
    const saveData = await guiDuLieuMau();
    const offlineStatus = await hienTrangThaiDuLieu();
    await ghiKetQua({
      su_kien: 'tai-trang',
      kich_ban: kichBan,
      href: location.href,
      user_agent: navigator.userAgent,
      has_api: api !== null,
      version: api ? api.version : null,
      information,
      read_settings: readSettings,
      save_data: saveData,
      offline_status: offlineStatus,
      iframe_has_api: await khung,
      print_bridged: inDuocChuyenHuong(),
    });

    guiDonCho();
    setInterval(guiDonCho, CHU_KY_DON_MS);

    await chayKichBan(kichBan, {});
    // A test harness may queue more scenarios on the server while the page is open.
    setInterval(async () => {
      try {
        const tiep = await (await fetch('/api/kich-ban-tiep', { cache: 'no-store' })).json();
        if (tiep.kich_ban) await chayKichBan(tiep.kich_ban, tiep.tham_so || {});
      } catch (_) {
        // The server may be down on purpose.
      }
    }, 500);
  }

  async function chayKichBan(ten, thamSo) {
    if (ten && Object.prototype.hasOwnProperty.call(KICH_BAN, ten)) {
      await KICH_BAN[ten](thamSo);
    } else if (ten) {
      await ghiKetQua({ su_kien: 'kich-ban-la', kich_ban: ten });
    }
  }

  khiTai();
})();
