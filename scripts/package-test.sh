#!/usr/bin/env bash
# Builds the Debian package, installs it, checks its files and that the
# installed program starts (headless, in a scratch HOME, creating the station
# folder with the shipped Servers.txt), then removes it and checks that
# nothing is left. Needs root or sudo; changes the machine's installed
# packages, so it is not part of the ordinary test run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TELVORIA_PACKAGE_BUILD_DIR:-$root/build-package}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

fail() { echo "package-test: FAIL: $*" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVORIA_BUILD_TESTS=OFF \
  -DTELVORIA_SANITIZE=OFF -DTELVORIA_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" --target telvoria rodix-echo -j"$(nproc)"
rm -f "$build"/telvoria_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/telvoria_*.deb)"
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Architecture:/,$p'
dpkg-deb --contents "$deb"

if dpkg-query -W -f='${Status}' telvoria 2>/dev/null | grep -q 'installed'; then
  $SUDO dpkg --purge telvoria
fi
$SUDO apt-get install -y -qq "$deb" >/dev/null

files=(
  /usr/bin/telvoria
  /usr/libexec/telvoria/telvoria
  /usr/libexec/telvoria/rodix-echo
  /usr/libexec/telvoria/telvoria-adjust.so
  /usr/libexec/telvoria/telvoria-magick.so
  /usr/libexec/telvoria/telvoria-capture.so
  /usr/libexec/telvoria/telvoria-sound.so
  /usr/share/telvoria/Servers.txt
  /usr/share/applications/telvoria.desktop
  /usr/share/icons/hicolor/scalable/apps/telvoria.svg
)
for f in "${files[@]}"; do
  [ -e "$f" ] || fail "$f not installed"
done
[ -x /usr/bin/telvoria ] && [ -x /usr/libexec/telvoria/telvoria ] || fail "programs not executable"
for program in telvoria rodix-echo; do
  if ldd "/usr/libexec/telvoria/$program" | grep -q 'not found'; then
    ldd "/usr/libexec/telvoria/$program" | grep 'not found'
    fail "libraries of $program missing"
  fi
done
# The modules find their libraries and hold their entry; the program
# itself starts without those libraries (they come with the modules).
for module in adjust magick capture sound; do
  so="/usr/libexec/telvoria/telvoria-$module.so"
  if ldd "$so" | grep -q 'not found'; then
    ldd "$so" | grep 'not found'
    fail "libraries of the $module module missing"
  fi
  nm -D --defined-only "$so" | grep -qw TelvoriaModuleEntry || fail "the $module module holds no entry"
done
if ldd /usr/libexec/telvoria/telvoria | grep -E 'opencv|Magick|libsane|Multimedia'; then
  fail "the program links a library that only a module needs"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/telvoria.desktop || fail "desktop entry invalid"
fi

# The installed program reads nothing from its environment: the test hooks'
# names are not even in it, and started with all of them set it still
# listens on every address (below).
grep -qa TELVORIA_TEST_ /usr/libexec/telvoria/telvoria && fail "installed program knows the test hooks"
grep -qa TELVORIA_TEST_ /usr/libexec/telvoria/rodix-echo && fail "installed echo station knows the test hooks"
dpkg-deb --contents "$deb" | grep -q 'telvoria-test' && fail "package holds the test program"

# Start the installed program as a user would, from the menu's command, in a
# network namespace of its own: its listeners on every address then never
# meet another copy or the network.
netns=(unshare -n)
if [ "$(id -u)" -ne 0 ]; then netns=(unshare -rn); fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The installed program must not ask the machine's router for anything.
mkdir -p "$scratch/Telvoria"
printf '[Network]\r\nPortMapping=false\r\n' >"$scratch/Telvoria/Telvoria.ini"
"${netns[@]}" env SCRATCH="$scratch" WAIT="${TELVORIA_PACKAGE_START_SECONDS:-5}" bash -c '
  ip link set lo up
  (
    cd /
    HOME="$SCRATCH" QT_QPA_PLATFORM=offscreen TELVORIA_TEST_LISTEN_ADDRESS=127.0.0.231 \
      TELVORIA_TEST_SEND_PORT_SMALL=9 TELVORIA_TEST_SEND_PORT_LARGE=9 \
      exec /usr/bin/telvoria >"$SCRATCH/out.log" 2>&1
  ) &
  pid=$!
  sleep "$WAIT"
  ss -ltnH >"$SCRATCH/listening.txt"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  else
    touch "$SCRATCH/exited"
  fi
'
if [ -e "$scratch/exited" ]; then
  cat "$scratch/out.log" >&2
  fail "the installed program did not stay running"
fi
if [ -s "$scratch/out.log" ]; then
  echo "program output:"
  sed -n '1,20p' "$scratch/out.log"
fi
for port in 27222 27223; do
  grep -Eq "(\*|0\.0\.0\.0|\[::\]):$port\b" "$scratch/listening.txt" ||
    { cat "$scratch/listening.txt" >&2; fail "not listening on every address at $port (test hook honoured?)"; }
done
grep -q '127\.0\.0\.231' "$scratch/listening.txt" && fail "installed program honoured TELVORIA_TEST_LISTEN_ADDRESS"
[ -d "$scratch/Telvoria" ] || fail "station folder not created"
grep -q 'PortMapping=false' "$scratch/Telvoria/Telvoria.ini" || fail "Telvoria.ini changed by the program"
cmp -s "$scratch/Telvoria/Servers.txt" /usr/share/telvoria/Servers.txt || fail "Servers.txt not copied"
echo "started: station folder $(ls "$scratch/Telvoria" | tr '\n' ' ')"

$SUDO apt-get remove -y -qq telvoria >/dev/null
# Whatever removal leaves (configuration files) goes with the purge.
if dpkg-query -W telvoria >/dev/null 2>&1; then
  $SUDO dpkg --purge telvoria >/dev/null
fi
dpkg-query -W telvoria >/dev/null 2>&1 && fail "package still known to dpkg after purge"
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f left after removal"
done
[ ! -e /usr/libexec/telvoria ] && [ ! -e /usr/share/telvoria ] || fail "package folders left after removal"
echo "package-test: OK"
