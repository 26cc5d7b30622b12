#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# In CI (CI=true):
#   - the tree must match .clang-format (scripts/format.sh --check);
#   - the include graph keeps its layers (scripts/check-layers.py);
#   - warnings are errors, the whole suite runs under AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#   - clang-tidy runs over src/ with the checks of .clang-tidy, every finding
#     an error;
#   - test_core, test_gui, test_app and test_cloud run once more under
#     ThreadSanitizer in a build of their own (scripts/tsan.supp);
#   - the benchmarks are compiled in a Release build of their own rather than
#     in the sanitizer build, and each build folder is removed once its gates
#     are done: a CI machine's disk may be small.
# The tests labelled test_emulator run against Google's Firestore and
# Authentication emulators, which ctest starts once for the run and stops at
# its end (scripts/emulators.sh). CI also checks that src/ compiles for
# Windows (scripts/portable-check.sh) and that the Debian package installs,
# starts and goes away (scripts/package-check.sh).
# ZORVIK_JOBS bounds the build, clang-tidy and ctest jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --emulators

BUILD_DIR=${BUILD_DIR:-build/tests}
SANITIZE=OFF
WERROR=${ZORVIK_WERROR:-OFF}
TSAN=${ZORVIK_TSAN:-OFF}
TIDY=${ZORVIK_TIDY:-OFF}
FORMAT=${ZORVIK_FORMAT_CHECK:-OFF}
JOBS=${ZORVIK_JOBS:-$(nproc)}
if [ "${CI:-}" = "true" ]; then
  WERROR=ON
  TSAN=ON
  TIDY=ON
  FORMAT=ON
fi
if [ "${CI:-}" = "true" ] || [ "${ZORVIK_SANITIZE:-}" = "ON" ]; then
  SANITIZE=ON
  BUILD_DIR=${BUILD_DIR}-asan
fi
ROOT=$PWD
SECONDS=0
stage() { echo "== $1 ($(date -u +%H:%M:%S), ${SECONDS} s in, $(df -h --output=avail . | tail -1 | tr -d " ") free on disk)"; }
# Every gate runs even after another failed, so one run shows every problem;
# the run fails at the end, naming the gates that failed.
FAILED=()
fail() { echo "CI FAILED: $1" >&2; FAILED+=("$1"); }

if [ "$FORMAT" = "ON" ]; then
  stage "format check"
  if ! bash scripts/format.sh --check; then
    fail "format: the files listed above differ from .clang-format; run scripts/format.sh and commit the result"
  fi
  stage "include layers"
  if ! python3 scripts/check-layers.py; then
    fail "include layers: the includes listed above cross a layer or close a circle"
  fi
fi

BENCH_IN_SUITE=ON
[ "${CI:-}" = "true" ] && BENCH_IN_SUITE=OFF
# In CI a build folder goes once its gates are done.
drop_in_ci() { if [ "${CI:-}" = "true" ]; then rm -rf "$1"; fi; }

stage "build ($BUILD_DIR)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=$SANITIZE -DZORVIK_WERROR=$WERROR \
  -DZORVIK_BUILD_BENCH=$BENCH_IN_SUITE
cmake --build "$BUILD_DIR" -j "$JOBS"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No test may reach beyond loopback: the cloud variables are the test's own business.
unset FIRESTORE_EMULATOR_HOST FIREBASE_DATABASE_EMULATOR_HOST FIREBASE_AUTH_EMULATOR_HOST
# ctest's fixture stops the emulators; this covers a run that is cut short.
trap 'bash scripts/emulators.sh stop "$BUILD_DIR" >/dev/null 2>&1 || true' EXIT
stage "suite"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 300) || fail "suite: tests failed in $BUILD_DIR (above)"

if [ "$TIDY" = "ON" ]; then
  # The build's own compile commands, src/ only (the tests' files are not checked).
  stage "clang-tidy"
  TIDY_LOG="build/clang-tidy.log"
  if ! run-clang-tidy -p "$BUILD_DIR" -j "$JOBS" -quiet "^$ROOT/src/" >"$TIDY_LOG" 2>&1; then
    # The findings without their notes and colours; the log keeps the paths.
    sed 's/\x1b\[[0-9;]*m//g' "$TIDY_LOG" | grep -E '(warning|error): ' | sort -u || cat "$TIDY_LOG"
    fail "clang-tidy: the findings above (full output in $TIDY_LOG)"
  else
    echo "clang-tidy: no findings"
  fi
fi
trap - EXIT
bash scripts/emulators.sh stop "$BUILD_DIR" >/dev/null 2>&1 || true
drop_in_ci "$BUILD_DIR"

if [ "$TSAN" = "ON" ]; then
  # The cloud worker and the windows' background work (the export) run in
  # every test program. The test_emulator
  # tests (the cloud code against Google's emulators) run under AddressSanitizer
  # only: test_cloud runs the same code here against the stand-in server.
  stage "ThreadSanitizer build"
  TSAN_DIR=${TSAN_BUILD_DIR:-build/tests-tsan}
  cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_TSAN=ON -DZORVIK_WERROR=$WERROR \
    -DZORVIK_BUILD_BENCH=OFF
  cmake --build "$TSAN_DIR" -j "$JOBS" --target test_core test_gui test_app test_cloud
  # die_after_fork=0: QProcess (the export tests read their files back with
  # unzip and pdfinfo) forks from a process with threads; the child only execs.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$ROOT/scripts/tsan.supp}
  stage "ThreadSanitizer suite"
  (cd "$TSAN_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 300 -L '^test_(core|gui|app|cloud)$') ||
    fail "ThreadSanitizer: tests failed in $TSAN_DIR (above)"
  drop_in_ci "$TSAN_DIR"
fi

if [ "${CI:-}" = "true" ]; then
  stage "benchmarks build"
  BENCH_DIR=build/bench-check
  # Warnings are errors in the suite's build; GCC's optimiser warns falsely
  # in Release (-Wrestrict in std::string), so not here.
  cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_WERROR=OFF >/dev/null &&
    cmake --build "$BENCH_DIR" -j "$JOBS" --target zorvik_benches ||
    fail "benchmarks build: the errors above"
  drop_in_ci "$BENCH_DIR"
fi

if [ "${CI:-}" = "true" ]; then
  stage "Windows compile check"
  bash scripts/portable-check.sh || fail "Windows compile check: the errors above"
  stage "Debian package"
  bash scripts/package-check.sh || fail "Debian package: the step above"
fi
stage "done"
if [ ${#FAILED[@]} -gt 0 ]; then
  printf 'CI FAILED: %s\n' "${FAILED[@]}" >&2
  exit 1
fi
