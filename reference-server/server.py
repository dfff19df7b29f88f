#!/usr/bin/env python3
"""Sample spa server for Ondessa desktop, on 127.0.0.1 (or another loopback address).

Serves what the desktop application asks of a spa server (release document,
installer, response-time path), a small back office that drives the page API
the way a spa's web application does, and a control API and results channel
for the end-to-end tests. Python standard library only.

    python3 reference-server/server.py --port 8765

With --port 0 a free port is chosen. Once listening, prints "PORT <n>".
README.md beside this file describes every path.
"""

import argparse
import base64
import html
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import sample_data as du_lieu_mau

THU_MUC_TRANG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "trang")

DUONG_PHIEN_BAN = "/tai-ung-dung/may-tinh/phien-ban.json"
TIEN_TO_TEP = "/tai-ung-dung/may-tinh/"
DUONG_TOC_DO = "/ung-dung-may-tinh/toc-do"

# The paths the desktop application requests; the control modes act on these only.
NHOM_DUONG = ("phien-ban", "tep", "toc-do")

CHE_DO_CO_DINH = ("binh-thuong", "sap", "cham")
TRE_MAC_DINH_MS = 5000  # just over the 4 s after which the application judges the server slow
TRE_TOI_DA_MS = 600000
THEM_KHACH_TOI_DA = 100000  # customers added to the sample data
GIOI_HAN_THAN = 4 * 1024 * 1024

KIEU_TAI_NGUYEN = {".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8"}

# The account /backoffice/dang-nhap accepts (HTTP Basic); /ngoai/dang-nhap accepts none.
TAI_KHOAN = ("le-tan", "mat-khau-spa")
VUNG_DANG_NHAP = 'Basic realm="Spa Mau Ondessa"'
# What every download of "another site" holds, so that a test can look for it on the disk.
DAU_TEP_NGOAI = b"NGOAI-TAI-VE"


class LoiYeuCau(Exception):
    """A request the server refuses; carries the status and the Vietnamese message."""

    def __init__(self, ma, thong_bao):
        super().__init__(thong_bao)
        self.ma = ma
        self.thong_bao = thong_bao


