#!/usr/bin/env bash
# Google's Firestore emulator and the Firebase Authentication emulator on free
# loopback ports, for the tests labelled test_emulator.
#
#   scripts/emulators.sh start BUILD_DIR   both answer, BUILD_DIR/emulators/env names them
#   scripts/emulators.sh stop BUILD_DIR    both stopped (also when start failed half-way)
#
# The env file holds FIRESTORE_EMULATOR_HOST=... and FIREBASE_AUTH_EMULATOR_HOST=...
# (sourceable). When either emulator cannot start, start prints one line saying
# why, stops the other and exits 1. Both keep their data in memory; the tests
# keep apart by project id, so one pair serves a whole parallel ctest run.
#
# Overrides: ZORVIK_FIRESTORE_EMULATOR (the emulator's launcher script),
# ZORVIK_TOOLS_DIR (where install-deps.sh put firebase-tools, default build/tools),
# ZORVIK_EMULATOR_WAIT (seconds to wait for both, default 60).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIRESTORE_LAUNCHER=${ZORVIK_FIRESTORE_EMULATOR:-/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator}
TOOLS_DIR=${ZORVIK_TOOLS_DIR:-$ROOT/build/tools}
FIREBASE=$TOOLS_DIR/node_modules/.bin/firebase
WAIT_SECONDS=${ZORVIK_EMULATOR_WAIT:-60}
# The Auth emulator needs some project id to start; the tests use their own.
AUTH_PROJECT=zorvik-emulators

usage() {
  echo "usage: $0 start|stop BUILD_DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
ACTION=$1
mkdir -p "$2" || exit 1
DIR=$(cd "$2" && pwd)/emulators

# Whether GET / on a loopback port answers a line matching a pattern. Lines are
# read as they come: the emulators keep the connection open after answering.
answers() {
  local port=$1 pattern=$2 line
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    while IFS= read -r -t 2 line <&3; do
      [[ $line =~ $pattern ]] && exit 0
    done
    exit 1
  ) 2>/dev/null
}

# A loopback port nobody listens on and not handed out before (an emulator
# binds a second or so after being given its port). Another process may still
# take it before the emulator binds; start() notices (the emulator exits) and
# tries again.
TAKEN=" "
free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    case "$TAKEN" in *" $p "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      TAKEN="$TAKEN$p "
      PORT=$p
      return 0
    fi
  done
  return 1
}

# Our process: alive and still the program we started (pids are reused). The
# marker (its port, or the CLI's command) is in its command line from the
# moment it is launched.
ours() {
  local pid=$1 marker=$2
  [ -n "$pid" ] && [ -n "$marker" ] && kill -0 "$pid" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qwF -- "$marker"
}

