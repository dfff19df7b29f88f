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
