"""End-to-end tests: the real application under Xvfb against the reference
spa server, driven the way a person and the spa's pages drive it."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

GOC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNG_DUNG = os.environ.get("ONDESSA_BINARY", os.path.join(GOC, "build", "test", "src", "ondessa"))
MAY_CHU = os.path.join(GOC, "may-chu-mau", "may_chu.py")
ANH = os.environ.get("ONDESSA_SCREENSHOTS", os.path.join(tempfile.gettempdir(), "ondessa-e2e"))
# A session bus as the desktop's, without its service folders.
BUS_KHONG_TU_BAT = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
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


def cho(dieu_kien, giay=30, buoc=0.2):
    """Waits until dieu_kien() returns something truthy, and returns it."""
    het = time.monotonic() + giay
    while True:
        ket_qua = dieu_kien()
        if ket_qua:
            return ket_qua
        if time.monotonic() > het:
            raise AssertionError("hết giờ chờ")
        time.sleep(buoc)


class ManHinhAo:
    def __init__(self):
        doc, ghi = os.pipe()
        self.tien_trinh = subprocess.Popen(
            ["Xvfb", "-displayfd", str(ghi), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
            pass_fds=(ghi,), stderr=subprocess.DEVNULL)
        os.close(ghi)
        with os.fdopen(doc) as f:
            self.so = f.readline().strip()
        self.display = ":" + self.so

    def dong(self):
        self.tien_trinh.terminate()
        self.tien_trinh.wait(10)


class MayChu:
    """The reference server; on another loopback address it plays another site."""

    def __init__(self, dia_chi="127.0.0.1"):
        self.tien_trinh = subprocess.Popen(["python3", MAY_CHU, "--port", "0", "--host", dia_chi],
                                           stdout=subprocess.PIPE, text=True)
        dong = self.tien_trinh.stdout.readline().split()
        self.cong = int(dong[1])
        self.goc = "http://%s:%d" % (dia_chi, self.cong)

    def yeu_cau(self, duong, than=None):
        du_lieu = None if than is None else json.dumps(than).encode()
        req = urllib.request.Request(self.goc + duong, data=du_lieu,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as tra_loi:
            return json.loads(tra_loi.read())

    def ket_qua(self, **loc):
        return [r for r in self.yeu_cau("/api/ket-qua") if all(r.get(k) == v for k, v in loc.items())]

    def dong(self):
        self.tien_trinh.terminate()
        self.tien_trinh.wait(10)
        self.tien_trinh.stdout.close()


class UngDungTrenXvfb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ANH, exist_ok=True)
        cls.man_hinh = ManHinhAo()
        cls.may_chu = MayChu()

    @classmethod
    def tearDownClass(cls):
        cls.may_chu.dong()
        cls.man_hinh.dong()

    def setUp(self):
        self.nha = tempfile.mkdtemp(prefix="ondessa-e2e-")
        self.trinh_duyet = os.path.join(self.nha, "trinh-duyet.txt")
        self._cai_trinh_duyet_gia()
        self.ung_dung = None
        self.bus = None
        self._mo_chum_khoa()

    def tearDown(self):
        with open(os.path.join(ANH, "ket-qua.json"), "w") as f:
            json.dump(self.may_chu.yeu_cau("/api/ket-qua"), f, ensure_ascii=False, indent=1)
        if self.ung_dung:
            for i, cua_so in enumerate(self.xdotool("search", "--name", "Ondessa").split()):
                self.chup("cuoi-cung-%d" % i, cua_so)
        self.tat_ung_dung()
        for tien_trinh in (getattr(self, "chum_khoa", None), self.bus):
            if tien_trinh:
                tien_trinh.terminate()
                tien_trinh.wait(10)
        shutil.rmtree(self.nha, ignore_errors=True)

    def _mo_chum_khoa(self):
        """A private session bus with an unlocked keyring, as on a receptionist's desktop."""
        # No service is started on demand: what runs on this bus is what the
        # test starts (a desktop portal the packages install would otherwise
        # start at the first call, without the display).
        cau_hinh = os.path.join(self.nha, "bus.conf")
        with open(cau_hinh, "w") as f:
            f.write(BUS_KHONG_TU_BAT)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + cau_hinh, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.dia_chi_bus = self.bus.stdout.readline().strip()
        env = self.moi_truong()
        self.chum_khoa = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.chum_khoa.stdin.write(b"test-password")
        self.chum_khoa.stdin.close()

        def hoi(*doi_so):
            return subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--reply-timeout=2000",
                                   *doi_so], env=env, capture_output=True, text=True).stdout

        def san_sang():
            if "true" not in hoi("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"):
                return False
            bo = hoi("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                     "org.freedesktop.Secret.Service.ReadAlias", "string:default").strip()
            return bo not in ("", "/") and "false" in hoi(
                "--dest=org.freedesktop.secrets", bo, "org.freedesktop.DBus.Properties.Get",
                "string:org.freedesktop.Secret.Collection", "string:Locked")
        cho(san_sang, 20)

    def _cai_trinh_duyet_gia(self):
        """A default browser, mail program and dialler that only write down what they got."""
        ung_dung = os.path.join(self.nha, "data", "applications")
        os.makedirs(ung_dung)
        with open(os.path.join(ung_dung, "trinh-duyet-gia.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Trinh duyet gia\n"
                    "Exec=sh -c 'echo \"$1\" >> %s' sh %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "x-scheme-handler/tel;\n" % self.trinh_duyet)
        cau_hinh = os.path.join(self.nha, "config")
        os.makedirs(cau_hinh)
        with open(os.path.join(cau_hinh, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                "x-scheme-handler/%s=trinh-duyet-gia.desktop\n" % s for s in ("http", "https", "mailto", "tel")))

    def moi_truong(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "HOME": self.nha,
            "XDG_CONFIG_HOME": os.path.join(self.nha, "config"),
            "XDG_DATA_HOME": os.path.join(self.nha, "data"),
            "XDG_CACHE_HOME": os.path.join(self.nha, "cache"),
            "DISPLAY": self.man_hinh.display,
            # GTK and WebKit keep caches for the life of the process; leaks of
            # the application's own code show up in the unit tests.
            "ASAN_OPTIONS": "detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1",
            "DBUS_SESSION_BUS_ADDRESS": getattr(self, "dia_chi_bus", "unix:path=/nonexistent"),
            "NO_AT_BRIDGE": "1",
        })
        return env

    def bat_ung_dung(self):
        self.loi = open(os.path.join(ANH, "ung-dung.log"), "a")
        # Started in the home folder, as a desktop launcher does: what it writes
        # relative to its folder (a print to file) stays in the test's home.
        self.ung_dung = subprocess.Popen([UNG_DUNG], env=self.moi_truong(), stderr=self.loi, cwd=self.nha)
        return self.cua_so("Ondessa")

    def tat_ung_dung(self):
        if self.ung_dung and self.ung_dung.poll() is None:
            self.ung_dung.send_signal(signal.SIGTERM)
            self.ung_dung.wait(15)
        self.ung_dung = None
        if getattr(self, "loi", None):
            self.loi.close()
            self.loi = None

    def xdotool(self, *doi_so):
        return subprocess.run(["xdotool", *doi_so], env=self.moi_truong(), capture_output=True, text=True).stdout

    def cua_so(self, ten, giay=60):
        return cho(lambda: self.xdotool("search", "--name", "^%s$" % ten).split(), giay)

    def chup(self, ten, cua_so="root"):
        duong = os.path.join(ANH, ten + ".png")
        subprocess.run(["import", "-window", cua_so, duong], env=self.moi_truong(), check=True)
        return duong

    def cai_dat(self):
        with open(os.path.join(self.nha, "config", "com.brenvoll.ondessa.desktop", "cai-dat.json"), "rb") as f:
            return f.read()

    def chay_kich_ban(self, ten, **loc):
        self.may_chu.yeu_cau("/api/kich-ban", {"kich_ban": ten})
        return cho(lambda: self.may_chu.ket_qua(**loc))

    def test_khong_mo_duoc_thi_bao_loi_va_thoat(self):
        env = self.moi_truong()
        env.pop("DISPLAY")
        ket_qua = subprocess.run([UNG_DUNG], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(ket_qua.returncode, 0)
        self.assertTrue(ket_qua.stderr.startswith("Không mở được ứng dụng Ondessa"), ket_qua.stderr)

    def test_lan_dau_ket_noi_roi_mo_thang_back_office(self):
        may_chu = self.may_chu
        may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        cua_so = self.bat_ung_dung()
        time.sleep(3)  # the setup page draws
        self.chup("1-thiet-lap")

        # A person types the address and presses Enter.
        self.xdotool("windowfocus", "--sync", cua_so[0])
        self.xdotool("type", "--delay", "20", may_chu.goc)
        self.xdotool("key", "Return")

        tai = cho(lambda: may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"), 40)[0]
        self.assertEqual(self.cai_dat(), (
            '{\n  "server_address": "%s",\n  "receipt_printer": null,\n  "print_directly": true\n}'
            % may_chu.goc).encode())
        self.assertTrue(tai["href"].startswith(may_chu.goc + "/backoffice"))
        self.assertTrue(tai["has_api"])
        self.assertEqual(tai["version"], "1.2.0")
        self.assertEqual(len(tai["information"]["ok"]["device_identifier"]), 32)
        self.assertEqual(tai["read_settings"], {"loi": "Command read_settings not allowed by ACL"})
        self.assertIs(tai["iframe_has_api"], False)
        self.assertTrue(tai["print_bridged"])
        self.assertIn("OndessaDesktop/1.2.0", tai["user_agent"])
        self.assertIn("Windows NT 10.0; Win64; x64", tai["user_agent"])
        self.assertEqual(tai["save_data"], {"ok": None})
        time.sleep(1)
        self.chup("2-back-office")

        # A pop-up from the back office is a window of its own, with the bridge.
        self.assertEqual(self.chay_kich_ban("popup", su_kien="popup")[0]["cua_so"], "window")
        hoa_don = cho(lambda: may_chu.ket_qua(su_kien="tai-trang", trang="hoa-don"))[0]
        self.assertTrue(hoa_don["has_api"])
        self.assertTrue(hoa_don["has_opener"])

        # Another site and a mail address leave the page where it is and go to the desktop's handlers.
        for kich_ban, dich in (("dieu-huong-ngoai", "https://example.com/"),
                               ("dieu-huong-thu", "mailto:hotro@example.com")):
            sau = self.chay_kich_ban(kich_ban, su_kien=kich_ban, buoc="sau-2-giay")[0]
            self.assertTrue(sau["van_o_trang"])
            self.assertTrue(sau["href"].startswith(may_chu.goc + "/backoffice"))
            cho(lambda: os.path.exists(self.trinh_duyet) and dich in pathlib.Path(self.trinh_duyet).read_text(), 10)

        # The settings window, opened by the spa's page.
        self.assertEqual(self.chay_kich_ban("cai-dat", su_kien="cai-dat")[0], {
            "trang": "backoffice", "su_kien": "cai-dat", "ok": None,
            "thoi_diem": may_chu.ket_qua(su_kien="cai-dat")[0]["thoi_diem"]})
        cai_dat = self.cua_so("Cài đặt ứng dụng Ondessa")
        time.sleep(2)
        self.chup("3-cai-dat", cai_dat[0])

        # The next start goes straight to the back office.
        self.tat_ung_dung()
        truoc = len(may_chu.ket_qua(su_kien="tai-trang", trang="backoffice"))
        self.bat_ung_dung()
        cho(lambda: len(may_chu.ket_qua(su_kien="tai-trang", trang="backoffice")) > truoc, 40)


if __name__ == "__main__":
    unittest.main()
