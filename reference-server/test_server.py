"""Tests of the sample spa server: run with `python3 -m unittest` from this folder."""

import base64
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

THU_MUC = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
PHIEN_BAN = "/tai-ung-dung/may-tinh/phien-ban.json"
TOC_DO = "/ung-dung-may-tinh/toc-do"
MAC_DINH = {"ung_dung": "ondessa", "phien_ban": "1.2.0", "tep": "", "chu_ky": "", "ghi_chu": []}

sys.path.insert(0, THU_MUC)
import sample_data as du_lieu_mau  # noqa: E402


def doc_json_chat(than):
    """Parses JSON the way the application does: a repeated key is an error."""
    def khong_trung(cap):
        khoa = [k for k, _ in cap]
        if len(khoa) != len(set(khoa)):
            raise ValueError("duplicate key")
        return dict(cap)
    return json.loads(than.decode("utf-8"), object_pairs_hook=khong_trung)


class MayChu:
    """The server in a child process on a free port."""

    def __init__(self, *tham_so):
        self.tien_trinh = subprocess.Popen(
            [sys.executable, os.path.join(THU_MUC, "server.py"), "--port", "0", *tham_so],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        dong = self.tien_trinh.stdout.readline()
        if not dong.startswith("PORT "):
            self.dung()
            raise RuntimeError(f"server did not start: {dong!r}")
        self.cong = int(dong.split()[1])
        self.goc = f"http://127.0.0.1:{self.cong}"

    def dung(self):
        self.tien_trinh.terminate()
        try:
            self.tien_trinh.wait(5)
        except subprocess.TimeoutExpired:
            self.tien_trinh.kill()
            self.tien_trinh.wait()
        self.tien_trinh.stdout.close()

    def hoi(self, phuong_thuc, duong, than=None, thoi_han=10, dau=None):
        """One request on a fresh connection: (status, headers, body)."""
        ket_noi = http.client.HTTPConnection("127.0.0.1", self.cong, timeout=thoi_han)
        try:
            dau = dict(dau or {})
            if than is not None:
                if not isinstance(than, bytes):
                    than = json.dumps(than).encode("utf-8")
                dau["Content-Type"] = "application/json"
            ket_noi.request(phuong_thuc, duong, body=than, headers=dau)
            tra_loi = ket_noi.getresponse()
            return tra_loi.status, tra_loi, tra_loi.read()
        finally:
            ket_noi.close()

    def hoi_json(self, phuong_thuc, duong, than=None):
        ma, _, noi_dung = self.hoi(phuong_thuc, duong, than)
        return ma, json.loads(noi_dung)

    def dieu_khien(self, lenh):
        ma, trang_thai = self.hoi_json("POST", "/dieu-khien", lenh)
        if ma != 200:
            raise AssertionError(f"control refused: {trang_thai}")
        return trang_thai


class CoMayChu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.may_chu = MayChu()

    @classmethod
    def tearDownClass(cls):
        cls.may_chu.dung()

    def setUp(self):
        self.may_chu.dieu_khien({"dat_lai": True})


class TaiLieuPhienBanVaTepCaiDat(CoMayChu):
    def test_tai_lieu_mac_dinh_hop_le_va_head_cung_do_dai(self):
        ma, dau, than = self.may_chu.hoi("GET", PHIEN_BAN)
        self.assertEqual(ma, 200)
        self.assertTrue(dau.getheader("Content-Type").startswith("application/json"))
        self.assertEqual(doc_json_chat(than), MAC_DINH)

        ma, dau, than_head = self.may_chu.hoi("HEAD", PHIEN_BAN)
        self.assertEqual(ma, 200)
        self.assertEqual(than_head, b"")
        self.assertEqual(int(dau.getheader("Content-Length")), len(than))

    def test_dieu_khien_cong_bo_ban_moi_va_phuc_vu_dung_tung_byte(self):
        noi_dung = bytes(range(256)) * 1200 + b"\r\n\x00het"
        with tempfile.TemporaryDirectory() as thu_muc:
            duong = os.path.join(thu_muc, "bo-cai.bin")
            with open(duong, "wb") as tep:
                tep.write(noi_dung)
            chu_ky = base64.b64encode(b"\x01" * 64).decode()
            self.may_chu.dieu_khien({"phien_ban": "1.3.0-beta.2", "tep": "ondessa-1.3.0.exe", "chu_ky": chu_ky,
                                     "ghi_chu": ["Sửa lỗi in hoá đơn", "Nhanh hơn"], "tep_cai_dat": duong})

            _, _, than = self.may_chu.hoi("GET", PHIEN_BAN)
            self.assertEqual(doc_json_chat(than), {"ung_dung": "ondessa", "phien_ban": "1.3.0-beta.2",
                                                   "tep": "ondessa-1.3.0.exe", "chu_ky": chu_ky,
                                                   "ghi_chu": ["Sửa lỗi in hoá đơn", "Nhanh hơn"]})
            ma, dau, tai_ve = self.may_chu.hoi("GET", "/tai-ung-dung/may-tinh/ondessa-1.3.0.exe")
            self.assertEqual(ma, 200)
            self.assertEqual(tai_ve, noi_dung)
            ma, dau, _ = self.may_chu.hoi("HEAD", "/tai-ung-dung/may-tinh/ondessa-1.3.0.exe")
            self.assertEqual((ma, int(dau.getheader("Content-Length"))), (200, len(noi_dung)))
            # Only the published name is served.
            self.assertEqual(self.may_chu.hoi("GET", "/tai-ung-dung/may-tinh/bo-cai.bin")[0], 404)

            self.may_chu.dieu_khien({"dat_lai": True})
            self.assertEqual(doc_json_chat(self.may_chu.hoi("GET", PHIEN_BAN)[2]), MAC_DINH)
            self.assertEqual(self.may_chu.hoi("GET", "/tai-ung-dung/may-tinh/ondessa-1.3.0.exe")[0], 404)

    def test_tep_cai_dat_tu_dong_lenh(self):
        with tempfile.TemporaryDirectory() as thu_muc:
            duong = os.path.join(thu_muc, "ondessa-2.0.0.exe")
            with open(duong, "wb") as tep:
                tep.write(b"MZ installer")
            may_chu = MayChu("--installer", duong, "--phien-ban", "2.0.0", "--chu-ky", "QUJD",
                             "--ghi-chu", "Dòng một", "--ghi-chu", "Dòng hai")
            try:
                self.assertEqual(doc_json_chat(may_chu.hoi("GET", PHIEN_BAN)[2]),
                                 {"ung_dung": "ondessa", "phien_ban": "2.0.0", "tep": "ondessa-2.0.0.exe",
                                  "chu_ky": "QUJD", "ghi_chu": ["Dòng một", "Dòng hai"]})
                self.assertEqual(may_chu.hoi("GET", "/tai-ung-dung/may-tinh/ondessa-2.0.0.exe")[2], b"MZ installer")
            finally:
                may_chu.dung()

    def test_tai_lieu_tho_thay_the_tai_lieu(self):
        self.may_chu.dieu_khien({"tai_lieu_tho": "<!DOCTYPE html><p>Trang chủ</p>"})
        ma, dau, than = self.may_chu.hoi("GET", PHIEN_BAN)
        self.assertEqual((ma, than.decode()), (200, "<!DOCTYPE html><p>Trang chủ</p>"))
        self.assertTrue(dau.getheader("Content-Type").startswith("text/html"))
        self.may_chu.dieu_khien({"tai_lieu_tho": '{"ung_dung":"ondessa","phien_ban":"1.2.0","tep":null}'})
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[2], b'{"ung_dung":"ondessa","phien_ban":"1.2.0","tep":null}')

    def test_lenh_sai_bi_tu_choi_va_khong_doi_gi(self):
        sai = [
            {"khoa_la": 1},
            {"che_do": "200"},
            {"che_do": "nhanh"},
            {"che_do": "cham", "tre_ms": -1},
            {"che_do": "cham", "tre_ms": 1.5},
            {"tre_ms": 100},
            {"che_do": "503", "ap_dung": ["backoffice"]},
            {"che_do": "503", "ap_dung": []},
            {"ghi_chu": "một chuỗi"},
            {"tep": None},
            {"tep_cai_dat": "/khong/co/tep/nay"},
            {"hoa_don": [58]},
            {"phien_ban": "9.9.9", "che_do": "sai"},
            [],
        ]
        truoc = self.may_chu.hoi_json("GET", "/dieu-khien")[1]
        for lenh in sai:
            with self.subTest(lenh=lenh):
                ma, tra_loi = self.may_chu.hoi_json("POST", "/dieu-khien", lenh)
                self.assertEqual(ma, 400)
                self.assertIsInstance(tra_loi["loi"], str)
        self.assertEqual(self.may_chu.hoi_json("GET", "/dieu-khien")[1], truoc)
        self.assertEqual(self.may_chu.hoi("POST", "/dieu-khien", b"{khong phai json")[0], 400)


