#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the
# application needs. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # style: the format of changed lines and clang-tidy (scripts/check-style.sh)
  clang-format-14 clang-tidy-14
  # libraries
  libboost-json1.81-dev libsodium-dev libidn2-dev libcurl4-openssl-dev ca-certificates
  libsecret-1-dev libcups2-dev
  # the window shell
  libgtk-4-dev libwebkitgtk-6.0-dev libepoxy-dev
  # tests
  googletest libgtest-dev openssl python3
  # tests: the flushes the store's files really issue, traced
  strace
  # fuzzing: clang with libFuzzer and the sanitizers, and readable stacks
  clang-14 libclang-rt-14-dev llvm-14
  # tests: a real Secret Service in a private D-Bus session
  gnome-keyring dbus-daemon dbus-bin
  # page tests: headless Chromium
  chromium
  # end-to-end tests: the real application under a virtual display
  xvfb xauth xdotool imagemagick
  # end-to-end: the application's own dialogs and menus read over a private accessibility bus
  at-spi2-core
  # end-to-end: a front desk's desktop: a window manager, the window boxes
  # read back, the clipboard, and Vietnamese typed through IBus with Unikey
  openbox x11-utils xclip ibus ibus-gtk4 ibus-unikey
  # end-to-end installer: checking the desktop entry it writes
  desktop-file-utils
  # end-to-end printing: a private CUPS server with a PDF queue, and reading the PDFs
  cups printer-driver-cups-pdf poppler-utils
  # end-to-end printing: the print dialog on a desktop with a print portal
  xdg-desktop-portal xdg-desktop-portal-gtk
  # the Windows build (scripts/test-windows.sh): the cross compiler, Debian's
  # source packages of its libraries and what builds them, Wine for the tests
  g++-mingw-w64-x86-64-posix dpkg-dev debian-archive-keyring autoconf automake libtool wine wine64
)

# page tests: Node.js and npm, unless the machine already has them
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
