"""End-to-end: who may call what, and where pages may take a window, tried as
an attacker would, with the real application under Xvfb, the reference
server as the spa and a second reference server on another loopback address
as another site."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

wait_for = harness.wait_for

REFUSED = "Command %s not allowed by ACL"


class NavigationOnXvfb(harness.SpaAndOtherSite):
    def test_page_arguments_are_read_strictly_and_refused_with_a_sentence(self):
        # Deep data the old reader refused with a false "missing required key"
        # is read; deeper than the strict reader's limit, or with a lone
        # surrogate, it is refused with a sentence that says so.
        self.start_connected()
        refused = "Dữ liệu gửi cho lệnh offline_save_data không đọc được: "
        for case, refusal in (("sau-40", None), ("sau-200", refused), ("surrogate-le", refused)):
            with self.subTest(case=case):
                before = len(self.server.records(su_kien="tham-so-la"))
                self.send_scenario("tham-so-la", truong_hop=case)
                result = wait_for(lambda: self.server.records(su_kien="tham-so-la")[before:], 30)[0]
                if refusal is None:
                    self.assertIn("ok", result, result)
                else:
                    self.assertTrue(result.get("loi", "").startswith(refusal), result)
                    self.assertNotIn("missing required key", result["loi"])

    def test_does_not_start_without_the_web_extension(self):
        # The program alone, without the web process extension beside it:
        # no page would get the bridge, and nothing would judge navigations.
        program_alone = os.path.join(self.home, "ondessa")
        shutil.copy(harness.APP, program_alone)
        result = subprocess.run([program_alone], env=self.environment(), capture_output=True, text=True, timeout=90)
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith("Không mở được ứng dụng Ondessa"), result.stderr)
        self.assertIn(os.path.join(self.home, "web-extension", "libondessa-web-extension.so"), result.stderr)

    def test_a_page_being_left_cannot_use_the_application_commands(self):
        settings = None
        for way in ("mo-mat-mang", "dia-chi-cuc-bo"):
            with self.subTest(way=way):
                self.start_connected()
                settings = settings or self.saved_settings()
                self.send_scenario("roi-trang", cach=way, may_chu_khac=self.other_site.origin)
                wait_for(lambda: self.server.records(su_kien="roi-trang", cach=way), 20)
                # The back office has gone to the application's page...
                time.sleep(4)
                before = len(self.server.records(su_kien="o-dau"))
                self.send_scenario("o-dau")
                time.sleep(3)
                self.assertEqual(len(self.server.records(su_kien="o-dau")), before)
                # ...and none of its calls, in flight or from pagehide and
                # unload, was taken as the application's own page's.
                for call in self.server.records(su_kien="lenh-khi-roi-trang"):
                    self.assertEqual(call.get("loi"), REFUSED % call["lenh"], call)
                self.assertEqual(self.saved_settings(), settings)
                self.assertEqual(self.other_site.request("/api/yeu-cau"), [])
                self.stop_app()
        # The next start still opens this spa's back office.
        self.start_connected()
        self.assertEqual(self.saved_settings(), settings)

    def test_a_foreign_frame_cannot_move_the_window_even_after_a_click(self):
        window = self.start_connected()
        settings = self.saved_settings()
        # A blob: and a data: page of the frame's own making, and the
        # application's settings page: each a click away in a frame whose
        # site WebKit lets move the window once the user has touched it.
        for action in ("blob", "data", "cuc-bo"):
            with self.subTest(action=action):
                self.load_foreign_frame(action, "bam")
                self.click_frame(window, action)
                time.sleep(3)
                self.assert_still_on_back_office()
        self.screenshot("khung-ngoai", window)
        self.assertEqual(self.saved_settings(), settings)

    def test_links_and_forms_to_another_site_go_to_the_browser_not_the_window(self):
        self.start_connected()
        for name in ("lien-ket", "bieu-mau"):
            with self.subTest(name=name):
                target = "%s/ngoai/dich?%s" % (self.other_site.origin, name)
                self.send_scenario(name, dia_chi=target)
                wait_for(lambda: self.server.records(su_kien=name), 20)
                wait_for(lambda: target in self.opened_in_browser(), 20)
                self.assert_still_on_back_office()
        # Neither the link nor the form (with its field) ever reached that site.
        self.assertEqual(self.other_site.request("/api/ngoai"), [])

    def test_a_foreign_frame_opens_mail_and_windows_only_when_clicked(self):
        window = self.start_connected()
        # On their own, a frame's mail address and window reach nothing on the desktop.
        for action in ("thu", "mo-cua-so"):
            self.load_foreign_frame(action, "tu-dong")
            wait_for(lambda: self.other_site.records(su_kien="hanh-dong", hanh_dong=action, cach="tu-dong"), 20)
        time.sleep(3)
        self.assertEqual(self.opened_in_browser(), [])
        # A person's click on it does.
        self.load_foreign_frame("thu", "bam")
        self.click_frame(window, "thu")
        wait_for(lambda: "mailto:khung@example.com" in self.opened_in_browser(), 20)
        self.assertEqual(self.opened_in_browser(), ["mailto:khung@example.com"])
        self.assert_still_on_back_office()

    def test_a_popup_calls_commands_as_itself_and_may_close_itself_but_the_main_window_may_not(self):
        self.start_connected()
        self.send_scenario("dong-cua-so")
        wait_for(lambda: self.server.records(su_kien="dong-cua-so"), 20)
        time.sleep(2)
        self.assert_still_on_back_office()

        self.send_scenario("popup-tu-dong")
        self.assertEqual(wait_for(lambda: self.server.records(su_kien="popup-tu-dong"), 20)[0]["cua_so"], "window")
        call = wait_for(lambda: self.server.records(su_kien="lenh-popup", trang="hoa-don"), 30)[0]
        self.assertEqual(len(call["information"]["ok"]["device_identifier"]), 32)
        self.assertEqual(call["read_settings"], {"loi": REFUSED % "read_settings"})
        # The pop-up has closed itself; the main window stays, and so does the application.
        wait_for(lambda: len(self.windows_named("Ondessa")) == 1, 20)
        self.assertIsNone(self.app.poll())
        self.assert_still_on_back_office()


if __name__ == "__main__":
    unittest.main()
