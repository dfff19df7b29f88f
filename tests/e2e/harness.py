"""What the end-to-end tests share: a virtual display, the reference spa
server, a private session bus with a keyring, the application started in a
home of its own, and the ways to find, read and drive its windows."""

import glob
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unicodedata
import unittest
import urllib.parse
import urllib.request
from datetime import datetime

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP = os.environ.get("ONDESSA_BINARY", os.path.join(ROOT, "build", "test", "src", "ondessa"))
SERVER_SCRIPT = os.path.join(ROOT, "reference-server", "server.py")
SCREENSHOTS = os.environ.get("ONDESSA_SCREENSHOTS", os.path.join(tempfile.gettempdir(), "ondessa-e2e"))
# A session bus as the desktop's, without its service folders.
BUS_WITHOUT_ACTIVATION = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# The foreign frame the back office's scenario puts at left 0, top 120 px,
# 640 x 320: its middle, in window coordinates.
FRAME_CENTRE = (320, 280)

RECEIPT_PRINTER = "bep"  # the queue that keeps the paper size it is given

RED_BUTTON = (220, 38, 38)  # the red button of the back office's connection bar
OFFLINE_BADGE_BACKGROUND = (254, 242, 242)  # background of the "Đang mất mạng" badge

NEW_CUSTOMER_PHONE = "0977123456"  # no sample customer has it
NEW_CUSTOMER_NAME = "Chị Đặng Thuỳ Dương"
NOTE = "Lần đầu đến, thích trà gừng"

REGISTRY_DAEMON = "/usr/libexec/at-spi2-registryd"
SIGN_TOOL = os.environ.get("ONDESSA_SIGN_TOOL", os.path.join(ROOT, "build", "test", "tools", "ondessa-sign"))
# Test-only key pair (seed and public half, as ondessa-sign stores it). It signs nothing real.
TEST_SECRET_KEY = ("cUb2IWhrBY9ZgjVXXTalHrYlc1osK7vLcIY+xuqXIyI5M6QvOub2nLVaXuPeh1eeVaz4o+nOctPERtdZZhI+3w==")
TEST_PUBLIC_KEY = "OTOkLzrm9py1Wl7j3odXnlWs+KPpznLTxEbXWWYSPt8="
ACCESSIBLE_REF = re.compile(r"\('([^']*)', (?:objectpath )?'([^']*)'\)")


def wait_for(condition, seconds=30, step=0.2):
    """Waits until condition() returns something truthy, and returns it."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("hết giờ chờ")
        time.sleep(step)


def record_time(record):
    """A page record's time as seconds since the epoch."""
    return datetime.fromisoformat(record["thoi_diem"].replace("Z", "+00:00")).timestamp()


def sign(secret, path):
    """The signature of the file by the key in the file secret."""
    return subprocess.run([SIGN_TOOL, "sign", secret, path],
                          capture_output=True, text=True, check=True).stdout.strip()


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout


def pdf_info(path):
    """pdfinfo's lines as a dictionary."""
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return {k.strip(): v.strip() for k, _, v in (d.partition(":") for d in out.splitlines())}


def page_size_mm(path):
    """(width, height) of the first page in millimetres."""
    width, _, height = pdf_info(path)["Page size"].split()[:3]
    return float(width) * 25.4 / 72, float(height) * 25.4 / 72


def read_file(path):
    with open(path) as f:
        return f.read()


def compact(text):
    """Text without blanks, in composed form: pdftotext spaces narrow glyphs as it likes."""
    return "".join(unicodedata.normalize("NFC", text).split())


def pdf_word_boxes(path):
    """Page size and every word's box, in millimetres, from pdftotext -bbox."""
    html = subprocess.run(["pdftotext", "-bbox", path, "-"], capture_output=True, text=True, check=True).stdout
    mm = 25.4 / 72
    pages = [(float(w) * mm, float(h) * mm)
             for w, h in re.findall(r'<page width="([\d.]+)" height="([\d.]+)"', html)]
    words = [(float(a) * mm, float(b) * mm, float(c) * mm, float(d) * mm, t)
             for a, b, c, d, t in re.findall(
              r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html)]
    return pages, words


