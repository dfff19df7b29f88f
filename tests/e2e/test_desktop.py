"""End-to-end: the application on a desktop like a front desk's: a small
screen with a window manager, Vietnamese typed through a real input method
(IBus with Unikey, Telex), and the pages' alerts and confirms drawn in the
application's own dialog."""

import os
import re
import subprocess
import sys
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for
SCREEN = (1280, 720)
ORDER_TYPE_CONFIRM = "Đổi loại đơn sẽ bỏ các dòng đang chọn. Tiếp tục?"
# What a receptionist types with Telex for the offline order's texts, and
# what Unikey makes of it (its classic style puts the tone of "uy" on the u).
TELEX = {
    harness.NEW_CUSTOMER_NAME: ("Chij DDawngj Thuyf Duwowng", "Chị Đặng Thùy Dương"),
    harness.NOTE: ("Laanf ddaauf ddeens, thichs traf guwngf", harness.NOTE),
}


def nfc(text):
    return unicodedata.normalize("NFC", text)


class DesktopOnXvfb(harness.AccessibleWindows, harness.OfflinePageOnXvfb):
    SCREEN = "%dx%dx24" % SCREEN
    SCREENSHOT_FOLDER = harness.SCREENSHOTS.rstrip("/") + "-ban-lam-viec"

    def setUp(self):
        super().setUp()
        self.ibus = None
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.environment(),
            capture_output=True, text=True).stdout, 20)

    def tearDown(self):
        super().tearDown()
        for process in (self.ibus, self.window_manager):
            if process:
                process.terminate()
                process.wait(10)

    def environment(self):
        env = super().environment()
        if getattr(self, "ibus", None):
            env.update({"GTK_IM_MODULE": "ibus", "IBUS_ADDRESS": self.ibus_address})
        return env

    def start_ibus(self):
        """IBus on the test's session bus, its Unikey engine (Telex) chosen."""
        self.ibus_address = "unix:path=" + os.path.join(self.home, "ibus")
        env = dict(self.environment(), IBUS_ADDRESS=self.ibus_address, GSETTINGS_BACKEND="memory")
        self.ibus = subprocess.Popen(["ibus-daemon", "--address=" + self.ibus_address, "--panel=disable",
                                      "--emoji-extension=disable", "--config=disable"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def chosen():
            subprocess.run(["ibus", "engine", "Unikey"], env=env, capture_output=True)
            engine = subprocess.run(["ibus", "engine"], env=env, capture_output=True, text=True).stdout
            return engine.strip() == "Unikey"
        wait_for(chosen, 20, 0.5)

    def type_text(self, text):
        """Types Vietnamese as Telex keys, for the input method to compose."""
        self.xdotool("type", "--delay", "40", TELEX[text][0] if text in TELEX else text)
        time.sleep(0.3)

    def frame(self, window):
        """The window's box on screen with its title bar and borders."""
        info = subprocess.run(["xwininfo", "-id", window], env=self.environment(),
                              capture_output=True, text=True, check=True).stdout
        x, y, width, height = (int(re.search(r"%s:\s+(-?\d+)" % key, info).group(1)) for key in
                               ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.environment(),
                                 capture_output=True, text=True).stdout
        # Until the window manager frames it, the window has no extents.
        if "=" not in extents:
            return x, y, x + width, y + height, 0
        left, right, top, bottom = map(int, re.findall(r"\d+", extents.split("=")[1]))
        return x - left, y - top, x + width + right, y + height + bottom, top

    def assert_fits_the_screen(self, window):
        x0, y0, x1, y1, title_bar = self.frame(window)
        self.assertGreater(title_bar, 0, "the window manager drew no title bar")
        self.assertTrue(0 <= x0 and 0 <= y0 and x1 <= SCREEN[0] and y1 <= SCREEN[1],
                        "frame %r on a %r screen" % ((x0, y0, x1, y1), SCREEN))

    def ask_back_office(self, kind, text):
        self.server.request("/api/kich-ban", {"kich_ban": "hop-thoai", "tham_so": {"loai": kind, "chu": text}})

    def buttons(self, texts):
        # A button and its label carry the same text.
        shown = [t for t in texts if t in ("Huỷ", "Đồng ý", "Đóng")]
        return [t for i, t in enumerate(shown) if i == 0 or shown[i - 1] != t]

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.environment(),
                              capture_output=True, text=True).stdout

    def assert_no_engine_dialog(self):
        self.assertEqual(self.xdotool("search", "--name", "^JavaScript").split(), [])
        self.assertEqual([w[0] for w in self.accessibility.windows() if w[0].startswith("JavaScript")], [])

    def switch_order_type(self):
        """Enter on the other order type, "Bán sản phẩm"."""
        self.focus_nth(9)
        self.press("Return")

    def test_the_windows_fit_a_small_screen_with_their_title_bars(self):
        self.start_connected()
        wait_for(lambda: self.frame(self.main_window)[4] > 0, 20)
        self.assert_fits_the_screen(self.main_window)
        self.run_scenario("cai-dat", su_kien="cai-dat")
        settings = self.wait_for_window("Cài đặt ứng dụng Ondessa")[0]
        wait_for(lambda: self.frame(settings)[4] > 0, 20)
        self.screenshot("man-hinh-nho-cai-dat")
        self.assert_fits_the_screen(settings)

    def test_page_alerts_and_confirms_are_the_applications_dialogs_naming_the_site(self):
        self.start_accessibility()
        self.start_connected()
        # Enter gives the safe answer; Escape cancels.
        for kind, key, answer, buttons in (("confirm", "Return", False, ["Huỷ", "Đồng ý"]),
                                           ("confirm", "Escape", False, ["Huỷ", "Đồng ý"]),
                                           ("alert", "Return", None, ["Đóng"])):
            with self.subTest(kind=kind, key=key):
                before = len(self.server.records(su_kien="hop-thoai"))
                message = "Xoá lịch hẹn của chị Hà (%s)?" % key
                self.ask_back_office(kind, message)
                dialog_window, texts = self.wait_for_dialog(message, self.main_window)
                self.assertIn("Trang 127.0.0.1 cho biết:", texts)
                self.assertEqual(self.buttons(texts), buttons)
                self.assert_no_engine_dialog()
                self.xdotool("windowfocus", "--sync", dialog_window)
                self.xdotool("key", key)
                answered = wait_for(lambda: self.server.records(su_kien="hop-thoai")[before:], 20)[0]
                self.assertIs(answered["tra_loi"], answer)
                wait_for(lambda: self.visible_windows() == [self.main_window], 10)

        # The offline page's own confirm: no site to name, and Enter keeps the lines.
        self.go_offline()
        self.focus_nth(10)
        self.type_text("DV-MS02")
        self.press("Tab", times=5)
        self.press("Return")
        # Asked again after Enter: the lines were kept.
        for attempt in ("lan-dau", "lan-hai"):
            with self.subTest(attempt=attempt):
                self.switch_order_type()
                dialog_window, texts = self.wait_for_dialog(ORDER_TYPE_CONFIRM, self.main_window)
                self.screenshot("hoi-doi-loai-don", dialog_window)
                self.assertEqual(texts[0], "Ondessa")
                self.assertFalse([t for t in texts if "cho biết" in t], texts)
                self.assertEqual(self.buttons(texts), ["Huỷ", "Đồng ý"])
                self.assert_no_engine_dialog()
                self.xdotool("windowfocus", "--sync", dialog_window)
                self.xdotool("key", "Return")
                wait_for(lambda: self.visible_windows() == [self.main_window], 10)

    def test_telex_through_ibus_types_vietnamese_into_the_offline_order(self):
        self.start_ibus()
        self.start_connected()
        self.go_offline()
        self.enter_new_customer_order()
        text = self.check_fits_paper(self.wait_for_receipt("hoa-don-telex"), 80)
        for line in ("Khách hàng " + TELEX[harness.NEW_CUSTOMER_NAME][1], "Ghi chú: " + TELEX[harness.NOTE][1]):
            self.assert_has_line(line, text)

        # A name typed into the customer box: "Tạo đơn mới" leaves the focus
        # in the item search, seven stops before it.
        self.new_order()
        self.press("Tab", times=7)
        self.xdotool("type", "--delay", "40", "Nguyeenx Thij Lan")
        # End closes the word being composed first: a select-all that WebKit
        # handles before the input method's commit arrives is undone by it.
        self.press("End")
        self.press("ctrl+a")
        self.press("ctrl+c")
        self.assertEqual(nfc(wait_for(self.clipboard, 10)), "Nguyễn Thị Lan")


if __name__ == "__main__":
    unittest.main()
