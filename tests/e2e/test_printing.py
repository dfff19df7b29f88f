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
import test_application as chung  # noqa: E402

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

    def lenh(self, *doi_so):
        """Runs a CUPS administration command against this server."""
        subprocess.run(doi_so, env=dict(os.environ, CUPS_SERVER=self.socket), check=True,
                       capture_output=True)

    def hang_doi_da_nhan(self):
        """The queues that have been sent a job, from the access log."""
        return re.findall(r'"POST /printers/([^ ]+) HTTP/1.1" \d+ \d+ (?:Print-Job|Create-Job)',
                          doc(os.path.join(self.thu_muc, "nhat-ky", "access_log")))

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


def phong_chu_pdf(duong):
    """The fonts a PDF draws with, without their subset prefix."""
    dong = subprocess.run(["pdffonts", duong], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    return {d.split()[0].partition("+")[2] or d.split()[0] for d in dong}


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


def chieu_rong_hop_thoai_cong(nhat_ky):
    """The paper width (mm) of each print dialog asked of the desktop's print
    portal, with the document's page setup (WebKitGTK asks it where it runs
    sandboxed; elsewhere GTK draws its own dialog)."""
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
        # GTK's dialog is found by its title, in English whatever the machine's language.
        env["LANGUAGE"] = "en"
        return env

    def co_chu(self, ten):
        """Whether a program holds the name on the test's session bus."""
        ra = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + ten],
                            env=self.moi_truong(), capture_output=True, text=True).stdout
        return "true" in ra

    def mo_cong_in(self):
        """The desktop's print portal on the session bus, as GNOME and KDE
        desktops have one: xdg-desktop-portal with its GTK back end."""
        env = self.moi_truong()
        env["XDG_CURRENT_DESKTOP"] = "GNOME"
        for chuong_trinh, ten in (("/usr/libexec/xdg-desktop-portal-gtk", "org.freedesktop.impl.portal.desktop.gtk"),
                                  ("/usr/libexec/xdg-desktop-portal", "org.freedesktop.portal.Desktop")):
            tien_trinh = subprocess.Popen([chuong_trinh], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
            self.addCleanup(tien_trinh.wait, 10)
            self.addCleanup(tien_trinh.terminate)
            cho(lambda: self.co_chu(ten), 60)
        # It really serves printing.
        phien_ban = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
             "string:org.freedesktop.portal.Print", "string:version"],
            env=self.moi_truong(), capture_output=True, text=True).stdout
        self.assertIn("uint32", phien_ban)

    def hop_thoai_in(self, so=1):
        """The print dialogs on screen, once `so` of them are drawn: GTK's
        own, whichever process draws it (the application, or the portal)."""
        # Searched afresh each round: a dialog window can be replaced while
        # it is being set up, and the one found first is then gone.
        truoc = {}

        def ve_xong():
            hop = self.cua_so_ten("Print")
            if len(hop) < so:
                return None
            lan = [self.so_lan_on_dinh(cua_so, truoc) for cua_so in hop]
            return hop if min(lan) >= 1 else None
        return cho(ve_xong, 90, buoc=1)

    def in_ra_tep_tu_hop_thoai(self, hop):
        """In the dialog, as a person does with the mouse: "Print to File"
        (first in the list), then "Print". Returns the PDF it wrote."""
        self.xdotool("mousemove", "--window", hop, "80", "92", "click", "1")
        rong, cao = map(int, re.search(r"Geometry: (\d+)x(\d+)",
                                       self.xdotool("getwindowgeometry", hop)).groups())
        # The file's name appears under the list once the choice is made.
        time.sleep(1)
        self.xdotool("mousemove", "--window", hop, str(rong - 45), str(cao - 26), "click", "1")
        tep = os.path.join(self.nha, "output.pdf")
        cho(lambda: os.path.exists(tep) and subprocess.run(["pdfinfo", tep], capture_output=True).returncode == 0, 30)
        return tep

    def kiem_hop_thoai_80mm(self, cua_so_in):
        """One dialog is asked for, for the receipt's own 80 mm page; printed
        from it, the receipt keeps that page and the window stays open."""
        rong_cong = chieu_rong_hop_thoai_cong(self.nhat_ky_hop_thoai)
        hop = self.hop_thoai_in()
        time.sleep(1)
        self.assertEqual(len(self.cua_so_ten("Print")), 1)
        if rong_cong:
            self.assertEqual(chieu_rong_hop_thoai_cong(self.nhat_ky_hop_thoai), [80])
        tep = self.in_ra_tep_tu_hop_thoai(hop[0])
        rong, cao = kho_trang_mm(tep)
        self.assertAlmostEqual(rong, 80, delta=0.5)
        self.assertLess(cao, 100)
        self.assertIn("Phiếu in thử", chu_trong_pdf(tep))
        time.sleep(1)
        # Printed by hand: the window is not closed, and nothing went to a queue.
        self.assertEqual(self.cua_so_ten("In thử"), cua_so_in)
        self.assertEqual(os.listdir(self.cups.ra), [])
        self.assertIsNone(self.ung_dung.poll())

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

    def anh_cua_so(self, cua_so):
        """The window's pixels, or None while it cannot be captured (not yet
        shown, or gone)."""
        anh = subprocess.run(["import", "-window", cua_so, "rgb:-"], env=self.moi_truong(),
                             capture_output=True)
        return anh.stdout if anh.returncode == 0 and anh.stdout else None

    def so_lan_on_dinh(self, cua_so, truoc):
        """Captures the window once more: for how many captures in a row it
        has shown the same drawn page (dark text on it). `truoc` keeps each
        window's last capture and count between calls."""
        anh = self.anh_cua_so(cua_so)
        cu, lan = truoc.get(cua_so, (None, 0))
        lan = lan + 1 if anh is not None and anh == cu and min(anh) < 100 else 0
        truoc[cua_so] = (anh, lan)
        return lan

    def cho_ve_xong(self, cua_so, giay_on_dinh=1):
        """Waits until the window shows a drawn page that has not changed for
        giay_on_dinh seconds."""
        truoc = {}
        cho(lambda: self.so_lan_on_dinh(cua_so, truoc) >= giay_on_dinh, 40, buoc=1)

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
        # Until then "Lưu" and "In thử" are disabled and Tab passes them by;
        # the answer can come a while after CUPS was asked (a queue that
        # rejects jobs answers slowly): the page must stay unchanged for 3 s.
        self.cho_ve_xong(cua_so, giay_on_dinh=3)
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
        # The user's own default on an instance of a queue (lpoptions) is the default.
        subprocess.run(["lpoptions", "-p", "bep/nhiet", "-o", "print-quality=3"], env=self.moi_truong(), check=True)
        subprocess.run(["lpoptions", "-d", "bep/nhiet"], env=self.moi_truong(), check=True, capture_output=True)
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        ket_qua = self.chay_kich_ban("may-in", su_kien="may-in")[0]
        self.assertEqual(ket_qua.get("ok"), {"printers": ["A4-Van-Phong", "Quay-In", "bep"],
                                             "default_printer": "bep/nhiet"})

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
        # In the pages' own font, whatever fonts the machine has.
        self.assertEqual(phong_chu_pdf(tep), {"NotoSans-Regular", "NotoSans-Bold"})
        # Only the queue that was chosen got the job, without a dialog.
        self.assertEqual(os.listdir(self.cups.ra), ["bep.pdf"])
        self.assertEqual(chieu_rong_hop_thoai_cong(self.nhat_ky_hop_thoai), [])
        self.assertEqual(self.cua_so_ten("Print"), [])
        cho(lambda: not self.cua_so_ten("In thử"), 20)
        # The settings window and the main window are never closed by printing.
        self.assertEqual(self.cua_so_ten("Cài đặt ứng dụng Ondessa"), [cai_dat])
        self.assertTrue(self.cua_so_ten("Ondessa"))

    def test_may_in_da_go_thi_hien_hop_thoai_trong_cua_so_in(self):
        # A print window: a successful print would close it. No portal here
        # (a plain window manager): GTK's own dialog.
        self.bat_voi_cai_dat("May-Da-Go", True)
        self.bam_in_thu()
        self.kiem_hop_thoai_80mm(self.cua_so("In thử"))
        self.assertFalse(self.co_chu("org.freedesktop.portal.Desktop"))

    def test_hop_thoai_khi_desktop_co_cong_in(self):
        # The same on a desktop with a print portal (GNOME, KDE).
        self.mo_cong_in()
        self.bat_voi_cai_dat("May-Da-Go", True)
        self.bam_in_thu()
        self.kiem_hop_thoai_80mm(self.cua_so("In thử"))
        self.assertTrue(self.co_chu("org.freedesktop.portal.Desktop"))

    def test_hang_doi_tam_dung_hoac_tu_choi_thi_hien_hop_thoai(self):
        # Nothing is sent to a queue that is paused or takes no jobs: the
        # dialog opens in the print window, which stays open.
        for tat, bat in ((["cupsdisable", "bep"], ["cupsenable", "bep"]),
                         (["cupsreject", "bep"], ["cupsaccept", "bep"])):
            with self.subTest(tat[0]):
                self.cups.lenh(*tat)
                da_gui = self.cups.hang_doi_da_nhan().count("bep")
                try:
                    self.bat_voi_cai_dat("bep", True)
                    self.bam_in_thu()
                    cua_so_in = self.cua_so("In thử")
                    self.hop_thoai_in()
                    time.sleep(1)
                    self.assertEqual(self.cups.lpstat("-o"), "")
                    self.assertEqual(self.cups.hang_doi_da_nhan().count("bep"), da_gui)
                    self.assertEqual(self.cua_so_ten("In thử"), cua_so_in)
                finally:
                    self.cups.lenh(*bat)
                    self.tat_ung_dung()

    def test_viec_in_khong_thanh_thi_hien_hop_thoai(self):
        # The queue takes the job, which then does not print: CUPS cancels
        # it (here someone cancels it while it is held), or stops it when it
        # cannot reach the device. The dialog opens in the print window.
        cases = (
            ("huy", ["-o", "job-hold-until-default=indefinite"], ["-o", "job-hold-until-default=no-hold"],
             lambda: self.cups.lenh("cancel", "-a", "bep")),
            ("khong-mo-duoc-thiet-bi", ["-v", "file:///khong-co-thu-muc/bep.pdf"],
             ["-v", "file://" + self.cups.tep_ra("bep")], lambda: None),
        )
        for ten, dat, tra, sau_khi_gui in cases:
            with self.subTest(ten):
                self.cups.lenh("lpadmin", "-p", "bep", *dat)
                da_gui = self.cups.hang_doi_da_nhan().count("bep")
                try:
                    self.bat_voi_cai_dat("bep", True)
                    self.bam_in_thu()
                    cua_so_in = self.cua_so("In thử")
                    cho(lambda: self.cups.hang_doi_da_nhan().count("bep") > da_gui, 30)
                    sau_khi_gui()
                    self.hop_thoai_in()
                    time.sleep(1)
                    self.assertEqual(self.cua_so_ten("In thử"), cua_so_in)
                    # Nothing left to print later behind the receptionist's back.
                    self.assertEqual(self.cups.lpstat("-o"), "")
                finally:
                    self.cups.lenh("lpadmin", "-p", "bep", *tra)
                    self.tat_ung_dung()

    def test_hai_lan_in_thu_nhanh_mo_hai_cua_so(self):
        # Direct printing off: each test window stays open with its own dialog.
        self.bat_voi_cai_dat("bep", False)
        self.bam_in_thu(lan=2)
        # Two windows at once: a second window with the same label is refused.
        cho(lambda: len(self.cua_so_ten("In thử")) == 2, 30)
        self.hop_thoai_in(so=2)
        time.sleep(1)
        # One dialog each: the dialog does not call the page's print again.
        self.assertEqual(len(self.cua_so_ten("Print")), 2)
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