class TrangThai:
    """Everything the server keeps in memory, behind one lock."""

    def __init__(self, mac_dinh):
        self._khoa = threading.Lock()
        self._mac_dinh = dict(mac_dinh)
        self._dat_lai()

    def _dat_lai(self):
        self.che_do = "binh-thuong"
        self.tre_ms = TRE_MAC_DINH_MS
        self.ap_dung = set(NHOM_DUONG)
        self.phien_ban = self._mac_dinh["phien_ban"]
        self.tep = self._mac_dinh["tep"]
        self.chu_ky = self._mac_dinh["chu_ky"]
        self.ghi_chu = list(self._mac_dinh["ghi_chu"])
        self.tep_cai_dat = self._mac_dinh["tep_cai_dat"]
        self.tai_lieu_tho = None
        self.loi_don = None
        self.hoa_don = None
        self.them_khach = 0
        self.ket_qua = []
        self.kich_ban_cho = []
        self.don = []
        self.ma_theo_uid = {}
        self.yeu_cau = []
        self.yeu_cau_ngoai = []
        self.dang_nhap = []
        self.so_lan_tai = 0

    def mo_ta(self):
        with self._khoa:
            return self._mo_ta()

    def _mo_ta(self):
        return {
            "che_do": self.che_do,
            "tre_ms": self.tre_ms,
            "ap_dung": [n for n in NHOM_DUONG if n in self.ap_dung],
            "phien_ban": self.phien_ban,
            "tep": self.tep,
            "chu_ky": self.chu_ky,
            "ghi_chu": self.ghi_chu,
            "tep_cai_dat": self.tep_cai_dat,
            "tai_lieu_tho": self.tai_lieu_tho,
            "loi_don": self.loi_don,
            "hoa_don": self.hoa_don,
            "them_khach": self.them_khach,
            "so_ket_qua": len(self.ket_qua),
            "so_don": len(self.don),
        }

    def dieu_khien(self, lenh):
        """Applies a control request as a whole, or raises LoiYeuCau and changes nothing."""
        if not isinstance(lenh, dict):
            raise LoiYeuCau(400, "Lệnh điều khiển phải là một đối tượng JSON.")
        thua = sorted(set(lenh) - {"dat_lai", "che_do", "tre_ms", "ap_dung", "phien_ban", "tep", "chu_ky",
                                   "ghi_chu", "tep_cai_dat", "tai_lieu_tho", "loi_don", "hoa_don",
                                   "them_khach"})
        if thua:
            raise LoiYeuCau(400, "Không biết khoá: " + ", ".join(thua))

        che_do = lenh.get("che_do")
        if "che_do" in lenh and not _che_do_hop_le(che_do):
            raise LoiYeuCau(400, "che_do phải là binh-thuong, sap, cham hoặc một mã lỗi HTTP từ 400 đến 599.")
        tre_ms = lenh.get("tre_ms", TRE_MAC_DINH_MS)
        if type(tre_ms) is not int or not 0 <= tre_ms <= TRE_TOI_DA_MS:
            raise LoiYeuCau(400, f"tre_ms phải là số nguyên từ 0 đến {TRE_TOI_DA_MS}.")
        ap_dung = lenh.get("ap_dung", list(NHOM_DUONG))
        if (not isinstance(ap_dung, list) or not ap_dung
                or any(not isinstance(n, str) or n not in NHOM_DUONG for n in ap_dung)):
            raise LoiYeuCau(400, "ap_dung phải là danh sách khác rỗng gồm: " + ", ".join(NHOM_DUONG))
        if ("tre_ms" in lenh or "ap_dung" in lenh) and "che_do" not in lenh:
            raise LoiYeuCau(400, "tre_ms và ap_dung đi cùng che_do.")
        for khoa in ("phien_ban", "tep", "chu_ky"):
            if khoa in lenh and not isinstance(lenh[khoa], str):
                raise LoiYeuCau(400, f"{khoa} phải là chuỗi.")
        if "ghi_chu" in lenh and (not isinstance(lenh["ghi_chu"], list)
                                  or any(not isinstance(d, str) for d in lenh["ghi_chu"])):
            raise LoiYeuCau(400, "ghi_chu phải là danh sách chuỗi.")
        for khoa in ("tai_lieu_tho", "loi_don", "tep_cai_dat"):
            if khoa in lenh and lenh[khoa] is not None and not isinstance(lenh[khoa], str):
                raise LoiYeuCau(400, f"{khoa} phải là chuỗi hoặc null.")
        if "hoa_don" in lenh and lenh["hoa_don"] is not None and not isinstance(lenh["hoa_don"], dict):
            raise LoiYeuCau(400, "hoa_don phải là một đối tượng hoặc null.")
        them_khach = lenh.get("them_khach", 0)
        if type(them_khach) is not int or not 0 <= them_khach <= THEM_KHACH_TOI_DA:
            raise LoiYeuCau(400, f"them_khach phải là số nguyên từ 0 đến {THEM_KHACH_TOI_DA}.")
        tep_cai_dat = lenh.get("tep_cai_dat")
        if tep_cai_dat is not None and not os.path.isfile(tep_cai_dat):
            raise LoiYeuCau(400, f"Không thấy tệp cài đặt: {tep_cai_dat}")

        with self._khoa:
            if lenh.get("dat_lai") is True:
                self._dat_lai()
            if "che_do" in lenh:
                self.che_do = che_do
                self.tre_ms = tre_ms
                self.ap_dung = set(ap_dung)
            for khoa in ("phien_ban", "tep", "chu_ky", "tai_lieu_tho", "loi_don"):
                if khoa in lenh:
                    setattr(self, khoa, lenh[khoa])
            if "ghi_chu" in lenh:
                self.ghi_chu = list(lenh["ghi_chu"])
            if "hoa_don" in lenh:
                self.hoa_don = dict(lenh["hoa_don"]) if lenh["hoa_don"] is not None else None
            if "them_khach" in lenh:
                self.them_khach = them_khach
            if "tep_cai_dat" in lenh:
                self.tep_cai_dat = os.path.abspath(tep_cai_dat) if tep_cai_dat else None
            return self._mo_ta()

    def che_do_cho(self, nhom):
        with self._khoa:
            if nhom in self.ap_dung:
                return self.che_do, self.tre_ms
            return "binh-thuong", 0

    def tai_lieu_phien_ban(self):
        """The release document as bytes, and its content type."""
        with self._khoa:
            if self.tai_lieu_tho is not None:
                kieu = "text/html" if self.tai_lieu_tho.lstrip().startswith("<") else "application/json"
                return self.tai_lieu_tho.encode("utf-8"), kieu + "; charset=utf-8"
            tai_lieu = {"ung_dung": "ondessa", "phien_ban": self.phien_ban, "tep": self.tep,
                        "chu_ky": self.chu_ky, "ghi_chu": self.ghi_chu}
        return _json_bytes(tai_lieu), "application/json; charset=utf-8"

    def du_lieu_mau(self):
        """The sample data the back office pushes, with the receipt settings changed by the control API."""
        du_lieu = du_lieu_mau.du_lieu_day_du()
        with self._khoa:
            if self.hoa_don is not None:
                du_lieu["hoa_don"] = dict(du_lieu["hoa_don"], **self.hoa_don)
            them_khach = self.them_khach
        # After the sample's own customers, so that their phones still find them.
        du_lieu["khach"] = du_lieu["khach"] + [
            {"so_dien_thoai": "0888%06d" % i, "ten": "Khách thêm số %d" % i, "ghi_chu": ""}
            for i in range(them_khach)]
        return du_lieu

    def duong_tep_cai_dat(self, ten):
        """The installer's path on disk when ten is the published file name, else None."""
        with self._khoa:
            if self.tep and ten == self.tep and self.tep_cai_dat:
                return self.tep_cai_dat
            return None

    def them_ket_qua(self, ban_ghi):
        with self._khoa:
            self.ket_qua.append(ban_ghi)
            return len(self.ket_qua)

    def ghi_yeu_cau(self, nhom, phuong_thuc):
        """Notes a request to one of the application's paths, so tests can see what it asked and when."""
        with self._khoa:
            self.yeu_cau.append({"nhom": nhom, "phuong_thuc": phuong_thuc, "luc": time.time(),
                                 "che_do": self.che_do if nhom in self.ap_dung else "binh-thuong"})

    def danh_sach_yeu_cau(self):
        with self._khoa:
            return list(self.yeu_cau)

    def danh_sach_ket_qua(self):
        with self._khoa:
            return list(self.ket_qua)

    def them_kich_ban(self, lenh):
        """Queues a named scenario, with its parameters if any, for the open back office page to run."""
        if not isinstance(lenh, dict) or not isinstance(lenh.get("kich_ban"), str):
            raise LoiYeuCau(400, "Cần {\"kich_ban\": tên}.")
        tham_so = lenh.get("tham_so", {})
        if not isinstance(tham_so, dict):
            raise LoiYeuCau(400, "tham_so phải là một đối tượng.")
        with self._khoa:
            self.kich_ban_cho.append({"kich_ban": lenh["kich_ban"], "tham_so": tham_so})
            return len(self.kich_ban_cho)

    def lay_kich_ban(self):
        with self._khoa:
            return self.kich_ban_cho.pop(0) if self.kich_ban_cho else {"kich_ban": None, "tham_so": {}}

    def ghi_yeu_cau_ngoai(self, phuong_thuc, duong, than):
        """Notes a request to the pages of another site (/ngoai/...), body included."""
        with self._khoa:
            self.yeu_cau_ngoai.append({"phuong_thuc": phuong_thuc, "duong": duong, "than": than, "luc": time.time()})

    def danh_sach_yeu_cau_ngoai(self):
        with self._khoa:
            return list(self.yeu_cau_ngoai)

    def ghi_dang_nhap(self, duong, xac_thuc):
        """Notes a request to a sign-in path with the Authorization header it carried (None without)."""
        with self._khoa:
            self.dang_nhap.append({"duong": duong, "xac_thuc": xac_thuc, "luc": time.time()})

    def danh_sach_dang_nhap(self):
        with self._khoa:
            return list(self.dang_nhap)

    def lan_tai_tiep(self):
        """The number of the next report download, so that every downloaded file differs."""
        with self._khoa:
            self.so_lan_tai += 1
            return self.so_lan_tai

    def nhan_don(self, don):
        """Stores an order sent by the back office; the same uid twice gets the same code."""
        if not isinstance(don, dict):
            raise LoiYeuCau(422, "Đơn không hợp lệ: cần một đối tượng JSON.")
        uid = don.get("uid")
        if not isinstance(uid, str) or not uid:
            raise LoiYeuCau(422, "Đơn không hợp lệ: thiếu uid.")
        dong = don.get("dong")
        if not isinstance(dong, list) or not dong:
            raise LoiYeuCau(422, "Đơn không hợp lệ: chưa có dòng nào.")
        with self._khoa:
            if self.loi_don is not None:
                raise LoiYeuCau(422, self.loi_don)
            ma = self.ma_theo_uid.get(uid)
            if ma is None:
                ma = f"HD-{len(self.don) + 1}"
                self.ma_theo_uid[uid] = ma
                self.don.append({"ma": ma, "payload": don})
        return {"ma": ma, "ma_don": ma, "trang_thai": "Đã nhận", "ghi_chu": _ghi_chu_don(don)}

    def danh_sach_don(self):
        with self._khoa:
            return list(self.don)


