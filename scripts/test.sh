#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# In CI (CI=true) the build uses AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/tests}
SANITIZE=OFF
if [ "${CI:-}" = "true" ] || [ "${ZORVIK_SANITIZE:-}" = "ON" ]; then
  SANITIZE=ON
  BUILD_DIR=${BUILD_DIR}-asan
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=$SANITIZE
cmake --build "$BUILD_DIR" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No test may reach beyond loopback: the cloud variables are the test's own business.
unset FIRESTORE_EMULATOR_HOST FIREBASE_DATABASE_EMULATOR_HOST FIREBASE_AUTH_EMULATOR_HOST
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300
