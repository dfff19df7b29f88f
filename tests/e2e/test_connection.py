"""End-to-end tests of the connection monitor and of self-update: the real
application under Xvfb against the reference spa server, whose control API
takes the server down, slows it or publishes releases."""

import base64
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_application as chung  # noqa: E402  (the shared harness: screen, server, waits)

cho = chung.cho
UNG_DUNG = chung.UNG_DUNG
KY = os.environ.get("ONDESSA_SIGN_TOOL", os.path.join(chung.GOC, "build", "test", "tools", "ondessa-ky"))
# An application built with -DONDESSA_UPDATE_PUBLIC_KEY=<KHOA_THU_CONG_KHAI>; only such a
# build accepts installers signed here, so the install test needs it.
UNG_DUNG_KHOA_THU = os.environ.get("ONDESSA_TEST_KEY_BINARY")
# Test-only key pair (seed and public half, as ondessa-ky stores it). It signs nothing real.
KHOA_THU_BI_MAT = ("cUb2IWhrBY9ZgjVXXTalHrYlc1osK7vLcIY+xuqXIyI5M6QvOub2nLVaXuPeh1eeVaz4o+nOctPERtdZZhI+3w==")
KHOA_THU_CONG_KHAI = "OTOkLzrm9py1Wl7j3odXnlWs+KPpznLTxEbXWWYSPt8="
NEN_DO = "rgb(254, 242, 242)"
NEN_VANG = "rgb(255, 251, 235)"


def luc(ban_ghi):
    """A page record's time as seconds since the epoch."""
    return datetime.fromisoformat(ban_ghi["thoi_diem"].replace("Z", "+00:00")).timestamp()


