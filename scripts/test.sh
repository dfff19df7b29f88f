#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: unit and integration tests
# (CTest), the page tests in headless Chromium, the reference server's tests
# and the end-to-end tests of the application under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDESSA_SANITIZE=ON >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
scripts/test-pages.sh
(cd may-chu-mau && python3 -m unittest -q)
python3 -m unittest -v tests/e2e/test_ung_dung.py
python3 -m unittest -v tests/e2e/test_in.py
python3 -m unittest -v tests/e2e/test_mat_mang.py
python3 -m unittest -v tests/e2e/test_dieu_huong.py
# A second build whose update key is the end-to-end tests' own, so that a
# signed installer can really be offered and started.
test_key=$(sed -n 's/^KHOA_THU_CONG_KHAI = "\(.*\)"$/\1/p' tests/e2e/test_ket_noi.py)
cmake -S . -B build/khoa-thu -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDESSA_TESTS=OFF \
  -DONDESSA_UPDATE_PUBLIC_KEY="$test_key" >/dev/null
cmake --build build/khoa-thu --target ondessa
ONDESSA_TEST_KEY_BINARY=build/khoa-thu/src/ondessa python3 -m unittest -v tests/e2e/test_ket_noi.py
