"""End-to-end: what the web view may do beyond showing a page (downloads,
sign-in, pop-ups, printing, website data, permissions, the context menu),
tried from the spa's own page and from a frame of another site, with the real
application under Xvfb. The application's own dialogs and menus are read the
way a screen reader reads them, over a private accessibility bus."""

import base64
import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for

# The account the spa's sign-in page accepts (reference-server/server.py).
ACCOUNT = ("le-tan", "mat-khau-spa")
# What every download the other site tries holds.
FOREIGN_MARK = b"NGOAI-TAI-VE"
APP_FOLDER = "com.brenvoll.ondessa.desktop"
# The places the back office's scenarios put what a test clicks, in window coordinates.
LINK_CENTRE = (320, 190)
TEXT_BOX_CENTRE = (320, 370)


class WebPowersOnXvfb(harness.AccessibleWindows, harness.SpaAndOtherSite):
    def start_read_aloud(self):
        """Starts the application connected to the spa, its windows readable on
        an accessibility bus."""
        self.start_accessibility()
        return self.start_connected()

    def assert_only_the_main_window(self, window):
        self.assertEqual(self.visible_windows(), [window])

    def menu_items(self):
        """What the main window's context menu offers, if one is open."""
        texts = next(w for w in self.accessibility.windows() if "WebKitWebView" in w)
        if "GtkPopoverMenu" not in texts:
            return []
        items = [t for t in texts[texts.index("GtkPopoverMenu") + 1:] if not t.startswith("Gtk")]
        # An item's button and its label carry the same text.
        return [t for i, t in enumerate(items) if i == 0 or items[i - 1] != t]

    def settled_menu_items(self):
        """The open menu's items once two readings agree: it may still be filling."""
        readings = [None]

        def settled():
            readings.append(self.menu_items())
            return readings[-1] and readings[-1] == readings[-2] and readings[-1]
        return wait_for(settled, 10, 0.5)

    def files_under_home(self):
        for folder, _, names in os.walk(self.home):
            for name in names:
                yield os.path.join(folder, name)

    def assert_no_file_of_the_other_site(self):
        for path in self.files_under_home():
            self.assertNotIn("ngoai-tai-ve", os.path.basename(path))
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    self.assertNotIn(FOREIGN_MARK, f.read(), path)

    def test_a_foreign_frame_saves_no_file_however_it_starts_a_download(self):
        window = self.start_connected()
        for action in ("tai-lien-ket", "tai-dieu-huong", "tai-blob"):
            for when in ("tu-dong", "bam"):
                with self.subTest(action=action, when=when):
                    self.load_foreign_frame(action, when)
                    if when == "bam":
                        self.click_frame(window, action)
                    else:
                        wait_for(lambda: self.other_site.records(su_kien="hanh-dong", hanh_dong=action, cach=when))
                    if action == "tai-dieu-huong":
                        # The response was asked for: the engine had it to save.
                        wait_for(lambda: any(r["duong"] == "/ngoai/tai-ve" for r in self.other_site.request("/api/ngoai")))
                    time.sleep(2)
                    self.assert_only_the_main_window(window)
                    self.assertFalse(os.path.exists(os.path.join(self.home, "Downloads")))
                    self.assert_no_file_of_the_other_site()
        self.assert_still_on_back_office()

    def test_the_spas_reports_go_to_the_download_folder_each_under_a_name_of_its_own(self):
        window = self.start_read_aloud()
        home_before = set(os.listdir(self.home))
        folder = os.path.join(self.home, "Downloads")
        self.assertFalse(os.path.exists(folder))
        names = []
        for way in ("dinh-kem", "khong-hien-thi", "lien-ket", "blob"):
            with self.subTest(way=way):
                name = "bao-cao.csv" if not names else "bao-cao (%d).csv" % (len(names) + 1)
                self.send_scenario("tai-bao-cao", cach=way)
                dialog_window, dialog = self.wait_for_dialog("Đã tải tệp về máy", window)
                self.assertIn("Tệp “%s” đã được lưu vào thư mục %s." % (name, folder), dialog)
                with open(os.path.join(folder, name)) as f:
                    self.assertTrue(f.read().endswith("%s\n" % way), name)
                names.append(name)
                self.close_dialog(dialog_window, window)
        # None replaced another: the first still holds the first report.
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))
        with open(os.path.join(folder, "bao-cao.csv")) as f:
            self.assertTrue(f.read().endswith(",dinh-kem\n"))
        self.assertEqual(set(os.listdir(self.home)), home_before | {"Downloads"})
        self.assert_still_on_back_office()

        # The desktop's own download folder, when it names one; made when missing.
        self.stop_app()
        with open(os.path.join(self.home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Tải xuống"\n')
        window = self.start_connected()
        self.send_scenario("tai-bao-cao", cach="dinh-kem")
        dialog_window, dialog = self.wait_for_dialog("Đã tải tệp về máy", window)
        self.assertIn("Tệp “bao-cao.csv” đã được lưu vào thư mục %s/Tải xuống." % self.home, dialog)
        self.assertEqual(os.listdir(os.path.join(self.home, "Tải xuống")), ["bao-cao.csv"])
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))
        self.close_dialog(dialog_window, window)

    def test_only_the_spa_may_ask_for_a_password_and_it_gets_what_is_typed(self):
        window = self.start_read_aloud()
        # A frame of another site asks: no dialog, and no credentials reach it.
        self.send_scenario("khung-ngoai", dia_chi=self.other_site.origin + "/ngoai/dang-nhap")
        wait_for(lambda: self.other_site.request("/api/dang-nhap"), 20)
        time.sleep(2)
        self.assert_only_the_main_window(window)
        self.assertEqual([w[0] for w in self.accessibility.windows()], ["Ondessa"])

        # The spa's own challenge: the application's dialog, naming the spa's host.
        self.send_scenario("khung-ngoai", dia_chi=self.server.origin + "/backoffice/dang-nhap")
        dialog_window, _ = self.wait_for_dialog("Đăng nhập vào 127.0.0.1", window)
        self.xdotool("windowfocus", "--sync", dialog_window)
        self.xdotool("type", "--delay", "20", ACCOUNT[0])
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", ACCOUNT[1])
        self.xdotool("key", "Return")
        signed_in = "Basic " + base64.b64encode(":".join(ACCOUNT).encode()).decode()
        wait_for(lambda: any(r["xac_thuc"] == signed_in for r in self.server.request("/api/dang-nhap")), 20)
        wait_for(lambda: self.visible_windows() == [window], 10)
        self.assertEqual([r["xac_thuc"] for r in self.other_site.request("/api/dang-nhap")], [None])

    def test_a_foreign_frame_gets_no_window_of_its_own_but_the_spa_still_does(self):
        window = self.start_connected()
        receipt = self.server.origin + "/backoffice/hoa-don/1?tu-khung=1"
        # Ten windows of the spa's own address, with no click.
        self.load_foreign_frame("mo-10-cua-so", "tu-dong", dich=receipt)
        self.assertEqual(wait_for(lambda: self.other_site.records(su_kien="mo-10-cua-so"))[0]["mo"], 0)
        # A window of the spa's address whose first, blank document the frame
        # fills with a page of its own, which stops the spa's page loading:
        # refused without a click; with one, opened and written but never shown.
        for when, opened in (("tu-dong", False), ("bam", True)):
            self.load_foreign_frame("viet-popup", when, dich=receipt)
            if when == "bam":
                self.click_frame(window, "viet-popup")
            written = wait_for(lambda: self.other_site.records(su_kien="viet-popup", cach=when))[0]
            self.assertEqual((written["mo"], written["viet"]), (opened, opened))
        time.sleep(3)
        self.assert_only_the_main_window(window)
        self.assertEqual(self.server.records(su_kien="tai-trang", trang="hoa-don"), [])
        self.screenshot("khung-ngoai-khong-co-cua-so", window)

        # The back office's own receipt window, once no foreign frame sits in
        # it (with one, only a click opens a window), opens and shows.
        self.send_scenario("tai-lai")
        wait_for(lambda: len(self.server.records(su_kien="tai-trang", trang="backoffice")) == 2, 30)
        self.send_scenario("popup")
        receipt_page = wait_for(lambda: self.server.records(su_kien="tai-trang", trang="hoa-don"), 20)[0]
        self.assertNotIn("tu-khung", receipt_page["href"])
        wait_for(lambda: len(self.visible_windows()) == 2, 20)

    def test_a_foreign_frames_print_opens_nothing_and_the_back_office_goes_on(self):
        window = self.start_connected()
        for when in ("tu-dong", "bam"):
            with self.subTest(when=when):
                self.load_foreign_frame("in", when)
                if when == "bam":
                    self.click_frame(window, "in")
                # print() returned: nothing held the frame.
                wait_for(lambda: self.other_site.records(su_kien="in-xong", cach=when), 20)
                time.sleep(2)
                self.assert_only_the_main_window(window)
                self.assert_still_on_back_office()

    def test_website_data_stays_in_private_folders_and_no_service_worker_outlives_a_run(self):
        self.start_connected()
        self.send_scenario("service-worker", dang_ky=True)
        registered = wait_for(lambda: self.server.records(su_kien="service-worker"), 30)[0]
        self.assertEqual(registered.get("ok"), {"so_dang_ky": 1, "tra_loi": "tu-service-worker"}, registered)
        self.send_scenario("luu-tru", giu="phien-1")
        self.assertEqual(wait_for(lambda: self.server.records(su_kien="luu-tru"))[0]["local_storage"], None)
        self.stop_app()

        for engine_folder in (os.path.join(self.home, "data", "webkitgtk"), os.path.join(self.home, "cache", "webkitgtk"),
                              os.path.join(self.home, ".local", "share", "webkitgtk"),
                              os.path.join(self.home, ".cache", "webkitgtk")):
            with self.subTest(engine_folder=engine_folder):
                self.assertEqual([name for _, _, names in os.walk(engine_folder) for name in names], [])
        for base in ("data", "cache"):
            for folder in (os.path.join(self.home, base, APP_FOLDER), os.path.join(self.home, base, APP_FOLDER, "web")):
                with self.subTest(folder=folder):
                    self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertNotEqual(os.listdir(os.path.join(self.home, "data", APP_FOLDER, "web")), [])

        self.start_connected()
        self.send_scenario("service-worker")
        again = wait_for(lambda: self.server.records(su_kien="service-worker"), 30)[0]
        self.assertEqual(again.get("ok"), {"so_dang_ky": 0, "tra_loi": "tu-may-chu"}, again)
        self.send_scenario("luu-tru")
        kept = wait_for(lambda: self.server.records(su_kien="luu-tru"))[0]
        self.assertEqual((kept["local_storage"], kept["cookie"]), ("phien-1", "phien-1"))

    def test_the_spas_page_is_refused_every_permission(self):
        window = self.start_connected()
        # Each on a click of its own: most are asked only on a person's
        # gesture, and a request may use the gesture up. (Without a camera or
        # microphone, as here, getUserMedia fails before it asks.)
        for power in ("vi-tri", "thong-bao", "may-anh", "clipboard", "toan-man-hinh"):
            with self.subTest(power=power):
                self.send_scenario("quyen", ten=power)
                wait_for(lambda: self.server.records(su_kien="quyen-san-sang", ten=power), 20)
                self.xdotool("mousemove", "--window", window, *map(str, harness.FRAME_CENTRE), "click", "1")
                asked = wait_for(lambda: self.server.records(su_kien="quyen", ten=power), 30)[0]
                self.assertIs(asked["cho_phep"], False, asked)
                self.assertIs(asked["fullscreen_element"], False, asked)
        self.assertEqual(self.server.records(su_kien="quyen", ten="thong-bao")[0]["chi_tiet"], "denied")
        self.assert_only_the_main_window(window)

    def test_the_context_menu_offers_editing_in_vietnamese_and_nothing_for_a_link(self):
        window = self.start_read_aloud()
        self.send_scenario("menu-chuot-phai")
        wait_for(lambda: self.server.records(su_kien="menu-chuot-phai"), 20)
        # A link: no opening, no download, so no menu at all.
        self.xdotool("mousemove", "--window", window, *map(str, LINK_CENTRE), "click", "3")
        time.sleep(2)
        self.assertEqual(self.menu_items(), [])
        # A text box: the editing items.
        self.xdotool("mousemove", "--window", window, *map(str, TEXT_BOX_CENTRE), "click", "3")
        self.assertEqual(self.settled_menu_items(), ["Cắt", "Sao chép", "Dán", "Xoá", "Chọn tất cả"])
        self.screenshot("menu-chuot-phai", window)
        self.xdotool("key", "Escape")


if __name__ == "__main__":
    unittest.main()
