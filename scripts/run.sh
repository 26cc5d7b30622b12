#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on its
# embedded default: the local database in the per-user folder, offline.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zorvik-production
exec "$BUILD_DIR/bin/zorvik-production" "$@"
