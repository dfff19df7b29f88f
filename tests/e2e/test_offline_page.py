"""End-to-end: the offline order page in the real application under Xvfb.
The reference server pushes its sample data and goes down; orders are made on
the offline page with the keyboard, their receipts print to a CUPS PDF queue;
the server comes back and its back office collects the orders."""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import unicodedata
import unittest
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_application as chung  # noqa: E402
import test_printing  # noqa: E402

cho = chung.cho
# A folder of its own: other end-to-end runs empty the shared one.
ANH = chung.ANH.rstrip("/") + "-mat-mang"
MAY_IN = "bep"  # the queue that keeps the paper size it is given

DO_NUT = (220, 38, 38)  # the red button of the back office's connection bar
NEN_NHAN_MAT = (254, 242, 242)  # background of the "Đang mất mạng" badge

KHACH_MOI = "0977123456"  # no sample customer has it
TEN_KHACH_MOI = "Chị Đặng Thuỳ Dương"
GHI_CHU = "Lần đầu đến, thích trà gừng"


def luc(ban_ghi):
    return datetime.fromisoformat(ban_ghi["thoi_diem"].replace("Z", "+00:00")).timestamp()


def gon(chu):
    """Text without blanks, in composed form: pdftotext spaces narrow glyphs as it likes."""
    return "".join(unicodedata.normalize("NFC", chu).split())


def hop_chu_pdf(duong):
    """Page size and every word's box, in millimetres, from pdftotext -bbox."""
    html = subprocess.run(["pdftotext", "-bbox", duong, "-"], capture_output=True, text=True, check=True).stdout
    mm = 25.4 / 72
    trang = [(float(w) * mm, float(h) * mm)
             for w, h in re.findall(r'<page width="([\d.]+)" height="([\d.]+)"', html)]
    tu = [(float(a) * mm, float(b) * mm, float(c) * mm, float(d) * mm, t)
          for a, b, c, d, t in re.findall(
              r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html)]
    return trang, tu


