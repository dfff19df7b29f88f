"""End-to-end printing: the real application under Xvfb printing through a
private CUPS server whose queues write PDF files."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_ung_dung as chung  # noqa: E402

cho = chung.cho
PPD_PDF = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"
# Queue names: upper case sorts before lower case, byte by byte.
MAY_IN = ("Quay-In", "bep", "A4-Van-Phong")
MAC_DINH = "Quay-In"
# "bep" is the receipt printer: like the drivers of 80 mm roll printers, it
# takes any paper size up to 80 mm wide, so the PDF keeps the page it was given.
KHO_TUY_Y = """
*HWMargins: 0 0 0 0
*MaxMediaWidth: "227"
*MaxMediaHeight: "14400"
*CustomPageSize True: "pop pop pop pop pop"
*ParamCustomPageSize Width: 1 points 36 227
*ParamCustomPageSize Height: 2 points 36 14400
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
"""


class MayChuIn:
    """A CUPS server of the test's own: its own folders, a local socket, and
    queues without a driver whose device is a file. GTK sends PDF, so each
    file is the PDF the application printed."""

    def __init__(self):
        self.thu_muc = tempfile.mkdtemp(prefix="ondessa-cups-")
        self.socket = os.path.join(self.thu_muc, "cups.sock")
        goc = os.path.join(self.thu_muc, "cau-hinh")
        self.ra = os.path.join(self.thu_muc, "ra")
        for con in ("cau-hinh/ppd", "hang-doi", "tam", "nhat-ky", "ra"):
            os.makedirs(os.path.join(self.thu_muc, con))
        # Jobs are written by the scheduler's unprivileged user.
        os.chmod(self.thu_muc, 0o755)
        os.chmod(self.ra, 0o777)
        with open(os.path.join(goc, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel warn\nAccessLogLevel all\nWebInterface No\nBrowsing No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" % self.socket)
        with open(os.path.join(goc, "cups-files.conf"), "w") as f:
            f.write("ServerRoot %s\nRequestRoot %s\nCacheDir %s\nStateDir %s\nTempDir %s\n"
                    "ErrorLog %s\nAccessLog %s\nPageLog %s\nFileDevice Yes\n" % (
                        goc, os.path.join(self.thu_muc, "hang-doi"), os.path.join(self.thu_muc, "tam"),
                        os.path.join(self.thu_muc, "tam"), os.path.join(self.thu_muc, "tam"),
                        *(os.path.join(self.thu_muc, "nhat-ky", t) for t in ("error_log", "access_log", "page_log"))))
        with open(os.path.join(goc, "printers.conf"), "w") as f:
            for ten in MAY_IN:
                the = "DefaultPrinter" if ten == MAC_DINH else "Printer"
                f.write("<%s %s>\nInfo %s\nDeviceURI file://%s\nState Idle\nAccepting Yes\nShared No\n</%s>\n"
                        % (the, ten, ten, self.tep_ra(ten), the))
                with open(PPD_PDF) as nguon, open(os.path.join(goc, "ppd", ten + ".ppd"), "w") as dich:
                    dich.write(nguon.read() + (KHO_TUY_Y if ten == "bep" else ""))
        self.tien_trinh = subprocess.Popen(
            ["cupsd", "-f", "-c", os.path.join(goc, "cupsd.conf"), "-s", os.path.join(goc, "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cho(lambda: self.tien_trinh.poll() is None and self.lpstat("-r").startswith("scheduler is running"), 20)

    def lpstat(self, *doi_so):
        return subprocess.run(["lpstat", *doi_so], env=dict(os.environ, CUPS_SERVER=self.socket),
                              capture_output=True, text=True).stdout

    def hoi_may_in(self):
        """How many times the printer list has been asked for."""
        return doc(os.path.join(self.thu_muc, "nhat-ky", "access_log")).count("CUPS-Get-Printers")

    def tep_ra(self, may_in):
        return os.path.join(self.ra, may_in + ".pdf")

    def xoa_tep_ra(self):
        for tep in glob.glob(os.path.join(self.ra, "*")):
            os.remove(tep)

    def dong(self):
        self.tien_trinh.terminate()
        self.tien_trinh.wait(10)
        shutil.rmtree(self.thu_muc, ignore_errors=True)


def chu_trong_pdf(duong):
    return subprocess.run(["pdftotext", "-layout", duong, "-"], capture_output=True, text=True, check=True).stdout


def thong_tin_pdf(duong):
    """pdfinfo's lines as a dictionary."""
    ra = subprocess.run(["pdfinfo", duong], capture_output=True, text=True, check=True).stdout
    return {k.strip(): v.strip() for k, _, v in (d.partition(":") for d in ra.splitlines())}


