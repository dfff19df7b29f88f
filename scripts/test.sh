#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks the style (scripts/check-style.sh), and
# runs every test: unit and integration tests
# (CTest), the unit tests again under ThreadSanitizer, each fuzz target for
# 15 seconds, the page tests in headless Chromium, the reference server's
# tests and the end-to-end tests of the application under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDESSA_SANITIZE=ON >/dev/null
cmake --build build/test
# The format of the changed lines and clang-tidy on the core.
scripts/check-style.sh build/test
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
# The unit tests again under ThreadSanitizer: the store's serial worker,
# the pool and the monitors run real threads there.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDESSA_SANITIZE_THREAD=ON >/dev/null
cmake --build build/tsan --target unit_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/unit_tests --gtest_brief=1
# Every fuzz target for a short while (scripts/fuzz.sh 600 for a long run).
scripts/fuzz.sh 15
scripts/test-pages.sh
(cd reference-server && python3 -m unittest -q)
python3 -m unittest -v tests/e2e/test_application.py
python3 -m unittest -v tests/e2e/test_printing.py
python3 -m unittest -v tests/e2e/test_offline_page.py
python3 -m unittest -v tests/e2e/test_navigation.py
python3 -m unittest -v tests/e2e/test_web_powers.py
python3 -m unittest -v tests/e2e/test_desktop.py
# A second build whose update key is the end-to-end tests' own, so that a
# signed installer can really be offered and started. Its installer is 1.2.0.
test_key=$(sed -n 's/^TEST_PUBLIC_KEY = "\(.*\)"$/\1/p' tests/e2e/harness.py)
installers="$PWD/build/test-installers"
cmake -S . -B build/test-key -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDESSA_TESTS=OFF \
  -DONDESSA_UPDATE_PUBLIC_KEY="$test_key" -DONDESSA_VERSION=1.2.0 >/dev/null
cmake --build build/test-key --target ondessa installer
mkdir -p "$installers"
cp build/test-key/ondessa-1.2.0.run "$installers/"
ONDESSA_TEST_KEY_BINARY=build/test-key/src/ondessa python3 -m unittest -v tests/e2e/test_connection.py
# The same build numbered 1.2.1, the update the installer tests offer: only
# the file that holds the version is compiled again.
cmake -S . -B build/test-key -DONDESSA_VERSION=1.2.1 >/dev/null
cmake --build build/test-key --target installer
cp build/test-key/ondessa-1.2.1.run "$installers/"
ONDESSA_INSTALLER_OLD="$installers/ondessa-1.2.0.run" ONDESSA_INSTALLER_NEW="$installers/ondessa-1.2.1.run" \
  python3 -m unittest -v tests/e2e/test_installer.py