class CheDo(CoMayChu):
    def test_sap_dong_ket_noi_khong_tra_loi_tren_duong_cua_ung_dung(self):
        self.may_chu.dieu_khien({"che_do": "sap"})
        for phuong_thuc, duong in [("GET", PHIEN_BAN), ("HEAD", PHIEN_BAN), ("GET", TOC_DO),
                                   ("GET", "/tai-ung-dung/may-tinh/x.exe")]:
            with self.subTest(duong=duong, phuong_thuc=phuong_thuc):
                with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                    self.may_chu.hoi(phuong_thuc, duong)
        # The test channels keep working.
        self.assertEqual(self.may_chu.hoi("GET", "/api/ket-qua")[0], 200)
        self.assertEqual(self.may_chu.hoi("GET", "/backoffice")[0], 200)
        self.may_chu.dieu_khien({"che_do": "binh-thuong"})
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[0], 200)

    def test_nhat_ky_ghi_yeu_cau_cua_ung_dung_va_che_do_luc_do(self):
        self.may_chu.dieu_khien({"che_do": "sap", "ap_dung": ["toc-do"]})
        truoc = time.time()
        self.assertEqual(self.may_chu.hoi("HEAD", PHIEN_BAN)[0], 200)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.may_chu.hoi("GET", TOC_DO)
        self.may_chu.hoi("GET", "/backoffice")
        ma, nhat_ky = self.may_chu.hoi_json("GET", "/api/yeu-cau")
        self.assertEqual(ma, 200)
        self.assertEqual([(r["nhom"], r["phuong_thuc"], r["che_do"]) for r in nhat_ky],
                         [("phien-ban", "HEAD", "binh-thuong"), ("toc-do", "GET", "sap")])
        self.assertTrue(truoc <= nhat_ky[0]["luc"] <= nhat_ky[1]["luc"] <= time.time())
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/yeu-cau")[1], [])

    def test_ma_loi_tren_cac_duong_duoc_chon(self):
        self.may_chu.dieu_khien({"che_do": "503"})
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[0], 503)
        self.assertEqual(self.may_chu.hoi("HEAD", PHIEN_BAN)[0], 503)
        self.assertEqual(self.may_chu.hoi("GET", TOC_DO)[0], 503)
        self.assertEqual(self.may_chu.hoi("GET", "/dieu-khien")[0], 200)

        self.may_chu.dieu_khien({"che_do": "404", "ap_dung": ["toc-do"]})
        self.assertEqual(self.may_chu.hoi("GET", TOC_DO)[0], 404)
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[0], 200)

        self.may_chu.dieu_khien({"che_do": "502", "ap_dung": ["phien-ban"]})
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[0], 502)
        self.assertEqual(self.may_chu.hoi("GET", TOC_DO)[::2], (200, b"ok"))

    def test_cham_tre_dung_cho_va_khong_chan_yeu_cau_khac(self):
        bat_dau = time.monotonic()
        self.assertEqual(self.may_chu.hoi("GET", TOC_DO)[::2], (200, b"ok"))
        self.assertLess(time.monotonic() - bat_dau, 0.5)

        self.may_chu.dieu_khien({"che_do": "cham", "tre_ms": 800, "ap_dung": ["toc-do"]})
        ket_qua = {}

        def hoi_cham():
            dau = time.monotonic()
            ket_qua["ma"] = self.may_chu.hoi("GET", TOC_DO)[0]
            ket_qua["giay"] = time.monotonic() - dau

        luong = threading.Thread(target=hoi_cham)
        luong.start()
        time.sleep(0.1)
        dau = time.monotonic()
        self.assertEqual(self.may_chu.hoi("GET", PHIEN_BAN)[0], 200)
        self.assertLess(time.monotonic() - dau, 0.5)
        luong.join(10)
        self.assertEqual(ket_qua["ma"], 200)
        self.assertGreaterEqual(ket_qua["giay"], 0.8)

        self.may_chu.dieu_khien({"che_do": "cham", "tre_ms": 600})
        dau = time.monotonic()
        self.assertEqual(self.may_chu.hoi("HEAD", PHIEN_BAN)[0], 200)
        self.assertGreaterEqual(time.monotonic() - dau, 0.6)


