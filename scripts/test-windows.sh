#!/usr/bin/env bash
# The Windows build: cross-compiles the portable core, the HTTPS client and
# the Windows platform layer with mingw-w64, and runs the portable unit tests
# and the Windows platform tests under Wine (CTest, in a throwaway prefix).
# The libraries it needs are cross-built once per machine into a cache
# outside the repository (scripts/build-windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

started=$SECONDS
deps=$(scripts/build-windows-deps.sh | tail -n 1)
echo "test-windows: libraries ready in $((SECONDS - started)) s ($deps)"

started=$SECONDS
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DONDESSA_WINDOWS_DEPS="$deps" >/dev/null
cmake --build build/windows
echo "test-windows: built in $((SECONDS - started)) s"

started=$SECONDS
ctest --test-dir build/windows --output-on-failure -j2
echo "test-windows: tests ran in $((SECONDS - started)) s"
