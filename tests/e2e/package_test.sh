#!/usr/bin/env bash
# package_test.sh [PACKAGE.deb | package.sh's arguments]: checks the Debian package as a user gets it.
# Given a .deb it takes that; otherwise it runs scripts/package.sh with the arguments given (CTest
# passes the test build, so nothing is compiled twice) into a scratch folder and checks the extension's
# zip and xpi too. The package is unpacked with dpkg -x into a scratch root (nothing is installed on
# the machine), its layout checked, and the unpacked program run: --version, then a start on a virtual
# display with its program folder read-only, ended by SIGTERM.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
wrapper=""
cleanup() {
  # Only the program is killed: xvfb-run then ends by itself and takes its X server along.
  if [ -n "$wrapper" ]; then
    kill -KILL "$(cat "$scratch/pid" 2>/dev/null)" 2>/dev/null || true
    wait "$wrapper" 2>/dev/null || true
  fi
  chmod -R u+w "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ "${1:-}" == *.deb ]]; then
  deb="$(realpath "$1")"
else
  bash "$src/scripts/package.sh" "$@" --out "$scratch/dist"
  debs=("$scratch"/dist/vidtrawl_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "package.sh wrote no single vidtrawl_*.deb"
  deb="${debs[0]}"
fi
version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg-deb -f "$deb" Architecture)"
[ "$(basename "$deb")" = "vidtrawl_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "package for $arch"

# The extension: its files, unchanged, at the top of both archives; the xpi named by the gecko id.
if [ -d "$scratch/dist" ]; then
  python3 - "$src/extension" "$scratch/dist/vidtrawl-extension-$version.zip" \
    "$scratch/dist/capture@vidtrawl.invalid.xpi" <<'EOF' || fail "the extension archives"
import os, sys, zipfile
src, *archives = sys.argv[1:]
want = {n: open(os.path.join(src, n), "rb").read() for n in os.listdir(src)}
for a in archives:
    with zipfile.ZipFile(a) as z:
        got = {n: z.read(n) for n in z.namelist()}
    if got != want:
        sys.exit(f"{a} holds {sorted(got)}, not the extension's {sorted(want)} as they are")
EOF
fi

# Dependencies: what the binaries link, found by dpkg-shlibdeps, and FFmpeg, which the encoder runs.
depends="$(dpkg-deb -f "$deb" Depends)"
for d in ffmpeg libsqlite3-0 libqt6widgets6 libqt6svg6 'libcurl[34]' libc6; do
  [[ ", $depends," =~ ,\ ${d}[\ ,] ]] || fail "Depends lacks $d: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
[ "$(ls -A "$root")" = usr ] || fail "the package puts files outside /usr: $(ls -A "$root")"
prog="$root/usr/lib/vidtrawl"
for f in vidtrawl Core.dll avformat.dll setting.ini help/guide.html help/about.html; do
  [ -f "$prog/$f" ] || fail "missing /usr/lib/vidtrawl/$f"
done
[ -x "$prog/vidtrawl" ] && [ -x "$prog/avformat.dll" ] || fail "the programs are not executable"
[ -L "$root/usr/bin/vidtrawl" ] || fail "/usr/bin/vidtrawl is not a link"
[ "$(readlink -f "$root/usr/bin/vidtrawl")" = "$(readlink -f "$prog/vidtrawl")" ] ||
  fail "/usr/bin/vidtrawl points to $(readlink "$root/usr/bin/vidtrawl")"
desktop="$root/usr/share/applications/vidtrawl.desktop"
[ -f "$desktop" ] || fail "missing the desktop entry"
grep -qx 'Exec="/usr/lib/vidtrawl/vidtrawl"' "$desktop" && grep -qx 'Icon=vidtrawl' "$desktop" ||
  fail "the desktop entry does not name the installed program: $(cat "$desktop")"
icons="$root/usr/share/icons/hicolor"
[ -f "$icons/scalable/apps/vidtrawl.svg" ] || fail "missing the scalable icon"
for s in 16 24 32 48 64 128 256; do
  [ -s "$icons/${s}x${s}/apps/vidtrawl.png" ] || fail "missing the ${s}x${s} icon"
done
diff -r "$src/extension" "$root/usr/share/vidtrawl/extension" >&2 || fail "the extension under /usr/share/vidtrawl"

out="$("$root/usr/bin/vidtrawl" --version)" || fail "--version failed"
[ "$out" = "Vidtrawl $version" ] || fail "--version says: $out"

# A start as a user of the installed package: the program folder is not theirs to write. Root writes
# anywhere, so as root the program runs without the capability that overrides file permissions.
chmod -R a-w "$prog"
user=()
if [ "$(id -u)" = 0 ]; then
  user=(setpriv --inh-caps=-all "--bounding-set=-dac_override,-dac_read_search" --)
fi
"${user[@]}" true || fail "cannot run as root without the permission override (setpriv)"
if "${user[@]}" sh -c ': >"$1/probe"' sh "$prog" 2>/dev/null; then
  fail "the program folder is still writable"
fi
home="$scratch/home"
mkdir -p "$home/run"
chmod 700 "$home/run"
env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  QT_QPA_PLATFORM=xcb VIDTRAWL_MSGBOX=auto VIDTRAWL_CAPTURE_PORT=0 \
  xvfb-run -a sh -c '"$@" & echo $! >"$0"; wait $!' "$scratch/pid" "${user[@]}" "$root/usr/bin/vidtrawl" \
  2>"$scratch/stderr" &
wrapper=$!
for _ in $(seq 100); do
  [ -s "$scratch/pid" ] && break
  sleep 0.1
done
pid="$(cat "$scratch/pid" 2>/dev/null)" || true
[ -n "$pid" ] || fail "the virtual display did not start: $(cat "$scratch/stderr")"
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  cat "$scratch/stderr" >&2
  fail "the installed program did not stay up"
fi
kill -TERM "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within 10 s of SIGTERM"
status=0
wait "$wrapper" || status=$?
wrapper=""
cat "$scratch/stderr" >&2
[ "$status" = 0 ] || fail "the program ended with status $status on SIGTERM"
if grep -q '^MsgBox\[' "$scratch/stderr"; then
  fail "the start showed a message box"
fi

# SETTINGS OUTSIDE A READ-ONLY PROGRAM FOLDER: a user who cannot write the program folder keeps the
# settings in $XDG_CONFIG_HOME/vidtrawl/setting.ini.
[ -f "$home/.config/vidtrawl/setting.ini" ] || fail "no \$XDG_CONFIG_HOME/vidtrawl/setting.ini after the start"
echo "package $(basename "$deb"): good"
