#!/usr/bin/env bash
# package.sh [--build-dir DIR [--no-build]] [--out DIR]: writes the Debian package
# vidtrawl_<version>_<arch>.deb and the browser extension as vidtrawl-extension-<version>.zip (for
# Chromium: unzip, then "Load unpacked") and <gecko id>.xpi (for Firefox) into dist/, or into --out.
# Without --build-dir it builds build-package/ of its own; with it, it packages that configured build
# (brought up to date first unless --no-build). The package installs under /usr either way.
set -euo pipefail
usage() {
  echo "usage: $0 [--build-dir DIR [--no-build]] [--out DIR]" >&2
  exit 2
}
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=""
out="$root/dist"
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir="$(realpath -m "$2")"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out="$(realpath -m "$2")"; shift 2 ;;
    --no-build) build=0; shift ;;
    *) usage ;;
  esac
done
cd "$root"

if [ -z "$build_dir" ]; then
  build_dir="$root/build-package"
  bash scripts/build.sh build-package -DVIDTRAWL_TESTS=OFF -DVIDTRAWL_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
elif [ "$build" = 1 ]; then
  export CCACHE_BASEDIR="$root"
  cmake --build "$build_dir" -j "$(nproc)"
fi
config="$build_dir/CPackConfig.cmake"
if [ ! -f "$config" ]; then
  echo "$config is missing: configure $build_dir from this source tree first" >&2
  exit 1
fi
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")"
mkdir -p "$out"

# CPack stages and packs in a scratch folder of its own, so a build that is also under test is left
# as it was.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
if ! cpack --config "$config" -G DEB -B "$stage" >"$stage/cpack.log" 2>&1; then
  cat "$stage/cpack.log" >&2
  exit 1
fi
debs=("$stage"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  cat "$stage/cpack.log" >&2
  echo "cpack wrote no single .deb" >&2
  exit 1
fi
cp "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"

# The extension's files sit at the top of both archives: Chromium loads the unzipped folder and
# Firefox looks for manifest.json at the top of an xpi, which it names by the add-on's id.
python3 - "$root/extension" "$out" "$version" <<'EOF'
import json, os, sys, zipfile

src, out, version = sys.argv[1:]
with open(os.path.join(src, "manifest.json"), encoding="utf-8") as f:
    gecko_id = json.load(f)["browser_specific_settings"]["gecko"]["id"]
files = []
for folder, dirs, names in os.walk(src):
    dirs.sort()
    for name in sorted(names):
        path = os.path.join(folder, name)
        files.append((path, os.path.relpath(path, src)))
for name in (f"vidtrawl-extension-{version}.zip", f"{gecko_id}.xpi"):
    target = os.path.join(out, name)
    with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for path, arcname in files:
            z.write(path, arcname)
    os.replace(target + ".part", target)
    print(target)
EOF
