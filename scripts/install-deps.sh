#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (the MinGW-w64
# cross compiler too, for scripts/portable-check.sh). Safe to run again:
# apt-get update runs only when a package is missing, sudo only when not root.
#
# --emulators also makes sure of what the test_emulator tests run on: java,
# Google's Firestore emulator (Debian package google-cloud-cli-firestore-emulator,
# from Google's apt repository) and firebase-tools (the Authentication emulator,
# pinned below) installed with npm into build/tools (ZORVIK_TOOLS_DIR).
set -euo pipefail

EMULATORS=0
for arg in "$@"; do
  case "$arg" in
    --emulators) EMULATORS=1 ;;
    *) echo "usage: $0 [--emulators]" >&2; exit 2 ;;
  esac
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIREBASE_TOOLS_VERSION=15.38.1
FIRESTORE_EMULATOR=/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator
TOOLS_DIR=${ZORVIK_TOOLS_DIR:-$ROOT/build/tools}

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  # Qt Charts' CMake files look for Qt OpenGL's, which Debian packs apart.
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev
  libxlsxwriter-dev libhpdf-dev libqrencode-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libzbar-dev
  libcpp-httplib-dev
  poppler-utils zbar-tools unzip
  clang-format clang-tidy python3
  g++-mingw-w64-x86-64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ $EMULATORS -eq 1 ]; then
  command -v java >/dev/null 2>&1 || missing+=(default-jre-headless)
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
UPDATED=0
apt_install() {
  if [ $UPDATED -eq 0 ]; then
    $SUDO apt-get update -qq
    UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

[ $EMULATORS -eq 1 ] || exit 0

if [ ! -x "$FIRESTORE_EMULATOR" ]; then
  echo "Installing: google-cloud-cli-firestore-emulator"
  if ! apt_install google-cloud-cli-firestore-emulator >/dev/null 2>&1 || [ ! -x "$FIRESTORE_EMULATOR" ]; then
    echo "Firestore emulator not installed: apt has no google-cloud-cli-firestore-emulator (add Google Cloud's apt repository, packages.cloud.google.com/apt cloud-sdk main, and run again)"
    exit 1
  fi
fi

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Auth emulator not installed: firebase-tools $FIREBASE_TOOLS_VERSION needs node 20 or later, node $(node --version 2>/dev/null || echo missing) found"
  exit 1
fi
installed=$(node -p "require('$TOOLS_DIR/node_modules/firebase-tools/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$FIREBASE_TOOLS_VERSION" ]; then
  echo "Installing: firebase-tools@$FIREBASE_TOOLS_VERSION into $TOOLS_DIR"
  mkdir -p "$TOOLS_DIR"
  if ! NO_UPDATE_NOTIFIER=1 npm install --prefix "$TOOLS_DIR" --save-exact --no-audit --no-fund --loglevel=error \
    "firebase-tools@$FIREBASE_TOOLS_VERSION" >"$TOOLS_DIR/npm-install.log" 2>&1; then
    echo "Auth emulator not installed: npm install firebase-tools@$FIREBASE_TOOLS_VERSION failed (see $TOOLS_DIR/npm-install.log)"
    exit 1
  fi
fi