# Waits up to $3 seconds for pid $1 to end.
wait_gone() {
  local pid=$1 limit=$2
  for _ in $(seq 1 $((limit * 10))); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# The Firestore emulator is one JVM (the launcher execs java under JAVA="exec java"),
# stopped by SIGTERM; firebase-tools shuts its emulators down on SIGINT.
stop_one() {
  local name=$1 signal=$2 marker pid
  [ -f "$DIR/$name.pid" ] || return 0
  pid=$(cat "$DIR/$name.pid")
  marker=$(cat "$DIR/$name.marker" 2>/dev/null)
  if ours "$pid" "$marker"; then
    kill "-$signal" "$pid" 2>/dev/null
    if ! wait_gone "$pid" 20; then
      kill -KILL "$pid" 2>/dev/null
      wait_gone "$pid" 5
    fi
  fi
  rm -f "$DIR/$name.pid" "$DIR/$name.marker"
}

LAUNCHED=0
stop_all() {
  rm -f "$DIR/env"
  # A launch writes its pid file a moment after it starts.
  [ $LAUNCHED -eq 0 ] || sleep 0.5
  stop_one firestore TERM
  stop_one auth INT
}

# Why an emulator that exited did so: the last meaningful line of its log.
exit_reason() {
  local line
  line=$(grep -v '^[[:space:]]*$' "$1" 2>/dev/null | grep -v '^[[:space:]]*at ' | tail -n 1 | cut -c1-200)
  echo "${line:-it exited without a word (log: $1)}"
}

fail() {
  echo "$1"
  stop_all
  exit 1
}

# An emulator must not hold the descriptors this script got beyond the three
# standard ones: a test runner waits for its pipes to close before it
# counts the setup as done.
CLOSE_FDS='for fd in /proc/self/fd/*; do fd=${fd##*/}; [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done 2>/dev/null; '

# free_port runs in this shell (not in $(...)) so that TAKEN remembers its ports.
launch_firestore() {
  free_port || fail "Firestore emulator did not start: no free loopback port"
  FS_PORT=$PORT
  echo "$FS_PORT" >"$DIR/firestore.marker"
  LAUNCHED=1
  setsid bash -c "$CLOSE_FDS"'echo $$ >"$0/firestore.pid"; exec env JAVA="exec java" "$1" --host 127.0.0.1 --port "$2"' \
    "$DIR" "$FIRESTORE_LAUNCHER" "$FS_PORT" </dev/null >"$DIR/firestore.log" 2>&1 &
}

launch_auth() {
  local hub logging
  free_port || fail "Auth emulator did not start: no free loopback port"
  AUTH_PORT=$PORT
  free_port || fail "Auth emulator did not start: no free loopback port"
  hub=$PORT
  free_port || fail "Auth emulator did not start: no free loopback port"
  logging=$PORT
  cat >"$DIR/auth/firebase.json" <<EOF
{
  "emulators": {
    "singleProjectMode": false,
    "auth": {"host": "127.0.0.1", "port": $AUTH_PORT},
    "hub": {"host": "127.0.0.1", "port": $hub},
    "logging": {"host": "127.0.0.1", "port": $logging},
    "ui": {"enabled": false}
  }
}
EOF
  echo "emulators:start" >"$DIR/auth.marker"
  LAUNCHED=1
  # CI=true keeps the CLI from fetching its notices from the internet; HOME and
  # TMPDIR keep its settings and hub locator files inside the build folder.
  HOME="$DIR/home" TMPDIR="$DIR/tmp" NO_UPDATE_NOTIFIER=1 CI=true \
    setsid bash -c "$CLOSE_FDS"'echo $$ >"$0/auth.pid"; cd "$0/auth" && exec "$1" emulators:start --only auth --project "$2"' \
    "$DIR" "$FIREBASE" "$AUTH_PROJECT" </dev/null >"$DIR/auth.log" 2>&1 &
}

start() {
  stop_all   # what a previous run left behind
  mkdir -p "$DIR/auth" "$DIR/home" "$DIR/tmp"
  rm -f "$DIR/firestore.log" "$DIR/auth.log"

  [ -x "$FIRESTORE_LAUNCHER" ] ||
    fail "Firestore emulator did not start: $FIRESTORE_LAUNCHER not found (run scripts/install-deps.sh --emulators)"
  command -v java >/dev/null 2>&1 || fail "Firestore emulator did not start: java not found"
  command -v node >/dev/null 2>&1 || fail "Auth emulator did not start: node not found"
  [ -x "$FIREBASE" ] ||
    fail "Auth emulator did not start: firebase-tools not found in $TOOLS_DIR (run scripts/install-deps.sh --emulators)"

  local began=$SECONDS fs_ready=0 auth_ready=0 fs_tries=1 auth_tries=1 pid
  launch_firestore
  launch_auth
  while [ $((SECONDS - began)) -lt "$WAIT_SECONDS" ]; do
    sleep 0.2
    if [ $fs_ready -eq 0 ]; then
      pid=$(cat "$DIR/firestore.pid" 2>/dev/null)
      if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
        # A port taken between the look and the bind: once more on another.
        if [ $fs_tries -lt 3 ] && grep -q "Address already in use" "$DIR/firestore.log"; then
          fs_tries=$((fs_tries + 1))
          rm -f "$DIR/firestore.pid"
          launch_firestore
          continue
        fi
        fail "Firestore emulator did not start: $(exit_reason "$DIR/firestore.log")"
      fi
      [ -n "$pid" ] && answers "$FS_PORT" '^Ok' && fs_ready=1
    fi
    if [ $auth_ready -eq 0 ]; then
      pid=$(cat "$DIR/auth.pid" 2>/dev/null)
      if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
        if [ $auth_tries -lt 3 ] && grep -q "EADDRINUSE\|is not open on" "$DIR/auth.log"; then
          auth_tries=$((auth_tries + 1))
          rm -f "$DIR/auth.pid"
          launch_auth
          continue
        fi
        fail "Auth emulator did not start: $(exit_reason "$DIR/auth.log")"
      fi
      [ -n "$pid" ] && answers "$AUTH_PORT" '"ready": *true' && auth_ready=1
    fi
    if [ $fs_ready -eq 1 ] && [ $auth_ready -eq 1 ]; then
      {
        echo "FIRESTORE_EMULATOR_HOST=127.0.0.1:$FS_PORT"
        echo "FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:$AUTH_PORT"
      } >"$DIR/env.part"
      mv "$DIR/env.part" "$DIR/env"
      echo "Emulators ready in $((SECONDS - began)) s: Firestore 127.0.0.1:$FS_PORT, Auth 127.0.0.1:$AUTH_PORT ($DIR/env)"
      exit 0
    fi
  done
  [ $fs_ready -eq 1 ] ||
    fail "Firestore emulator did not start: no answer on 127.0.0.1:$FS_PORT within $WAIT_SECONDS s (log: $DIR/firestore.log)"
  fail "Auth emulator did not start: no answer on 127.0.0.1:$AUTH_PORT within $WAIT_SECONDS s (log: $DIR/auth.log)"
}

case "$ACTION" in
  start) start ;;
  stop)
    stop_all
    echo "Emulators stopped"
    ;;
  *) usage ;;
esac
