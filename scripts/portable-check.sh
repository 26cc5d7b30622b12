#!/usr/bin/env bash
# Compiles the program's sources for Windows with Debian's MinGW-w64 cross
# compiler (g++-mingw-w64-x86-64), syntax only: a POSIX-only call or header
# outside an #ifdef _WIN32 branch (localtime_r, poll, fsync, <unistd.h>...)
# fails here instead of on the first Windows build.
#
#   scripts/portable-check.sh            every .cpp under src/
#   scripts/portable-check.sh FILE...    only those files
#
# No Windows libraries are at hand, so the third-party headers are Debian's
# own, gathered in BUILD_DIR/include so that glibc's headers never shadow
# MinGW's: SQLite, nlohmann-json, libcurl, OpenSSL, libxlsxwriter, libharu,
# libqrencode and zlib choose their platform from the compiler, and Qt's
# headers (qsystemdetection.h) do the same. Linux's qconfig.h and OpenSSL's
# configuration.h still describe Linux builds; nothing the sources use depends
# on them, and warnings from these headers are not ours (-isystem).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
CXX=${ZORVIK_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
BUILD_DIR=${BUILD_DIR:-build/portable}
QT=${ZORVIK_QT_INCLUDE:-/usr/include/x86_64-linux-gnu/qt6}
MULTIARCH=/usr/include/x86_64-linux-gnu

command -v "$CXX" >/dev/null 2>&1 || {
  echo "Portable check: $CXX not found (scripts/install-deps.sh installs g++-mingw-w64-x86-64)"
  exit 1
}

mkdir -p "$BUILD_DIR"
DIR=$(cd "$BUILD_DIR" && pwd)
INC=$DIR/include
rm -rf "$INC"
mkdir -p "$INC/core" "$INC/openssl"
ln -s /usr/include/sqlite3.h /usr/include/sqlite3ext.h /usr/include/nlohmann \
  /usr/include/hpdf.h /usr/include/hpdf_*.h /usr/include/xlsxwriter.h /usr/include/xlsxwriter \
  /usr/include/qrencode.h /usr/include/zlib.h /usr/include/zconf.h "$INC/"
ln -s "$MULTIARCH/curl" "$INC/curl"
ln -s /usr/include/openssl/* "$MULTIARCH"/openssl/* "$INC/openssl/"
# Headers MinGW has but MSVC, which builds the installer, does not. Named by
# a source file or by one of the headers it includes (include level 1 or 2),
# they fail; deeper down they are a Debian-configured library header's
# business (zconf.h, xlsxwriter's) and are passed on to MinGW's own.
POSIX_ONLY=$DIR/posix-only
rm -rf "$POSIX_ONLY"
for h in unistd.h dirent.h libgen.h strings.h sys/time.h sys/file.h sys/mman.h; do
  mkdir -p "$(dirname "$POSIX_ONLY/$h")"
  printf '#if __INCLUDE_LEVEL__ <= 2\n#error "<%s> is POSIX only (MSVC has none): include it in a #ifndef _WIN32 branch"\n#else\n#include_next <%s>\n#endif\n' \
    "$h" "$h" >"$POSIX_ONLY/$h"
done
# core/version.h as CMake writes it (configure_file of cmake/version.h.in).
VERSION=$(sed -n 's/^project(ZorvikProduction VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed "s/@PROJECT_VERSION@/$VERSION/" cmake/version.h.in >"$INC/core/version.h"

if [ $# -gt 0 ]; then
  FILES=("$@")
else
  mapfile -t FILES < <(find src -name '*.cpp' | sort)
fi

# The flags of the MSVC build (cmake/CommonConfig.cmake) where they matter
# to the headers, and the project's warnings, as errors.
COMMON=(-std=c++20 -fsyntax-only -Wall -Wextra -Wshadow -Wno-unused-parameter -Werror
  -DNOMINMAX -DWIN32_LEAN_AND_MEAN -I"$ROOT/src" -I"$POSIX_ONLY" -isystem "$INC" -isystem "$QT" -isystem "$QT/QtCore"
  -DQT_CORE_LIB)
WIDGETS=(-isystem "$QT/QtGui" -isystem "$QT/QtWidgets" -isystem "$QT/QtPrintSupport" -DQT_GUI_LIB -DQT_WIDGETS_LIB
  -DQT_PRINTSUPPORT_LIB)

check_one() {
  local f=$1 flags=("${COMMON[@]}")
  # The core and the cloud layer link Qt Core only; their files see no widgets.
  case "$f" in src/core/* | src/cloud/*) ;; *) flags+=("${WIDGETS[@]}") ;; esac
  if ! out=$("$CXX" "${flags[@]}" "$f" 2>&1); then
    printf '== %s\n%s\n' "$f" "$out"
    return 1
  fi
}

LOG=$DIR/failures.log
: >"$LOG"
failed=0
# A few files at a time: the machine builds other things meanwhile.
JOBS=${ZORVIK_PORTABLE_JOBS:-$(nproc)}
running=0
for f in "${FILES[@]}"; do
  ( check_one "$f" >>"$LOG" ) &
  running=$((running + 1))
  if [ $running -ge "$JOBS" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done

if [ $failed -gt 0 ]; then
  cat "$LOG"
  echo "Portable check: $failed of ${#FILES[@]} files do not compile for Windows ($CXX)"
  exit 1
fi
echo "Portable check: ${#FILES[@]} files compile for Windows ($CXX)"