class KenhKetQuaVaNhanDon(CoMayChu):
    def test_ket_qua_giu_theo_thu_tu(self):
        ban_ghi = [{"trang": "backoffice", "information": {"loi": "Ứng dụng chưa sẵn sàng"}}, [1, 2], "chuỗi"]
        for i, ban in enumerate(ban_ghi, 1):
            self.assertEqual(self.may_chu.hoi_json("POST", "/api/ket-qua", ban), (200, {"so_ban_ghi": i}))
        self.assertEqual(self.may_chu.hoi("POST", "/api/ket-qua", b"{hong")[0], 400)
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/ket-qua"), (200, ban_ghi))
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/ket-qua"), (200, []))

    def test_nhan_don_cap_ma_mot_lan_cho_moi_uid(self):
        don_a = {"uid": "a" * 36, "ma_tam": "3FA9-0001", "tong": 350000,
                 "dong": [{"ten": "Chăm sóc da cơ bản", "so_luong": 1, "gia": 300000, "gia_bang_gia": 350000}]}
        don_b = {"uid": "b" * 36, "dong": [{"ten": "Gội đầu thảo dược", "gia": 180000, "gia_bang_gia": 180000}]}

        ma, tra_loi = self.may_chu.hoi_json("POST", "/api/don", don_a)
        self.assertEqual(ma, 200)
        self.assertEqual((tra_loi["ma"], tra_loi["ma_don"]), ("HD-1", "HD-1"))
        self.assertEqual(tra_loi["ghi_chu"], ["Giá của Chăm sóc da cơ bản khác bảng giá hiện tại."])
        # Sent again after a lost answer: the same order, not a second one.
        self.assertEqual(self.may_chu.hoi_json("POST", "/api/don", don_a)[1]["ma"], "HD-1")
        ma, tra_loi = self.may_chu.hoi_json("POST", "/api/don", don_b)
        self.assertEqual((ma, tra_loi["ma"], tra_loi["ghi_chu"]), (200, "HD-2", []))
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/don")[1],
                         [{"ma": "HD-1", "payload": don_a}, {"ma": "HD-2", "payload": don_b}])

    def test_don_bi_tu_choi(self):
        for don in [{"uid": "c" * 36}, {"uid": "c" * 36, "dong": []}, {"dong": [{}]}, [1]]:
            with self.subTest(don=don):
                ma, tra_loi = self.may_chu.hoi_json("POST", "/api/don", don)
                self.assertEqual(ma, 422)
                self.assertTrue(tra_loi["loi"].startswith("Đơn không hợp lệ"))
        self.may_chu.dieu_khien({"loi_don": "Kho đã hết Serum vitamin C 30ml."})
        self.assertEqual(self.may_chu.hoi_json("POST", "/api/don", {"uid": "d" * 36, "dong": [{}]}),
                         (422, {"loi": "Kho đã hết Serum vitamin C 30ml."}))
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/don")[1], [])


