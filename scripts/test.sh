#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# In CI (CI=true) warnings are errors, the whole suite runs under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the cloud and worker
# tests (test_cloud) run once more under ThreadSanitizer in a build of their own.
# The tests labelled test_emulator run against Google's Firestore and
# Authentication emulators, which ctest starts once for the run and stops at
# its end (scripts/emulators.sh). CI also checks that src/ compiles for
# Windows (scripts/portable-check.sh) and that the Debian package installs,
# starts and goes away (scripts/package-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --emulators

BUILD_DIR=${BUILD_DIR:-build/tests}
SANITIZE=OFF
WERROR=${ZORVIK_WERROR:-OFF}
TSAN=${ZORVIK_TSAN:-OFF}
if [ "${CI:-}" = "true" ]; then
  WERROR=ON
  TSAN=ON
fi
if [ "${CI:-}" = "true" ] || [ "${ZORVIK_SANITIZE:-}" = "ON" ]; then
  SANITIZE=ON
  BUILD_DIR=${BUILD_DIR}-asan
fi
ROOT=$PWD

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=$SANITIZE -DZORVIK_WERROR=$WERROR
cmake --build "$BUILD_DIR" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No test may reach beyond loopback: the cloud variables are the test's own business.
unset FIRESTORE_EMULATOR_HOST FIREBASE_DATABASE_EMULATOR_HOST FIREBASE_AUTH_EMULATOR_HOST
# ctest's fixture stops the emulators; this covers a run that is cut short.
trap 'bash scripts/emulators.sh stop "$BUILD_DIR" >/dev/null 2>&1 || true' EXIT
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 300)

if [ "$TSAN" = "ON" ]; then
  # The program's detached threads (async_sync, auto-sync, monitor) meet in the
  # cloud layer; its tests run them. Only test_cloud is built here.
  TSAN_DIR=${TSAN_BUILD_DIR:-build/tests-tsan}
  cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_TSAN=ON -DZORVIK_WERROR=$WERROR \
    -DZORVIK_BUILD_BENCH=OFF
  cmake --build "$TSAN_DIR" -j "$(nproc)" --target test_cloud
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp}
  (cd "$TSAN_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 300 -L '^test_cloud$')
fi

if [ "${CI:-}" = "true" ]; then
  bash scripts/portable-check.sh
  bash scripts/package-check.sh
fi
