"""End-to-end tests of the installer: a version installed for one user from its installer file,
replaced by the running application's update, stopped half-way, refused for a missing library,
and removed again. Private HOME folders (with a space in their name), real installers."""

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
import test_application as chung  # noqa: E402  (the shared harness: screen, server, waits)
import test_connection as ket_noi  # noqa: E402  (the tests' update key and the signing tool)
from test_offline_page import DiemAnh  # noqa: E402

cho = chung.cho
# Installers of 1.2.0 and 1.2.1 from a build whose update key is the tests' own (scripts/test.sh).
BO_CAI_CU = os.environ.get("ONDESSA_INSTALLER_OLD")
BO_CAI_MOI = os.environ.get("ONDESSA_INSTALLER_NEW")
TAO_BO_CAI = os.path.join(chung.GOC, "tools", "bo-cai", "tao-bo-cai.sh")
MA = "com.brenvoll.ondessa.desktop"
XANH_CAP_NHAT = (22, 163, 74)  # "Cập nhật ngay" in the update bar
NEN_DAU_TRANG = (15, 118, 110)  # the reference back office's header
CAN_BO_CAI = unittest.skipUnless(BO_CAI_CU and BO_CAI_MOI, "needs ONDESSA_INSTALLER_OLD and ONDESSA_INSTALLER_NEW")


def cay(goc):
    """Every path under goc, relative, with what it is: a folder, a link and its target, or a file."""
    ket_qua = {}
    for thu_muc, con, tep in os.walk(goc):
        for ten in con + tep:
            duong = os.path.join(thu_muc, ten)
            tuong_doi = os.path.relpath(duong, goc)
            if os.path.islink(duong):
                ket_qua[tuong_doi] = "-> " + os.readlink(duong)
            elif os.path.isdir(duong):
                ket_qua[tuong_doi] = "thu-muc"
            else:
                with open(duong, "rb") as f:
                    ket_qua[tuong_doi] = hashlib.sha256(f.read()).hexdigest()
    return ket_qua


def kich_thuoc_png(duong):
    with open(duong, "rb") as f:
        dau = f.read(24)
    assert dau[:8] == b"\x89PNG\r\n\x1a\n", duong
    return struct.unpack(">II", dau[16:24])


def doc_muc_desktop(duong):
    muc = {}
    with open(duong, encoding="utf-8") as f:
        for dong in f.read().splitlines()[1:]:
            khoa, _, gia_tri = dong.partition("=")
            muc[khoa] = gia_tri
    return muc


class NoiCai:
    """Where an installer puts things for the user whose home is self.nha."""

    def du_lieu(self):
        return os.path.join(self.nha, ".local", "share")

    def goc(self):
        return os.path.join(self.du_lieu(), "ondessa")

    def lenh(self, ten="ondessa"):
        return os.path.join(self.nha, ".local", "bin", ten)

    def hien_tai(self):
        return os.readlink(os.path.join(self.goc(), "hien-tai"))

    def cai(self, bo_cai, *doi_so, dau_vao=None, them_env=None, ma=0):
        env = self.moi_truong()
        env.update(them_env or {})
        kq = subprocess.run([bo_cai, *doi_so], env=env, input=dau_vao, capture_output=True, text=True,
                            timeout=300, cwd=self.nha)
        self.assertEqual(kq.returncode, ma, kq.stdout + kq.stderr)
        return kq


