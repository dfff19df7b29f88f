"""End-to-end tests: the real application under Xvfb against the reference
spa server, driven the way a person and the spa's pages drive it."""

import os
import pathlib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for
APP = harness.APP


class ApplicationStart(harness.ApplicationOnXvfb):
    def test_reports_the_error_and_exits_when_it_cannot_start(self):
        env = self.environment()
        env.pop("DISPLAY")
        result = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith("Không mở được ứng dụng Ondessa"), result.stderr)

    def test_first_start_connects_and_later_starts_open_the_back_office(self):
        server = self.server
        server.request("/dieu-khien", {"dat_lai": True})
        window = self.start_app()
        time.sleep(3)  # the setup page draws
        self.screenshot("1-thiet-lap")

        # A person types the address and presses Enter.
        self.xdotool("windowfocus", "--sync", window[0])
        self.xdotool("type", "--delay", "20", server.origin)
        self.xdotool("key", "Return")

        loaded = wait_for(lambda: server.records(su_kien="tai-trang", trang="backoffice"), 40)[0]
        self.assertEqual(self.saved_settings(), (
            '{\n  "server_address": "%s",\n  "receipt_printer": null,\n  "print_directly": true\n}'
            % server.origin).encode())
        self.assertTrue(loaded["href"].startswith(server.origin + "/backoffice"))
        self.assertTrue(loaded["has_api"])
        self.assertEqual(loaded["version"], "1.2.0")
        self.assertEqual(len(loaded["information"]["ok"]["device_identifier"]), 32)
        self.assertEqual(loaded["read_settings"], {"loi": "Command read_settings not allowed by ACL"})
        self.assertIs(loaded["iframe_has_api"], False)
        self.assertTrue(loaded["print_bridged"])
        self.assertIn("OndessaDesktop/1.2.0", loaded["user_agent"])
        self.assertIn("Windows NT 10.0; Win64; x64", loaded["user_agent"])
        self.assertEqual(loaded["save_data"], {"ok": None})
        time.sleep(1)
        self.screenshot("2-back-office")

        # A pop-up from the back office is a window of its own, with the bridge.
        self.assertEqual(self.run_scenario("popup", su_kien="popup")[0]["cua_so"], "window")
        receipt_page = wait_for(lambda: server.records(su_kien="tai-trang", trang="hoa-don"))[0]
        self.assertTrue(receipt_page["has_api"])
        self.assertTrue(receipt_page["has_opener"])

        # Another site and a mail address leave the page where it is and go to the desktop's handlers.
        for scenario, target in (("dieu-huong-ngoai", "https://example.com/"),
                                 ("dieu-huong-thu", "mailto:hotro@example.com")):
            after = self.run_scenario(scenario, su_kien=scenario, buoc="sau-2-giay")[0]
            self.assertTrue(after["van_o_trang"])
            self.assertTrue(after["href"].startswith(server.origin + "/backoffice"))
            wait_for(lambda: os.path.exists(self.browser_log) and
                     target in pathlib.Path(self.browser_log).read_text(), 10)

        # The settings window, opened by the spa's page.
        self.assertEqual(self.run_scenario("cai-dat", su_kien="cai-dat")[0], {
            "trang": "backoffice", "su_kien": "cai-dat", "ok": None,
            "thoi_diem": server.records(su_kien="cai-dat")[0]["thoi_diem"]})
        settings_window = self.wait_for_window("Cài đặt ứng dụng Ondessa")
        time.sleep(2)
        self.screenshot("3-cai-dat", settings_window[0])

        # The next start goes straight to the back office.
        self.stop_app()
        before = len(server.records(su_kien="tai-trang", trang="backoffice"))
        self.start_app()
        wait_for(lambda: len(server.records(su_kien="tai-trang", trang="backoffice")) > before, 40)


if __name__ == "__main__":
    unittest.main()
