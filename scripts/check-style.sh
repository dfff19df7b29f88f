#!/usr/bin/env bash
# Checks the C++ habits of the tree: the format (.clang-format) of the lines
# changed since .clang-format came in, and clang-tidy's checks (.clang-tidy)
# on the portable core, read through build/test/compile_commands.json
# (scripts/test.sh builds it first). clang-tidy over the whole tree takes
# several times as long; the core is where the pages' input is read.
# Usage: scripts/check-style.sh [BUILD_DIR]   (JOBS=n sets clang-tidy's jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/test}
status=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Format: only what changed since the style was set, so older code keeps
# its wrapping until someone touches it.
if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  echo "check-style: shallow clone, the commit that brought .clang-format may be missing; format not checked"
else
  base=$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)
  if [ -z "$base" ] || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
    echo "check-style: no commit brings .clang-format in this history; format not checked"
  # The changed lines with renames followed, so a moved file counts only
  # its edited lines; clang-format-diff prints what it would change.
  elif ! git diff -M -U0 --no-color "$base" -- src tests tools fuzz |
    clang-format-diff-14 -p1 -regex '.*\.(cpp|hpp)' -binary clang-format-14 >"$out" 2>&1; then
    cat "$out"
    echo "check-style: clang-format-diff failed"
    status=1
  elif [ -s "$out" ]; then
    cat "$out"
    echo "check-style: lines changed since ${base:0:12} are not formatted as .clang-format says"
    echo "(git diff -M -U0 $base | clang-format-diff-14 -p1 -i formats them)"
    status=1
  else
    echo "check-style: format of the lines changed since ${base:0:12}: clean"
  fi
fi

# clang-tidy on the core's sources; the core's headers through HeaderFilterRegex.
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style: $build/compile_commands.json missing; configure and build $build first" >&2
  exit 1
fi
# GCC's warning options that clang lacks are not errors here.
if ! run-clang-tidy-14 -p "$build" -j "${JOBS:-$(nproc)}" -quiet -extra-arg=-Wno-unknown-warning-option \
  "^$root/src/core/" >"$out" 2>&1; then
  # Only the findings: no colours, no command lines, no counts of warnings in system headers.
  sed 's/\x1b\[[0-9;]*m//g' "$out" |
    grep -v -E '^clang-tidy-14 |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' ||
    true
  echo "check-style: clang-tidy found the above in src/core"
  status=1
else
  echo "check-style: clang-tidy on src/core: clean"
fi
exit $status