class KichBanVaTrangNgoai(CoMayChu):
    def test_kich_ban_xep_hang_cung_tham_so(self):
        self.assertEqual(self.may_chu.hoi_json("POST", "/api/kich-ban", {"kich_ban": "o-dau"}), (200, {"dang_cho": 1}))
        self.assertEqual(self.may_chu.hoi_json("POST", "/api/kich-ban", {
            "kich_ban": "lien-ket", "tham_so": {"dia_chi": "http://127.0.0.2:9/ngoai/dich"}})[0], 200)
        self.assertEqual(self.may_chu.hoi("POST", "/api/kich-ban", {"kich_ban": "x", "tham_so": [1]})[0], 400)
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/kich-ban-tiep")[1], {"kich_ban": "o-dau", "tham_so": {}})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/kich-ban-tiep")[1],
                         {"kich_ban": "lien-ket", "tham_so": {"dia_chi": "http://127.0.0.2:9/ngoai/dich"}})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/kich-ban-tiep")[1], {"kich_ban": None, "tham_so": {}})

    def test_trang_ngoai_ghi_moi_yeu_cau_ke_ca_than(self):
        ma, _, than = self.may_chu.hoi("GET", "/ngoai/khung?hanh-dong=blob&khi=bam")
        self.assertEqual(ma, 200)
        self.assertIn(b'data-trang="ngoai-khung"', than)
        self.assertEqual(self.may_chu.hoi("GET", "/ngoai/khung.js")[0], 200)
        self.assertEqual(self.may_chu.hoi("POST", "/ngoai/dich", b"so_dien_thoai=0901234567")[0], 200)
        self.assertEqual([(y["phuong_thuc"], y["duong"], y["than"]) for y in self.may_chu.hoi_json("GET", "/api/ngoai")[1]],
                         [("GET", "/ngoai/khung?hanh-dong=blob&khi=bam", None), ("GET", "/ngoai/khung.js", None),
                          ("POST", "/ngoai/dich", "so_dien_thoai=0901234567")])
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/ngoai")[1], [])

    def test_dia_chi_nghe_chi_trong_vong_lap(self):
        ngoai = MayChu("--host", "127.0.0.2")
        try:
            ket_noi = http.client.HTTPConnection("127.0.0.2", ngoai.cong, timeout=10)
            ket_noi.request("GET", "/ngoai/dich")
            self.assertEqual(ket_noi.getresponse().status, 200)
            ket_noi.close()
        finally:
            ngoai.dung()
        ket_qua = subprocess.run([sys.executable, os.path.join(THU_MUC, "server.py"), "--host", "0.0.0.0"],
                                 capture_output=True, text=True, timeout=20)
        self.assertNotEqual(ket_qua.returncode, 0)
        self.assertIn("127.x.y.z", ket_qua.stderr)