def _che_do_hop_le(che_do):
    if che_do in CHE_DO_CO_DINH:
        return True
    return isinstance(che_do, str) and re.fullmatch(r"[45][0-9][0-9]", che_do) is not None


def _ghi_chu_don(don):
    """Notes the server adds to its answer, as a real spa server would on a price mismatch."""
    ghi_chu = []
    for dong in don["dong"]:
        if not isinstance(dong, dict):
            continue
        gia, gia_bang_gia = dong.get("gia"), dong.get("gia_bang_gia")
        if isinstance(gia, (int, float)) and isinstance(gia_bang_gia, (int, float)) and gia != gia_bang_gia:
            ghi_chu.append(f"Giá của {dong.get('ten', 'một dòng')} khác bảng giá hiện tại.")
    return ghi_chu


def _json_bytes(gia_tri):
    return json.dumps(gia_tri, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _tien(so):
    return f"{int(round(so)):,}".replace(",", ".") + " ₫"


def trang_hoa_don(ma_so):
    """The receipt pop-up of one of the sample orders, as an HTML page."""
    du_lieu = du_lieu_mau.du_lieu_day_du()
    don = next((d for d in du_lieu["don"] if str(d["id"]) == ma_so), None)
    if don is None:
        return None
    e = html.escape
    hd = du_lieu["hoa_don"]
    chi_nhanh = next((c for c in du_lieu["chi_nhanh"] if c["id"] == don["chi_nhanh_id"]), {})
    dong = "".join(
        f"<tr><td>{e(d['ten'])}<br><small>{d['so_luong']} × {e(_tien(d['gia']))}</small></td>"
        f"<td class=\"tien\">{e(_tien(d['so_luong'] * (d['gia'] - d['giam'])))}</td></tr>"
        for d in don["dong"])
    thanh_toan = "".join(
        f"<tr><td>{e(t['ten'])}</td><td class=\"tien\">{e(_tien(t['so_tien']))}</td></tr>"
        for t in don["thanh_toan"])
    return f"""<!DOCTYPE html>
<html lang="vi" data-trang="hoa-don">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Hoá đơn {e(don['ma'])}</title>
<link rel="stylesheet" href="/backoffice/tai-nguyen/kieu.css">
<script src="/backoffice/tai-nguyen/chung.js"></script>
</head>
<body class="hoa-don">
<h1>{e(hd['ten_cua_hang'])}</h1>
<p class="giua">{e(chi_nhanh.get('dia_chi', ''))}<br>ĐT: {e(chi_nhanh.get('dien_thoai', ''))}</p>
<h2>Hoá đơn {e(don['ma'])}</h2>
<p>Khách: {e(don['ten_khach'])}</p>
<table class="bang">{dong}
<tr class="tong"><td>Khách cần trả</td><td class="tien">{e(_tien(don['tong']))}</td></tr>
{thanh_toan}</table>
<p class="giua">{e(hd['loi_cuoi'])}</p>
<p class="nut-hang"><button type="button" id="nut-in">In hoá đơn</button>
<button type="button" id="nut-dong">Đóng</button></p>
<script src="/backoffice/tai-nguyen/hoa-don.js"></script>
</body>
</html>
""".encode("utf-8")


class XuLy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OndessaMayChuMau/1.0"
    sys_version = ""

    def version_string(self):
        return self.server_version

    @property
    def trang_thai(self):
        return self.server.trang_thai

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)

    def do_GET(self):
        self._chay(lambda: self._lay(co_than=True))

    def do_HEAD(self):
        self._chay(lambda: self._lay(co_than=False))

    def do_POST(self):
        self._chay(self._gui)

    def _chay(self, viec):
        try:
            viec()
        except LoiYeuCau as loi:
            self._tra_json(loi.ma, {"loi": loi.thong_bao})
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _tra(self, ma, than, kieu, co_than=True, them=()):
        self.send_response(ma)
        self.send_header("Content-Type", kieu)
        self.send_header("Content-Length", str(len(than)))
        self.send_header("Cache-Control", "no-store")
        for ten, gia_tri in them:
            self.send_header(ten, gia_tri)
        self.end_headers()
        if co_than:
            self.wfile.write(than)

    def _tra_json(self, ma, gia_tri, co_than=True):
        self._tra(ma, _json_bytes(gia_tri), "application/json; charset=utf-8", co_than)

    def _tra_van_ban(self, ma, van_ban, co_than=True):
        self._tra(ma, van_ban.encode("utf-8"), "text/plain; charset=utf-8", co_than)

    def _ap_che_do(self, nhom, co_than):
        """Acts out the control mode on a path of the application. True when the request is done."""
        self.trang_thai.ghi_yeu_cau(nhom, self.command)
        che_do, tre_ms = self.trang_thai.che_do_cho(nhom)
        if che_do == "sap":
            # Close without a word, like a crashed back end behind a proxy.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if che_do == "cham":
            time.sleep(tre_ms / 1000)
            return False
        if che_do != "binh-thuong":
            ma = int(che_do)
            self._tra_van_ban(ma, f"{ma} {self.responses.get(ma, ('Lỗi',))[0]}\n", co_than)
            return True
        return False

    def _lay(self, co_than):
        duong = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)

        if duong == DUONG_PHIEN_BAN:
            if not self._ap_che_do("phien-ban", co_than):
                than, kieu = self.trang_thai.tai_lieu_phien_ban()
                self._tra(200, than, kieu, co_than)
        elif duong.startswith(TIEN_TO_TEP):
            if not self._ap_che_do("tep", co_than):
                self._tra_tep_cai_dat(duong[len(TIEN_TO_TEP):], co_than)
        elif duong == DUONG_TOC_DO:
            if not self._ap_che_do("toc-do", co_than):
                self._tra_van_ban(200, "ok", co_than)
        elif duong == "/dieu-khien":
            self._tra_json(200, self.trang_thai.mo_ta(), co_than)
        elif duong == "/api/ket-qua":
            self._tra_json(200, self.trang_thai.danh_sach_ket_qua(), co_than)
        elif duong == "/api/yeu-cau":
            self._tra_json(200, self.trang_thai.danh_sach_yeu_cau(), co_than)
        elif duong == "/api/kich-ban-tiep":
            self._tra_json(200, self.trang_thai.lay_kich_ban(), co_than)
        elif duong == "/api/ngoai":
            self._tra_json(200, self.trang_thai.danh_sach_yeu_cau_ngoai(), co_than)
        elif duong == "/api/dang-nhap":
            self._tra_json(200, self.trang_thai.danh_sach_dang_nhap(), co_than)
        elif duong.startswith("/ngoai/"):
            self._lay_ngoai(duong, co_than)
        elif duong == "/api/don":
            self._tra_json(200, self.trang_thai.danh_sach_don(), co_than)
        elif duong == "/":
            self._tra(302, b"", "text/plain; charset=utf-8", co_than, [("Location", "/backoffice")])
        elif duong == "/backoffice" or duong.startswith("/backoffice/"):
            self._lay_backoffice(duong[len("/backoffice"):], co_than)
        else:
            self._tra_van_ban(404, "Không có trang này.\n", co_than)

    def _lay_backoffice(self, phan_sau, co_than):
        if phan_sau == "/du-lieu-mau.json":
            self._tra_json(200, self.trang_thai.du_lieu_mau(), co_than)
        elif phan_sau == "/bao-cao.csv":
            # A report export, as spa software sends one: an attachment.
            self._tra(200, self._bao_cao(), "text/csv; charset=utf-8", co_than,
                      [("Content-Disposition", 'attachment; filename="bao-cao.csv"')])
        elif phan_sau == "/tai-ve/bao-cao.csv":
            # The same without a file name: a type no page shows, named by its address.
            self._tra(200, self._bao_cao(), "application/octet-stream", co_than)
        elif phan_sau == "/dang-nhap":
            self._dang_nhap("/backoffice/dang-nhap", co_than, mo_duoc=True)
        elif phan_sau == "/sw.js":
            # Allowed to serve the whole site, the back office's own address included.
            self._tra_tep_trang("sw.js", KIEU_TAI_NGUYEN[".js"], co_than, [("Service-Worker-Allowed", "/")])
        elif phan_sau == "/sw-thu":
            self._tra_van_ban(200, "tu-may-chu", co_than)
        elif phan_sau == "/khung":
            self._tra_tep_trang("khung.html", "text/html; charset=utf-8", co_than)
        elif phan_sau.startswith("/hoa-don/"):
            than = trang_hoa_don(phan_sau[len("/hoa-don/"):])
            if than is None:
                self._tra_van_ban(404, "Không có hoá đơn này.\n", co_than)
            else:
                self._tra(200, than, "text/html; charset=utf-8", co_than)
        elif phan_sau.startswith("/tai-nguyen/"):
            ten = phan_sau[len("/tai-nguyen/"):]
            kieu = KIEU_TAI_NGUYEN.get(os.path.splitext(ten)[1])
            if kieu is None or not re.fullmatch(r"[a-z0-9-]+\.[a-z]+", ten):
                self._tra_van_ban(404, "Không có tệp này.\n", co_than)
            else:
                self._tra_tep_trang(ten, kieu, co_than)
        else:
            # The back office is a single page: every other address under it shows that page.
            self._tra_tep_trang("backoffice.html", "text/html; charset=utf-8", co_than)

    def _lay_ngoai(self, duong, co_than, than=None):
        """Pages of "another site": the same server started on another address plays it."""
        self.trang_thai.ghi_yeu_cau_ngoai(self.command, self.path, than)
        if duong == "/ngoai/khung":
            self._tra_tep_trang("ngoai-khung.html", "text/html; charset=utf-8", co_than)
        elif duong == "/ngoai/khung.js":
            self._tra_tep_trang("ngoai-khung.js", KIEU_TAI_NGUYEN[".js"], co_than)
        elif duong == "/ngoai/tai-ve":
            self._tra(200, DAU_TEP_NGOAI + b" tep cua trang ngoai\n", "application/octet-stream", co_than,
                      [("Content-Disposition", 'attachment; filename="ngoai-tai-ve.bin"')])
        elif duong == "/ngoai/dang-nhap":
            self._dang_nhap(duong, co_than, mo_duoc=False)
        else:
            self._tra(200, "<!DOCTYPE html><meta charset=\"utf-8\"><title>Trang ngoài</title><p>Trang ngoài</p>"
                      .encode("utf-8"), "text/html; charset=utf-8", co_than)

    def _bao_cao(self):
        """A CSV report; its last line tells which download it was and how the page asked (?cach=)."""
        cach = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("cach", [""])[0]
        lan = self.trang_thai.lan_tai_tiep()
        return f"ma_don,tong\nHD-1,350000\nlan-{lan},{cach}\n".encode("utf-8")

    def _dang_nhap(self, duong, co_than, mo_duoc):
        """An HTTP Basic challenge; with mo_duoc, the right account gets the page."""
        xac_thuc = self.headers.get("Authorization")
        self.trang_thai.ghi_dang_nhap(duong, xac_thuc)
        dung = "Basic " + base64.b64encode(":".join(TAI_KHOAN).encode()).decode()
        if mo_duoc and xac_thuc == dung:
            self._tra(200, "<!DOCTYPE html><meta charset=\"utf-8\"><title>Đã đăng nhập</title><p>Đã đăng nhập</p>"
                      .encode("utf-8"), "text/html; charset=utf-8", co_than)
        else:
            self._tra(401, "<!DOCTYPE html><meta charset=\"utf-8\"><title>Cần đăng nhập</title><p>Cần đăng nhập</p>"
                      .encode("utf-8"), "text/html; charset=utf-8", co_than, [("WWW-Authenticate", VUNG_DANG_NHAP)])

    def _tra_tep_trang(self, ten, kieu, co_than, them=()):
        try:
            with open(os.path.join(THU_MUC_TRANG, ten), "rb") as tep:
                than = tep.read()
        except FileNotFoundError:
            self._tra_van_ban(404, "Không có tệp này.\n", co_than)
            return
        self._tra(200, than, kieu, co_than, them)

    def _tra_tep_cai_dat(self, ten, co_than):
        duong = self.trang_thai.duong_tep_cai_dat(ten)
        if duong is None:
            self._tra_van_ban(404, "Không có tệp cài đặt này.\n", co_than)
            return
        try:
            tep = open(duong, "rb")
        except OSError:
            self._tra_van_ban(404, "Không đọc được tệp cài đặt.\n", co_than)
            return
        with tep:
            kich_thuoc = os.fstat(tep.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(kich_thuoc))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if not co_than:
                return
            con_lai = kich_thuoc
            while con_lai > 0:
                khuc = tep.read(min(1 << 20, con_lai))
                if not khuc:
                    break
                self.wfile.write(khuc)
                con_lai -= len(khuc)
            if con_lai:
                # The file shrank while being sent: the promised length cannot be kept.
                self.close_connection = True

    def _doc_json(self):
        do_dai = self.headers.get("Content-Length")
        if do_dai is None or not do_dai.isdigit():
            self.close_connection = True
            raise LoiYeuCau(411, "Cần Content-Length.")
        do_dai = int(do_dai)
        if do_dai > GIOI_HAN_THAN:
            self.close_connection = True
            raise LoiYeuCau(413, "Nội dung quá lớn.")
        than = self.rfile.read(do_dai)
        try:
            return json.loads(than.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise LoiYeuCau(400, "Nội dung không phải JSON.")

    def _gui(self):
        duong = urllib.parse.urlsplit(self.path).path
        if duong == "/dieu-khien":
            self._tra_json(200, self.trang_thai.dieu_khien(self._doc_json()))
        elif duong == "/api/ket-qua":
            so = self.trang_thai.them_ket_qua(self._doc_json())
            self._tra_json(200, {"so_ban_ghi": so})
        elif duong == "/api/kich-ban":
            self._tra_json(200, {"dang_cho": self.trang_thai.them_kich_ban(self._doc_json())})
        elif duong == "/api/don":
            self._tra_json(200, self.trang_thai.nhan_don(self._doc_json()))
        elif duong.startswith("/ngoai/"):
            do_dai = self.headers.get("Content-Length")
            than = b""
            if do_dai and do_dai.isdigit() and int(do_dai) <= GIOI_HAN_THAN:
                than = self.rfile.read(int(do_dai))
            else:
                self.close_connection = True
            self._lay_ngoai(duong, True, than.decode("utf-8", "replace"))
        else:
            # The body is not read, so the connection cannot be reused.
            self.close_connection = True
            self._tra_van_ban(405 if duong in (DUONG_PHIEN_BAN, DUONG_TOC_DO) else 404,
                              "Không nhận POST ở đây.\n")


class MayChu(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, cong, trang_thai, verbose=False, dia_chi="127.0.0.1"):
        self.trang_thai = trang_thai
        self.verbose = verbose
        super().__init__((dia_chi, cong), XuLy)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def main(argv=None):
    p = argparse.ArgumentParser(description="Máy chủ spa mẫu cho Ondessa desktop (chỉ 127.0.0.1).")
    p.add_argument("--port", type=int, default=8765, help="cổng; 0 = chọn cổng trống")
    p.add_argument("--host", default="127.0.0.1",
                   help="địa chỉ nghe, chỉ trong 127.0.0.0/8 (mặc định 127.0.0.1); một địa chỉ khác đóng vai trang ngoài")
    p.add_argument("--installer", metavar="FILE", help="tệp cài đặt phục vụ ở /tai-ung-dung/may-tinh/<tên tệp>")
    p.add_argument("--phien-ban", default="1.2.0", help="phiên bản công bố (mặc định 1.2.0)")
    p.add_argument("--chu-ky", default="", help="chữ ký Base64 của tệp cài đặt")
    p.add_argument("--ghi-chu", action="append", default=[], help="một dòng ghi chú phát hành (lặp được)")
    p.add_argument("--verbose", action="store_true", help="in nhật ký từng yêu cầu ra stderr")
    tham_so = p.parse_args(argv)

    if not re.fullmatch(r"127(\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3}", tham_so.host):
        p.error("--host phải là một địa chỉ 127.x.y.z")
    if tham_so.installer and not os.path.isfile(tham_so.installer):
        p.error(f"không thấy tệp cài đặt: {tham_so.installer}")
    trang_thai = TrangThai({
        "phien_ban": tham_so.phien_ban,
        "tep": os.path.basename(tham_so.installer) if tham_so.installer else "",
        "chu_ky": tham_so.chu_ky,
        "ghi_chu": tham_so.ghi_chu,
        "tep_cai_dat": os.path.abspath(tham_so.installer) if tham_so.installer else None,
    })
    may_chu = MayChu(tham_so.port, trang_thai, tham_so.verbose, tham_so.host)
    print(f"PORT {may_chu.server_address[1]}", flush=True)
    try:
        may_chu.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        may_chu.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
