#!/usr/bin/env bash
# The Debian package end to end on this machine (CI: root on a clean Debian):
# builds zorvik-production_<version>_<arch>.deb with CPack, installs it with
# apt-get (which brings the declared dependencies), checks what it put where,
# starts the installed program without a display and with a fresh HOME until
# the first-start dialog opens, and removes the package again, also when a
# step before failed.
#
# The dialog is seen on the console: the program prints "[Startup] First
# start: asking for the first administrator" as it opens it. The wait is
# bounded (ZORVIK_PACKAGE_WAIT seconds, default 60); the program is then ended.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/package}
WAIT_SECONDS=${ZORVIK_PACKAGE_WAIT:-60}
DIALOG_LINE="[Startup] First start: asking for the first administrator"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT=(env DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq -o DPkg::Lock::Timeout=300)

fail() {
  echo "Package check failed: $1"
  exit 1
}

VERSION=$(sed -n 's/^project(ZorvikProduction VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || fail "no VERSION in project() of CMakeLists.txt"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF -DZORVIK_SANITIZE=OFF -DZORVIK_TSAN=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zorvik-production
rm -f "$BUILD_DIR"/zorvik-production_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
DEB=$(cd "$BUILD_DIR" && ls "$PWD"/zorvik-production_*.deb)
echo "Package: $DEB"

[ "$(dpkg-deb -f "$DEB" Package)" = zorvik-production ] || fail "package name is not zorvik-production"
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "package version $(dpkg-deb -f "$DEB" Version), project() says $VERSION"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for dep in libqt6widgets6 libqt6printsupport6 libqt6charts6 libsqlite3-0 libcurl4 libxlsxwriter4 libhpdf-2.3.0 libqrencode4; do
  [[ ", $DEPENDS," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $DEPENDS"
done
CONTENTS=$(dpkg-deb -c "$DEB" | awk '{print $6}')
for f in ./usr/bin/zorvik-production ./usr/share/applications/zorvik-production.desktop \
  ./usr/share/icons/hicolor/scalable/apps/zorvik-production.svg \
  ./usr/share/zorvik-production/zorvik_settings.example.json ./usr/share/zorvik-production/database.rules.json; do
  grep -qxF "$f" <<<"$CONTENTS" || fail "$f is not in the package"
done
# Nothing writable outside /usr: the data lives in each user's folder.
if grep -v '^\./usr/' <<<"$CONTENTS" | grep -qv '^\./$'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$CONTENTS" | grep -v '^\./$' | tr '\n' ' ')"
fi

HOME_DIR=$(mktemp -d)
PID=""
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID" 2>/dev/null || true
    sleep 1
    kill -KILL "$PID" 2>/dev/null || true
  fi
  "${APT[@]}" remove zorvik-production >/dev/null 2>&1 || true
  rm -rf "$HOME_DIR"
}
trap cleanup EXIT

"${APT[@]}" install --no-install-recommends "$DEB" >/dev/null || fail "apt-get install $DEB"
[ -x /usr/bin/zorvik-production ] || fail "/usr/bin/zorvik-production missing after the install"

# A user of the installed copy: fresh HOME, no settings, no cloud, offline.
run_env=(env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$HOME_DIR/run")
mkdir -m 700 "$HOME_DIR/run"
out=$("${run_env[@]}" /usr/bin/zorvik-production --version) || fail "--version exited with $?"
[ "$out" = "Zorvik Production $VERSION" ] || fail "--version printed \"$out\""

LOG=$HOME_DIR/console.log
(cd "$HOME_DIR" && exec "${run_env[@]}" /usr/bin/zorvik-production) >"$LOG" 2>&1 &
PID=$!
seen=0
for _ in $(seq 1 $((WAIT_SECONDS * 5))); do
  if grep -qF "$DIALOG_LINE" "$LOG"; then
    seen=1
    break
  fi
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.2
done
if [ $seen -eq 0 ]; then
  cat "$LOG"
  kill -0 "$PID" 2>/dev/null && fail "no first-start dialog within $WAIT_SECONDS s"
  fail "the installed program ended before the first-start dialog"
fi
[ -f "$HOME_DIR/.local/share/ZorvikProduction/database.db" ] ||
  fail "no database in the per-user folder $HOME_DIR/.local/share/ZorvikProduction"
kill -TERM "$PID" 2>/dev/null || true
wait "$PID" 2>/dev/null || true
PID=""
echo "Installed program reached the first-start dialog; data in the per-user folder"

"${APT[@]}" remove zorvik-production >/dev/null || fail "apt-get remove zorvik-production"
[ ! -e /usr/bin/zorvik-production ] || fail "/usr/bin/zorvik-production left after the removal"
echo "Package check: $(basename "$DEB") built, installed, started to the first-start dialog and removed"