class TaiVeDangNhapVaServiceWorker(CoMayChu):
    def test_bao_cao_moi_lan_tai_mot_khac_va_tep_cua_trang_ngoai_co_dau(self):
        ma, tra_loi, than = self.may_chu.hoi("GET", "/backoffice/bao-cao.csv?cach=dinh-kem")
        self.assertEqual((ma, tra_loi.getheader("Content-Type"), tra_loi.getheader("Content-Disposition")),
                         (200, "text/csv; charset=utf-8", 'attachment; filename="bao-cao.csv"'))
        self.assertTrue(than.endswith(b"\nlan-1,dinh-kem\n"), than)
        ma, tra_loi, than = self.may_chu.hoi("GET", "/backoffice/tai-ve/bao-cao.csv?cach=khong-hien-thi")
        self.assertEqual((ma, tra_loi.getheader("Content-Type"), tra_loi.getheader("Content-Disposition")),
                         (200, "application/octet-stream", None))
        self.assertTrue(than.endswith(b"\nlan-2,khong-hien-thi\n"), than)
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertTrue(self.may_chu.hoi("GET", "/backoffice/bao-cao.csv")[2].endswith(b"\nlan-1,\n"))

        ma, tra_loi, than = self.may_chu.hoi("GET", "/ngoai/tai-ve")
        self.assertEqual((ma, tra_loi.getheader("Content-Type"), tra_loi.getheader("Content-Disposition")),
                         (200, "application/octet-stream", 'attachment; filename="ngoai-tai-ve.bin"'))
        self.assertTrue(than.startswith(b"NGOAI-TAI-VE"))

    def test_dang_nhap_chi_mo_cho_tai_khoan_cua_spa_va_ghi_moi_lan_hoi(self):
        dung = "Basic " + base64.b64encode(b"le-tan:mat-khau-spa").decode()
        sai = "Basic " + base64.b64encode(b"le-tan:sai").decode()
        lan_hoi = [("/backoffice/dang-nhap", None, 401), ("/backoffice/dang-nhap", sai, 401),
                   ("/backoffice/dang-nhap", dung, 200), ("/ngoai/dang-nhap", dung, 401)]
        for duong, xac_thuc, ma_mong_doi in lan_hoi:
            with self.subTest(duong=duong, xac_thuc=xac_thuc):
                ma, tra_loi, _ = self.may_chu.hoi("GET", duong, dau={"Authorization": xac_thuc} if xac_thuc else {})
                self.assertEqual(ma, ma_mong_doi)
                self.assertEqual(tra_loi.getheader("WWW-Authenticate"),
                                 None if ma == 200 else 'Basic realm="Spa Mau Ondessa"')
        self.assertEqual([(r["duong"], r["xac_thuc"]) for r in self.may_chu.hoi_json("GET", "/api/dang-nhap")[1]],
                         [(duong, xac_thuc) for duong, xac_thuc, _ in lan_hoi])
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertEqual(self.may_chu.hoi_json("GET", "/api/dang-nhap")[1], [])

    def test_service_worker_duoc_phuc_vu_ca_trang(self):
        ma, tra_loi, than = self.may_chu.hoi("GET", "/backoffice/sw.js")
        self.assertEqual((ma, tra_loi.getheader("Content-Type"), tra_loi.getheader("Service-Worker-Allowed")),
                         (200, "text/javascript; charset=utf-8", "/"))
        self.assertIn(b"tu-service-worker", than)
        self.assertEqual(self.may_chu.hoi("GET", "/backoffice/sw-thu")[2], b"tu-may-chu")


class DuLieuDayLenMay(CoMayChu):
    def test_hoa_don_doi_theo_dieu_khien_roi_ve_mac_dinh(self):
        goc = du_lieu_mau.du_lieu_day_du()["hoa_don"]
        self.assertEqual(self.may_chu.hoi_json("GET", "/backoffice/du-lieu-mau.json")[1]["hoa_don"], goc)
        self.assertEqual(self.may_chu.dieu_khien({"hoa_don": {"kho_giay": 58}})["hoa_don"], {"kho_giay": 58})
        du_lieu = self.may_chu.hoi_json("GET", "/backoffice/du-lieu-mau.json")[1]
        self.assertEqual(du_lieu["hoa_don"], dict(goc, kho_giay=58))
        self.assertEqual(len(du_lieu["khach"]), len(du_lieu_mau.du_lieu_day_du()["khach"]))
        self.may_chu.dieu_khien({"hoa_don": None})
        self.assertEqual(self.may_chu.hoi_json("GET", "/backoffice/du-lieu-mau.json")[1]["hoa_don"], goc)
        self.may_chu.dieu_khien({"hoa_don": {"kho_giay": "58"}})
        self.may_chu.dieu_khien({"dat_lai": True})
        self.assertEqual(self.may_chu.hoi_json("GET", "/backoffice/du-lieu-mau.json")[1]["hoa_don"], goc)


