"""End-to-end tests of the installer: a version installed for one user from its installer file,
replaced by the running application's update, stopped half-way, refused for a missing library or
over a newer version, and removed again. Private HOME folders (with a space in their name), real installers."""

import base64
import hashlib
import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the shared harness: screen, server, waits)

wait_for = harness.wait_for
# Installers of 1.2.0 and 1.2.1 from a build whose update key is the tests' own (scripts/test.sh).
OLD_INSTALLER = os.environ.get("ONDESSA_INSTALLER_OLD")
NEW_INSTALLER = os.environ.get("ONDESSA_INSTALLER_NEW")
MAKE_INSTALLER = os.path.join(harness.ROOT, "tools", "installer", "make-installer.sh")
APP_ID = "com.brenvoll.ondessa.desktop"
UPDATE_GREEN = (22, 163, 74)  # "Cập nhật ngay" in the update bar
HEADER_BACKGROUND = (15, 118, 110)  # the reference back office's header
NEEDS_INSTALLERS = unittest.skipUnless(OLD_INSTALLER and NEW_INSTALLER,
                                       "needs ONDESSA_INSTALLER_OLD and ONDESSA_INSTALLER_NEW")


def tree(root):
    """Every path under root, relative, with what it is: a folder, a link and its target, or a file."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                result[relative] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                result[relative] = "thu-muc"
            else:
                with open(path, "rb") as f:
                    result[relative] = hashlib.sha256(f.read()).hexdigest()
    return result


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def read_desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            key, _, value = line.partition("=")
            entry[key] = value
    return entry


class InstallLocations:
    """Where an installer puts things for the user whose home is self.home."""

    def data_home(self):
        return os.path.join(self.home, ".local", "share")

    def root(self):
        return os.path.join(self.data_home(), "ondessa")

    def installed_command(self, name="ondessa"):
        return os.path.join(self.home, ".local", "bin", name)

    def current_version(self):
        return os.readlink(os.path.join(self.root(), "hien-tai"))

    def install(self, installer, *args, stdin_text=None, extra_env=None, exit_code=0):
        env = self.environment()
        env.update(extra_env or {})
        result = subprocess.run([installer, *args], env=env, input=stdin_text, capture_output=True, text=True,
                                timeout=300, cwd=self.home)
        self.assertEqual(result.returncode, exit_code, result.stdout + result.stderr)
        return result


@NEEDS_INSTALLERS
class InstallerInTerminal(InstallLocations, unittest.TestCase):
    """The installer and the uninstaller as a receptionist runs them in a terminal."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ondessa e2e cai dat ")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = self.home
        return env

    def test_install_reinstall_and_uninstall_leave_the_home_as_it_was(self):
        # The spa's data from an earlier run: the uninstaller must leave it.
        settings_file = os.path.join(self.home, ".config", APP_ID, "cai-dat.json")
        order_file = os.path.join(self.data_home(), APP_ID, "mat-mang", "don", "don-cho-gui.bin")
        for path in (settings_file, order_file):
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                f.write("du lieu cua spa")
        before = tree(self.home)

        result = self.install(OLD_INSTALLER, stdin_text="k\n", exit_code=1)
        self.assertIn("Cài đặt ngay? [C/k]", result.stdout)
        self.assertIn("Đã huỷ; chưa có gì thay đổi.", result.stdout)
        self.assertEqual(tree(self.home), before)

        result = self.install(OLD_INSTALLER, stdin_text="c\n")
        self.assertIn("Bộ cài Ondessa 1.2.0 cho người dùng", result.stdout)
        self.assertIn("Đã cài Ondessa 1.2.0.", result.stdout)
        self.assertIn("Gỡ cài đặt bằng lệnh: " + self.installed_command("ondessa-go-cai-dat"), result.stdout)

        root = self.root()
        after = tree(self.home)
        added = {k: v for k, v in after.items() if k not in before}
        icons = [".local/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in (32, 128, 256)]
        self.assertEqual(sorted(k for k in added if not k.startswith(".local/share/ondessa/")), sorted(
            [".local/bin", ".local/bin/ondessa", ".local/bin/ondessa-go-cai-dat",
             ".local/share/applications", ".local/share/applications/%s.desktop" % APP_ID,
             ".local/share/icons", ".local/share/icons/hicolor", ".local/share/ondessa"] +
            [os.path.dirname(os.path.dirname(b)) for b in icons] +
            [os.path.dirname(b) for b in icons] + icons))
        self.assertEqual(self.current_version(), "1.2.0")
        self.assertEqual(os.readlink(self.installed_command()), os.path.join(root, "hien-tai", "ondessa"))
        program = os.path.join(root, "1.2.0", "ondessa")
        self.assertEqual(os.path.realpath(self.installed_command()), program)
        self.assertTrue(os.access(program, os.X_OK))
        with open(program, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        for s, path in zip((32, 128, 256), icons):
            self.assertEqual(png_size(os.path.join(self.home, path)), (s, s))
        settings_relative = settings_file.replace(self.home + "/", "")
        self.assertEqual(after[settings_relative], before[settings_relative])

        entry_file = os.path.join(self.data_home(), "applications", APP_ID + ".desktop")
        entry = read_desktop_entry(entry_file)
        self.assertEqual(entry["Name"], "Ondessa")
        self.assertEqual(entry["Exec"], '"%s"' % self.installed_command())  # the home folder has spaces
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertIn("spa", entry["Comment"])
        self.assertTrue({"Office", "Finance"} <= set(entry["Categories"].split(";")), entry["Categories"])
        validation = subprocess.run(["desktop-file-validate", entry_file], capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)
        # For the record of this change: the entry and the tree as installed.
        os.makedirs(harness.SCREENSHOTS, exist_ok=True)
        with open(os.path.join(harness.SCREENSHOTS, "cai-dat-muc-desktop.txt"), "w") as f, open(entry_file) as g:
            f.write(g.read())
        with open(os.path.join(harness.SCREENSHOTS, "cai-dat-cay.txt"), "w") as f:
            for path in sorted(added):
                real_path = os.path.join(self.home, path)
                arrow = " -> " + os.readlink(real_path).replace(self.home, "~") if os.path.islink(real_path) else ""
                f.write("%s  ~/%s%s\n" % (stat.filemode(os.lstat(real_path).st_mode), path, arrow))

        # Installed again over itself: a folder beside it, switched to, the one before kept.
        result = self.install(OLD_INSTALLER, "/S")
        self.assertEqual(result.stdout + result.stderr, "")
        self.assertEqual(self.current_version(), "1.2.0-lan-2")
        self.assertTrue(os.path.isfile(program))
        self.assertEqual(sorted(os.listdir(root)), ["1.2.0", "1.2.0-lan-2", "da-cai", "hien-tai", "thu-muc-da-tao"])

        result = subprocess.run([self.installed_command("ondessa-go-cai-dat")], input="k\n", env=self.environment(),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("kể cả đơn chưa gửi, vẫn được giữ lại", result.stdout)
        result = subprocess.run([self.installed_command("ondessa-go-cai-dat")], input="c\n", env=self.environment(),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Đã gỡ Ondessa.", result.stdout)
        self.assertEqual(tree(self.home), before)

    def test_an_older_installer_changes_nothing_over_a_newer_version(self):
        """1.2.0 over an installed 1.2.1, asked or not: refused before any question, nothing changes."""
        self.install(NEW_INSTALLER, "/S")
        before = tree(self.home)
        for args, stdin_text in (((), "c\n"), (("/S",), None)):
            with self.subTest(args=args):
                result = self.install(OLD_INSTALLER, *args, stdin_text=stdin_text, exit_code=4)
                self.assertEqual(result.stdout, "")
                self.assertIn("Máy này đã có Ondessa 1.2.1, mới hơn bản 1.2.0 của bộ cài này. Chưa có gì thay đổi.",
                              result.stderr)
                self.assertEqual(tree(self.home), before)
        self.assertEqual(self.current_version(), "1.2.1")

    def test_missing_library_changes_nothing_and_names_the_install_command(self):
        """A program that needs a library this machine lacks: nothing changes and the installer names
        the apt-get line; with the library there, it installs, the program's extension with it."""
        work = os.path.join(self.home, "lam")
        program = os.path.join(work, "ban-dung", "ondessa")
        extension = os.path.join(work, "ban-dung", "mo-rong", "libondessa-mo-rong.so")
        lib_dir = os.path.join(work, "thu-vien")
        os.makedirs(os.path.dirname(extension))
        os.makedirs(lib_dir)
        with open(os.path.join(work, "thu.c"), "w") as f:
            f.write("int ondessa_thu(void) { return 7; }\n")
        with open(os.path.join(work, "chinh.c"), "w") as f:
            f.write("int ondessa_thu(void);\nint main(void) { return ondessa_thu() == 7 ? 0 : 1; }\n")
        library = os.path.join(lib_dir, "libondessa-thu.so.1")
        for command in (["cc", "-shared", "-fPIC", "-Wl,-soname,libondessa-thu.so.1", "-o", library, "thu.c"],
                        ["cc", "-shared", "-fPIC", "-o", extension, "thu.c"],
                        ["cc", "-o", program, "chinh.c", library]):
            subprocess.run(command, cwd=work, check=True)
        package_table = os.path.join(work, "bang-goi")
        with open(package_table, "w") as f:
            f.write("libc.so.6 libc6\nlibondessa-thu.so.1 libondessa-thu1\n")
        installer = os.path.join(work, "ondessa-9.9.9.run")
        subprocess.run([MAKE_INSTALLER, "--version", "9.9.9", "--program", program, "--library", extension,
                        "--icons", os.path.join(harness.ROOT, "icons"), "--out", installer,
                        "--package-table", package_table],
                       check=True)
        before = tree(self.home)

        result = self.install(installer, "/S", exit_code=3)
        self.assertEqual(result.stdout, "")
        self.assertEqual([d for d in result.stderr.splitlines() if "apt-get" in d],
                         ["    sudo apt-get install libondessa-thu1"])
        self.assertIn("thiếu thư viện mà Ondessa 9.9.9 cần: libondessa-thu.so.1", result.stderr)
        self.assertIn("Chưa có gì thay đổi.", result.stderr)
        self.assertEqual(tree(self.home), before)

        self.install(installer, "/S", extra_env={"LD_LIBRARY_PATH": lib_dir})
        version_dir = os.path.join(self.root(), "9.9.9")
        self.assertTrue(os.path.isfile(os.path.join(version_dir, "mo-rong", "libondessa-mo-rong.so")))
        ran = subprocess.run([self.installed_command()], env=dict(self.environment(), LD_LIBRARY_PATH=lib_dir))
        self.assertEqual(ran.returncode, 0)

    def test_real_installer_knows_the_package_of_each_library(self):
        """The real installer knows which Debian package holds each library the program loads."""
        with open(OLD_INSTALLER, "rb") as f:
            content = f.read()
        start = content.index(b"\nheader_length=") + len(b"\nheader_length=")
        length = int(content[start:start + 10])
        package_table = subprocess.run(["tar", "-xzOf", "-", "./thu-vien-can"], input=content[length:],
                                       capture_output=True, check=True).stdout.decode()
        packages = dict(line.split(" ") for line in package_table.splitlines())
        self.assertEqual(packages.get("libwebkitgtk-6.0.so.4"), "libwebkitgtk-6.0-4")
        self.assertEqual(packages.get("libgtk-4.so.1"), "libgtk-4-1")
        self.assertEqual(packages.get("libsodium.so.23"), "libsodium23")
        self.assertEqual(packages.get("libcups.so.2"), "libcups2")


@NEEDS_INSTALLERS
class UpdateOnXvfb(InstallLocations, harness.ApplicationSession, unittest.TestCase):
    """The installed application on a virtual display against the reference server."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ondessa e2e cap nhat ")
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)
        self.app = None
        self.log = None
        self.bus = None
        self.keyring = None
        self._start_keyring()
        self.server.request("/dieu-khien", {"dat_lai": True})
        self.secret = os.path.join(self.home, "khoa-thu")
        with open(self.secret, "wb") as f:
            f.write(base64.b64decode(harness.TEST_SECRET_KEY))

    def tearDown(self):
        if self.app and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            self.app.wait(15)
        # Started by an installer, not by the test: found by their program's folder.
        for pid in self.installed_processes():
            os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not self.installed_processes(), 15)
        if self.log:
            self.log.close()
        for process in (self.keyring, self.bus):
            if process:
                process.terminate()
                process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)

    def environment(self):
        env = super().environment()
        env.pop("XDG_DATA_HOME")  # the installer's default, ~/.local/share
        env["TMPDIR"] = self.tmp
        return env

    def screenshot_when_shown(self, name):
        """A screenshot once the back office is painted in the main window; its path."""
        main_window = self.wait_for_window("Ondessa")[0]
        wait_for(lambda: harness.WindowPixels(self.environment(), main_window).colour_at(20, 20) == HEADER_BACKGROUND, 30, 0.5)
        return self.screenshot(name)

    def sign(self, path):
        return harness.sign(self.secret, path)

    def installed_processes(self):
        """Processes whose program is in this test's installation."""
        root = os.path.realpath(self.root()) + "/"
        pids = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % name).startswith(root):
                        pids.append(int(name))
                except OSError:
                    pass
        return pids

    def start_installed(self):
        """Starts the installed command with the reference server saved, as on any later day."""
        folder = os.path.join(self.home, "config", APP_ID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.server.origin, "receipt_printer": None, "print_directly": True}, f)
        self.log = open(os.path.join(harness.SCREENSHOTS, "ung-dung-cai-dat.log"), "a")
        self.app = subprocess.Popen([self.installed_command()], env=self.environment(), stderr=self.log, cwd=self.home)
        started = time.time()
        loaded = wait_for(lambda: self.records(su_kien="tai-trang", trang="backoffice"), 60)[0]
        return started, loaded

    def publish(self, installer, **extra):
        release = {"phien_ban": "1.2.1", "tep": os.path.basename(installer), "chu_ky": self.sign(installer),
                   "tep_cai_dat": installer, "ghi_chu": ["Bản thử cập nhật"]}
        release.update(extra)
        self.server.request("/dieu-khien", release)

    def test_update_replaces_the_running_version(self):
        """About 90 s: 1.2.0 from its installer; 1.2.1 offered, "Cập nhật ngay" pressed; the
        application ends with 0 and the installer starts 1.2.1, which opens the back office."""
        self.install(OLD_INSTALLER, "/S")
        # A file planted where the application used to keep the installer, in the shared folder.
        planted = os.path.join(self.tmp, "ondessa-cap-nhat-1.2.1.exe")
        planted_ran = os.path.join(self.home, "tep-cam-da-chay")
        with open(planted, "w") as f:
            f.write('#!/bin/sh\ntouch "%s"\n' % planted_ran)
        os.chmod(planted, 0o777)
        with open(planted, "rb") as f:
            planted_content = f.read()
        self.publish(NEW_INSTALLER)

        _, loaded = self.start_installed()
        self.assertEqual(loaded["version"], "1.2.0")
        self.assertEqual(loaded["information"]["ok"]["application_version"], "1.2.0")
        print("\n  screenshot of 1.2.0 from the installed command: "
              + self.screenshot_when_shown("cai-dat-1-ban-1.2.0"), file=sys.stderr)

        # Downloaded 30 s after start into the user's own cache folder.
        wait_for(lambda: self.scenario_reply("cap-nhat").get("ok"), 60, 1)
        folder = os.path.join(self.home, "cache", APP_ID, "cap-nhat")
        stored = os.path.join(folder, "ondessa-cap-nhat-1.2.1.run")
        with open(NEW_INSTALLER, "rb") as f, open(stored, "rb") as g:
            self.assertEqual(g.read(), f.read())
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(stored).st_mode), 0o700)

        # The bar is offered on the next page load.
        loads_before = len(self.records(su_kien="tai-trang", trang="backoffice"))
        self.scenario_reply("tai-lai")
        wait_for(lambda: len(self.records(su_kien="tai-trang", trang="backoffice")) > loads_before, 30)
        main_window = self.wait_for_window("Ondessa")[0]

        def find_button():
            shot = harness.WindowPixels(self.environment(), main_window)
            return shot.bounding_box(UPDATE_GREEN, max(0, shot.width - 420), max(0, shot.height - 220), tolerance=3)
        box = wait_for(find_button, 30, 0.5)
        self.screenshot("cai-dat-2-thanh-cap-nhat")
        self.xdotool("mousemove", "--window", main_window, str((box[0] + box[2]) // 2), str((box[1] + box[3]) // 2),
                     "click", "1")
        self.assertEqual(self.app.wait(40), 0)
        self.app = None

        new_load = wait_for(lambda: [r for r in self.records(su_kien="tai-trang", trang="backoffice")
                                     if r["version"] == "1.2.1"], 90)[0]
        self.assertEqual(new_load["information"]["ok"]["application_version"], "1.2.1")
        self.assertTrue(new_load["href"].endswith("/backoffice"), new_load["href"])
        self.assertEqual(self.current_version(), "1.2.1")
        pids = self.installed_processes()
        self.assertEqual(len(pids), 1, pids)
        self.assertEqual(os.readlink("/proc/%d/exe" % pids[0]), os.path.join(self.root(), "1.2.1", "ondessa"))
        # The new application holds neither the installer nor the installer's lock.
        open_files = [os.readlink("/proc/%d/fd/%s" % (pids[0], fd)) for fd in os.listdir("/proc/%d/fd" % pids[0])]
        self.assertFalse([m for m in open_files if m.startswith(folder) or m == self.root()], open_files)
        print("  screenshot of 1.2.1 started by the installer: " + self.screenshot_when_shown("cai-dat-3-ban-1.2.1"),
              file=sys.stderr)

        self.assertEqual(sorted(os.listdir(self.root())), ["1.2.0", "1.2.1", "da-cai", "hien-tai", "thu-muc-da-tao"])
        with open(planted, "rb") as f:
            self.assertEqual(f.read(), planted_content)
        self.assertFalse(os.path.exists(planted_ran))

    def test_installer_stopped_half_way_keeps_the_old_version(self):
        """About 60 s: the 1.2.1 installer killed after unpacking and again just before its switch;
        1.2.0 still starts, and refuses a release document over 1 MiB; then 1.2.1 installs cleanly."""
        self.install(OLD_INSTALLER, "/S")
        program = os.path.join(self.root(), "1.2.0", "ondessa")
        with open(program, "rb") as f:
            old_hash = hashlib.sha256(f.read()).hexdigest()
        tools = os.path.join(self.home, "cong-cu")
        os.makedirs(tools)
        # A tool that stops the installer at one point: it waits there to be killed.
        for stop_point, name, pattern in (("sau-giai-nen", "sync", ".tam-1.2.1"),
                                          ("truoc-khi-chuyen", "ln", ".hien-tai.moi")):
            with self.subTest(stop_point=stop_point):
                stop_flag = os.path.join(self.home, "dung-" + stop_point)
                real_tool = shutil.which(name)
                stand_in = os.path.join(tools, name)
                with open(stand_in, "w") as f:
                    f.write('#!/bin/sh\ncase "$*" in *%s*) touch "%s"; exec sleep 600 ;; esac\nexec %s "$@"\n'
                            % (pattern, stop_flag, real_tool))
                os.chmod(stand_in, 0o755)
                env = self.environment()
                env["PATH"] = tools + ":" + env["PATH"]
                installer = subprocess.Popen([NEW_INSTALLER, "/S"], env=env, start_new_session=True)
                wait_for(lambda: os.path.exists(stop_flag), 120)
                os.killpg(installer.pid, signal.SIGKILL)
                installer.wait(10)
                os.remove(stand_in)
                self.assertEqual(self.current_version(), "1.2.0")
                self.assertEqual(os.path.realpath(self.installed_command()), program)
                with open(program, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), old_hash)
        self.assertTrue(os.path.isdir(os.path.join(self.root(), "1.2.1")), "killed after placing 1.2.1")

        # The version left starts. The server offers 1.2.1 in a document one byte over 1 MiB: refused.
        document = json.dumps({"ung_dung": "ondessa", "phien_ban": "1.2.1", "tep": os.path.basename(NEW_INSTALLER),
                               "chu_ky": self.sign(NEW_INSTALLER), "ghi_chu": []})
        self.publish(NEW_INSTALLER, tai_lieu_tho=document + " " * (1048576 + 1 - len(document)))
        started, loaded = self.start_installed()
        self.assertEqual(loaded["information"]["ok"]["application_version"], "1.2.0")
        time.sleep(max(0.0, started + 38 - time.time()))
        self.assertEqual([r for r in self.server.request("/api/yeu-cau") if r["nhom"] == "tep"], [])
        self.assertIsNone(self.scenario_reply("cap-nhat")["ok"])
        self.app.send_signal(signal.SIGTERM)
        self.app.wait(15)
        self.app = None

        # A complete run clears what the stopped ones left.
        self.install(NEW_INSTALLER, "/S")
        self.assertEqual(self.current_version(), "1.2.1")
        self.assertEqual(sorted(os.listdir(self.root())), ["1.2.0", "1.2.1", "da-cai", "hien-tai", "thu-muc-da-tao"])


if __name__ == "__main__":
    unittest.main()
