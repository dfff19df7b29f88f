"""End-to-end printing: the real application under Xvfb printing through a
private CUPS server whose queues write PDF files."""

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
DEFAULT_PRINTER = harness.DEFAULT_PRINTER
CupsServer = harness.CupsServer
pdf_text = harness.pdf_text
pdf_info = harness.pdf_info
page_size_mm = harness.page_size_mm
read_file = harness.read_file


def pdf_fonts(path):
    """The fonts a PDF draws with, without their subset prefix."""
    lines = subprocess.run(["pdffonts", path], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    return {d.split()[0].partition("+")[2] or d.split()[0] for d in lines}


def portal_dialog_widths(log_file):
    """The paper width (mm) of each print dialog asked of the desktop's print
    portal, with the document's page setup (WebKitGTK asks it where it runs
    sandboxed; elsewhere GTK draws its own dialog)."""
    widths = []
    for block in read_file(log_file).split("member=PreparePrint")[1:]:
        # A request still being written is counted on the next look.
        m = re.search(r'string "Width"\s+variant\s+double ([0-9.]+)\s', block)
        if m:
            widths.append(float(m.group(1)))
    return widths


class PrintingOnXvfb(harness.ApplicationOnXvfb):
    @classmethod
    def setUpClass(cls):
        # GTK takes this file to mean it runs in a Flatpak sandbox and prints
        # only through the desktop portal: then no dialog of these tests is
        # drawn. A bubblewrap run that binds / writable leaves an empty one.
        if os.path.exists("/.flatpak-info"):
            raise AssertionError("/.flatpak-info exists on this machine: GTK would print through the portal only")
        super().setUpClass()
        cls.cups = CupsServer()

    @classmethod
    def tearDownClass(cls):
        cls.cups.close()
        super().tearDownClass()

    def setUp(self):
        # The previous test's jobs are written first, so that none lands in
        # this test's output; a queue stopped by a failed job fails here, not
        # as a missing PDF later.
        wait_for(lambda: not self.cups.lpstat("-o"), 20)
        self.assertNotIn("disabled", self.cups.lpstat("-p"))
        self.cups.clear_output()
        super().setUp()
        self.portal_log = os.path.join(self.home, "hop-thoai.txt")
        with open(self.portal_log, "w") as out:
            monitor = subprocess.Popen(
                ["dbus-monitor", "--address", self.bus_address,
                 "type='method_call',interface='org.freedesktop.portal.Print',member='PreparePrint'"],
                stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(monitor.wait, 10)
        self.addCleanup(monitor.terminate)
        # It has become a monitor once it has given up its own name.
        wait_for(lambda: "member=NameLost" in read_file(self.portal_log), 10)

    def environment(self):
        env = super().environment()
        env["CUPS_SERVER"] = self.cups.socket
        # GTK's dialog is found by its title, in English whatever the machine's language.
        env["LANGUAGE"] = "en"
        return env

    def bus_name_owned(self, name):
        """Whether a program holds the name on the test's session bus."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self.environment(), capture_output=True, text=True).stdout
        return "true" in out

    def start_print_portal(self):
        """The desktop's print portal on the session bus, as GNOME and KDE
        desktops have one: xdg-desktop-portal with its GTK back end."""
        env = self.environment()
        env["XDG_CURRENT_DESKTOP"] = "GNOME"
        for program, name in (("/usr/libexec/xdg-desktop-portal-gtk", "org.freedesktop.impl.portal.desktop.gtk"),
                              ("/usr/libexec/xdg-desktop-portal", "org.freedesktop.portal.Desktop")):
            process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            self.addCleanup(process.wait, 10)
            self.addCleanup(process.terminate)
            wait_for(lambda: self.bus_name_owned(name), 60)
        # It really serves printing.
        version = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
             "string:org.freedesktop.portal.Print", "string:version"],
            env=self.environment(), capture_output=True, text=True).stdout
        self.assertIn("uint32", version)

    def wait_for_print_dialogs(self, count=1):
        """The print dialogs on screen, once `count` of them are drawn: GTK's
        own, whichever process draws it (the application, or the portal)."""
        # Searched afresh each round: a dialog window can be replaced while
        # it is being set up, and the one found first is then gone.
        seen = {}

        def drawn():
            dialogs = self.windows_named("Print")
            if len(dialogs) < count:
                return None
            stable = [self.stable_captures(window, seen) for window in dialogs]
            return dialogs if min(stable) >= 1 else None
        return wait_for(drawn, 90, step=1)

    def print_to_file_from_dialog(self, dialog):
        """In the dialog, as a person does with the mouse: "Print to File"
        (first in the list), then "Print". Returns the PDF it wrote."""
        self.xdotool("mousemove", "--window", dialog, "80", "92", "click", "1")
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)",
                                           self.xdotool("getwindowgeometry", dialog)).groups())
        # The file's name appears under the list once the choice is made; on a
        # loaded machine the dialog may still be redrawing after a second.
        self.wait_until_drawn(dialog)
        self.xdotool("mousemove", "--window", dialog, str(width - 45), str(height - 26), "click", "1")
        pdf = os.path.join(self.home, "output.pdf")
        wait_for(lambda: os.path.exists(pdf) and
                 subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0, 30)
        return pdf

    def check_80mm_dialog(self, print_window):
        """One dialog is asked for, for the receipt's own 80 mm page; printed
        from it, the receipt keeps that page and the window stays open."""
        portal_widths = portal_dialog_widths(self.portal_log)
        dialogs = self.wait_for_print_dialogs()
        time.sleep(1)
        self.assertEqual(len(self.windows_named("Print")), 1)
        if portal_widths:
            self.assertEqual(portal_dialog_widths(self.portal_log), [80])
        pdf = self.print_to_file_from_dialog(dialogs[0])
        width, height = page_size_mm(pdf)
        self.assertAlmostEqual(width, 80, delta=0.5)
        self.assertLess(height, 100)
        self.assertIn("Phiếu in thử", pdf_text(pdf))
        time.sleep(1)
        # Printed by hand: the window is not closed, and nothing went to a queue.
        self.assertEqual(self.windows_named("In thử"), print_window)
        self.assertEqual(os.listdir(self.cups.output_dir), [])
        self.assertIsNone(self.app.poll())

    def start_with_settings(self, printer, print_directly):
        """Starts the application already connected, with these print settings."""
        folder = os.path.join(self.home, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.server.origin, "receipt_printer": printer,
                       "print_directly": print_directly}, f)
        # Emptied first: the previous test's records must not count as this start's.
        self.server.request("/dieu-khien", {"dat_lai": True})
        window = self.start_app()
        wait_for(lambda: self.server.records(su_kien="tai-trang", trang="backoffice"), 40)
        return window

    def wait_for_pdf(self, printer):
        pdf = self.cups.output_file(printer)
        wait_for(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0 and
                 subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0, 40)
        return pdf

    def window_pixels(self, window):
        """The window's pixels, or None while it cannot be captured (not yet
        shown, or gone)."""
        pixels = subprocess.run(["import", "-window", window, "rgb:-"], env=self.environment(),
                                capture_output=True)
        return pixels.stdout if pixels.returncode == 0 and pixels.stdout else None

    def stable_captures(self, window, seen):
        """Captures the window once more: for how many captures in a row it
        has shown the same drawn page (dark text on it). `seen` keeps each
        window's last capture and count between calls."""
        pixels = self.window_pixels(window)
        last, count = seen.get(window, (None, 0))
        count = count + 1 if pixels is not None and pixels == last and min(pixels) < 100 else 0
        seen[window] = (pixels, count)
        return count

    def wait_until_drawn(self, window, steady_seconds=1):
        """Waits until the window shows a drawn page that has not changed for
        steady_seconds seconds."""
        seen = {}
        wait_for(lambda: self.stable_captures(window, seen) >= steady_seconds, 40, step=1)

    def press_test_print(self, times=1):
        """Opens the settings window from the back office and presses "In thử"
        from the keyboard (the select, the box, "Lưu", then "In thử")."""
        before = self.cups.printer_list_requests()
        self.assertEqual(self.run_scenario("cai-dat", su_kien="cai-dat")[0].get("ok", "loi"), None)
        window = self.wait_for_window("Cài đặt ứng dụng Ondessa")[0]
        # The card is filled once the page has the printer list, which the
        # application reads from CUPS; keys sent before the page is drawn are
        # lost, and "In thử" pressed before the fill saves an empty choice.
        wait_for(lambda: self.cups.printer_list_requests() > before, 30)
        # Until then "Lưu" and "In thử" are disabled and Tab passes them by;
        # the answer can come a while after CUPS was asked (a queue that
        # rejects jobs answers slowly): the page must stay unchanged for 3 s.
        self.wait_until_drawn(window, steady_seconds=3)
        # No window manager: the keys go to the window under the pointer.
        self.xdotool("mousemove", "--window", window, "5", "5", "click", "1")
        self.xdotool("key", "--delay", "100", "Tab", "Tab", "Tab", "Tab")
        # All presses at once: a test window that opens takes the keyboard.
        self.xdotool("key", "--delay", "0", *["space"] * times)
        return window

    def test_printer_list_is_sorted_and_names_the_default(self):
        self.start_with_settings(None, True)
        result = self.run_scenario("may-in", su_kien="may-in")[0]
        self.assertEqual(result.get("ok"), {"printers": ["A4-Van-Phong", "Quay-In", "bep"],
                                            "default_printer": "Quay-In"})
        # The user's own default on an instance of a queue (lpoptions) is the default.
        subprocess.run(["lpoptions", "-p", "bep/nhiet", "-o", "print-quality=3"], env=self.environment(), check=True)
        subprocess.run(["lpoptions", "-d", "bep/nhiet"], env=self.environment(), check=True, capture_output=True)
        self.server.request("/dieu-khien", {"dat_lai": True})
        result = self.run_scenario("may-in", su_kien="may-in")[0]
        self.assertEqual(result.get("ok"), {"printers": ["A4-Van-Phong", "Quay-In", "bep"],
                                            "default_printer": "bep/nhiet"})

    def test_printing_from_the_main_window_does_not_close_it(self):
        self.start_with_settings("bep", True)
        self.assertTrue(self.run_scenario("in", su_kien="in")[0]["print_bridged"])
        pdf = self.wait_for_pdf("bep")
        self.assertIn("Quầy lễ tân (máy chủ mẫu)", pdf_text(pdf))
        time.sleep(1)
        self.assertTrue(self.windows_named("Ondessa"))
        self.assertIsNone(self.app.poll())

    def test_test_print_makes_an_80mm_receipt_and_closes_the_print_window(self):
        self.start_with_settings("bep", True)
        settings_window = self.press_test_print()
        pdf = self.wait_for_pdf("bep")
        shutil.copy(pdf, os.path.join(harness.SCREENSHOTS, "phieu-in-thu.pdf"))
        text = pdf_text(pdf)
        self.assertIn("Phiếu in thử", text)
        self.assertIn("Máy in đã kết nối đúng.", text)
        width, height = page_size_mm(pdf)
        self.assertAlmostEqual(width, 80, delta=0.5)
        # As tall as the receipt: one short page, not a sheet.
        self.assertLess(height, 100)
        self.assertEqual(pdf_info(pdf)["Pages"], "1")
        # In the pages' own font, whatever fonts the machine has.
        self.assertEqual(pdf_fonts(pdf), {"NotoSans-Regular", "NotoSans-Bold"})
        # Only the queue that was chosen got the job, without a dialog.
        self.assertEqual(os.listdir(self.cups.output_dir), ["bep.pdf"])
        self.assertEqual(portal_dialog_widths(self.portal_log), [])
        self.assertEqual(self.windows_named("Print"), [])
        wait_for(lambda: not self.windows_named("In thử"), 20)
        # The settings window and the main window are never closed by printing.
        self.assertEqual(self.windows_named("Cài đặt ứng dụng Ondessa"), [settings_window])
        self.assertTrue(self.windows_named("Ondessa"))

    def test_removed_printer_shows_the_dialog_in_the_print_window(self):
        # A print window: a successful print would close it. No portal here
        # (a plain window manager): GTK's own dialog.
        self.start_with_settings("May-Da-Go", True)
        self.press_test_print()
        self.check_80mm_dialog(self.wait_for_window("In thử"))
        self.assertFalse(self.bus_name_owned("org.freedesktop.portal.Desktop"))

    def test_dialog_on_a_desktop_with_a_print_portal(self):
        # The same on a desktop with a print portal (GNOME, KDE).
        self.start_print_portal()
        self.start_with_settings("May-Da-Go", True)
        self.press_test_print()
        self.check_80mm_dialog(self.wait_for_window("In thử"))
        self.assertTrue(self.bus_name_owned("org.freedesktop.portal.Desktop"))

    def test_paused_or_rejecting_queue_shows_the_dialog(self):
        # Nothing is sent to a queue that is paused or takes no jobs: the
        # dialog opens in the print window, which stays open.
        for disable, enable in ((["cupsdisable", "bep"], ["cupsenable", "bep"]),
                                (["cupsreject", "bep"], ["cupsaccept", "bep"])):
            with self.subTest(disable[0]):
                self.cups.run_admin(*disable)
                sent_before = self.cups.queues_given_jobs().count("bep")
                try:
                    self.start_with_settings("bep", True)
                    self.press_test_print()
                    print_window = self.wait_for_window("In thử")
                    self.wait_for_print_dialogs()
                    time.sleep(1)
                    self.assertEqual(self.cups.lpstat("-o"), "")
                    self.assertEqual(self.cups.queues_given_jobs().count("bep"), sent_before)
                    self.assertEqual(self.windows_named("In thử"), print_window)
                finally:
                    self.cups.run_admin(*enable)
                    self.stop_app()

    def test_print_job_that_fails_shows_the_dialog(self):
        # The queue takes the job, which then does not print: CUPS cancels
        # it (here someone cancels it while it is held), or stops it when it
        # cannot reach the device. The dialog opens in the print window.
        cases = (
            ("huy", ["-o", "job-hold-until-default=indefinite"], ["-o", "job-hold-until-default=no-hold"],
             lambda: self.cups.run_admin("cancel", "-a", "bep")),
            ("khong-mo-duoc-thiet-bi", ["-v", "file:///khong-co-thu-muc/bep.pdf"],
             ["-v", "file://" + self.cups.output_file("bep")], lambda: None),
        )
        for name, set_args, restore_args, after_sending in cases:
            with self.subTest(name):
                self.cups.run_admin("lpadmin", "-p", "bep", *set_args)
                sent_before = self.cups.queues_given_jobs().count("bep")
                try:
                    self.start_with_settings("bep", True)
                    self.press_test_print()
                    print_window = self.wait_for_window("In thử")
                    wait_for(lambda: self.cups.queues_given_jobs().count("bep") > sent_before, 30)
                    after_sending()
                    self.wait_for_print_dialogs()
                    time.sleep(1)
                    self.assertEqual(self.windows_named("In thử"), print_window)
                    # Nothing left to print later behind the receptionist's back.
                    self.assertEqual(self.cups.lpstat("-o"), "")
                finally:
                    self.cups.run_admin("lpadmin", "-p", "bep", *restore_args)
                    self.stop_app()

    def test_two_quick_test_prints_open_two_windows(self):
        # Direct printing off: each test window stays open with its own dialog.
        self.start_with_settings("bep", False)
        self.press_test_print(times=2)
        # Two windows at once: a second window with the same label is refused.
        wait_for(lambda: len(self.windows_named("In thử")) == 2, 30)
        self.wait_for_print_dialogs(count=2)
        time.sleep(1)
        # One dialog each: the dialog does not call the page's print again.
        self.assertEqual(len(self.windows_named("Print")), 2)
        self.assertEqual(len(self.windows_named("In thử")), 2)
        self.assertEqual(os.listdir(self.cups.output_dir), [])

    # A pop-up gets its opener's page set-up from WebKit, bridge channel
    # included: its print_page must still print the pop-up, not the main
    # window, and close it.
    def test_printing_from_a_popup_prints_it_and_closes_it(self):
        self.start_with_settings(None, True)
        self.assertEqual(self.run_scenario("in-popup", su_kien="in-popup")[0]["cua_so"], "window")
        wait_for(lambda: self.server.records(su_kien="tai-trang", trang="hoa-don"))
        pdf = self.wait_for_pdf(DEFAULT_PRINTER)
        self.assertIn("Khách cần trả", pdf_text(pdf))
        # The pop-up has the main window's title; only the main window is left.
        wait_for(lambda: len(self.windows_named("Ondessa")) == 1, 20)
        self.assertIsNone(self.app.poll())


if __name__ == "__main__":
    unittest.main()