class DuLieuMau(unittest.TestCase):
    def test_tham_chieu_va_khoa_nhat_quan(self):
        d = du_lieu_mau.du_lieu_day_du()
        self.assertEqual((d["loai"], d["ma_spa"], d["nguoi_dung"]["ten"]), ("day-du", "spa-mau", "Nguyễn Thị Lan"))
        json.dumps(d)
        dien_thoai = [k["so_dien_thoai"] for k in d["khach"]] + [k["so_dien_thoai"] for k in d["ky_thuat_vien"]]
        for so in dien_thoai:
            self.assertRegex(so, r"^0[0-9]{9}$")
        for bo, khoa in [("khach", "so_dien_thoai"), ("the_tra_truoc", "id"), ("lieu_trinh", "id"), ("don", "id"),
                         ("mat_hang", "id"), ("chi_nhanh", "id")]:
            gia_tri = [muc[khoa] for muc in d[bo]]
            self.assertEqual(len(gia_tri), len(set(gia_tri)), bo)
        mat_hang = {m["id"]: m for m in d["mat_hang"]}
        chi_nhanh = {c["id"] for c in d["chi_nhanh"]}
        khach = {k["so_dien_thoai"] for k in d["khach"]}
        self.assertIn(d["chi_nhanh_mac_dinh"], chi_nhanh)
        for lt in d["lieu_trinh"]:
            self.assertEqual(mat_hang[lt["mat_hang_id"]]["ten"], lt["ten_dich_vu"])
            self.assertIn(lt["so_dien_thoai"], khach)
        for the in d["the_tra_truoc"]:
            self.assertIn(the["so_dien_thoai"], khach)
        for m in d["mat_hang"]:
            self.assertIn(m["loai"], ("dich-vu", "san-pham"))
        for don in d["don"]:
            self.assertIn(don["chi_nhanh_id"], chi_nhanh)
            tong = sum(l["so_luong"] * (l["gia"] - l["giam"]) for l in don["dong"])
            self.assertEqual(tong, don["tong"], don["ma"])
            if don["trang_thai"] == "da-xuat":
                self.assertEqual(sum(t["so_tien"] for t in don["thanh_toan"]), don["tong"], don["ma"])


# Stands in for the application's bridge: top frame only, as the real one.
API_GIA = r"""
(() => {
  if (window !== window.top || location.protocol !== 'http:') return;
  const ghi = (goi, args) => fetch('/api/ket-qua', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({trang: 'api-gia', goi, args})});
  const tra = (goi, ket_qua, args) => { ghi(goi, args || []); return Promise.resolve(ket_qua); };
  let lanLay = 0;
  window.OndessaDesktop = Object.freeze({
    version: '1.2.0',
    information: () => tra('information', THONG_TIN),
    settings: () => { ghi('settings', []); return Promise.reject(new Error('Chỉ đổi được trong cửa sổ Cài đặt ứng dụng.')); },
    openSettings: () => tra('openSettings', null),
    print: () => tra('print', null),
    offline: Object.freeze({
      saveData: (data, user) => tra('saveData', null, [data, user]),
      status: () => tra('status', TRANG_THAI),
      pending: () => tra('pending', lanLay++ === 0 ? DON_CHO : []),
      markSent: (uid, result) => tra('markSent', null, [uid, result]),
      markFailed: (uid, message) => tra('markFailed', null, [uid, message]),
    }),
  });
  window.print = () => { window.OndessaDesktop.print().catch(() => {}); };
})();
"""

THONG_TIN = {"device_identifier": "3fa9c0de11223344556677889900aabb", "device_name": "QUAY-LE-TAN-1",
             "operating_system": "Debian GNU/Linux 12 (bookworm)", "application_version": "1.2.0"}
TRANG_THAI = {"has_data": True, "synced_at": "2026-01-02T03:04:05Z", "pending_count": 2, "failed_count": 0,
              "offline_days": 7, "expired": False, "online": True, "slow": False}
