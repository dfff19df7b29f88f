"""End-to-end: who may call what, and where pages may take a window, tried as
an attacker would, with the real application under Xvfb, the reference
server as the spa and a second reference server on another loopback address
as another site."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_application as chung  # noqa: E402

cho = chung.cho

# The foreign frame the back office's scenario puts at left 0, top 120 px,
# 640 x 320: its middle, in window coordinates.
GIUA_KHUNG = (320, 280)
TU_CHOI = "Command %s not allowed by ACL"


class DieuHuongTrenXvfb(chung.UngDungTrenXvfb):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.trang_ngoai = chung.MayChu("127.0.0.2")

    @classmethod
    def tearDownClass(cls):
        cls.trang_ngoai.dong()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.trang_ngoai.yeu_cau("/dieu-khien", {"dat_lai": True})

    def bat_da_ket_noi(self):
        """Starts the application connected to the spa; its back office is up."""
        thu_muc = os.path.join(self.nha, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(thu_muc, exist_ok=True)
        with open(os.path.join(thu_muc, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.may_chu.goc, "receipt_printer": None, "print_directly": True}, f)
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        cua_so = self.bat_ung_dung()
        cho(lambda: self.may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"), 60)
        return cua_so[0]

    def kich_ban(self, ten, **tham_so):
        self.may_chu.yeu_cau("/api/kich-ban", {"kich_ban": ten, "tham_so": tham_so})

    def van_o_back_office(self):
        """The back office is still the main window's page, and alive: it answers a scenario now."""
        truoc = len(self.may_chu.ket_qua(su_kien="o-dau"))
        self.kich_ban("o-dau")
        o_dau = cho(lambda: self.may_chu.ket_qua(su_kien="o-dau")[truoc:], 20)[0]
        self.assertTrue(o_dau["href"].startswith(self.may_chu.goc + "/backoffice"), o_dau)

    def khung_ngoai(self, hanh_dong, khi):
        """Puts a frame of the other site into the back office and waits until it has loaded."""
        dia_chi = "%s/ngoai/khung?hanh-dong=%s&khi=%s" % (self.trang_ngoai.goc, hanh_dong, khi)
        self.kich_ban("khung-ngoai", dia_chi=dia_chi)
        cho(lambda: self.trang_ngoai.ket_qua(su_kien="tai-trang", hanh_dong=hanh_dong, khi=khi), 30)

    def bam_khung(self, cua_so, hanh_dong):
        """A person clicks the foreign frame; waits until the frame has acted on it."""
        self.xdotool("mousemove", "--window", cua_so, *map(str, GIUA_KHUNG), "click", "1")
        cho(lambda: self.trang_ngoai.ket_qua(su_kien="hanh-dong", hanh_dong=hanh_dong, cach="bam"), 20)

    def trinh_duyet_da_mo(self):
        return pathlib.Path(self.trinh_duyet).read_text().split() if os.path.exists(self.trinh_duyet) else []

    def test_khong_co_phan_mo_rong_thi_khong_mo(self):
        # The program alone, without the web process extension beside it:
        # no page would get the bridge, and nothing would judge navigations.
        chi_chuong_trinh = os.path.join(self.nha, "ondessa")
        shutil.copy(chung.UNG_DUNG, chi_chuong_trinh)
        ket_qua = subprocess.run([chi_chuong_trinh], env=self.moi_truong(), capture_output=True, text=True, timeout=90)
        self.assertNotEqual(ket_qua.returncode, 0)
        self.assertTrue(ket_qua.stderr.startswith("Không mở được ứng dụng Ondessa"), ket_qua.stderr)
        self.assertIn(os.path.join(self.nha, "web-extension", "libondessa-web-extension.so"), ket_qua.stderr)

    def test_trang_dang_roi_di_khong_dung_duoc_lenh_cua_ung_dung(self):
        cai_dat = None
        for cach in ("mo-mat-mang", "dia-chi-cuc-bo"):
            with self.subTest(cach=cach):
                self.bat_da_ket_noi()
                cai_dat = cai_dat or self.cai_dat()
                self.kich_ban("roi-trang", cach=cach, may_chu_khac=self.trang_ngoai.goc)
                cho(lambda: self.may_chu.ket_qua(su_kien="roi-trang", cach=cach), 20)
                # The back office has gone to the application's page...
                time.sleep(4)
                truoc = len(self.may_chu.ket_qua(su_kien="o-dau"))
                self.kich_ban("o-dau")
                time.sleep(3)
                self.assertEqual(len(self.may_chu.ket_qua(su_kien="o-dau")), truoc)
                # ...and none of its calls, in flight or from pagehide and
                # unload, was taken as the application's own page's.
                for lenh in self.may_chu.ket_qua(su_kien="lenh-khi-roi-trang"):
                    self.assertEqual(lenh.get("loi"), TU_CHOI % lenh["lenh"], lenh)
                self.assertEqual(self.cai_dat(), cai_dat)
                self.assertEqual(self.trang_ngoai.yeu_cau("/api/yeu-cau"), [])
                self.tat_ung_dung()
        # The next start still opens this spa's back office.
        self.bat_da_ket_noi()
        self.assertEqual(self.cai_dat(), cai_dat)

    def test_khung_trang_khac_khong_dua_duoc_cua_so_di_dau_ke_ca_sau_mot_cu_bam(self):
        cua_so = self.bat_da_ket_noi()
        cai_dat = self.cai_dat()
        # A blob: and a data: page of the frame's own making, and the
        # application's settings page: each a click away in a frame whose
        # site WebKit lets move the window once the user has touched it.
        for hanh_dong in ("blob", "data", "cuc-bo"):
            with self.subTest(hanh_dong=hanh_dong):
                self.khung_ngoai(hanh_dong, "bam")
                self.bam_khung(cua_so, hanh_dong)
                time.sleep(3)
                self.van_o_back_office()
        self.chup("khung-ngoai", cua_so)
        self.assertEqual(self.cai_dat(), cai_dat)

    def test_lien_ket_va_bieu_mau_sang_trang_khac_khong_roi_may_ma_sang_trinh_duyet(self):
        self.bat_da_ket_noi()
        for ten in ("lien-ket", "bieu-mau"):
            with self.subTest(ten=ten):
                dich = "%s/ngoai/dich?%s" % (self.trang_ngoai.goc, ten)
                self.kich_ban(ten, dia_chi=dich)
                cho(lambda: self.may_chu.ket_qua(su_kien=ten), 20)
                cho(lambda: dich in self.trinh_duyet_da_mo(), 20)
                self.van_o_back_office()
        # Neither the link nor the form (with its field) ever reached that site.
        self.assertEqual(self.trang_ngoai.yeu_cau("/api/ngoai"), [])

    def test_khung_trang_khac_chi_mo_thu_va_cua_so_khi_duoc_bam(self):
        cua_so = self.bat_da_ket_noi()
        # On their own, a frame's mail address and window reach nothing on the desktop.
        for hanh_dong in ("thu", "mo-cua-so"):
            self.khung_ngoai(hanh_dong, "tu-dong")
            cho(lambda: self.trang_ngoai.ket_qua(su_kien="hanh-dong", hanh_dong=hanh_dong, cach="tu-dong"), 20)
        time.sleep(3)
        self.assertEqual(self.trinh_duyet_da_mo(), [])
        # A person's click on it does.
        self.khung_ngoai("thu", "bam")
        self.bam_khung(cua_so, "thu")
        cho(lambda: "mailto:khung@example.com" in self.trinh_duyet_da_mo(), 20)
        self.assertEqual(self.trinh_duyet_da_mo(), ["mailto:khung@example.com"])
        self.van_o_back_office()

    def test_popup_chay_lenh_la_chinh_no_va_tu_dong_duoc_con_cua_so_chinh_thi_khong(self):
        self.bat_da_ket_noi()
        self.kich_ban("dong-cua-so")
        cho(lambda: self.may_chu.ket_qua(su_kien="dong-cua-so"), 20)
        time.sleep(2)
        self.van_o_back_office()

        self.kich_ban("popup-tu-dong")
        self.assertEqual(cho(lambda: self.may_chu.ket_qua(su_kien="popup-tu-dong"), 20)[0]["cua_so"], "window")
        lenh = cho(lambda: self.may_chu.ket_qua(su_kien="lenh-popup", trang="hoa-don"), 30)[0]
        self.assertEqual(len(lenh["information"]["ok"]["device_identifier"]), 32)
        self.assertEqual(lenh["read_settings"], {"loi": TU_CHOI % "read_settings"})
        # The pop-up has closed itself; the main window stays, and so does the application.
        cho(lambda: len(self.xdotool("search", "--name", "^Ondessa$").split()) == 1, 20)
        self.assertIsNone(self.ung_dung.poll())
        self.van_o_back_office()


def load_tests(loader, tests, pattern):
    # Only these tests; the shared ones run from their own module.
    return unittest.TestSuite(DieuHuongTrenXvfb(ten) for ten in sorted(vars(DieuHuongTrenXvfb))
                              if ten.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
