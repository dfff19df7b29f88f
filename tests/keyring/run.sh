#!/usr/bin/env bash
# Runs the keyring tests against real gnome-keyring daemons, each in a private
# D-Bus session with its own home folder, so no user's keyring is touched.
#
#   run.sh KEYRING_TESTS_BINARY
#
# Sessions, in order:
#   1. keyring "first": protect and open again
#   2. keyring "second": the first keyring's bytes do not open
#   3. keyring "first" again, new daemon and bus: still opens; locked, unavailable
#   4. keyring "empty": locked before it ever held anything: unavailable
#   5. keyring "late": a store made while the keyring is up; then a session
#      whose keyring only comes up after the program has started
#   6. a bus without any Secret Service, no bus at all, a bus that never answers
set -euo pipefail

bus_call() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 "$@"
}

# Starts gnome-keyring-daemon on the session bus, unlocking (or creating) the
# login keyring, and waits until it offers an unlocked default collection.
# Sets $daemon to its process id.
start_daemon() {
  # --unlock reads the login password from standard input and creates the
  # login keyring, the default collection, when there is none yet.
  printf '%s' "test-password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >>"$HOME/daemon.log" 2>&1 &
  daemon=$!
  # Asking org.freedesktop.secrets anything before the daemon owns the name
  # would start a second daemon through bus activation.
  local ready=no collection
  for _ in $(seq 1 100); do
    if ! kill -0 "$daemon" 2>/dev/null; then break; fi
    if bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q true; then
      collection=$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | tr -d ' ')
      if [ -n "$collection" ] && [ "$collection" != "/" ] &&
         bus_call --dest=org.freedesktop.secrets "$collection" \
           org.freedesktop.DBus.Properties.Get \
           string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
           grep -q false; then
        ready=yes
        break
      fi
    fi
    sleep 0.1
  done
  if [ "$ready" != yes ]; then
    echo "gnome-keyring-daemon did not offer an unlocked default collection" >&2
    cat "$HOME/daemon.log" >&2 || true
    return 1
  fi
}

# ---- asked by a test inside its session: bring the keyring up now -----------
if [ "${1:-}" = "--start-keyring" ]; then
  start_daemon
  echo "$daemon" >"$HOME/daemon.pid"
  exit 0
fi

# ---- inside one private session (run through dbus-run-session) -------------
if [ "${1:-}" = "--inside" ]; then
  shift
  binary=$1 filter=$2 with_keyring=$3
  daemon=""
  stop_daemon() {
    if [ -z "$daemon" ] && [ -f "$HOME/daemon.pid" ]; then daemon=$(cat "$HOME/daemon.pid"); fi
    rm -f "$HOME/daemon.pid"
    if [ -n "$daemon" ]; then
      kill "$daemon" 2>/dev/null || true
      wait "$daemon" 2>/dev/null || true
    fi
  }
  trap stop_daemon EXIT
  trap 'exit 143' INT TERM

  case "$with_keyring" in
    yes) start_daemon ;;
    # The test starts it, through this script, once the program runs.
    later) export ONDESSA_START_KEYRING="$0 --start-keyring" ;;
  esac

  "$binary" --gtest_filter="$filter"
  exit
fi

# ---- the sessions -----------------------------------------------------------
binary=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/ondessa-keyring.XXXXXX")
cleanup() {
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export ONDESSA_KEYRING_WORK="$work/shared"
mkdir -p "$ONDESSA_KEYRING_WORK"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

failures=0

# Runs `filter` and checks that tests ran and passed: a filter that matches
# nothing would otherwise pass silently.
expect_pass() {
  local filter=$1
  shift
  local log="$work/last.log"
  echo "== $filter"
  if "$@" 2>&1 | tee "$log"; then
    if grep -q '^\[  PASSED  \] [1-9]' "$log"; then return; fi
    echo "no test ran for $filter" >&2
  fi
  failures=$((failures + 1))
}

# A user with the home folder $work/$1, logged in anew each time. The keyring
# is up from the start (yes), never (no) or when a test asks (later); further
# arguments go to dbus-run-session.
in_keyring() {
  local name=$1 filter=$2 with_keyring=${3:-yes}
  shift $(($# < 3 ? $# : 3))
  local home="$work/$name"
  local runtime
  runtime=$(mktemp -d "$work/run.XXXXXX")
  chmod 700 "$runtime"
  mkdir -p "$home/.local/share" "$home/.config" "$home/.cache"
  expect_pass "$filter" env HOME="$home" XDG_RUNTIME_DIR="$runtime" \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" \
    timeout --kill-after=5 60 dbus-run-session "$@" -- "$0" --inside "$binary" "$filter" "$with_keyring"
}

in_keyring first 'FirstKeyring.*'
in_keyring second 'SecondKeyring.*'
in_keyring first 'FirstKeyringAgain.*'
in_keyring empty 'EmptyLockedKeyring.*'
in_keyring late 'LateKeyringEarlierRun.*'

# A session bus where nothing owns or can start org.freedesktop.secrets (until
# a test starts a daemon on it).
cat >"$work/bare-session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
in_keyring late 'LateKeyringComesUp.*' later --config-file="$work/bare-session.conf"

expect_pass 'NoSecretService.*' env HOME="$work/bare" \
  timeout --kill-after=5 60 dbus-run-session --config-file="$work/bare-session.conf" -- \
  "$binary" --gtest_filter='NoSecretService.*'

expect_pass 'NoSessionBus.*' env HOME="$work/none" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" \
  timeout --kill-after=5 60 "$binary" --gtest_filter='NoSessionBus.*'

expect_pass 'HungSessionBus.*' env HOME="$work/none" \
  timeout --kill-after=5 60 "$binary" --gtest_filter='HungSessionBus.*'

if ((failures)); then
  echo "$failures keyring test group(s) failed" >&2
  exit 1
fi
echo "all keyring test groups passed"