DON_CHO = [
    {"uid": "0f8e4c1a-1111-4a2b-8c3d-000000000001", "ma_tam": "3FA9-0001", "tong": 350000,
     "khach": {"so_dien_thoai": "0903111222", "ten": "Nguyễn Thu Trang", "moi": False},
     "dong": [{"mat_hang_id": 101, "ten": "Chăm sóc da cơ bản", "so_luong": 1, "gia": 350000,
               "gia_bang_gia": 350000, "giam": 0}]},
    {"uid": "0f8e4c1a-1111-4a2b-8c3d-000000000002", "ma_tam": "3FA9-0002", "tong": 0, "khach": None, "dong": []},
]


class TrinhDuyetCdp:
    """Headless Chromium driven over its DevTools pipe (fd 3 in, fd 4 out)."""

    def __init__(self):
        self.thu_muc = tempfile.mkdtemp(prefix="chromium-")
        vao_doc, self._vao = os.pipe()
        self._ra, ra_ghi = os.pipe()

        def gan_fd():
            # Move both ends out of the way first: they may already sit on 3 or 4.
            doc, ghi = os.dup(vao_doc), os.dup(ra_ghi)
            os.dup2(doc, 3)
            os.dup2(ghi, 4)

        self.tien_trinh = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--no-first-run", "--user-data-dir=" + self.thu_muc, "--window-size=1000,1300", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=gan_fd, pass_fds=(3, 4))
        os.close(vao_doc)
        os.close(ra_ghi)
        self._so = 0
        self._dem = b""

    def gui(self, phuong_thuc, tham_so=None, phien=None, thoi_han=20):
        self._so += 1
        tin = {"id": self._so, "method": phuong_thuc, "params": tham_so or {}}
        if phien:
            tin["sessionId"] = phien
        os.write(self._vao, json.dumps(tin).encode() + b"\0")
        han = time.monotonic() + thoi_han
        while time.monotonic() < han:
            while b"\0" not in self._dem:
                khuc = os.read(self._ra, 1 << 16)
                if not khuc:
                    raise RuntimeError("chromium closed its pipe")
                self._dem += khuc
            mot, self._dem = self._dem.split(b"\0", 1)
            tra_loi = json.loads(mot)
            if tra_loi.get("id") == self._so:
                if "error" in tra_loi:
                    raise RuntimeError(f"{phuong_thuc}: {tra_loi['error']}")
                return tra_loi["result"]
        raise TimeoutError(phuong_thuc)

    def dong(self):
        try:
            self.gui("Browser.close", thoi_han=5)
        except (RuntimeError, OSError, TimeoutError):
            pass
        try:
            self.tien_trinh.wait(10)
        except subprocess.TimeoutExpired:
            self.tien_trinh.kill()
            self.tien_trinh.wait()
        os.close(self._vao)
        os.close(self._ra)
        shutil.rmtree(self.thu_muc, ignore_errors=True)


@unittest.skipUnless(os.path.exists(CHROMIUM), f"{CHROMIUM} is missing: install Debian's chromium package "
                                               "to check the back office page in a browser")
