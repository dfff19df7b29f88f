"""End-to-end: the offline order page in the real application under Xvfb.
The reference server pushes its sample data and goes down; orders are made on
the offline page with the keyboard, their receipts print to a CUPS PDF queue;
the server comes back and its back office collects the orders."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for
compact = harness.compact
record_time = harness.record_time
NEW_CUSTOMER_PHONE = harness.NEW_CUSTOMER_PHONE
NEW_CUSTOMER_NAME = harness.NEW_CUSTOMER_NAME
NOTE = harness.NOTE


class OfflineOrders(harness.OfflinePageOnXvfb):
    """Data pushed, server down, two orders and their 80 mm receipts, server
    back, orders collected, then a 58 mm reprint in a second outage."""

    def make_two_orders_offline(self):
        """The server goes down; a new customer's order and a course order are
        made and printed on the offline page. Gives their receipts."""
        self.go_offline()
        self.screenshot("0-trang-mat-mang", self.main_window)
        self.enter_new_customer_order()
        receipt_a = self.wait_for_receipt("hoa-don-80-khach-moi")
        self.new_order()
        self.enter_course_order()
        receipt_b = self.wait_for_receipt("hoa-don-80-lieu-trinh")
        self.new_order()
        # Both orders wait on the machine; nothing reached the server while it was down.
        self.assertEqual(len(self.saved_orders()), 2)
        self.assertEqual(self.server.request("/api/don"), [])
        return receipt_a, receipt_b

    def server_back_collects_the_orders(self):
        """The server comes back, the page returns to the back office, which
        sends both orders. Gives the server's orders by customer phone."""
        server = self.server
        # The next receipts settings are 58 mm. With an empty form the page goes
        # back to the back office 8 s after being told.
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
        return orders

    def check_new_customer_order(self, a):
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

    def check_course_order(self, b):
        self.assertEqual(b["khach"], {"so_dien_thoai": "0903111222", "ten": "Nguyễn Thu Trang", "moi": False})
        # The add-on took the course line's technician by itself.
        self.assertEqual([(d["mat_hang_id"], d["ten"], d["so_luong"], d["gia"], d["gia_bang_gia"],
                           d["lieu_trinh_id"], d["ky_thuat_vien"]) for d in b["dong"]], [
            (101, "Chăm sóc da cơ bản", 1, 0, 0, 11, ["0912345602"]),
            (103, "Đắp mặt nạ vàng 24K", 1, 150000, 150000, None, ["0912345602"])])
        self.assertEqual((b["tong"], b["thanh_toan"]), (150000, [{"hinh_thuc_id": 3, "so_tien": 150000}]))

    def check_80mm_receipts(self, receipt_a, a, receipt_b, b):
        """The 80 mm receipts, as printed while offline."""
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

    def reprint_on_58mm_in_second_outage(self, order, a):
        """A second outage: the first order, now sent, reprinted from "Đơn trên máy" on 58 mm paper."""
        self.go_offline()
        self.focus_nth(3)
        self.press("Return")
        self.screenshot("6-don-tren-may", self.main_window)
        # On from the tab: 4-7 the other tabs, then "In lại" of each order, newest first.
        self.press("Tab", times=6)
        self.press("Return")
        receipt_58 = self.wait_for_receipt("hoa-don-58-khach-moi")
        text_58 = self.check_fits_paper(receipt_58, 58)
        for line in ("Spa Mẫu Ondessa", "HOÁ ĐƠN",
                     "Mã đơn %s (mã tạm %s)" % (order["ma"], a["ma_tam"]),
                     # The name keeps its line; the label "Khách hàng" may wrap beside it.
                     NEW_CUSTOMER_NAME, "Massage tinh dầu bốn tay", "Tổng cộng 1.030.000 ₫",
                     "Chuyển khoản 530.000 ₫", "Cảm ơn quý khách, hẹn gặp lại!"):
            self.assert_has_line(line, text_58)
        self.assertNotIn(compact("Tạo khi mất mạng"), text_58)

    def test_offline_orders_print_receipts_and_are_sent_once_the_server_is_back(self):
        """About two minutes."""
        started = time.monotonic()
        # A customer list of a real spa's size class: the page is then handed it
        # unread, to be read when first used in runs of elements, and the known
        # customer below is found in it all the same.
        self.server.request("/dieu-khien", {"them_khach": 20000})
        self.start_connected()
        receipt_a, receipt_b = self.make_two_orders_offline()
        orders = self.server_back_collects_the_orders()
        a = orders[NEW_CUSTOMER_PHONE]["payload"]
        b = orders["0903111222"]["payload"]
        self.assertNotEqual(a["ma_tam"], b["ma_tam"])
        # The checks of what was sent and printed, each on its own.
        with self.subTest(check="new customer's order"):
            self.check_new_customer_order(a)
        with self.subTest(check="course order"):
            self.check_course_order(b)
        with self.subTest(check="80 mm receipts"):
            self.check_80mm_receipts(receipt_a, a, receipt_b, b)
        self.reprint_on_58mm_in_second_outage(orders[NEW_CUSTOMER_PHONE], a)
        self.assertIsNone(self.app.poll())
        print("\n  mat mang: %.0f s" % (time.monotonic() - started), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
