#!/usr/bin/env python3
"""Runs the Windows build's test programs under Wine, in a throwaway prefix.

CTest uses it as the cross-compiling emulator: the program and its arguments
follow the options. The servers a program needs are started here, on the
Linux side, as the environment variable ONDESSA_WINE_SERVERS lists them, and
handed to it through environment variables (Wine passes the environment on):

  http, https  tests/servers/http_test_server.py on 127.0.0.1, with its
               folder (and certificate): ONDESSA_TEST_HTTP(S)_SERVER="port|Z:folder"
  cups         the end-to-end tests' private CUPS server (tests/e2e/harness.py):
               CUPS_SERVER, which Wine's spooler lists the printers of, and
               ONDESSA_TEST_PRINTERS / ONDESSA_TEST_DEFAULT_PRINTER
  browser      a program that records the addresses Wine's default handler
               (winebrowser) is given: ONDESSA_TEST_BROWSER (its Linux path)
               and ONDESSA_TEST_BROWSER_LOG (what it wrote, as a Windows path)

  wine_run.py --prefix DIR --make-prefix     a new prefix in DIR
  wine_run.py --prefix DIR --remove-prefix   stops its Wine and removes DIR
  wine_run.py --prefix DIR PROGRAM.exe ARGS  runs the program there
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               # No Mono or Gecko installer at the prefix's first start.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    # Nothing is shown: no window system at all.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def windows_path(path):
    """A Linux path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_prefix(prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_environment(prefix)
    subprocess.run(["wine", "wineboot", "--init"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "--wait"], env=env, check=True)


def remove_prefix(prefix):
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "--kill"], env=wine_environment(prefix))
        shutil.rmtree(prefix, ignore_errors=True)


class HttpServer:
    def __init__(self, https):
        self.folder = tempfile.mkdtemp(prefix="ondessa-wine-http-")
        www = os.path.join(self.folder, "www")
        os.makedirs(www)
        command = [sys.executable, os.path.join(TESTS, "servers", "http_test_server.py"), "--root", www]
        if https:
            cert, key = (os.path.join(self.folder, name) for name in ("cert.pem", "key.pem"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost", "-batch"],
                           check=True, capture_output=True)
            command += ["--cert", cert, "--key", key]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def variable(self):
        return "%d|%s" % (self.port, windows_path(self.folder))

    def close(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Browser:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ondessa-wine-browser-")
        self.program = os.path.join(self.folder, "trinh-duyet")
        self.log = os.path.join(self.folder, "da-mo.txt")
        with open(self.program, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % self.log)
        os.chmod(self.program, 0o755)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def run(prefix, command):
    env = wine_environment(prefix)
    wanted = [s for s in os.environ.get("ONDESSA_WINE_SERVERS", "").split(",") if s]
    started = []
    try:
        for name in wanted:
            if name in ("http", "https"):
                server = HttpServer(https=name == "https")
                env["ONDESSA_TEST_%s_SERVER" % name.upper()] = server.variable()
            elif name == "cups":
                sys.path.insert(0, os.path.join(TESTS, "e2e"))
                import harness
                server = harness.CupsServer()
                env["CUPS_SERVER"] = server.socket
                env["ONDESSA_TEST_PRINTERS"] = ",".join(harness.PRINTERS)
                env["ONDESSA_TEST_DEFAULT_PRINTER"] = harness.DEFAULT_PRINTER
            elif name == "browser":
                server = Browser()
                env["ONDESSA_TEST_BROWSER"] = server.program
                env["ONDESSA_TEST_BROWSER_LOG"] = windows_path(server.log)
            else:
                sys.exit("unknown server " + name)
            started.append(server)
        begin = time.monotonic()
        code = subprocess.run(["wine"] + command, env=env).returncode
        print("wine_run: %s ran %.1f s under Wine" % (os.path.basename(command[0]), time.monotonic() - begin))
        return code
    finally:
        for server in reversed(started):
            server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--make-prefix", action="store_true")
    parser.add_argument("--remove-prefix", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.make_prefix:
        begin = time.monotonic()
        make_prefix(args.prefix)
        print("wine_run: prefix made in %.1f s" % (time.monotonic() - begin))
        return 0
    if args.remove_prefix:
        remove_prefix(args.prefix)
        return 0
    if not args.command:
        parser.error("no program to run")
    return run(args.prefix, args.command)


if __name__ == "__main__":
    sys.exit(main())