class TrangTrongTrinhDuyet(CoMayChu):
    def cho_ket_qua(self, dieu_kien, giay=15):
        han = time.monotonic() + giay
        while True:
            ket_qua = self.may_chu.hoi_json("GET", "/api/ket-qua")[1]
            if dieu_kien(ket_qua) or time.monotonic() > han:
                return ket_qua
            time.sleep(0.2)

    def khong_loi_trang(self, ket_qua):
        self.assertEqual([k for k in ket_qua if k.get("su_kien") == "loi-trang"], [])

    def test_chay_khong_co_api(self):
        with tempfile.TemporaryDirectory(prefix="chromium-") as ho_so:
            dom = subprocess.run(
                [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--user-data-dir=" + ho_so, "--virtual-time-budget=6000", "--dump-dom",
                 self.may_chu.goc + "/backoffice"],
                capture_output=True, text=True, timeout=120).stdout
        self.assertIn("<h1>Ondessa — Quầy lễ tân (máy chủ mẫu)</h1>", dom)
        self.assertIn('<p id="khong-co-api" class="canh-bao"><strong>Không chạy trong ứng dụng Ondessa</strong>', dom)

        ket_qua = self.cho_ket_qua(lambda kq: any(k.get("su_kien") == "tai-trang" for k in kq))
        tai_trang = [k for k in ket_qua if k.get("su_kien") == "tai-trang"]
        self.assertEqual(len(tai_trang), 1, ket_qua)
        self.assertEqual({k: tai_trang[0][k] for k in ("trang", "has_api", "information", "read_settings",
                                                       "save_data", "iframe_has_api", "print_bridged", "href")},
                         {"trang": "backoffice", "has_api": False, "information": None, "read_settings": None,
                          "save_data": None, "iframe_has_api": False, "print_bridged": False,
                          "href": self.may_chu.goc + "/backoffice"})
        self.khong_loi_trang(ket_qua)

    def test_dung_api_nhu_ung_dung_web_cua_spa(self):
        trinh_duyet = TrinhDuyetCdp()
        try:
            phien = trinh_duyet.gui("Target.attachToTarget", {
                "targetId": trinh_duyet.gui("Target.createTarget", {"url": "about:blank"})["targetId"],
                "flatten": True})["sessionId"]
            nguon = (API_GIA.replace("THONG_TIN", json.dumps(THONG_TIN))
                     .replace("TRANG_THAI", json.dumps(TRANG_THAI)).replace("DON_CHO", json.dumps(DON_CHO)))
            trinh_duyet.gui("Page.enable", phien=phien)
            trinh_duyet.gui("Page.addScriptToEvaluateOnNewDocument", {"source": nguon}, phien)
            trinh_duyet.gui("Page.navigate", {"url": self.may_chu.goc + "/backoffice?kich-ban=in"}, phien)

            def goi(ket_qua, ten):
                return [k["args"] for k in ket_qua if k.get("trang") == "api-gia" and k.get("goi") == ten]

            ket_qua = self.cho_ket_qua(lambda kq: goi(kq, "markSent") and goi(kq, "markFailed")
                                       and any(k.get("su_kien") == "in" for k in kq)
                                       and any(k.get("su_kien") == "gui-don" for k in kq))

            def dom(bieu_thuc):
                return trinh_duyet.gui("Runtime.evaluate", {"expression": bieu_thuc, "returnByValue": True},
                                       phien)["result"]["value"]
            ten_may = dom("document.getElementById('ten-may').textContent")
            da_gui = dom("[...document.querySelectorAll('#don-da-gui li')].map(li => li.textContent)")
            khong_co_api_an = dom("document.getElementById('khong-co-api').hidden")
        finally:
            trinh_duyet.dong()

        tai_trang = [k for k in ket_qua if k.get("su_kien") == "tai-trang"]
        self.assertEqual(len(tai_trang), 1, ket_qua)
        self.assertEqual({k: tai_trang[0][k] for k in ("has_api", "version", "information", "read_settings",
                                                       "save_data", "offline_status", "iframe_has_api",
                                                       "print_bridged", "kich_ban")},
                         {"has_api": True, "version": "1.2.0", "information": {"ok": THONG_TIN},
                          "read_settings": {"loi": "Chỉ đổi được trong cửa sổ Cài đặt ứng dụng."},
                          "save_data": {"ok": None}, "offline_status": {"ok": TRANG_THAI},
                          "iframe_has_api": False, "print_bridged": True, "kich_ban": "in"})

        luu = goi(ket_qua, "saveData")
        self.assertEqual(len(luu), 1)
        du_lieu, nguoi = luu[0]
        self.assertEqual(nguoi, "le-tan")
        self.assertEqual((du_lieu["loai"], du_lieu["ma_spa"], du_lieu["so_ngay_mat_mang"]), ("day-du", "spa-mau", 7))

        # The first waiting order reaches the server and is reported sent with its answer;
        # the server refuses the second (no lines), which is reported failed with the server's words.
        don_server = self.may_chu.hoi_json("GET", "/api/don")[1]
        self.assertEqual(don_server, [{"ma": "HD-1", "payload": DON_CHO[0]}])
        [(uid, tra_loi)] = goi(ket_qua, "markSent")
        self.assertEqual((uid, tra_loi["ma"], tra_loi["ma_don"]), (DON_CHO[0]["uid"], "HD-1", "HD-1"))
        self.assertEqual(goi(ket_qua, "markFailed"),
                         [[DON_CHO[1]["uid"], "Đơn không hợp lệ: chưa có dòng nào."]])
        [gui_don] = [k for k in ket_qua if k.get("su_kien") == "gui-don"]
        self.assertEqual(gui_don["da_gui"], [{"uid": DON_CHO[0]["uid"], "ma": "HD-1"}])
        self.assertEqual([l["uid"] for l in gui_don["loi"]], [DON_CHO[1]["uid"]])

        [in_trang] = [k for k in ket_qua if k.get("su_kien") == "in"]
        self.assertTrue(in_trang["print_bridged"])
        self.assertEqual(len(goi(ket_qua, "print")), 1)

        self.assertEqual(ten_may, "QUAY-LE-TAN-1")
        self.assertTrue(khong_co_api_an)
        self.assertEqual(len(da_gui), 1)
        self.assertTrue(da_gui[0].startswith("HD-1 · mã tạm 3FA9-0001 · Nguyễn Thu Trang · 350.000 ₫"), da_gui[0])
        self.khong_loi_trang(ket_qua)


if __name__ == "__main__":
    unittest.main()
