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
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for
compact = harness.compact
record_time = harness.record_time
# A folder of its own: other end-to-end runs empty the shared one.
SCREENSHOTS = harness.SCREENSHOTS.rstrip("/") + "-mat-mang"
RECEIPT_PRINTER = "bep"  # the queue that keeps the paper size it is given

RED_BUTTON = (220, 38, 38)  # the red button of the back office's connection bar
OFFLINE_BADGE_BACKGROUND = (254, 242, 242)  # background of the "Đang mất mạng" badge

NEW_CUSTOMER_PHONE = "0977123456"  # no sample customer has it
NEW_CUSTOMER_NAME = "Chị Đặng Thuỳ Dương"
NOTE = "Lần đầu đến, thích trà gừng"


class OfflinePageOnXvfb(harness.ApplicationOnXvfb):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.cups = harness.CupsServer()

    @classmethod
    def tearDownClass(cls):
        cls.cups.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.cups.clear_output()
        self.server.request("/dieu-khien", {"dat_lai": True})
        self.main_window = None

    def environment(self):
        env = super().environment()
        env["CUPS_SERVER"] = self.cups.socket
        # Unicode entry (Ctrl+Shift+U) of GTK's own input method types the Vietnamese letters.
        env["GTK_IM_MODULE"] = "gtk-im-context-simple"
        return env

    def screenshot(self, name, window="root"):
        time.sleep(1)  # typed keys may still be queued in a loaded application
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, name + ".png")
        subprocess.run(["import", "-window", window, path], env=self.environment(), check=True)
        return path

    # ---- driving the windows ------------------------------------------------

    def capture(self):
        return harness.WindowPixels(self.environment(), self.main_window)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.main_window, str(x), str(y), "click", "1")

    def press(self, *keys, times=1):
        self.xdotool("key", "--delay", "60", *(list(keys) * times))
        # Keys queue up in a loaded application; typing on while it lags behind is fine
        # (they keep their order) but Unicode entry needs the keys before it handled.
        time.sleep(0.15)

    def type_text(self, text):
        """Types text; letters outside ASCII go through Unicode entry, which xdotool's
        keymap juggling drops for many Vietnamese letters."""
        for part in re.findall(r"[ -~]+|[^ -~]", text):
            if part.isascii():
                self.xdotool("type", "--delay", "40", part)
            else:
                time.sleep(0.25)
                self.xdotool("key", "--delay", "40", "ctrl+shift+u", *"%x" % ord(part), "space")
        time.sleep(0.3)

    def focus_nth(self, position):
        """Focuses the page's position-th focusable element: a click on the header's logo
        leaves nothing focused, so Tab starts from the top of the page."""
        # Without --sync: it waits for a focus change that never comes when the window has it.
        self.xdotool("windowfocus", self.main_window)
        self.click(36, 32)
        time.sleep(0.2)
        self.press("Tab", times=position)
        time.sleep(0.3)

    def wait_for_offline_page(self, badge_background, seconds=20):
        """Waits until the main window shows the offline page with this badge."""
        def shown():
            shot = self.capture()
            return shot.colour_at(shot.width - 300, 56) == (255, 255, 255) and \
                shot.bounding_box(badge_background, 250, 5, 700, 45, tolerance=2)
        wait_for(shown, seconds, 0.5)
        time.sleep(1)

    def go_offline(self):
        """Takes the server down and opens the offline page from the back office's bar."""
        before = len(self.server.records(su_kien="roi-trang"))
        watching = len(self.server.records(su_kien="theo-doi-thanh"))
        self.server.request("/api/kich-ban", {"kich_ban": "theo-doi-thanh"})
        wait_for(lambda: len(self.server.records(su_kien="theo-doi-thanh")) > watching)
        self.server.request("/dieu-khien", {"che_do": "sap"})
        # Two failed probes 10 s apart declare the loss.
        button = wait_for(lambda: self.capture().bounding_box(RED_BUTTON, 0, 0, None, 200), 40, 1)
        self.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        wait_for(lambda: len(self.server.records(su_kien="roi-trang")) > before, 15)
        self.wait_for_offline_page(OFFLINE_BADGE_BACKGROUND)

    def new_order(self):
        """Enter on "Tạo đơn mới": the dialog holds the focus once the print window is gone."""
        self.xdotool("windowfocus", self.main_window)
        time.sleep(0.3)
        self.press("Return")
        time.sleep(0.5)

    def wait_for_receipt(self, name):
        """The receipt the print window sent to the queue, kept under SCREENSHOTS; the queue's file is emptied."""
        pdf = self.cups.output_file(RECEIPT_PRINTER)
        wait_for(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0 and
                 subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0, 40)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        kept = os.path.join(SCREENSHOTS, name + ".pdf")
        shutil.copy(pdf, kept)
        os.remove(pdf)
        # The print window closes itself after a direct print.
        wait_for(lambda: not self.windows_named("In hoá đơn"), 20)
        subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", kept, kept[:-4]], check=True)
        return kept

    def check_fits_paper(self, pdf, paper_width):
        """The receipt is one page of the paper's width, every word inside the page
        and the text spread across the receipt's width (not shrunk)."""
        width, height = harness.page_size_mm(pdf)
        self.assertAlmostEqual(width, paper_width, delta=0.5)
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
        self.assertRegex(info, r"Pages:\s+1\n")
        pages, words = harness.pdf_word_boxes(pdf)
        self.assertEqual(len(pages), 1)
        for x0, y0, x1, y1, text in words:
            self.assertTrue(0 <= x0 and x1 <= width and 0 <= y0 and y1 <= height,
                            "%r at %.1f-%.1f mm on a %.1f mm page" % (text, x0, x1, width))
        left = min(t[0] for t in words)
        right = max(t[2] for t in words)
        # Not shrunk: the text spans the receipt's width.
        self.assertLess(left, 6)
        self.assertGreater(right, paper_width - 6)
        # A block 4 mm narrower than the paper, centred, with 2 mm padding: the text keeps
        # 4 mm from each edge, inside the printable width of roll printers.
        with self.subTest(margins=os.path.basename(pdf)):
            self.assertTrue(left >= 3.5 and right <= paper_width - 3.5,
                            "text from %.1f to %.1f mm on %d mm paper" % (left, right, paper_width))
        return compact(harness.pdf_text(pdf))

    def assert_has_line(self, line, text):
        self.assertIn(compact(line), text)

    # ---- the scenario ---------------------------------------------------------

    def start_connected(self):
        folder = os.path.join(self.home, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.server.origin, "receipt_printer": RECEIPT_PRINTER,
                       "print_directly": True}, f)
        self.main_window = self.start_app()[0]
        loaded = wait_for(lambda: self.server.records(su_kien="tai-trang", trang="backoffice"), 40)[0]
        self.assertEqual(loaded["save_data"], {"ok": None})

    def enter_new_customer_order(self):
        """A massage for two technicians and an add-on with a per-unit discount, for a
        new customer, with a commission title, a note, cash and transfer; "Lưu và in hoá đơn".
        Typed as a receptionist does: into the item search from the top of the page, then
        on with Tab, the focus staying where the form puts it. Focus order, from the top:
        1 "Thử kết nối lại", 2-7 tabs, 8-9 order type, 10 item search, 11-14 groups,
        15 the one item found, 16 branch, then the customer, the lines, the commission
        title, the discount, the note, payments and buttons."""
        self.focus_nth(10)
        self.type_text("DV-MS02")
        self.press("Tab", times=5)
        self.press("Return")
        self.press("shift+Tab", times=5)
        self.press("ctrl+a")
        self.type_text("DV-DA03")
        self.press("Tab", times=5)
        self.press("Return")
        # Customer search: a ten-digit number nobody has offers "Thêm khách mới" alone;
        # Enter presses it and the name box takes the focus.
        self.press("Tab", times=2)
        self.type_text(NEW_CUSTOMER_PHONE)
        time.sleep(0.5)
        self.screenshot("1-goi-y-khach-moi", self.main_window)
        self.press("Return")
        time.sleep(0.5)
        self.type_text(NEW_CUSTOMER_NAME)
        # From the name: line 1 "Bỏ", "−", "+", price, discount, then its two technicians.
        self.press("Tab", times=6)
        self.press("Down")  # Lê Thu Hà: the branch's technicians first, by name
        self.press("Tab")
        self.press("Down", times=2)  # Trần Thị Mai
        # Line 2: "Bỏ", "−", "+", price, then its discount; the change redraws the
        # lines and totals, and Tab goes on to its technician all the same.
        self.press("Tab", times=5)
        self.type_text("20000")
        self.press("Tab")
        self.press("Down", times=3)  # Võ Minh Châu, of every branch
        time.sleep(0.8)
        self.screenshot("2-don-khach-moi-dong", self.main_window)
        self.press("Tab")
        self.press("Down")  # Tư vấn: Nguyễn Thị Lan
        self.press("Tab", times=2)  # past the extra discount, to the note
        self.type_text(NOTE)
        self.press("Tab")
        self.press("Return")  # "Thêm hình thức thanh toán": one cash row for the whole total
        time.sleep(0.3)
        # The row (method, amount, "✕") now stands before the button, which keeps the focus.
        self.press("shift+Tab", times=2)
        self.press("ctrl+a")
        self.type_text("500000")
        self.press("Tab", times=2)
        self.press("Return")  # a second row with what is still missing
        time.sleep(0.3)
        self.press("shift+Tab", times=3)
        self.press("Down")  # Chuyển khoản
        time.sleep(0.8)
        self.screenshot("2-don-khach-moi-thanh-toan", self.main_window)
        # Amount, "✕", "Thêm…", "Thu đủ tiền", "Lưu đơn", then "Lưu và in hoá đơn".
        self.press("Tab", times=6)
        self.press("Return")
        time.sleep(1.5)
        self.screenshot("3-da-luu", self.main_window)

    def enter_course_order(self):
        """A course treatment of a known customer and an add-on paid from her prepaid card
        with "Thu đủ tiền"; "Lưu và in hoá đơn". "Tạo đơn mới" left the focus in the item
        search, which still holds DV-DA03."""
        self.press("Tab", times=7)  # past the groups, the item and the branch
        self.type_text("0903111222")
        time.sleep(0.3)
        self.press("Return")  # her suggestion is the only button; "Đổi khách" takes the focus
        time.sleep(0.5)
        self.press("Tab")
        self.press("Return")  # "Dùng 1 buổi" of LT-0011
        time.sleep(0.3)
        # The course line: "Bỏ", "−", "+", then its technician (no price boxes).
        self.press("Tab", times=4)
        self.press("Down")  # Lê Thu Hà
        # Back to the add-on's tile; it starts with the main line's technician.
        self.press("shift+Tab", times=7)
        self.press("Return")
        time.sleep(0.3)
        # Branch, "Đổi khách", "Dùng 1 buổi", the course line (4), the add-on (6),
        # the title, the discount, the note, "Thêm…", then "Thu đủ tiền".
        self.press("Tab", times=18)
        self.press("Return")
        time.sleep(0.3)
        self.screenshot("4-don-lieu-trinh", self.main_window)
        # The card row stands before the buttons now: "Lưu đơn", "Lưu và in hoá đơn".
        self.press("Tab", times=2)
        self.press("Return")
        time.sleep(1.5)
        self.screenshot("5-da-luu-lieu-trinh", self.main_window)

    def test_offline_orders_print_receipts_and_are_sent_once_the_server_is_back(self):
        """About two minutes: data pushed, server down, two orders and their 80 mm
        receipts, server back, orders collected, then a 58 mm reprint in a second outage."""
        started = time.monotonic()
        server = self.server
        # A customer list of a real spa's size class: the page is then handed it
        # unread, to be read when first used in runs of elements, and the known
        # customer below is found in it all the same.
        server.request("/dieu-khien", {"them_khach": 20000})
        self.start_connected()

        self.go_offline()
        self.screenshot("0-trang-mat-mang", self.main_window)

        self.enter_new_customer_order()
        receipt_a = self.wait_for_receipt("hoa-don-80-khach-moi")
        self.new_order()
        self.enter_course_order()
        receipt_b = self.wait_for_receipt("hoa-don-80-lieu-trinh")
        self.new_order()

        # Both orders wait on the machine; nothing reached the server while it was down.
        self.assertEqual(server.request("/api/don"), [])

        # The server comes back and the next receipts settings are 58 mm. With an empty
        # form the page goes back to the back office 8 s after being told.
        server.request("/dieu-khien", {"che_do": "binh-thuong", "hoa_don": {"kho_giay": 58}})
        back_at = time.time()
        loaded = wait_for(lambda: server.records(su_kien="tai-trang", trang="backoffice")[1:], 40, 0.5)[0]
        probes = [r["luc"] for r in server.request("/api/yeu-cau")
                  if r["nhom"] == "phien-ban" and r["che_do"] == "binh-thuong" and r["luc"] >= back_at]
        self.assertTrue(probes)
        self.assertGreaterEqual(record_time(loaded) - probes[0], 7.5)
        self.assertLess(record_time(loaded) - probes[0], 20)
        self.assertEqual(loaded["save_data"], {"ok": None})

        sync = wait_for(lambda: server.records(su_kien="gui-don"), 30, 0.5)[0]
        self.assertEqual((len(sync["da_gui"]), sync["loi"], sync["chua_gui"], sync["loi_bao_lai"]), (2, [], [], []))
        orders = {d["payload"]["khach"]["so_dien_thoai"]: d for d in server.request("/api/don")}
        self.assertEqual(sorted(orders), ["0903111222", NEW_CUSTOMER_PHONE])
        self.assertEqual(sorted(g["uid"] for g in sync["da_gui"]), sorted(d["payload"]["uid"] for d in orders.values()))

        a = orders[NEW_CUSTOMER_PHONE]["payload"]
        self.assertEqual(a["loai"], "service")
        self.assertEqual(a["chi_nhanh_id"], 1)
        self.assertEqual(a["khach"], {"so_dien_thoai": NEW_CUSTOMER_PHONE, "ten": NEW_CUSTOMER_NAME, "moi": True})
        self.assertEqual([(d["mat_hang_id"], d["so_luong"], d["gia"], d["gia_bang_gia"], d["giam"],
                           d["lieu_trinh_id"], d["ky_thuat_vien"]) for d in a["dong"]], [
            (202, 1, 900000, 900000, 0, None, ["0912345602", "0912345601"]),
            (103, 1, 150000, 150000, 20000, None, ["0912345604"])])
        self.assertEqual((a["giam_them"], a["ly_do_giam"], a["ghi_chu"], a["tong"]), (0, None, NOTE, 1030000))
        self.assertEqual(a["thanh_toan"], [{"hinh_thuc_id": 1, "so_tien": 500000},
                                           {"hinh_thuc_id": 2, "so_tien": 530000}])
        self.assertEqual(a["chuc_danh"], {"tu-van": ["0901234567"]})
        self.assertEqual(a["ten_nguoi_tao"], "Nguyễn Thị Lan")

        b = orders["0903111222"]["payload"]
        self.assertEqual(b["khach"], {"so_dien_thoai": "0903111222", "ten": "Nguyễn Thu Trang", "moi": False})
        # The add-on took the course line's technician by itself.
        self.assertEqual([(d["mat_hang_id"], d["ten"], d["so_luong"], d["gia"], d["gia_bang_gia"],
                           d["lieu_trinh_id"], d["ky_thuat_vien"]) for d in b["dong"]], [
            (101, "Chăm sóc da cơ bản", 1, 0, 0, 11, ["0912345602"]),
            (103, "Đắp mặt nạ vàng 24K", 1, 150000, 150000, None, ["0912345602"])])
        self.assertEqual((b["tong"], b["thanh_toan"]), (150000, [{"hinh_thuc_id": 3, "so_tien": 150000}]))
        self.assertNotEqual(a["ma_tam"], b["ma_tam"])

        # The 80 mm receipts, as printed while offline.
        text_a = self.check_fits_paper(receipt_a, 80)
        for line in ("Spa Mẫu Ondessa", "24 Lê Thánh Tôn, Phường Bến Nghé, Quận 1, TP. Hồ Chí Minh",
                     "Điện thoại: 0283822 4567", "HOÁ ĐƠN", "Tạo khi mất mạng · mã tạm " + a["ma_tam"],
                     "Chi nhánh Chi nhánh Quận 1", "Khách hàng " + NEW_CUSTOMER_NAME, "Điện thoại 097 *** *456",
                     "Thu ngân Nguyễn Thị Lan", "Massage tinh dầu bốn tay", "1 × 900.000 ₫ 900.000 ₫",
                     "Kỹ thuật viên: Lê Thu Hà, Trần Thị Mai", "Đắp mặt nạ vàng 24K",
                     "1 × 150.000 ₫ − 20.000 ₫ 130.000 ₫", "Kỹ thuật viên: Võ Minh Châu",
                     "Tạm tính 1.030.000 ₫", "Tổng cộng 1.030.000 ₫", "Tiền mặt 500.000 ₫",
                     "Chuyển khoản 530.000 ₫", "Ghi chú: " + NOTE,
                     "Chuyển khoản: Vietcombank · 0071000123456 · CONG TY TNHH SPA MAU",
                     "Cảm ơn quý khách, hẹn gặp lại!", "Dịch vụ đã sử dụng không hoàn tiền.",
                     "Tổng đài miễn phí: 1800 1234"):
            self.assert_has_line(line, text_a)
        self.assertNotIn(compact("Mã đơn"), text_a)
        self.assertNotIn(compact("Giảm giá"), text_a)

        text_b = self.check_fits_paper(receipt_b, 80)
        for line in ("Tạo khi mất mạng · mã tạm " + b["ma_tam"], "Khách hàng Nguyễn Thu Trang",
                     "Điện thoại 090 *** *222", "Chăm sóc da cơ bản (buổi liệu trình)", "1 × 0 ₫ 0 ₫",
                     "Tổng cộng 150.000 ₫", "Thẻ trả trước 150.000 ₫"):
            self.assert_has_line(line, text_b)
        self.assertNotIn(compact("Chuyển khoản:"), text_b)

        # A second outage: the first order, now sent, reprinted from "Đơn trên máy" on 58 mm paper.
        self.go_offline()
        self.focus_nth(3)
        self.press("Return")
        time.sleep(1)
        self.screenshot("6-don-tren-may", self.main_window)
        # On from the tab: 4-7 the other tabs, then "In lại" of each order, newest first.
        self.press("Tab", times=6)
        self.press("Return")
        receipt_58 = self.wait_for_receipt("hoa-don-58-khach-moi")
        text_58 = self.check_fits_paper(receipt_58, 58)
        for line in ("Spa Mẫu Ondessa", "HOÁ ĐƠN",
                     "Mã đơn %s (mã tạm %s)" % (orders[NEW_CUSTOMER_PHONE]["ma"], a["ma_tam"]),
                     # The name keeps its line; the label "Khách hàng" may wrap beside it.
                     NEW_CUSTOMER_NAME, "Massage tinh dầu bốn tay", "Tổng cộng 1.030.000 ₫",
                     "Chuyển khoản 530.000 ₫", "Cảm ơn quý khách, hẹn gặp lại!"):
            self.assert_has_line(line, text_58)
        self.assertNotIn(compact("Tạo khi mất mạng"), text_58)
        self.assertIsNone(self.app.poll())
        print("\n  mat mang: %.0f s" % (time.monotonic() - started), file=sys.stderr)


def load_tests(loader, tests, pattern):
    # Only this file's tests; the shared ones run from their own module.
    return unittest.TestSuite(OfflinePageOnXvfb(name) for name in sorted(vars(OfflinePageOnXvfb))
                              if name.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