class KetNoiVaCapNhat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(chung.ANH, exist_ok=True)
        cls.man_hinh = chung.ManHinhAo()
        cls.may_chu = chung.MayChu()

    @classmethod
    def tearDownClass(cls):
        cls.may_chu.dong()
        cls.man_hinh.dong()

    def setUp(self):
        self.nha = tempfile.mkdtemp(prefix="ondessa-e2e-ket-noi-")
        self.tam = os.path.join(self.nha, "tmp")
        os.makedirs(self.tam)
        self.ung_dung = None
        self.loi = None
        self.bus = None
        self.chum_khoa = None
        chung.UngDungTrenXvfb._mo_chum_khoa(self)
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})

    def tearDown(self):
        if self.ung_dung and self.ung_dung.poll() is None:
            for i, cua_so in enumerate(self.xdotool("search", "--name", "Ondessa").split()):
                self.chup("ket-noi-cuoi-%d" % i, cua_so)
            self.ung_dung.send_signal(signal.SIGTERM)
            self.ung_dung.wait(15)
        if self.loi:
            self.loi.close()
        for tien_trinh in (self.chum_khoa, self.bus):
            if tien_trinh:
                tien_trinh.terminate()
                tien_trinh.wait(10)
        shutil.rmtree(self.nha, ignore_errors=True)

    def moi_truong(self):
        env = chung.UngDungTrenXvfb.moi_truong(self)
        env["TMPDIR"] = self.tam
        return env

    def xdotool(self, *doi_so):
        return chung.UngDungTrenXvfb.xdotool(self, *doi_so)

    def cap_nhat(self, *ten):
        """The user's own folder of downloaded installers, or a file in it."""
        return os.path.join(self.nha, "cache", "com.brenvoll.ondessa.desktop", "cap-nhat", *ten)

    def chup(self, ten, cua_so="root"):
        return chung.UngDungTrenXvfb.chup(self, ten, cua_so)

    def bat_ung_dung_da_ket_noi(self, chuong_trinh):
        """Starts the application with the reference server already saved, as on any later day."""
        thu_muc = os.path.join(self.nha, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(thu_muc, exist_ok=True)
        with open(os.path.join(thu_muc, "cai-dat.json"), "w") as f:
            f.write('{\n  "server_address": "%s",\n  "receipt_printer": null,\n  "print_directly": true\n}'
                    % self.may_chu.goc)
        self.loi = open(os.path.join(chung.ANH, "ung-dung-ket-noi.log"), "a")
        self.ung_dung = subprocess.Popen([chuong_trinh], env=self.moi_truong(), stderr=self.loi)
        bat_dau = time.time()
        cho(lambda: self.may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"), 40)
        return bat_dau

    def ket_qua(self, **loc):
        return self.may_chu.ket_qua(**loc)

    def kich_ban(self, ten, giay=30):
        truoc = len(self.ket_qua(su_kien=ten))
        self.may_chu.yeu_cau("/api/kich-ban", {"kich_ban": ten})
        return cho(lambda: self.ket_qua(su_kien=ten)[truoc:], giay)[0]

    def thanh(self, sau_so):
        """Bar records after the first sau_so of them."""
        return self.ket_qua(su_kien="thanh-ket-noi")[sau_so:]

    def che_do(self, che_do, **them):
        self.may_chu.yeu_cau("/dieu-khien", dict(che_do=che_do, **them))
        return time.time()

    def bo_cai(self, ten):
        """A stand-in installer that writes down how it was started."""
        duong = os.path.join(self.nha, ten)
        with open(duong, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' % os.path.join(self.nha, "bo-cai-da-chay"))
        return duong

    def ky(self, bi_mat, tep):
        return subprocess.run([KY, "ky", bi_mat, tep], capture_output=True, text=True, check=True).stdout.strip()

    def test_mat_mang_cham_va_ban_cap_nhat_sai_chu_ky(self):
        """One run, about two minutes: a release signed by another key (checked 30 s after start),
        a slow server (measured on cycles 3 and 6), a loss the page acknowledges (cycles 7 and 8),
        the server back (cycle 9), and a loss the page does not acknowledge (cycles 10 and 11)."""
        may_chu = self.may_chu
        khac = os.path.join(self.nha, "khoa-khac")
        subprocess.run([KY, "tao-khoa", khac], capture_output=True, check=True)
        bo_cai = self.bo_cai("ondessa-1.3.0.sh")
        may_chu.yeu_cau("/dieu-khien", {"phien_ban": "1.3.0", "tep": "ondessa-1.3.0.sh",
                                         "chu_ky": self.ky(khac, bo_cai), "tep_cai_dat": bo_cai,
                                         "ghi_chu": ["Bản thử"]})
        # Every measurement answers after 4.5 s, over the 4000 ms limit.
        may_chu.yeu_cau("/dieu-khien", {"che_do": "cham", "tre_ms": 4500, "ap_dung": ["toc-do"]})
        bat_dau = self.bat_ung_dung_da_ket_noi(UNG_DUNG)
        self.kich_ban("theo-doi-thanh")

        # Slow: amber bar after the second slow measurement, not after the first.
        vang = cho(lambda: self.thanh(0), 100, 0.5)[0]
        self.assertTrue(vang["co_thanh"])
        self.assertTrue(vang["chu"].startswith("Máy chủ đang chậm."), vang["chu"])
        self.assertEqual(vang["mau_nen"], NEN_VANG)
        do_toc = [r for r in may_chu.yeu_cau("/api/yeu-cau") if r["nhom"] == "toc-do" and r["luc"] < luc(vang)]
        self.assertEqual(len(do_toc), 2, do_toc)
        self.assertGreater(do_toc[1]["luc"] - do_toc[0]["luc"], 25)  # every third cycle while not slow

        # The update check has run by now: the installer was fetched, its signature refused.
        yeu_cau = may_chu.yeu_cau("/api/yeu-cau")
        self.assertTrue([r for r in yeu_cau if r["nhom"] == "tep" and r["phuong_thuc"] == "GET"], yeu_cau)
        self.assertEqual(self.kich_ban("cap-nhat")["ok"], None)
        self.assertEqual(self.kich_ban("cai-cap-nhat")["loi"], "Chưa có bản cập nhật.")
        self.assertFalse(os.path.exists(self.cap_nhat("ondessa-cap-nhat-1.3.0.run")))
        self.assertFalse(os.path.exists(os.path.join(self.nha, "bo-cai-da-chay")))
        self.chup("ket-noi-1-cham")

        # Down: the red bar replaces the amber one on the second failed probe; the page acknowledged,
        # so it stays.
        sap = self.che_do("sap")
        do = cho(lambda: self.thanh(1), 35, 0.5)[0]
        self.assertTrue(do["co_thanh"])
        self.assertTrue(do["chu"].startswith("Mất mạng."), do["chu"])
        self.assertEqual(do["mau_nen"], NEN_DO)
        tham_do = [r for r in may_chu.yeu_cau("/api/yeu-cau")
                   if r["nhom"] == "phien-ban" and sap < r["luc"] < luc(do)]
        self.assertEqual(len(tham_do), 2, tham_do)
        time.sleep(6)  # past the 4-second switch
        self.assertEqual(self.kich_ban("cap-nhat")["ok"], None)  # the page still answers
        self.assertEqual(self.ket_qua(su_kien="roi-trang"), [])
        self.assertEqual(self.thanh(2), [])  # one loss, one bar
        self.chup("ket-noi-2-mat-mang")

        # Back: the bar goes, the page stays.
        self.che_do("binh-thuong")
        het = cho(lambda: self.thanh(2), 25, 0.5)[0]
        self.assertFalse(het["co_thanh"])
        self.assertEqual(self.ket_qua(su_kien="roi-trang"), [])

        # A page that does not acknowledge is replaced by the offline page 4 s after the loss;
        # the back office pushed its data at load, so a snapshot exists.
        self.kich_ban("khong-xac-nhan")
        self.che_do("sap")
        bao = cho(lambda: self.ket_qua(su_kien="mat-mang-khong-xac-nhan"), 35, 0.5)[0]
        self.assertFalse(bao["cham"])
        roi = cho(lambda: self.ket_qua(su_kien="roi-trang"), 15, 0.5)[0]
        self.assertGreaterEqual(luc(roi) - luc(bao), 3.5)
        self.assertLess(luc(roi) - luc(bao), 9)
        time.sleep(1)
        self.chup("ket-noi-3-trang-mat-mang")
        self.assertEqual(len(self.ket_qua(su_kien="tai-trang", trang="backoffice")), 1)
        self.assertIsNone(self.ung_dung.poll())
        print("\n  ket noi: %.0f s from start" % (time.time() - bat_dau), file=sys.stderr)

    @unittest.skipUnless(UNG_DUNG_KHOA_THU, "needs ONDESSA_TEST_KEY_BINARY, a build configured with "
                         "-DONDESSA_UPDATE_PUBLIC_KEY=" + KHOA_THU_CONG_KHAI)
    def test_cai_ban_cap_nhat_ky_bang_khoa_thu(self):
        """About 40 s: offered 30 s after start; a withdrawn release and a file changed on disk
        are refused with nothing started; then the installer starts and the application ends."""
        may_chu = self.may_chu
        bi_mat = os.path.join(self.nha, "khoa-thu")
        with open(bi_mat, "wb") as f:
            f.write(base64.b64decode(KHOA_THU_BI_MAT))
        bo_cai = self.bo_cai("ondessa-1.3.0.sh")
        chu_ky = self.ky(bi_mat, bo_cai)
        ban = {"phien_ban": "1.3.0", "tep": "ondessa-1.3.0.sh", "chu_ky": chu_ky, "tep_cai_dat": bo_cai,
               "ghi_chu": ["Sửa in hoá đơn", "Nhanh hơn"]}
        may_chu.yeu_cau("/dieu-khien", ban)
        self.bat_ung_dung_da_ket_noi(UNG_DUNG_KHOA_THU)

        cho(lambda: self.kich_ban("cap-nhat")["ok"], 45, 1)
        self.assertEqual(self.ket_qua(su_kien="cap-nhat")[-1]["ok"],
                         {"version": "1.3.0", "notes": ["Sửa in hoá đơn", "Nhanh hơn"]})
        da_luu = self.cap_nhat("ondessa-cap-nhat-1.3.0.run")
        with open(bo_cai, "rb") as f, open(da_luu, "rb") as g:
            goc = f.read()
            self.assertEqual(g.read(), goc)
        self.assertTrue(os.access(da_luu, os.X_OK))
        da_chay = os.path.join(self.nha, "bo-cai-da-chay")

        # The server withdrew the release.
        may_chu.yeu_cau("/dieu-khien", {"phien_ban": "1.2.0"})
        self.assertEqual(self.kich_ban("cai-cap-nhat")["loi"], "Bản cập nhật sai chữ ký, đã bỏ qua.")
        may_chu.yeu_cau("/dieu-khien", {"phien_ban": "1.3.0"})
        # The stored file was changed after the download.
        with open(da_luu, "ab") as f:
            f.write(b"# them\n")
        self.assertEqual(self.kich_ban("cai-cap-nhat")["loi"], "Bản cập nhật sai chữ ký, đã bỏ qua.")
        self.assertFalse(os.path.exists(da_chay))
        self.assertIsNone(self.ung_dung.poll())

        with open(da_luu, "wb") as f:
            f.write(goc)
        may_chu.yeu_cau("/api/kich-ban", {"kich_ban": "cai-cap-nhat"})
        self.assertEqual(self.ung_dung.wait(30), 0)
        self.ung_dung = None
        cho(lambda: os.path.exists(da_chay) and os.path.getsize(da_chay), 10)
        with open(da_chay) as f:
            # Started from the file it checked, opened once: the script reads itself through /dev/fd.
            self.assertEqual(f.read().splitlines(), ["/dev/fd/3", "/S", "/CHAYLAI"])

    @unittest.skipUnless(UNG_DUNG_KHOA_THU, "needs ONDESSA_TEST_KEY_BINARY, a build configured with "
                         "-DONDESSA_UPDATE_PUBLIC_KEY=" + KHOA_THU_CONG_KHAI)
    def test_tu_choi_ten_tep_la_va_tep_qua_lon(self):
        """About 110 s, one start per case: a file name with ".." or "/" is never asked for, and a
        correctly signed file of 200 MiB + 1 byte is cut at the limit and refused; nothing is stored."""
        may_chu = self.may_chu
        bi_mat = os.path.join(self.nha, "khoa-thu")
        with open(bi_mat, "wb") as f:
            f.write(base64.b64decode(KHOA_THU_BI_MAT))
        bo_cai = self.bo_cai("ondessa-1.3.0.sh")
        lon = os.path.join(self.nha, "ondessa-lon.exe")
        with open(lon, "wb") as f:
            f.truncate(209715200 + 1)
        cases = [("../ondessa-1.3.0.sh", bo_cai, False), ("con/ondessa-1.3.0.sh", bo_cai, False),
                 ("ondessa-lon.exe", lon, True)]
        for tep, noi_dung, phai_tai in cases:
            with self.subTest(tep=tep):
                may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
                may_chu.yeu_cau("/dieu-khien", {"phien_ban": "1.3.0", "tep": tep, "tep_cai_dat": noi_dung,
                                                "chu_ky": self.ky(bi_mat, noi_dung)})
                bat_dau = self.bat_ung_dung_da_ket_noi(UNG_DUNG_KHOA_THU)
                # The update check runs 30 s after start; a local download takes well under 5 s more.
                if phai_tai:
                    cho(lambda: [r for r in may_chu.yeu_cau("/api/yeu-cau") if r["nhom"] == "tep"], 50, 1)
                time.sleep(max(0.0, bat_dau + 36 - time.time()))
                da_tai = [r for r in may_chu.yeu_cau("/api/yeu-cau") if r["nhom"] == "tep"]
                self.assertEqual(bool(da_tai), phai_tai)
                self.assertIsNone(self.kich_ban("cap-nhat")["ok"])
                self.assertEqual(os.listdir(self.cap_nhat()) if os.path.exists(self.cap_nhat()) else [], [])
                self.ung_dung.send_signal(signal.SIGTERM)
                self.ung_dung.wait(15)
                self.ung_dung = None
                self.loi.close()
                self.loi = None


if __name__ == "__main__":
    unittest.main()