def kho_trang_mm(duong):
    """(width, height) of the first page in millimetres."""
    rong, _, cao = thong_tin_pdf(duong)["Page size"].split()[:3]
    return float(rong) * 25.4 / 72, float(cao) * 25.4 / 72


def doc(duong):
    with open(duong) as f:
        return f.read()


def hop_thoai_da_xin(nhat_ky):
    """The paper width (mm) of each print dialog the application asked for.
    WebKitGTK 6 asks the desktop's print portal for its dialog, with the
    document's page setup; the test session has no portal, so the request is
    all there is to see."""
    rong = []
    for khoi in doc(nhat_ky).split("member=PreparePrint")[1:]:
        # A request still being written is counted on the next look.
        m = re.search(r'string "Width"\s+variant\s+double ([0-9.]+)\s', khoi)
        if m:
            rong.append(float(m.group(1)))
    return rong


class InTrenXvfb(chung.UngDungTrenXvfb):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cups = MayChuIn()

    @classmethod
    def tearDownClass(cls):
        cls.cups.dong()
        super().tearDownClass()

    def setUp(self):
        # The previous test's jobs are written first, so that none lands in
        # this test's output; a queue stopped by a failed job fails here, not
        # as a missing PDF later.
        cho(lambda: not self.cups.lpstat("-o"), 20)
        self.assertNotIn("disabled", self.cups.lpstat("-p"))
        self.cups.xoa_tep_ra()
        super().setUp()
        self.nhat_ky_hop_thoai = os.path.join(self.nha, "hop-thoai.txt")
        with open(self.nhat_ky_hop_thoai, "w") as ra:
            theo_doi = subprocess.Popen(
                ["dbus-monitor", "--address", self.dia_chi_bus,
                 "type='method_call',interface='org.freedesktop.portal.Print',member='PreparePrint'"],
                stdout=ra, stderr=subprocess.DEVNULL)
        self.addCleanup(theo_doi.wait, 10)
        self.addCleanup(theo_doi.terminate)
        # It has become a monitor once it has given up its own name.
        cho(lambda: "member=NameLost" in doc(self.nhat_ky_hop_thoai), 10)

    def moi_truong(self):
        env = super().moi_truong()
        env["CUPS_SERVER"] = self.cups.socket
        return env

    def bat_voi_cai_dat(self, may_in, in_thang):
        """Starts the application already connected, with these print settings."""
        thu_muc = os.path.join(self.nha, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(thu_muc, exist_ok=True)
        with open(os.path.join(thu_muc, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.may_chu.goc, "receipt_printer": may_in, "print_directly": in_thang}, f)
        # Emptied first: the previous test's records must not count as this start's.
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        cua_so = self.bat_ung_dung()
        cho(lambda: self.may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"), 40)
        return cua_so

    def cho_pdf(self, may_in):
        tep = self.cups.tep_ra(may_in)
        cho(lambda: os.path.exists(tep) and os.path.getsize(tep) > 0 and
            subprocess.run(["pdfinfo", tep], capture_output=True).returncode == 0, 40)
        return tep

    def cua_so_ten(self, ten):
        return self.xdotool("search", "--name", "^%s$" % ten).split()

    def cho_ve_xong(self, cua_so):
        """Waits until the window shows a drawn page (dark text on it) that
        has stopped changing."""
        truoc = [b""]

        def xong():
            anh = subprocess.run(["import", "-window", cua_so, "rgb:-"], env=self.moi_truong(),
                                 capture_output=True, check=True).stdout
            on_dinh = anh == truoc[0] and min(anh) < 100
            truoc[0] = anh
            return on_dinh
        cho(xong, 30, buoc=1)

    def bam_in_thu(self, lan=1):
        """Opens the settings window from the back office and presses "In thử"
        from the keyboard (the select, the box, "Lưu", then "In thử")."""
        truoc = self.cups.hoi_may_in()
        self.assertEqual(self.chay_kich_ban("cai-dat", su_kien="cai-dat")[0].get("ok", "loi"), None)
        cua_so = self.cua_so("Cài đặt ứng dụng Ondessa")[0]
        # The card is filled once the page has the printer list, which the
        # application reads from CUPS; keys sent before the page is drawn are
        # lost, and "In thử" pressed before the fill saves an empty choice.
        cho(lambda: self.cups.hoi_may_in() > truoc, 30)
        self.cho_ve_xong(cua_so)
        # No window manager: the keys go to the window under the pointer.
        self.xdotool("mousemove", "--window", cua_so, "5", "5", "click", "1")
        self.xdotool("key", "--delay", "100", "Tab", "Tab", "Tab", "Tab")
        # All presses at once: a test window that opens takes the keyboard.
        self.xdotool("key", "--delay", "0", *["space"] * lan)
        return cua_so

    def test_danh_sach_may_in_sap_xep_kem_mac_dinh(self):
        self.bat_voi_cai_dat(None, True)
        ket_qua = self.chay_kich_ban("may-in", su_kien="may-in")[0]
        self.assertEqual(ket_qua.get("ok"), {"printers": ["A4-Van-Phong", "Quay-In", "bep"],
                                             "default_printer": "Quay-In"})

    def test_in_tu_cua_so_chinh_khong_dong_cua_so(self):
        self.bat_voi_cai_dat("bep", True)
        self.assertTrue(self.chay_kich_ban("in", su_kien="in")[0]["print_bridged"])
        tep = self.cho_pdf("bep")
        self.assertIn("Quầy lễ tân (máy chủ mẫu)", chu_trong_pdf(tep))
        time.sleep(1)
        self.assertTrue(self.xdotool("search", "--name", "^Ondessa$").split())
        self.assertIsNone(self.ung_dung.poll())

    def test_in_thu_ra_phieu_80mm_roi_dong_cua_so_in(self):
        self.bat_voi_cai_dat("bep", True)
        cai_dat = self.bam_in_thu()
        tep = self.cho_pdf("bep")
        shutil.copy(tep, os.path.join(chung.ANH, "phieu-in-thu.pdf"))
        chu = chu_trong_pdf(tep)
        self.assertIn("Phiếu in thử", chu)
        self.assertIn("Máy in đã kết nối đúng.", chu)
        rong, cao = kho_trang_mm(tep)
        self.assertAlmostEqual(rong, 80, delta=0.5)
        # As tall as the receipt: one short page, not a sheet.
        self.assertLess(cao, 100)
        self.assertEqual(thong_tin_pdf(tep)["Pages"], "1")
        # Only the queue that was chosen got the job, without a dialog.
        self.assertEqual(os.listdir(self.cups.ra), ["bep.pdf"])
        self.assertEqual(hop_thoai_da_xin(self.nhat_ky_hop_thoai), [])
        cho(lambda: not self.cua_so_ten("In thử"), 20)
        # The settings window and the main window are never closed by printing.
        self.assertEqual(self.cua_so_ten("Cài đặt ứng dụng Ondessa"), [cai_dat])
        self.assertTrue(self.cua_so_ten("Ondessa"))

    def test_may_in_da_go_thi_hien_hop_thoai_trong_cua_so_in(self):
        # A print window: a successful print would close it.
        self.bat_voi_cai_dat("May-Da-Go", True)
        self.bam_in_thu()
        cua_so_in = self.cua_so("In thử")
        # The dialog is asked for the receipt's own 80 mm page, so for the print window.
        cho(lambda: hop_thoai_da_xin(self.nhat_ky_hop_thoai), 30)
        time.sleep(1)
        self.assertEqual(hop_thoai_da_xin(self.nhat_ky_hop_thoai), [80])
        self.assertEqual(self.cua_so_ten("In thử"), cua_so_in)
        self.assertEqual(os.listdir(self.cups.ra), [])
        self.assertIsNone(self.ung_dung.poll())

    def test_hai_lan_in_thu_nhanh_mo_hai_cua_so(self):
        # Direct printing off: each test window stays open with its own dialog.
        self.bat_voi_cai_dat("bep", False)
        self.bam_in_thu(lan=2)
        # Two windows at once: a second window with the same label is refused.
        cho(lambda: len(self.cua_so_ten("In thử")) == 2, 30)
        cho(lambda: len(hop_thoai_da_xin(self.nhat_ky_hop_thoai)) == 2, 30)
        time.sleep(1)
        # One dialog each: the dialog does not call the page's print again.
        self.assertEqual(hop_thoai_da_xin(self.nhat_ky_hop_thoai), [80, 80])
        self.assertEqual(len(self.cua_so_ten("In thử")), 2)
        self.assertEqual(os.listdir(self.cups.ra), [])

    # A pop-up gets its opener's page set-up from WebKit, bridge channel
    # included: its print_page must still print the pop-up, not the main
    # window, and close it.
    def test_in_tu_popup_thi_in_roi_dong_popup(self):
        self.bat_voi_cai_dat(None, True)
        self.assertEqual(self.chay_kich_ban("in-popup", su_kien="in-popup")[0]["cua_so"], "window")
        cho(lambda: self.may_chu.ket_qua(su_kien="tai-trang", trang="hoa-don"))
        tep = self.cho_pdf(MAC_DINH)
        self.assertIn("Khách cần trả", chu_trong_pdf(tep))
        # The pop-up has the main window's title; only the main window is left.
        cho(lambda: len(self.cua_so_ten("Ondessa")) == 1, 20)
        self.assertIsNone(self.ung_dung.poll())


def load_tests(loader, tests, pattern):
    # Only the printing tests; the shared ones run from their own module.
    return unittest.TestSuite(InTrenXvfb(ten) for ten in sorted(vars(InTrenXvfb)) if ten.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
