#!/usr/bin/env bash
# Builds the .deb with cpack, checks it with lintian, unpacks it with
# dpkg -x into a scratch folder (nothing is installed into the machine) and
# runs the unpacked programs from there: Tavrin --version, the tray program
# on Qt's offscreen platform until its window exists, and zentra-sim until
# it serves.
# Usage: PackageTest.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: PackageTest.sh BUILD_DIR}
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 20 s for FILE to contain TEXT while PID lives.
wait_for() {
  local file=$1 text=$2 pid=$3
  for _ in $(seq 200); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qF -- "$text" "$file" 2>/dev/null
}

(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.out" 2>&1) || { cat "$scratch/cpack.out"; fail "cpack"; }
deb=$(ls "$scratch"/pkg/tavrin_*.deb)
# Lintian, pedantic tags included, finds nothing but what the package's
# overrides file lists with a reason (an override that no longer matches is
# reported too).
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps installs it)"
lintian_status=0
lintian --info --display-info --pedantic "$deb" >"$scratch/lintian.out" 2>&1 || lintian_status=$?
if [ $lintian_status -ne 0 ] || grep -qE '^[EWIPX]: ' "$scratch/lintian.out"; then
  cat "$scratch/lintian.out"; fail "lintian reports tags on the package"
fi
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks what dpkg-shlibdeps finds"
root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/Tavrin usr/bin/tavrin-mailctl usr/bin/zentra-sim usr/share/tavrin/enUS.lng \
         usr/share/applications/tavrin.desktop usr/share/icons/hicolor/scalable/apps/tavrin.svg \
         usr/share/icons/hicolor/16x16/apps/tavrin.png usr/share/icons/hicolor/16x16/apps/tavrin-attention.png \
         usr/share/man/man1/Tavrin.1.gz usr/share/man/man1/tavrin-mailctl.1.gz usr/share/man/man1/zentra-sim.1.gz \
         usr/bin/TavrinUpgrade usr/share/man/man1/TavrinUpgrade.1.gz \
         usr/share/doc/tavrin/copyright usr/share/tavrin/update-public.pem; do
  [ -e "$root/$f" ] || fail "the package lacks $f"
done
# "tavrin" as Debian users type commands, with its manual page; the
# desktop entry is skipped by desktops once the program is gone.
[ "$(readlink "$root/usr/bin/tavrin")" = "Tavrin" ] || fail "usr/bin/tavrin does not lead to Tavrin"
[ "$(readlink "$root/usr/share/man/man1/tavrin.1.gz")" = "Tavrin.1.gz" ] || fail "man tavrin does not lead to Tavrin.1"
grep -qx 'TryExec=Tavrin' "$root/usr/share/applications/tavrin.desktop" || fail "the desktop entry lacks TryExec"
ls "$root"/usr/lib/*/tavrin/libEaslink.so >/dev/null 2>&1 || fail "the package lacks libEaslink.so"
# Thunderbird finds the native host's manifest and the extension system-wide;
# the manifest names the host where the package put it, and the host
# answers a native-messaging frame.
manifest="$root/usr/lib/mozilla/native-messaging-hosts/tavrin_mailhost.json"
[ -e "$manifest" ] || fail "the package lacks the native-messaging manifest"
ls "$root"/usr/share/mozilla/extensions/{3550f703-e582-4d05-9a08-453d09bdfdc6}/tavrin@zentra.example.xpi \
  >/dev/null 2>&1 || fail "the package lacks the Thunderbird extension"
host_path=$(sed -n 's/^ *"path": "\(.*\)",$/\1/p' "$manifest")
[ -x "$root$host_path" ] || fail "the manifest names $host_path, which the package does not hold"
status_answer=$(printf '\x14\x00\x00\x00{"command":"status"}' |
  env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch" "$root$host_path" | tail -c +5)
[ "$status_answer" = '{"ok":true,"running":false}' ] || fail "tavrin-mailhost answered '$status_answer'"
if readelf -d "$root/usr/bin/Tavrin" | grep -q 'RPATH\|RUNPATH'; then fail "installed Tavrin keeps a run path"; fi

version=$("$root/usr/bin/Tavrin" --version)
[ "$version" = "Tavrin $(dpkg-deb -f "$deb" Version)" ] || fail "Tavrin --version said '$version'"
[ "$("$root/usr/bin/tavrin" --version)" = "$version" ] || fail "tavrin --version differs from Tavrin's"

# The unpacked simulator serves.
"$root/usr/bin/zentra-sim" --state "$scratch/sim" >"$scratch/sim.out" 2>&1 &
pids+=($!)
wait_for "$scratch/sim.out" "zentra-sim ready" "${pids[-1]}" || { cat "$scratch/sim.out"; fail "zentra-sim did not start"; }
[ -s "$scratch/sim/endpoints.ini" ] || fail "zentra-sim wrote no endpoints.ini"

# The unpacked tray program starts, in private folders, its speed-up
# servers on free ports, and finds its language file and libraries in the
# unpacked tree (not in a build folder).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
home="$scratch/home"
mkdir -p -m 700 "$home" "$home/appdata/Tavrin" "$home/temp" "$home/run"
printf '[ESMTPConfig]\nProxyServerPort=%s\n[POP3Config]\nProxyServerPort=%s\n[CardDAV]\nPort=%s\n' "$(free_port)" "$(free_port)" "$(free_port)" \
  > "$home/appdata/Tavrin/Tavrin.ini"
"$(dirname "$0")/../../scripts/merge-ini" "$scratch/sim/endpoints.ini" "$home/appdata/Tavrin/Tavrin.ini"
env -i PATH=/usr/bin:/bin HOME="$home" APPDATA="$home/appdata" TEMP="$home/temp" XDG_RUNTIME_DIR="$home/run" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
  "$root/usr/bin/Tavrin" >"$scratch/tavrin.out" 2>&1 &
tavrin=$!
pids+=($tavrin)
log="$home/temp/Tavrin/Tavrin.log"
wait_for "$log" "TMainForm created" "$tavrin" || { cat "$scratch/tavrin.out" "$log" 2>/dev/null; fail "Tavrin did not start"; }
if grep -q "EnsureEaslinkRegistered" "$log"; then cat "$log"; fail "the unpacked Tavrin did not find libEaslink.so"; fi
grep -q "Tavrin ends" "$log" && fail "Tavrin ended early"
kill -TERM "$tavrin"
wait_for "$log" "Tavrin ends" "$tavrin" || { cat "$log"; fail "Tavrin did not end on SIGTERM"; }
echo "package test passed: $(basename "$deb")"
