#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 15), one
# after the other, starting from the seeds in fuzz/corpus and from what
# earlier runs found (build/fuzz/corpus). A broken property or a sanitizer
# report stops the run; the input is kept in build/fuzz/findings.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]     e.g. scripts/fuzz.sh 600 json url
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-15}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(url json release_information settings sealed_file order_file command_arguments)
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONDESSA_FUZZ=ON >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/findings
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}

for target in "${targets[@]}"; do
  dict=fuzz/json.dict
  seeds=(fuzz/corpus/"$target")
  case "$target" in
    url) dict=fuzz/url.dict ;;
    json) seeds+=(tests/data/JSONTestSuite/test_parsing) ;;
  esac
  mkdir -p build/fuzz/corpus/"$target"
  echo "== fuzz_$target, $seconds s"
  log=build/fuzz/findings/"$target".log
  status=0
  build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$dict" -print_final_stats=1 -artifact_prefix=build/fuzz/findings/"$target"- \
    build/fuzz/corpus/"$target" "${seeds[@]}" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$log" || true
  if [ "$status" -ne 0 ]; then
    grep -E -A30 'property broken|==[0-9]+==ERROR|runtime error' "$log" | head -60 >&2 || true
    echo "fuzz_$target found a fault (exit $status); the input is in build/fuzz/findings, the log in $log" >&2
    exit 1
  fi
done