class DiemAnh:
    """One screenshot of a window as raw pixels."""

    def __init__(self, env, cua_so):
        du_lieu = subprocess.run(["import", "-window", cua_so, "-depth", "8", "ppm:-"],
                                 env=env, capture_output=True, check=True).stdout
        dau, kich_thuoc, _, self.diem = du_lieu.split(b"\n", 3)
        assert dau == b"P6"
        self.rong, self.cao = map(int, kich_thuoc.split())

    def mau(self, x, y):
        i = (y * self.rong + x) * 3
        return tuple(self.diem[i:i + 3])

    def vung(self, mau, x0=0, y0=0, x1=None, y1=None, sai=4):
        """Bounding box of the pixels of this colour in the region, or None."""
        x1 = min(x1 or self.rong, self.rong)
        y1 = min(y1 or self.cao, self.cao)
        xs, ys = [], []
        for y in range(y0, y1):
            hang = self.diem[(y * self.rong + x0) * 3:(y * self.rong + x1) * 3]
            for j in range(0, len(hang), 3):
                if all(abs(hang[j + k] - mau[k]) <= sai for k in range(3)):
                    xs.append(x0 + j // 3)
                    ys.append(y)
        if len(xs) < 20:
            return None
        return min(xs), min(ys), max(xs), max(ys)


class MatMangTrenXvfb(chung.UngDungTrenXvfb):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(ANH, exist_ok=True)
        cls.cups = test_printing.MayChuIn()

    @classmethod
    def tearDownClass(cls):
        cls.cups.dong()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.cups.xoa_tep_ra()
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        self.chinh = None

    def moi_truong(self):
        env = super().moi_truong()
        env["CUPS_SERVER"] = self.cups.socket
        # Unicode entry (Ctrl+Shift+U) of GTK's own input method types the Vietnamese letters.
        env["GTK_IM_MODULE"] = "gtk-im-context-simple"
        return env

    def chup(self, ten, cua_so="root"):
        time.sleep(1)  # typed keys may still be queued in a loaded application
        os.makedirs(ANH, exist_ok=True)
        duong = os.path.join(ANH, ten + ".png")
        subprocess.run(["import", "-window", cua_so, duong], env=self.moi_truong(), check=True)
        return duong

    # ---- driving the windows ------------------------------------------------

    def anh(self):
        return DiemAnh(self.moi_truong(), self.chinh)

    def bam(self, x, y):
        self.xdotool("mousemove", "--window", self.chinh, str(x), str(y), "click", "1")

    def phim(self, *ten, lan=1):
        self.xdotool("key", "--delay", "60", *(list(ten) * lan))
        # Keys queue up in a loaded application; typing on while it lags behind is fine
        # (they keep their order) but Unicode entry needs the keys before it handled.
        time.sleep(0.15)

    def go(self, chu):
        """Types text; letters outside ASCII go through Unicode entry, which xdotool's
        keymap juggling drops for many Vietnamese letters."""
        for phan in re.findall(r"[ -~]+|[^ -~]", chu):
            if phan.isascii():
                self.xdotool("type", "--delay", "40", phan)
            else:
                time.sleep(0.25)
                self.xdotool("key", "--delay", "40", "ctrl+shift+u", *"%x" % ord(phan), "space")
        time.sleep(0.3)

    def den(self, thu_tu):
        """Focuses the page's thu_tu-th focusable element: a click on the header's logo
        leaves nothing focused, so Tab starts from the top of the page."""
        # Without --sync: it waits for a focus change that never comes when the window has it.
        self.xdotool("windowfocus", self.chinh)
        self.bam(36, 32)
        time.sleep(0.2)
        self.phim("Tab", lan=thu_tu)
        time.sleep(0.3)

    def cho_trang_mat_mang(self, nen_nhan, giay=20):
        """Waits until the main window shows the offline page with this badge."""
        def thay():
            diem = self.anh()
            return diem.mau(diem.rong - 300, 56) == (255, 255, 255) and \
                diem.vung(nen_nhan, 250, 5, 700, 45, sai=2)
        cho(thay, giay, 0.5)
        time.sleep(1)

    def qua_trang_mat_mang_khi_sap(self):
        """Takes the server down and opens the offline page from the back office's bar."""
        truoc = len(self.may_chu.ket_qua(su_kien="roi-trang"))
        theo_doi = len(self.may_chu.ket_qua(su_kien="theo-doi-thanh"))
        self.may_chu.yeu_cau("/api/kich-ban", {"kich_ban": "theo-doi-thanh"})
        cho(lambda: len(self.may_chu.ket_qua(su_kien="theo-doi-thanh")) > theo_doi)
        self.may_chu.yeu_cau("/dieu-khien", {"che_do": "sap"})
        # Two failed probes 10 s apart declare the loss.
        nut = cho(lambda: self.anh().vung(DO_NUT, 0, 0, None, 200), 40, 1)
        self.bam((nut[0] + nut[2]) // 2, (nut[1] + nut[3]) // 2)
        cho(lambda: len(self.may_chu.ket_qua(su_kien="roi-trang")) > truoc, 15)
        self.cho_trang_mat_mang(NEN_NHAN_MAT)

    def tao_don_moi(self):
        """Enter on "Tạo đơn mới": the dialog holds the focus once the print window is gone."""
        self.xdotool("windowfocus", self.chinh)
        time.sleep(0.3)
        self.phim("Return")
        time.sleep(0.5)

    def cho_hoa_don(self, ten):
        """The receipt the print window sent to the queue, kept under ANH; the queue's file is emptied."""
        tep = self.cups.tep_ra(MAY_IN)
        cho(lambda: os.path.exists(tep) and os.path.getsize(tep) > 0 and
            subprocess.run(["pdfinfo", tep], capture_output=True).returncode == 0, 40)
        os.makedirs(ANH, exist_ok=True)
        giu = os.path.join(ANH, ten + ".pdf")
        shutil.copy(tep, giu)
        os.remove(tep)
        # The print window closes itself after a direct print.
        cho(lambda: not self.xdotool("search", "--name", "^In hoá đơn$").split(), 20)
        subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", giu, giu[:-4]], check=True)
        return giu

    def kiem_tra_vua_giay(self, tep, kho):
        """The receipt is one page of the paper's width, every word inside the page
        and the text spread across the receipt's width (not shrunk)."""
        rong, cao = test_printing.kho_trang_mm(tep)
        self.assertAlmostEqual(rong, kho, delta=0.5)
        thong_tin = subprocess.run(["pdfinfo", tep], capture_output=True, text=True, check=True).stdout
        self.assertRegex(thong_tin, r"Pages:\s+1\n")
        trang, tu = hop_chu_pdf(tep)
        self.assertEqual(len(trang), 1)
        for x0, y0, x1, y1, chu in tu:
            self.assertTrue(0 <= x0 and x1 <= rong and 0 <= y0 and y1 <= cao,
                            "%r at %.1f-%.1f mm on a %.1f mm page" % (chu, x0, x1, rong))
        trai = min(t[0] for t in tu)
        phai = max(t[2] for t in tu)
        # Not shrunk: the text spans the receipt's width.
        self.assertLess(trai, 6)
        self.assertGreater(phai, kho - 6)
        # A block 4 mm narrower than the paper, centred, with 2 mm padding: the text keeps
        # 4 mm from each edge, inside the printable width of roll printers.
        with self.subTest(le=os.path.basename(tep)):
            self.assertTrue(trai >= 3.5 and phai <= kho - 3.5,
                            "text from %.1f to %.1f mm on %d mm paper" % (trai, phai, kho))
        return gon(test_printing.chu_trong_pdf(tep))

    def co_dong(self, dong, chu):
        self.assertIn(gon(dong), chu)

    # ---- the scenario ---------------------------------------------------------

    def bat_da_ket_noi(self):
        thu_muc = os.path.join(self.nha, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(thu_muc, exist_ok=True)
        with open(os.path.join(thu_muc, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.may_chu.goc, "receipt_printer": MAY_IN, "print_directly": True}, f)
        self.chinh = self.bat_ung_dung()[0]
        tai = cho(lambda: self.may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"), 40)[0]
        self.assertEqual(tai["save_data"], {"ok": None})

    def lam_don_khach_moi(self):
        """A massage for two technicians and an add-on with a per-unit discount, for a
        new customer, with a commission title, a note, cash and transfer; "Lưu và in hoá đơn".
        Typed as a receptionist does: into the item search from the top of the page, then
        on with Tab, the focus staying where the form puts it. Focus order, from the top:
        1 "Thử kết nối lại", 2-7 tabs, 8-9 order type, 10 item search, 11-14 groups,
        15 the one item found, 16 branch, then the customer, the lines, the commission
        title, the discount, the note, payments and buttons."""
        self.den(10)
        self.go("DV-MS02")
        self.phim("Tab", lan=5)
        self.phim("Return")
        self.phim("shift+Tab", lan=5)
        self.phim("ctrl+a")
        self.go("DV-DA03")
        self.phim("Tab", lan=5)
        self.phim("Return")
        # Customer search: a ten-digit number nobody has offers "Thêm khách mới" alone;
        # Enter presses it and the name box takes the focus.
        self.phim("Tab", lan=2)
        self.go(KHACH_MOI)
        time.sleep(0.5)
        self.chup("1-goi-y-khach-moi", self.chinh)
        self.phim("Return")
        time.sleep(0.5)
        self.go(TEN_KHACH_MOI)
        # From the name: line 1 "Bỏ", "−", "+", price, discount, then its two technicians.
        self.phim("Tab", lan=6)
        self.phim("Down")  # Lê Thu Hà: the branch's technicians first, by name
        self.phim("Tab")
        self.phim("Down", lan=2)  # Trần Thị Mai
        # Line 2: "Bỏ", "−", "+", price, then its discount; the change redraws the
        # lines and totals, and Tab goes on to its technician all the same.
        self.phim("Tab", lan=5)
        self.go("20000")
        self.phim("Tab")
        self.phim("Down", lan=3)  # Võ Minh Châu, of every branch
        time.sleep(0.8)
        self.chup("2-don-khach-moi-dong", self.chinh)
        self.phim("Tab")
        self.phim("Down")  # Tư vấn: Nguyễn Thị Lan
        self.phim("Tab", lan=2)  # past the extra discount, to the note
        self.go(GHI_CHU)
        self.phim("Tab")
        self.phim("Return")  # "Thêm hình thức thanh toán": one cash row for the whole total
        time.sleep(0.3)
        # The row (method, amount, "✕") now stands before the button, which keeps the focus.
        self.phim("shift+Tab", lan=2)
        self.phim("ctrl+a")
        self.go("500000")
        self.phim("Tab", lan=2)
        self.phim("Return")  # a second row with what is still missing
        time.sleep(0.3)
        self.phim("shift+Tab", lan=3)
        self.phim("Down")  # Chuyển khoản
        time.sleep(0.8)
        self.chup("2-don-khach-moi-thanh-toan", self.chinh)
        # Amount, "✕", "Thêm…", "Thu đủ tiền", "Lưu đơn", then "Lưu và in hoá đơn".
        self.phim("Tab", lan=6)
        self.phim("Return")
        time.sleep(1.5)
        self.chup("3-da-luu", self.chinh)

    def lam_don_lieu_trinh(self):
        """A course treatment of a known customer and an add-on paid from her prepaid card
        with "Thu đủ tiền"; "Lưu và in hoá đơn". "Tạo đơn mới" left the focus in the item
        search, which still holds DV-DA03."""
        self.phim("Tab", lan=7)  # past the groups, the item and the branch
        self.go("0903111222")
        time.sleep(0.3)
        self.phim("Return")  # her suggestion is the only button; "Đổi khách" takes the focus
        time.sleep(0.5)
        self.phim("Tab")
        self.phim("Return")  # "Dùng 1 buổi" of LT-0011
        time.sleep(0.3)
        # The course line: "Bỏ", "−", "+", then its technician (no price boxes).
        self.phim("Tab", lan=4)
        self.phim("Down")  # Lê Thu Hà
        # Back to the add-on's tile; it starts with the main line's technician.
        self.phim("shift+Tab", lan=7)
        self.phim("Return")
        time.sleep(0.3)
        # Branch, "Đổi khách", "Dùng 1 buổi", the course line (4), the add-on (6),
        # the title, the discount, the note, "Thêm…", then "Thu đủ tiền".
        self.phim("Tab", lan=18)
        self.phim("Return")
        time.sleep(0.3)
        self.chup("4-don-lieu-trinh", self.chinh)
        # The card row stands before the buttons now: "Lưu đơn", "Lưu và in hoá đơn".
        self.phim("Tab", lan=2)
        self.phim("Return")
        time.sleep(1.5)
        self.chup("5-da-luu-lieu-trinh", self.chinh)

    def test_don_mat_mang_in_hoa_don_roi_gui_len_khi_co_mang(self):
        """About two minutes: data pushed, server down, two orders and their 80 mm
        receipts, server back, orders collected, then a 58 mm reprint in a second outage."""
        bat_dau = time.monotonic()
        may_chu = self.may_chu
        self.bat_da_ket_noi()

        self.qua_trang_mat_mang_khi_sap()
        self.chup("0-trang-mat-mang", self.chinh)

        self.lam_don_khach_moi()
        hoa_don_a = self.cho_hoa_don("hoa-don-80-khach-moi")
        self.tao_don_moi()
        self.lam_don_lieu_trinh()
        hoa_don_b = self.cho_hoa_don("hoa-don-80-lieu-trinh")
        self.tao_don_moi()

        # Both orders wait on the machine; nothing reached the server while it was down.
        self.assertEqual(may_chu.yeu_cau("/api/don"), [])

        # The server comes back and the next receipts settings are 58 mm. With an empty
        # form the page goes back to the back office 8 s after being told.
        may_chu.yeu_cau("/dieu-khien", {"che_do": "binh-thuong", "hoa_don": {"kho_giay": 58}})
        tro_lai = time.time()
        tai = cho(lambda: may_chu.ket_qua(su_kien="tai-trang", trang="backoffice")[1:], 40, 0.5)[0]
        tham_do = [r["luc"] for r in may_chu.yeu_cau("/api/yeu-cau")
                   if r["nhom"] == "phien-ban" and r["che_do"] == "binh-thuong" and r["luc"] >= tro_lai]
        self.assertTrue(tham_do)
        self.assertGreaterEqual(luc(tai) - tham_do[0], 7.5)
        self.assertLess(luc(tai) - tham_do[0], 20)
        self.assertEqual(tai["save_data"], {"ok": None})

        gui = cho(lambda: may_chu.ket_qua(su_kien="gui-don"), 30, 0.5)[0]
        self.assertEqual((len(gui["da_gui"]), gui["loi"], gui["chua_gui"], gui["loi_bao_lai"]), (2, [], [], []))
        don = {d["payload"]["khach"]["so_dien_thoai"]: d for d in may_chu.yeu_cau("/api/don")}
        self.assertEqual(sorted(don), ["0903111222", KHACH_MOI])
        self.assertEqual(sorted(g["uid"] for g in gui["da_gui"]), sorted(d["payload"]["uid"] for d in don.values()))

        a = don[KHACH_MOI]["payload"]
        self.assertEqual(a["loai"], "service")
        self.assertEqual(a["chi_nhanh_id"], 1)
        self.assertEqual(a["khach"], {"so_dien_thoai": KHACH_MOI, "ten": TEN_KHACH_MOI, "moi": True})
        self.assertEqual([(d["mat_hang_id"], d["so_luong"], d["gia"], d["gia_bang_gia"], d["giam"],
                           d["lieu_trinh_id"], d["ky_thuat_vien"]) for d in a["dong"]], [
            (202, 1, 900000, 900000, 0, None, ["0912345602", "0912345601"]),
            (103, 1, 150000, 150000, 20000, None, ["0912345604"])])
        self.assertEqual((a["giam_them"], a["ly_do_giam"], a["ghi_chu"], a["tong"]), (0, None, GHI_CHU, 1030000))
        self.assertEqual(a["thanh_toan"], [{"hinh_thuc_id": 1, "so_tien": 500000},
                                           {"hinh_thuc_id": 2, "so_tien": 530000}])
        self.assertEqual(a["chuc_danh"], {"tu-van": ["0901234567"]})
        self.assertEqual(a["ten_nguoi_tao"], "Nguyễn Thị Lan")

        b = don["0903111222"]["payload"]
        self.assertEqual(b["khach"], {"so_dien_thoai": "0903111222", "ten": "Nguyễn Thu Trang", "moi": False})
        # The add-on took the course line's technician by itself.
        self.assertEqual([(d["mat_hang_id"], d["ten"], d["so_luong"], d["gia"], d["gia_bang_gia"],
                           d["lieu_trinh_id"], d["ky_thuat_vien"]) for d in b["dong"]], [
            (101, "Chăm sóc da cơ bản", 1, 0, 0, 11, ["0912345602"]),
            (103, "Đắp mặt nạ vàng 24K", 1, 150000, 150000, None, ["0912345602"])])
        self.assertEqual((b["tong"], b["thanh_toan"]), (150000, [{"hinh_thuc_id": 3, "so_tien": 150000}]))
        self.assertNotEqual(a["ma_tam"], b["ma_tam"])

        # The 80 mm receipts, as printed while offline.
        chu_a = self.kiem_tra_vua_giay(hoa_don_a, 80)
        for dong in ("Spa Mẫu Ondessa", "24 Lê Thánh Tôn, Phường Bến Nghé, Quận 1, TP. Hồ Chí Minh",
                     "Điện thoại: 0283822 4567", "HOÁ ĐƠN", "Tạo khi mất mạng · mã tạm " + a["ma_tam"],
                     "Chi nhánh Chi nhánh Quận 1", "Khách hàng " + TEN_KHACH_MOI, "Điện thoại 097 *** *456",
                     "Thu ngân Nguyễn Thị Lan", "Massage tinh dầu bốn tay", "1 × 900.000 ₫ 900.000 ₫",
                     "Kỹ thuật viên: Lê Thu Hà, Trần Thị Mai", "Đắp mặt nạ vàng 24K",
                     "1 × 150.000 ₫ − 20.000 ₫ 130.000 ₫", "Kỹ thuật viên: Võ Minh Châu",
                     "Tạm tính 1.030.000 ₫", "Tổng cộng 1.030.000 ₫", "Tiền mặt 500.000 ₫",
                     "Chuyển khoản 530.000 ₫", "Ghi chú: " + GHI_CHU,
                     "Chuyển khoản: Vietcombank · 0071000123456 · CONG TY TNHH SPA MAU",
                     "Cảm ơn quý khách, hẹn gặp lại!", "Dịch vụ đã sử dụng không hoàn tiền.",
                     "Tổng đài miễn phí: 1800 1234"):
            self.co_dong(dong, chu_a)
        self.assertNotIn(gon("Mã đơn"), chu_a)
        self.assertNotIn(gon("Giảm giá"), chu_a)

        chu_b = self.kiem_tra_vua_giay(hoa_don_b, 80)
        for dong in ("Tạo khi mất mạng · mã tạm " + b["ma_tam"], "Khách hàng Nguyễn Thu Trang",
                     "Điện thoại 090 *** *222", "Chăm sóc da cơ bản (buổi liệu trình)", "1 × 0 ₫ 0 ₫",
                     "Tổng cộng 150.000 ₫", "Thẻ trả trước 150.000 ₫"):
            self.co_dong(dong, chu_b)
        self.assertNotIn(gon("Chuyển khoản:"), chu_b)

        # A second outage: the first order, now sent, reprinted from "Đơn trên máy" on 58 mm paper.
        self.qua_trang_mat_mang_khi_sap()
        self.den(3)
        self.phim("Return")
        time.sleep(1)
        self.chup("6-don-tren-may", self.chinh)
        # On from the tab: 4-7 the other tabs, then "In lại" of each order, newest first.
        self.phim("Tab", lan=6)
        self.phim("Return")
        hoa_don_58 = self.cho_hoa_don("hoa-don-58-khach-moi")
        chu_58 = self.kiem_tra_vua_giay(hoa_don_58, 58)
        for dong in ("Spa Mẫu Ondessa", "HOÁ ĐƠN", "Mã đơn %s (mã tạm %s)" % (don[KHACH_MOI]["ma"], a["ma_tam"]),
                     # The name keeps its line; the label "Khách hàng" may wrap beside it.
                     TEN_KHACH_MOI, "Massage tinh dầu bốn tay", "Tổng cộng 1.030.000 ₫",
                     "Chuyển khoản 530.000 ₫", "Cảm ơn quý khách, hẹn gặp lại!"):
            self.co_dong(dong, chu_58)
        self.assertNotIn(gon("Tạo khi mất mạng"), chu_58)
        self.assertIsNone(self.ung_dung.poll())
        print("\n  mat mang: %.0f s" % (time.monotonic() - bat_dau), file=sys.stderr)


def load_tests(loader, tests, pattern):
    # Only this file's tests; the shared ones run from their own module.
    return unittest.TestSuite(MatMangTrenXvfb(ten) for ten in sorted(vars(MatMangTrenXvfb))
                              if ten.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
