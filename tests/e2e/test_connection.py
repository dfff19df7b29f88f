"""End-to-end tests of the connection monitor and of self-update: the real
application under Xvfb against the reference spa server, whose control API
takes the server down, slows it or publishes releases."""

import base64
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the shared harness: screen, server, waits)

wait_for = harness.wait_for
APP = harness.APP
SIGN_TOOL = harness.SIGN_TOOL
TEST_SECRET_KEY = harness.TEST_SECRET_KEY
TEST_PUBLIC_KEY = harness.TEST_PUBLIC_KEY
# An application built with -DONDESSA_UPDATE_PUBLIC_KEY=<TEST_PUBLIC_KEY>; only such a
# build accepts installers signed here, so the install test needs it.
TEST_KEY_APP = os.environ.get("ONDESSA_TEST_KEY_BINARY")
# That build's own installer of 1.2.0, signed here with the test key (scripts/test.sh makes it).
SIGNED_OLD_INSTALLER = os.environ.get("ONDESSA_INSTALLER_OLD",
                                      os.path.join(harness.ROOT, "build", "test-installers", "ondessa-1.2.0.run"))
RED_BACKGROUND = "rgb(254, 242, 242)"
AMBER_BACKGROUND = "rgb(255, 251, 235)"
record_time = harness.record_time