@CAN_BO_CAI
class BoCaiKhongManHinh(NoiCai, unittest.TestCase):
    """The installer and the uninstaller as a receptionist runs them in a terminal."""

    def setUp(self):
        self.nha = tempfile.mkdtemp(prefix="ondessa e2e cai dat ")

    def tearDown(self):
        shutil.rmtree(self.nha, ignore_errors=True)

    def moi_truong(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = self.nha
        return env

    def test_cai_cai_lai_roi_go_tra_lai_nhu_cu(self):
        # The spa's data from an earlier run: the uninstaller must leave it.
        cai_dat = os.path.join(self.nha, ".config", MA, "cai-dat.json")
        don = os.path.join(self.du_lieu(), MA, "mat-mang", "don", "don-cho-gui.bin")
        for duong in (cai_dat, don):
            os.makedirs(os.path.dirname(duong))
            with open(duong, "w") as f:
                f.write("du lieu cua spa")
        truoc = cay(self.nha)

        kq = self.cai(BO_CAI_CU, dau_vao="k\n", ma=1)
        self.assertIn("Cài đặt ngay? [C/k]", kq.stdout)
        self.assertIn("Đã huỷ; chưa có gì thay đổi.", kq.stdout)
        self.assertEqual(cay(self.nha), truoc)

        kq = self.cai(BO_CAI_CU, dau_vao="c\n")
        self.assertIn("Bộ cài Ondessa 1.2.0 cho người dùng", kq.stdout)
        self.assertIn("Đã cài Ondessa 1.2.0.", kq.stdout)
        self.assertIn("Gỡ cài đặt bằng lệnh: " + self.lenh("ondessa-go-cai-dat"), kq.stdout)

        goc = self.goc()
        sau = cay(self.nha)
        them = {k: v for k, v in sau.items() if k not in truoc}
        bieu_tuong = [".local/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, MA) for s in (32, 128, 256)]
        self.assertEqual(sorted(k for k in them if not k.startswith(".local/share/ondessa/")), sorted(
            [".local/bin", ".local/bin/ondessa", ".local/bin/ondessa-go-cai-dat",
             ".local/share/applications", ".local/share/applications/%s.desktop" % MA,
             ".local/share/icons", ".local/share/icons/hicolor", ".local/share/ondessa"] +
            [os.path.dirname(os.path.dirname(b)) for b in bieu_tuong] +
            [os.path.dirname(b) for b in bieu_tuong] + bieu_tuong))
        self.assertEqual(self.hien_tai(), "1.2.0")
        self.assertEqual(os.readlink(self.lenh()), os.path.join(goc, "hien-tai", "ondessa"))
        chuong_trinh = os.path.join(goc, "1.2.0", "ondessa")
        self.assertEqual(os.path.realpath(self.lenh()), chuong_trinh)
        self.assertTrue(os.access(chuong_trinh, os.X_OK))
        with open(chuong_trinh, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        for s, duong in zip((32, 128, 256), bieu_tuong):
            self.assertEqual(kich_thuoc_png(os.path.join(self.nha, duong)), (s, s))
        self.assertEqual(sau[cai_dat.replace(self.nha + "/", "")], truoc[cai_dat.replace(self.nha + "/", "")])

        muc_desktop = os.path.join(self.du_lieu(), "applications", MA + ".desktop")
        muc = doc_muc_desktop(muc_desktop)
        self.assertEqual(muc["Name"], "Ondessa")
        self.assertEqual(muc["Exec"], '"%s"' % self.lenh())  # the home folder has spaces
        self.assertEqual(muc["Icon"], MA)
        self.assertIn("spa", muc["Comment"])
        self.assertTrue({"Office", "Finance"} <= set(muc["Categories"].split(";")), muc["Categories"])
        kiem = subprocess.run(["desktop-file-validate", muc_desktop], capture_output=True, text=True)
        self.assertEqual(kiem.returncode, 0, kiem.stdout + kiem.stderr)
        # For the record of this change: the entry and the tree as installed.
        os.makedirs(chung.ANH, exist_ok=True)
        with open(os.path.join(chung.ANH, "cai-dat-muc-desktop.txt"), "w") as f, open(muc_desktop) as g:
            f.write(g.read())
        with open(os.path.join(chung.ANH, "cai-dat-cay.txt"), "w") as f:
            for duong in sorted(them):
                that = os.path.join(self.nha, duong)
                dich = " -> " + os.readlink(that).replace(self.nha, "~") if os.path.islink(that) else ""
                f.write("%s  ~/%s%s\n" % (stat.filemode(os.lstat(that).st_mode), duong, dich))

        # Installed again over itself: a folder beside it, switched to, the one before kept.
        kq = self.cai(BO_CAI_CU, "/S")
        self.assertEqual(kq.stdout + kq.stderr, "")
        self.assertEqual(self.hien_tai(), "1.2.0-lan-2")
        self.assertTrue(os.path.isfile(chuong_trinh))
        self.assertEqual(sorted(os.listdir(goc)), ["1.2.0", "1.2.0-lan-2", "da-cai", "hien-tai", "thu-muc-da-tao"])

        kq = subprocess.run([self.lenh("ondessa-go-cai-dat")], input="k\n", env=self.moi_truong(),
                            capture_output=True, text=True)
        self.assertEqual(kq.returncode, 1)
        self.assertIn("kể cả đơn chưa gửi, vẫn được giữ lại", kq.stdout)
        kq = subprocess.run([self.lenh("ondessa-go-cai-dat")], input="c\n", env=self.moi_truong(),
                            capture_output=True, text=True)
        self.assertEqual(kq.returncode, 0, kq.stderr)
        self.assertIn("Đã gỡ Ondessa.", kq.stdout)
        self.assertEqual(cay(self.nha), truoc)

    def test_thieu_thu_vien_thi_khong_doi_gi_va_chi_lenh_cai(self):
        """A program that needs a library this machine lacks: nothing changes and the installer names
        the apt-get line; with the library there, it installs, the program's extension with it."""
        lam = os.path.join(self.nha, "lam")
        chuong_trinh = os.path.join(lam, "ban-dung", "ondessa")
        mo_rong = os.path.join(lam, "ban-dung", "mo-rong", "libondessa-mo-rong.so")
        thu_vien = os.path.join(lam, "thu-vien")
        os.makedirs(os.path.dirname(mo_rong))
        os.makedirs(thu_vien)
        with open(os.path.join(lam, "thu.c"), "w") as f:
            f.write("int ondessa_thu(void) { return 7; }\n")
        with open(os.path.join(lam, "chinh.c"), "w") as f:
            f.write("int ondessa_thu(void);\nint main(void) { return ondessa_thu() == 7 ? 0 : 1; }\n")
        so = os.path.join(thu_vien, "libondessa-thu.so.1")
        for lenh in (["cc", "-shared", "-fPIC", "-Wl,-soname,libondessa-thu.so.1", "-o", so, "thu.c"],
                     ["cc", "-shared", "-fPIC", "-o", mo_rong, "thu.c"],
                     ["cc", "-o", chuong_trinh, "chinh.c", so]):
            subprocess.run(lenh, cwd=lam, check=True)
        bang = os.path.join(lam, "bang-goi")
        with open(bang, "w") as f:
            f.write("libc.so.6 libc6\nlibondessa-thu.so.1 libondessa-thu1\n")
        bo_cai = os.path.join(lam, "ondessa-9.9.9.run")
        subprocess.run([TAO_BO_CAI, "--phien-ban", "9.9.9", "--chuong-trinh", chuong_trinh, "--thu-vien", mo_rong,
                        "--bieu-tuong", os.path.join(chung.GOC, "icons"), "--ra", bo_cai, "--bang-goi", bang],
                       check=True)
        truoc = cay(self.nha)

        kq = self.cai(bo_cai, "/S", ma=3)
        self.assertEqual(kq.stdout, "")
        self.assertEqual([d for d in kq.stderr.splitlines() if "apt-get" in d],
                         ["    sudo apt-get install libondessa-thu1"])
        self.assertIn("thiếu thư viện mà Ondessa 9.9.9 cần: libondessa-thu.so.1", kq.stderr)
        self.assertIn("Chưa có gì thay đổi.", kq.stderr)
        self.assertEqual(cay(self.nha), truoc)

        self.cai(bo_cai, "/S", them_env={"LD_LIBRARY_PATH": thu_vien})
        ban = os.path.join(self.goc(), "9.9.9")
        self.assertTrue(os.path.isfile(os.path.join(ban, "mo-rong", "libondessa-mo-rong.so")))
        chay = subprocess.run([self.lenh()], env=dict(self.moi_truong(), LD_LIBRARY_PATH=thu_vien))
        self.assertEqual(chay.returncode, 0)

    def test_bang_goi_cua_bo_cai_that(self):
        """The real installer knows which Debian package holds each library the program loads."""
        with open(BO_CAI_CU, "rb") as f:
            noi_dung = f.read()
        dau = noi_dung.index(b"\nheader_length=") + len(b"\nheader_length=")
        do_dai = int(noi_dung[dau:dau + 10])
        bang = subprocess.run(["tar", "-xzOf", "-", "./thu-vien-can"], input=noi_dung[do_dai:],
                              capture_output=True, check=True).stdout.decode()
        goi = dict(dong.split(" ") for dong in bang.splitlines())
        self.assertEqual(goi.get("libwebkitgtk-6.0.so.4"), "libwebkitgtk-6.0-4")
        self.assertEqual(goi.get("libgtk-4.so.1"), "libgtk-4-1")
        self.assertEqual(goi.get("libsodium.so.23"), "libsodium23")
        self.assertEqual(goi.get("libcups.so.2"), "libcups2")


@CAN_BO_CAI
class CapNhatTrenXvfb(NoiCai, unittest.TestCase):
    """The installed application on a virtual display against the reference server."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(chung.ANH, exist_ok=True)
        cls.man_hinh = chung.ManHinhAo()
        cls.may_chu = chung.MayChu()

    @classmethod
    def tearDownClass(cls):
        cls.may_chu.dong()
        cls.man_hinh.dong()

    def setUp(self):
        self.nha = tempfile.mkdtemp(prefix="ondessa e2e cap nhat ")
        self.tam = os.path.join(self.nha, "tmp")
        os.makedirs(self.tam)
        self.ung_dung = None
        self.loi = None
        self.bus = None
        self.chum_khoa = None
        chung.UngDungTrenXvfb._mo_chum_khoa(self)
        self.may_chu.yeu_cau("/dieu-khien", {"dat_lai": True})
        self.bi_mat = os.path.join(self.nha, "khoa-thu")
        with open(self.bi_mat, "wb") as f:
            f.write(ket_noi.base64.b64decode(ket_noi.KHOA_THU_BI_MAT))

    def tearDown(self):
        if self.ung_dung and self.ung_dung.poll() is None:
            self.ung_dung.send_signal(signal.SIGTERM)
            self.ung_dung.wait(15)
        # Started by an installer, not by the test: found by their program's folder.
        for pid in self.tien_trinh_cai():
            os.kill(pid, signal.SIGTERM)
        cho(lambda: not self.tien_trinh_cai(), 15)
        if self.loi:
            self.loi.close()
        for tien_trinh in (self.chum_khoa, self.bus):
            if tien_trinh:
                tien_trinh.terminate()
                tien_trinh.wait(10)
        shutil.rmtree(self.nha, ignore_errors=True)

    def moi_truong(self):
        env = chung.UngDungTrenXvfb.moi_truong(self)
        env.pop("XDG_DATA_HOME")  # the installer's default, ~/.local/share
        env["TMPDIR"] = self.tam
        return env

    def xdotool(self, *doi_so):
        return chung.UngDungTrenXvfb.xdotool(self, *doi_so)

    def chup(self, ten, cua_so="root"):
        return chung.UngDungTrenXvfb.chup(self, ten, cua_so)

    def ket_qua(self, **loc):
        return self.may_chu.ket_qua(**loc)

    def kich_ban(self, ten, giay=30):
        return ket_noi.KetNoiVaCapNhat.kich_ban(self, ten, giay)

    def chup_khi_hien(self, ten):
        """A screenshot once the back office is painted in the main window; its path."""
        chinh = chung.UngDungTrenXvfb.cua_so(self, "Ondessa")[0]
        cho(lambda: DiemAnh(self.moi_truong(), chinh).mau(20, 20) == NEN_DAU_TRANG, 30, 0.5)
        return self.chup(ten)

    def ky(self, tep):
        return ket_noi.KetNoiVaCapNhat.ky(self, self.bi_mat, tep)

    def tien_trinh_cai(self):
        """Processes whose program is in this test's installation."""
        goc = os.path.realpath(self.goc()) + "/"
        pids = []
        for ten in os.listdir("/proc"):
            if ten.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % ten).startswith(goc):
                        pids.append(int(ten))
                except OSError:
                    pass
        return pids

    def bat_tu_lenh(self):
        """Starts the installed command with the reference server saved, as on any later day."""
        thu_muc = os.path.join(self.nha, "config", MA)
        os.makedirs(thu_muc, exist_ok=True)
        with open(os.path.join(thu_muc, "cai-dat.json"), "w") as f:
            json.dump({"server_address": self.may_chu.goc, "receipt_printer": None, "print_directly": True}, f)
        self.loi = open(os.path.join(chung.ANH, "ung-dung-cai-dat.log"), "a")
        self.ung_dung = subprocess.Popen([self.lenh()], env=self.moi_truong(), stderr=self.loi, cwd=self.nha)
        bat_dau = time.time()
        tai = cho(lambda: self.ket_qua(su_kien="tai-trang", trang="backoffice"), 60)[0]
        return bat_dau, tai

    def cong_bo(self, bo_cai, **them):
        ban = {"phien_ban": "1.2.1", "tep": os.path.basename(bo_cai), "chu_ky": self.ky(bo_cai),
               "tep_cai_dat": bo_cai, "ghi_chu": ["Bản thử cập nhật"]}
        ban.update(them)
        self.may_chu.yeu_cau("/dieu-khien", ban)

    def test_cap_nhat_thay_ban_dang_chay(self):
        """About 90 s: 1.2.0 from its installer; 1.2.1 offered, "Cập nhật ngay" pressed; the
        application ends with 0 and the installer starts 1.2.1, which opens the back office."""
        self.cai(BO_CAI_CU, "/S")
        # A file planted where the application used to keep the installer, in the shared folder.
        cam = os.path.join(self.tam, "ondessa-cap-nhat-1.2.1.exe")
        dau_vet = os.path.join(self.nha, "tep-cam-da-chay")
        with open(cam, "w") as f:
            f.write('#!/bin/sh\ntouch "%s"\n' % dau_vet)
        os.chmod(cam, 0o777)
        with open(cam, "rb") as f:
            noi_dung_cam = f.read()
        self.cong_bo(BO_CAI_MOI)

        _, tai = self.bat_tu_lenh()
        self.assertEqual(tai["version"], "1.2.0")
        self.assertEqual(tai["information"]["ok"]["application_version"], "1.2.0")
        print("\n  screenshot of 1.2.0 from the installed command: " + self.chup_khi_hien("cai-dat-1-ban-1.2.0"),
              file=sys.stderr)

        # Downloaded 30 s after start into the user's own cache folder.
        cho(lambda: self.kich_ban("cap-nhat").get("ok"), 60, 1)
        thu_muc = os.path.join(self.nha, "cache", MA, "cap-nhat")
        da_luu = os.path.join(thu_muc, "ondessa-cap-nhat-1.2.1.run")
        with open(BO_CAI_MOI, "rb") as f, open(da_luu, "rb") as g:
            self.assertEqual(g.read(), f.read())
        self.assertEqual(stat.S_IMODE(os.stat(thu_muc).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(da_luu).st_mode), 0o700)

        # The bar is offered on the next page load.
        so_tai = len(self.ket_qua(su_kien="tai-trang", trang="backoffice"))
        self.kich_ban("tai-lai")
        cho(lambda: len(self.ket_qua(su_kien="tai-trang", trang="backoffice")) > so_tai, 30)
        chinh = chung.UngDungTrenXvfb.cua_so(self, "Ondessa")[0]

        def nut():
            anh = DiemAnh(self.moi_truong(), chinh)
            return anh.vung(XANH_CAP_NHAT, max(0, anh.rong - 420), max(0, anh.cao - 220), sai=3)
        vung = cho(nut, 30, 0.5)
        self.chup("cai-dat-2-thanh-cap-nhat")
        self.xdotool("mousemove", "--window", chinh, str((vung[0] + vung[2]) // 2), str((vung[1] + vung[3]) // 2),
                     "click", "1")
        self.assertEqual(self.ung_dung.wait(40), 0)
        self.ung_dung = None

        moi = cho(lambda: [r for r in self.ket_qua(su_kien="tai-trang", trang="backoffice")
                           if r["version"] == "1.2.1"], 90)[0]
        self.assertEqual(moi["information"]["ok"]["application_version"], "1.2.1")
        self.assertTrue(moi["href"].endswith("/backoffice"), moi["href"])
        self.assertEqual(self.hien_tai(), "1.2.1")
        pids = self.tien_trinh_cai()
        self.assertEqual(len(pids), 1, pids)
        self.assertEqual(os.readlink("/proc/%d/exe" % pids[0]), os.path.join(self.goc(), "1.2.1", "ondessa"))
        # The new application holds neither the installer nor the installer's lock.
        mo = [os.readlink("/proc/%d/fd/%s" % (pids[0], fd)) for fd in os.listdir("/proc/%d/fd" % pids[0])]
        self.assertFalse([m for m in mo if m.startswith(thu_muc) or m == self.goc()], mo)
        print("  screenshot of 1.2.1 started by the installer: " + self.chup_khi_hien("cai-dat-3-ban-1.2.1"),
              file=sys.stderr)

        self.assertEqual(sorted(os.listdir(self.goc())), ["1.2.0", "1.2.1", "da-cai", "hien-tai", "thu-muc-da-tao"])
        with open(cam, "rb") as f:
            self.assertEqual(f.read(), noi_dung_cam)
        self.assertFalse(os.path.exists(dau_vet))

    def test_bo_cai_dung_giua_chung_giu_ban_cu(self):
        """About 60 s: the 1.2.1 installer killed after unpacking and again just before its switch;
        1.2.0 still starts, and refuses a release document over 1 MiB; then 1.2.1 installs cleanly."""
        self.cai(BO_CAI_CU, "/S")
        chuong_trinh = os.path.join(self.goc(), "1.2.0", "ondessa")
        with open(chuong_trinh, "rb") as f:
            ban_cu = hashlib.sha256(f.read()).hexdigest()
        cong_cu = os.path.join(self.nha, "cong-cu")
        os.makedirs(cong_cu)
        # A tool that stops the installer at one point: it waits there to be killed.
        for diem, ten, mau in (("sau-giai-nen", "sync", ".tam-1.2.1"), ("truoc-khi-chuyen", "ln", ".hien-tai.moi")):
            with self.subTest(diem=diem):
                dung = os.path.join(self.nha, "dung-" + diem)
                that = shutil.which(ten)
                lenh = os.path.join(cong_cu, ten)
                with open(lenh, "w") as f:
                    f.write('#!/bin/sh\ncase "$*" in *%s*) touch "%s"; exec sleep 600 ;; esac\nexec %s "$@"\n'
                            % (mau, dung, that))
                os.chmod(lenh, 0o755)
                env = self.moi_truong()
                env["PATH"] = cong_cu + ":" + env["PATH"]
                bo_cai = subprocess.Popen([BO_CAI_MOI, "/S"], env=env, start_new_session=True)
                cho(lambda: os.path.exists(dung), 120)
                os.killpg(bo_cai.pid, signal.SIGKILL)
                bo_cai.wait(10)
                os.remove(lenh)
                self.assertEqual(self.hien_tai(), "1.2.0")
                self.assertEqual(os.path.realpath(self.lenh()), chuong_trinh)
                with open(chuong_trinh, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), ban_cu)
        self.assertTrue(os.path.isdir(os.path.join(self.goc(), "1.2.1")), "killed after placing 1.2.1")

        # The version left starts. The server offers 1.2.1 in a document one byte over 1 MiB: refused.
        tai_lieu = json.dumps({"ung_dung": "ondessa", "phien_ban": "1.2.1", "tep": os.path.basename(BO_CAI_MOI),
                               "chu_ky": self.ky(BO_CAI_MOI), "ghi_chu": []})
        self.cong_bo(BO_CAI_MOI, tai_lieu_tho=tai_lieu + " " * (1048576 + 1 - len(tai_lieu)))
        bat_dau, tai = self.bat_tu_lenh()
        self.assertEqual(tai["information"]["ok"]["application_version"], "1.2.0")
        time.sleep(max(0.0, bat_dau + 38 - time.time()))
        self.assertEqual([r for r in self.may_chu.yeu_cau("/api/yeu-cau") if r["nhom"] == "tep"], [])
        self.assertIsNone(self.kich_ban("cap-nhat")["ok"])
        self.ung_dung.send_signal(signal.SIGTERM)
        self.ung_dung.wait(15)
        self.ung_dung = None

        # A complete run clears what the stopped ones left.
        self.cai(BO_CAI_MOI, "/S")
        self.assertEqual(self.hien_tai(), "1.2.1")
        self.assertEqual(sorted(os.listdir(self.goc())), ["1.2.0", "1.2.1", "da-cai", "hien-tai", "thu-muc-da-tao"])


if __name__ == "__main__":
    unittest.main()