class WindowPixels:
    """One screenshot of a window as raw pixels."""

    def __init__(self, env, window):
        data = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                              env=env, capture_output=True, check=True).stdout
        head, size, _, self.pixels = data.split(b"\n", 3)
        assert head == b"P6"
        self.width, self.height = map(int, size.split())

    def colour_at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def bounding_box(self, colour, x0=0, y0=0, x1=None, y1=None, tolerance=4):
        """Bounding box of the pixels of this colour in the region, or None."""
        x1 = min(x1 or self.width, self.width)
        y1 = min(y1 or self.height, self.height)
        xs, ys = [], []
        for y in range(y0, y1):
            row = self.pixels[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for j in range(0, len(row), 3):
                if all(abs(row[j + k] - colour[k]) <= tolerance for k in range(3)):
                    xs.append(x0 + j // 3)
                    ys.append(y)
        if len(xs) < 20:
            return None
        return min(xs), min(ys), max(xs), max(ys)


class VirtualDisplay:
    def __init__(self, screen="1400x900x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.number = f.readline().strip()
        self.display = ":" + self.number

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class ReferenceServer:
    """The reference server; on another loopback address it plays another site."""

    def __init__(self, address="127.0.0.1"):
        self.process = subprocess.Popen(["python3", SERVER_SCRIPT, "--port", "0", "--host", address],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        self.port = int(line[1])
        self.origin = "http://%s:%d" % (address, self.port)

    def request(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as response:
            return json.loads(response.read())

    def records(self, **match):
        return [r for r in self.request("/api/ket-qua") if all(r.get(k) == v for k, v in match.items())]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


PPD_PDF = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"
# Queue names: upper case sorts before lower case, byte by byte.
PRINTERS = ("Quay-In", "bep", "A4-Van-Phong")
DEFAULT_PRINTER = "Quay-In"
# "bep" is the receipt printer: like the drivers of 80 mm roll printers, it
# takes any paper size up to 80 mm wide, so the PDF keeps the page it was given.
CUSTOM_PAGE_SIZE = """
*HWMargins: 0 0 0 0
*MaxMediaWidth: "227"
*MaxMediaHeight: "14400"
*CustomPageSize True: "pop pop pop pop pop"
*ParamCustomPageSize Width: 1 points 36 227
*ParamCustomPageSize Height: 2 points 36 14400
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
"""


class CupsServer:
    """A CUPS server of the test's own: its own folders, a local socket, and
    queues without a driver whose device is a file. GTK sends PDF, so each
    file is the PDF the application printed."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ondessa-cups-")
        self.socket = os.path.join(self.folder, "cups.sock")
        conf_dir = os.path.join(self.folder, "cau-hinh")
        self.output_dir = os.path.join(self.folder, "ra")
        for sub in ("cau-hinh/ppd", "hang-doi", "tam", "nhat-ky", "ra"):
            os.makedirs(os.path.join(self.folder, sub))
        # Jobs are written by the scheduler's unprivileged user.
        os.chmod(self.folder, 0o755)
        os.chmod(self.output_dir, 0o777)
        with open(os.path.join(conf_dir, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel warn\nAccessLogLevel all\nWebInterface No\nBrowsing No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" % self.socket)
        with open(os.path.join(conf_dir, "cups-files.conf"), "w") as f:
            f.write("ServerRoot %s\nRequestRoot %s\nCacheDir %s\nStateDir %s\nTempDir %s\n"
                    "ErrorLog %s\nAccessLog %s\nPageLog %s\nFileDevice Yes\n" % (
                        conf_dir, os.path.join(self.folder, "hang-doi"), os.path.join(self.folder, "tam"),
                        os.path.join(self.folder, "tam"), os.path.join(self.folder, "tam"),
                        *(os.path.join(self.folder, "nhat-ky", t) for t in ("error_log", "access_log", "page_log"))))
        with open(os.path.join(conf_dir, "printers.conf"), "w") as f:
            for name in PRINTERS:
                tag = "DefaultPrinter" if name == DEFAULT_PRINTER else "Printer"
                f.write("<%s %s>\nInfo %s\nDeviceURI file://%s\nState Idle\nAccepting Yes\nShared No\n</%s>\n"
                        % (tag, name, name, self.output_file(name), tag))
                with open(PPD_PDF) as source, open(os.path.join(conf_dir, "ppd", name + ".ppd"), "w") as target:
                    target.write(source.read() + (CUSTOM_PAGE_SIZE if name == "bep" else ""))
        self.process = subprocess.Popen(
            ["cupsd", "-f", "-c", os.path.join(conf_dir, "cupsd.conf"),
             "-s", os.path.join(conf_dir, "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.process.poll() is None and self.lpstat("-r").startswith("scheduler is running"), 20)

    def lpstat(self, *args):
        return subprocess.run(["lpstat", *args], env=dict(os.environ, CUPS_SERVER=self.socket),
                              capture_output=True, text=True).stdout

    def run_admin(self, *args):
        """Runs a CUPS administration command against this server."""
        subprocess.run(args, env=dict(os.environ, CUPS_SERVER=self.socket), check=True,
                       capture_output=True)

    def queues_given_jobs(self):
        """The queues that have been sent a job, from the access log."""
        return re.findall(r'"POST /printers/([^ ]+) HTTP/1.1" \d+ \d+ (?:Print-Job|Create-Job)',
                          read_file(os.path.join(self.folder, "nhat-ky", "access_log")))

    def printer_list_requests(self):
        """How many times the printer list has been asked for."""
        return read_file(os.path.join(self.folder, "nhat-ky", "access_log")).count("CUPS-Get-Printers")

    def output_file(self, printer):
        return os.path.join(self.output_dir, printer + ".pdf")

    def clear_output(self):
        for pdf in glob.glob(os.path.join(self.output_dir, "*")):
            os.remove(pdf)

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


class AccessibilityBus:
    """A private accessibility bus with its registry. Every GTK window of the
    application shows up on it, with the texts of its widgets."""

    def __init__(self, home, env):
        config = os.path.join(home, "a11y-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_WITHOUT_ACTIVATION)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.registry = subprocess.Popen([REGISTRY_DAEMON], env=dict(env, AT_SPI_BUS_ADDRESS=self.address),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "true" in self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner", "org.a11y.atspi.Registry"), 20)

    def close(self):
        for process in (self.registry, self.bus):
            process.terminate()
            process.wait(10)
        self.bus.stdout.close()

    def _call(self, destination, path, method, *args):
        return subprocess.run(["gdbus", "call", "--address", self.address, "--dest", destination,
                               "--object-path", path, "--method", method, *args],
                              capture_output=True, text=True, timeout=10).stdout.strip()

    def _children(self, ref):
        return ACCESSIBLE_REF.findall(self._call(*ref, "org.a11y.atspi.Accessible.GetChildren"))

    def _name(self, ref):
        answer = self._call(*ref, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name")
        named = re.fullmatch(r"\(<(['\"])(.*)\1>,\)", answer, re.S)
        return named.group(2) if named else ""

    def _texts(self, ref, application, into):
        # What the web process shows is the page's, not the application's.
        if ref[0] != application:
            return
        name = self._name(ref)
        if name:
            into.append(name)
        for child in self._children(ref):
            self._texts(child, application, into)

    def windows(self):
        """Each window of the application as the list of its texts, its title first."""
        found = []
        for application in self._children(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")):
            for window in self._children(application):
                texts = []
                self._texts(window, application[0], texts)
                found.append(texts)
        return found


class AccessibleWindows:
    """Mixed into a test case before its base: the application's own windows
    read the way a screen reader reads them, once start_accessibility ran."""

    def setUp(self):
        super().setUp()
        self.accessibility = None

    def tearDown(self):
        super().tearDown()
        if self.accessibility:
            self.accessibility.close()

    def start_accessibility(self):
        """Only before the application starts: the engine keeps the bus's
        socket in its own cache folder."""
        self.assertTrue(os.path.exists(REGISTRY_DAEMON), "thiếu %s (gói at-spi2-core)" % REGISTRY_DAEMON)
        self.accessibility = AccessibilityBus(self.home, self.environment())

    def environment(self):
        env = super().environment()
        if getattr(self, "accessibility", None):
            env["AT_SPI_BUS_ADDRESS"] = self.accessibility.address
        return env

    def visible_windows(self):
        return self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid)).split()

    def wait_for_dialog(self, text, main_window):
        """Waits for the application's dialog holding that text over the main
        window; gives its X window and its texts."""
        dialog = wait_for(lambda: [w for w in self.accessibility.windows() if text in w], 30)[0]
        self.assertEqual(dialog[0], "Ondessa")
        others = wait_for(lambda: [w for w in self.visible_windows() if w != main_window], 10)
        self.assertEqual(len(others), 1, others)
        return others[0], dialog

    def close_dialog(self, dialog_window, main_window):
        self.xdotool("windowfocus", "--sync", dialog_window)
        self.xdotool("key", "Escape")
        wait_for(lambda: self.visible_windows() == [main_window], 10)


class ApplicationSession:
    """Mixed into a test case before its base: the display and the reference
    server of the class, a session bus with a keyring (_start_keyring), the
    application's environment, and its windows found and driven through
    xdotool. The test sets self.home before anything runs."""
    SCREEN = "1400x900x24"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.xvfb = VirtualDisplay(cls.SCREEN)
        cls.server = ReferenceServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.xvfb.close()
        super().tearDownClass()

    def _start_keyring(self):
        """A private session bus with an unlocked keyring, as on a receptionist's desktop."""
        # No service is started on demand: what runs on this bus is what the
        # test starts (a desktop portal the packages install would otherwise
        # start at the first call, without the display).
        config = os.path.join(self.home, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_WITHOUT_ACTIVATION)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        env = self.environment()
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.keyring.stdin.write(b"test-password")
        self.keyring.stdin.close()

        def ask(*args):
            return subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--reply-timeout=2000",
                                   *args], env=env, capture_output=True, text=True).stdout

        def ready():
            if "true" not in ask("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"):
                return False
            collection = ask("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service.ReadAlias", "string:default").strip()
            return collection not in ("", "/") and "false" in ask(
                "--dest=org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties.Get",
                "string:org.freedesktop.Secret.Collection", "string:Locked")
        wait_for(ready, 20)

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "DISPLAY": self.xvfb.display,
            # GTK and WebKit keep caches for the life of the process; leaks of
            # the application's own code show up in the unit tests.
            "ASAN_OPTIONS": "detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1",
            # Without a bus of its own, a path that does not exist; not one right
            # under "/", which makes WebKit's sandbox bind the root writable.
            "DBUS_SESSION_BUS_ADDRESS": getattr(self, "bus_address", "unix:path=" + os.path.join(self.home, "no-bus")),
            "NO_AT_BRIDGE": "1",
        })
        return env

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.environment(), capture_output=True, text=True).stdout

    def windows_named(self, name):
        """The windows whose title is exactly that. xdotool dies of the X
        error when a window closes while it looks through them (a print
        window going away), printing nothing: such a search is made again."""
        for _ in range(10):
            result = subprocess.run(["xdotool", "search", "--name", "^%s$" % name], env=self.environment(),
                                    capture_output=True, text=True)
            if "X Error" not in result.stderr:
                return result.stdout.split()
        raise AssertionError("xdotool kept failing: " + result.stderr)

    def wait_for_window(self, name, seconds=60):
        return wait_for(lambda: self.windows_named(name), seconds)

    def screenshot(self, name, window="root"):
        path = os.path.join(SCREENSHOTS, name + ".png")
        subprocess.run(["import", "-window", window, path], env=self.environment(), check=True)
        return path

    def records(self, **match):
        return self.server.records(**match)

    def scenario_reply(self, name, seconds=30):
        """Starts a scenario of the back office's and gives its first new record."""
        before = len(self.records(su_kien=name))
        self.server.request("/api/kich-ban", {"kich_ban": name})
        return wait_for(lambda: self.records(su_kien=name)[before:], seconds)[0]