class ConnectionAndUpdate(harness.ApplicationSession, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ondessa-e2e-ket-noi-")
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)
        self.app = None
        self.log = None
        self.bus = None
        self.keyring = None
        self._start_keyring()
        self.server.request("/dieu-khien", {"dat_lai": True})

    def tearDown(self):
        if self.app and self.app.poll() is None:
            for i, window in enumerate(self.xdotool("search", "--name", "Ondessa").split()):
                self.screenshot("ket-noi-cuoi-%d" % i, window)
            self.app.send_signal(signal.SIGTERM)
            self.app.wait(15)
        if self.log:
            self.log.close()
        for process in (self.keyring, self.bus):
            if process:
                process.terminate()
                process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)

    def environment(self):
        env = super().environment()
        env["TMPDIR"] = self.tmp
        return env

    def updates_folder(self, *names):
        """The user's own folder of downloaded installers, or a file in it."""
        return os.path.join(self.home, "cache", "com.brenvoll.ondessa.desktop", "cap-nhat", *names)

    def start_connected(self, program):
        """Starts the application with the reference server already saved, as on any later day."""
        folder = os.path.join(self.home, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cai-dat.json"), "w") as f:
            f.write('{\n  "server_address": "%s",\n  "receipt_printer": null,\n  "print_directly": true\n}'
                    % self.server.origin)
        self.log = open(os.path.join(harness.SCREENSHOTS, "ung-dung-ket-noi.log"), "a")
        self.app = subprocess.Popen([program], env=self.environment(), stderr=self.log)
        started = time.time()
        wait_for(lambda: self.server.records(su_kien="tai-trang", trang="backoffice"), 40)
        return started

    def bar_records(self, skip):
        """Bar records after the first `skip` of them."""
        return self.records(su_kien="thanh-ket-noi")[skip:]

    def set_mode(self, mode, **extra):
        self.server.request("/dieu-khien", dict(che_do=mode, **extra))
        return time.time()

    def stand_in_installer(self, name):
        """A stand-in installer of 1.3.0, its header as a real one's, that writes down how it was started."""
        path = os.path.join(self.home, name)
        head = b"#!/bin/sh\nversion='1.3.0'\nheader_length="
        rest = ('\nprintf "%%s\\n" "$0" "$@" > "%s"\n' % os.path.join(self.home, "bo-cai-da-chay")).encode()
        with open(path, "wb") as f:
            f.write(head + b"%010d" % (len(head) + 10 + len(rest)) + rest)
        return path

    def test_slow_server_lost_connection_and_update_signed_by_another_key(self):
        """One run, about two minutes: a release signed by another key (checked 30 s after start),
        a slow server (measured on cycles 3 and 6), a loss the page acknowledges (cycles 7 and 8),
        the server back (cycle 9), and a loss the page does not acknowledge (cycles 10 and 11)."""
        server = self.server
        other_key = os.path.join(self.home, "khoa-khac")
        subprocess.run([SIGN_TOOL, "make-key", other_key], capture_output=True, check=True)
        installer = self.stand_in_installer("ondessa-1.3.0.sh")
        server.request("/dieu-khien", {"phien_ban": "1.3.0", "tep": "ondessa-1.3.0.sh",
                                         "chu_ky": harness.sign(other_key, installer), "tep_cai_dat": installer,
                                         "ghi_chu": ["Bản thử"]})
        # Every measurement answers after 4.5 s, over the 4000 ms limit.
        server.request("/dieu-khien", {"che_do": "cham", "tre_ms": 4500, "ap_dung": ["toc-do"]})
        started = self.start_connected(APP)
        self.scenario_reply("theo-doi-thanh")

        # Slow: amber bar after the second slow measurement, not after the first.
        amber = wait_for(lambda: self.bar_records(0), 100, 0.5)[0]
        self.assertTrue(amber["co_thanh"])
        self.assertTrue(amber["chu"].startswith("Máy chủ đang chậm."), amber["chu"])
        self.assertEqual(amber["mau_nen"], AMBER_BACKGROUND)
        speed_checks = [r for r in server.request("/api/yeu-cau")
                        if r["nhom"] == "toc-do" and r["luc"] < record_time(amber)]
        self.assertEqual(len(speed_checks), 2, speed_checks)
        self.assertGreater(speed_checks[1]["luc"] - speed_checks[0]["luc"], 25)  # every third cycle while not slow

        # The update check has run by now: the installer was fetched, its signature refused.
        requests = server.request("/api/yeu-cau")
        self.assertTrue([r for r in requests if r["nhom"] == "tep" and r["phuong_thuc"] == "GET"], requests)
        self.assertEqual(self.scenario_reply("cap-nhat")["ok"], None)
        self.assertEqual(self.scenario_reply("cai-cap-nhat")["loi"], "Chưa có bản cập nhật.")
        self.assertFalse(os.path.exists(self.updates_folder("ondessa-cap-nhat-1.3.0.run")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "bo-cai-da-chay")))
        self.screenshot("ket-noi-1-cham")

        # Down: the red bar replaces the amber one on the second failed probe; the page acknowledged,
        # so it stays.
        down_at = self.set_mode("sap")
        red = wait_for(lambda: self.bar_records(1), 35, 0.5)[0]
        self.assertTrue(red["co_thanh"])
        self.assertTrue(red["chu"].startswith("Mất mạng."), red["chu"])
        self.assertEqual(red["mau_nen"], RED_BACKGROUND)
        probes = [r for r in server.request("/api/yeu-cau")
                  if r["nhom"] == "phien-ban" and down_at < r["luc"] < record_time(red)]
        self.assertEqual(len(probes), 2, probes)
        time.sleep(6)  # past the 4-second switch
        self.assertEqual(self.scenario_reply("cap-nhat")["ok"], None)  # the page still answers
        self.assertEqual(self.records(su_kien="roi-trang"), [])
        self.assertEqual(self.bar_records(2), [])  # one loss, one bar
        self.screenshot("ket-noi-2-mat-mang")

        # Back: the bar goes, the page stays.
        self.set_mode("binh-thuong")
        cleared = wait_for(lambda: self.bar_records(2), 25, 0.5)[0]
        self.assertFalse(cleared["co_thanh"])
        self.assertEqual(self.records(su_kien="roi-trang"), [])

        # A page that does not acknowledge is replaced by the offline page 4 s after the loss;
        # the back office pushed its data at load, so a snapshot exists.
        self.scenario_reply("khong-xac-nhan")
        self.set_mode("sap")
        report = wait_for(lambda: self.records(su_kien="mat-mang-khong-xac-nhan"), 35, 0.5)[0]
        self.assertFalse(report["cham"])
        left_page = wait_for(lambda: self.records(su_kien="roi-trang"), 15, 0.5)[0]
        self.assertGreaterEqual(record_time(left_page) - record_time(report), 3.5)
        self.assertLess(record_time(left_page) - record_time(report), 9)
        time.sleep(1)
        self.screenshot("ket-noi-3-trang-mat-mang")
        self.assertEqual(len(self.records(su_kien="tai-trang", trang="backoffice")), 1)
        self.assertIsNone(self.app.poll())
        print("\n  ket noi: %.0f s from start" % (time.time() - started), file=sys.stderr)

    @unittest.skipUnless(TEST_KEY_APP, "needs ONDESSA_TEST_KEY_BINARY, a build configured with "
                         "-DONDESSA_UPDATE_PUBLIC_KEY=" + TEST_PUBLIC_KEY)
    def test_installs_an_update_signed_with_the_test_key(self):
        """About 40 s: offered 30 s after start; a withdrawn release and a file changed on disk
        are refused with nothing started; then the installer starts and the application ends."""
        server = self.server
        secret = os.path.join(self.home, "khoa-thu")
        with open(secret, "wb") as f:
            f.write(base64.b64decode(TEST_SECRET_KEY))
        installer = self.stand_in_installer("ondessa-1.3.0.sh")
        signature = harness.sign(secret, installer)
        release = {"phien_ban": "1.3.0", "tep": "ondessa-1.3.0.sh", "chu_ky": signature, "tep_cai_dat": installer,
                   "ghi_chu": ["Sửa in hoá đơn", "Nhanh hơn"]}
        server.request("/dieu-khien", release)
        self.start_connected(TEST_KEY_APP)

        wait_for(lambda: self.scenario_reply("cap-nhat")["ok"], 45, 1)
        self.assertEqual(self.records(su_kien="cap-nhat")[-1]["ok"],
                         {"version": "1.3.0", "notes": ["Sửa in hoá đơn", "Nhanh hơn"]})
        stored = self.updates_folder("ondessa-cap-nhat-1.3.0.run")
        with open(installer, "rb") as f, open(stored, "rb") as g:
            original = f.read()
            self.assertEqual(g.read(), original)
        self.assertTrue(os.access(stored, os.X_OK))
        ran_log = os.path.join(self.home, "bo-cai-da-chay")

        # The server withdrew the release.
        server.request("/dieu-khien", {"phien_ban": "1.2.0"})
        self.assertEqual(self.scenario_reply("cai-cap-nhat")["loi"], "Bản cập nhật sai chữ ký, đã bỏ qua.")
        server.request("/dieu-khien", {"phien_ban": "1.3.0"})
        # The stored file was changed after the download.
        with open(stored, "ab") as f:
            f.write(b"# them\n")
        self.assertEqual(self.scenario_reply("cai-cap-nhat")["loi"], "Bản cập nhật sai chữ ký, đã bỏ qua.")
        self.assertFalse(os.path.exists(ran_log))
        self.assertIsNone(self.app.poll())

        with open(stored, "wb") as f:
            f.write(original)
        server.request("/api/kich-ban", {"kich_ban": "cai-cap-nhat"})
        self.assertEqual(self.app.wait(30), 0)
        self.app = None
        wait_for(lambda: os.path.exists(ran_log) and os.path.getsize(ran_log), 10)
        with open(ran_log) as f:
            # Started from the file it checked, opened once: the script reads itself through /dev/fd.
            self.assertEqual(f.read().splitlines(), ["/dev/fd/3", "/S", "/CHAYLAI"])

    @unittest.skipUnless(TEST_KEY_APP, "needs ONDESSA_TEST_KEY_BINARY, a build configured with "
                         "-DONDESSA_UPDATE_PUBLIC_KEY=" + TEST_PUBLIC_KEY)
    def test_refuses_strange_file_names_oversized_files_and_old_installers(self):
        """About 150 s, one start per case: a file name with ".." or "/" is never asked for, a
        correctly signed file of 200 MiB + 1 byte is cut at the limit and refused, and the signed
        installer of 1.2.0 announced as 9.9.9 is refused for the version it carries; nothing is
        stored, offered or started."""
        server = self.server
        self.assertTrue(os.path.isfile(SIGNED_OLD_INSTALLER), "needs the test-key build's installer "
                        "(scripts/test.sh) or ONDESSA_INSTALLER_OLD: " + SIGNED_OLD_INSTALLER)
        secret = os.path.join(self.home, "khoa-thu")
        with open(secret, "wb") as f:
            f.write(base64.b64decode(TEST_SECRET_KEY))
        installer = self.stand_in_installer("ondessa-1.3.0.sh")
        big = os.path.join(self.home, "ondessa-lon.exe")
        with open(big, "wb") as f:
            f.truncate(209715200 + 1)
        cases = [("../ondessa-1.3.0.sh", installer, False, "1.3.0"),
                 ("con/ondessa-1.3.0.sh", installer, False, "1.3.0"),
                 ("ondessa-lon.exe", big, True, "1.3.0"),
                 ("ondessa-9.9.9.run", SIGNED_OLD_INSTALLER, True, "9.9.9")]
        for file_name, served, must_download, announced in cases:
            with self.subTest(file_name=file_name):
                server.request("/dieu-khien", {"dat_lai": True})
                server.request("/dieu-khien", {"phien_ban": announced, "tep": file_name, "tep_cai_dat": served,
                                               "chu_ky": harness.sign(secret, served)})
                started = self.start_connected(TEST_KEY_APP)
                # The update check runs 30 s after start; a local download takes well under 5 s more.
                if must_download:
                    wait_for(lambda: [r for r in server.request("/api/yeu-cau") if r["nhom"] == "tep"], 50, 1)
                time.sleep(max(0.0, started + 36 - time.time()))
                downloaded = [r for r in server.request("/api/yeu-cau") if r["nhom"] == "tep"]
                self.assertEqual(bool(downloaded), must_download)
                self.assertIsNone(self.scenario_reply("cap-nhat")["ok"])
                self.assertEqual(os.listdir(self.updates_folder()) if os.path.exists(self.updates_folder()) else [], [])
                self.assertEqual(self.scenario_reply("cai-cap-nhat")["loi"], "Chưa có bản cập nhật.")
                self.assertIsNone(self.app.poll())
                # A started installer would have unpacked into the data folder.
                self.assertFalse(os.path.exists(os.path.join(self.home, "data", "ondessa")))
                self.app.send_signal(signal.SIGTERM)
                self.app.wait(15)
                self.app = None
                self.log.close()
                self.log = None


if __name__ == "__main__":
    unittest.main()