class ApplicationOnXvfb(ApplicationSession, unittest.TestCase):
    """The application from the build, started by the test in a fresh home
    with a fake default browser."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ondessa-e2e-")
        self.browser_log = os.path.join(self.home, "trinh-duyet.txt")
        self._install_fake_browser()
        self.app = None
        self.bus = None
        self._start_keyring()

    def tearDown(self):
        with open(os.path.join(SCREENSHOTS, "ket-qua.json"), "w") as f:
            json.dump(self.server.request("/api/ket-qua"), f, ensure_ascii=False, indent=1)
        if self.app:
            for i, window in enumerate(self.xdotool("search", "--name", "Ondessa").split()):
                self.screenshot("cuoi-cung-%d" % i, window)
        self.stop_app()
        for process in (getattr(self, "keyring", None), self.bus):
            if process:
                process.terminate()
                process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)

    def _install_fake_browser(self):
        """A default browser, mail program and dialler that only write down what they got."""
        applications = os.path.join(self.home, "data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "trinh-duyet-gia.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Trinh duyet gia\n"
                    "Exec=sh -c 'echo \"$1\" >> %s' sh %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "x-scheme-handler/tel;\n" % self.browser_log)
        config = os.path.join(self.home, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                "x-scheme-handler/%s=trinh-duyet-gia.desktop\n" % s for s in ("http", "https", "mailto", "tel")))

    def start_app(self):
        self.log = open(os.path.join(SCREENSHOTS, "ung-dung.log"), "a")
        # Started in the home folder, as a desktop launcher does: what it writes
        # relative to its folder (a print to file) stays in the test's home.
        self.app = subprocess.Popen([APP], env=self.environment(), stderr=self.log, cwd=self.home)
        return self.wait_for_window("Ondessa")

    def stop_app(self):
        if self.app and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            self.app.wait(15)
        self.app = None
        if getattr(self, "log", None):
            self.log.close()
            self.log = None

    def saved_settings(self):
        with open(os.path.join(self.home, "config", "com.brenvoll.ondessa.desktop", "cai-dat.json"), "rb") as f:
            return f.read()

    def run_scenario(self, name, **match):
        self.server.request("/api/kich-ban", {"kich_ban": name})
        return wait_for(lambda: self.server.records(**match))


class SpaAndOtherSite(ApplicationOnXvfb):
    """The spa's server and a second reference server on another loopback
    address as another site, whose frames the back office's scenarios load."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_site = ReferenceServer("127.0.0.2")

    @classmethod
    def tearDownClass(cls):
        cls.other_site.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.other_site.request("/dieu-khien", {"dat_lai": True})

    def start_connected(self):
        """Starts the application connected to the spa; its back office is up."""
        folder = os.path.join(self.home, "config", "com.brenvoll.ondessa.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.server.origin, "receipt_printer": None, "print_directly": True}, f)
        self.server.request("/dieu-khien", {"dat_lai": True})
        window = self.start_app()
        wait_for(lambda: self.server.records(su_kien="tai-trang", trang="backoffice"), 60)
        return window[0]

    def send_scenario(self, name, **params):
        self.server.request("/api/kich-ban", {"kich_ban": name, "tham_so": params})

    def assert_still_on_back_office(self):
        """The back office is still the main window's page, and alive: it answers a scenario now."""
        before = len(self.server.records(su_kien="o-dau"))
        self.send_scenario("o-dau")
        where = wait_for(lambda: self.server.records(su_kien="o-dau")[before:], 20)[0]
        self.assertTrue(where["href"].startswith(self.server.origin + "/backoffice"), where)

    def load_foreign_frame(self, action, when, **query):
        """Puts a frame of the other site into the back office and waits until it has loaded."""
        address = "%s/ngoai/khung?%s" % (self.other_site.origin,
                                         urllib.parse.urlencode(dict({"hanh-dong": action, "khi": when}, **query)))
        self.send_scenario("khung-ngoai", dia_chi=address)
        wait_for(lambda: self.other_site.records(su_kien="tai-trang", hanh_dong=action, khi=when), 30)

    def click_frame(self, window, action):
        """A person clicks the foreign frame; waits until the frame has acted on it."""
        self.xdotool("mousemove", "--window", window, *map(str, FRAME_CENTRE), "click", "1")
        wait_for(lambda: self.other_site.records(su_kien="hanh-dong", hanh_dong=action, cach="bam"), 20)

    def opened_in_browser(self):
        return pathlib.Path(self.browser_log).read_text().split() if os.path.exists(self.browser_log) else []


class OfflinePageOnXvfb(ApplicationOnXvfb):
    """The application connected to the spa, then on its offline order page,
    driven from the keyboard; receipts print to a CUPS queue of the test's."""
    # A folder of its own: other end-to-end runs empty the shared one.
    SCREENSHOT_FOLDER = SCREENSHOTS.rstrip("/") + "-mat-mang"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(cls.SCREENSHOT_FOLDER, exist_ok=True)
        cls.cups = CupsServer()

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
        os.makedirs(self.SCREENSHOT_FOLDER, exist_ok=True)
        path = os.path.join(self.SCREENSHOT_FOLDER, name + ".png")
        subprocess.run(["import", "-window", window, path], env=self.environment(), check=True)
        return path

    # ---- driving the windows ------------------------------------------------

    def capture(self):
        return WindowPixels(self.environment(), self.main_window)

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

    def focus_main_window(self):
        """Gives the main window the keyboard, back from a print window or a dialog."""
        # Without --sync: it waits for a focus change that never comes when the window has it.
        self.xdotool("windowfocus", self.main_window)
        wait_for(lambda: self.xdotool("getwindowfocus").strip() == self.main_window, 10, 0.05)

    def focus_nth(self, position):
        """Focuses the page's position-th focusable element: a click on the header's logo
        leaves nothing focused, so Tab starts from the top of the page."""
        self.focus_main_window()
        self.click(36, 32)
        # The click reaches the page by another way than the keys: Tab sent at
        # once may be handled while the old focus still stands.
        time.sleep(0.2)
        self.press("Tab", times=position)

    def wait_for_offline_page(self, badge_background, seconds=20):
        """Waits until the main window shows the offline page with this badge."""
        def shown():
            shot = self.capture()
            return shot.colour_at(shot.width - 300, 56) == (255, 255, 255) and \
                shot.bounding_box(badge_background, 250, 5, 700, 45, tolerance=2)
        # The badge is drawn by the same task that wires the order form: the
        # page takes keys from then on.
        wait_for(shown, seconds, 0.5)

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
        self.focus_main_window()
        self.press("Return")

    def saved_orders(self):
        """The order files the offline page has saved on the machine."""
        return glob.glob(os.path.join(self.home, "data", "com.brenvoll.ondessa.desktop", "mat-mang", "don", "*.bin"))

    def save_and_print(self):
        """Enter on "Lưu và in hoá đơn"; waits until the order is saved on the machine."""
        before = len(self.saved_orders())
        self.press("Return")
        wait_for(lambda: len(self.saved_orders()) > before, 20)

    def wait_for_receipt(self, name):
        """The receipt the print window sent to the queue, kept under SCREENSHOTS; the queue's file is emptied."""
        pdf = self.cups.output_file(RECEIPT_PRINTER)
        wait_for(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0 and
                 subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0, 40)
        os.makedirs(self.SCREENSHOT_FOLDER, exist_ok=True)
        kept = os.path.join(self.SCREENSHOT_FOLDER, name + ".pdf")
        shutil.copy(pdf, kept)
        os.remove(pdf)
        # The print window closes itself after a direct print.
        wait_for(lambda: not self.windows_named("In hoá đơn"), 20)
        subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", kept, kept[:-4]], check=True)
        return kept

    def check_fits_paper(self, pdf, paper_width):
        """The receipt is one page of the paper's width, every word inside the page
        and the text spread across the receipt's width (not shrunk)."""
        width, height = page_size_mm(pdf)
        self.assertAlmostEqual(width, paper_width, delta=0.5)
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
        self.assertRegex(info, r"Pages:\s+1\n")
        pages, words = pdf_word_boxes(pdf)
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
        return compact(pdf_text(pdf))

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
        self.screenshot("1-goi-y-khach-moi", self.main_window)
        self.press("Return")
        # The name starts with Unicode entry or an input method's composing,
        # which need the name box focused first.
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
        self.screenshot("2-don-khach-moi-dong", self.main_window)
        self.press("Tab")
        self.press("Down")  # Tư vấn: Nguyễn Thị Lan
        self.press("Tab", times=2)  # past the extra discount, to the note
        self.type_text(NOTE)
        self.press("Tab")
        self.press("Return")  # "Thêm hình thức thanh toán": one cash row for the whole total
        # The row (method, amount, "✕") now stands before the button, which keeps the focus.
        self.press("shift+Tab", times=2)
        self.press("ctrl+a")
        self.type_text("500000")
        self.press("Tab", times=2)
        self.press("Return")  # a second row with what is still missing
        self.press("shift+Tab", times=3)
        self.press("Down")  # Chuyển khoản
        self.screenshot("2-don-khach-moi-thanh-toan", self.main_window)
        # Amount, "✕", "Thêm…", "Thu đủ tiền", "Lưu đơn", then "Lưu và in hoá đơn".
        self.press("Tab", times=6)
        self.save_and_print()
        self.screenshot("3-da-luu", self.main_window)

    def enter_course_order(self):
        """A course treatment of a known customer and an add-on paid from her prepaid card
        with "Thu đủ tiền"; "Lưu và in hoá đơn". "Tạo đơn mới" left the focus in the item
        search, which still holds DV-DA03."""
        self.press("Tab", times=7)  # past the groups, the item and the branch
        self.type_text("0903111222")
        self.press("Return")  # her suggestion is the only button; "Đổi khách" takes the focus
        self.press("Tab")
        self.press("Return")  # "Dùng 1 buổi" of LT-0011
        # The course line: "Bỏ", "−", "+", then its technician (no price boxes).
        self.press("Tab", times=4)
        self.press("Down")  # Lê Thu Hà
        # Back to the add-on's tile; it starts with the main line's technician.
        self.press("shift+Tab", times=7)
        self.press("Return")
        # Branch, "Đổi khách", "Dùng 1 buổi", the course line (4), the add-on (6),
        # the title, the discount, the note, "Thêm…", then "Thu đủ tiền".
        self.press("Tab", times=18)
        self.press("Return")
        self.screenshot("4-don-lieu-trinh", self.main_window)
        # The card row stands before the buttons now: "Lưu đơn", "Lưu và in hoá đơn".
        self.press("Tab", times=2)
        self.save_and_print()
        self.screenshot("5-da-luu-lieu-trinh", self.main_window)
