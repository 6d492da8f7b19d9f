#!/usr/bin/env bash
# Installs what is missing, builds and starts Vidtrawl from its program folder (build/bin).
# Without a display it runs under Xvfb, with a tray host so the tray icon has a home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DVIDTRAWL_TESTS=OFF -DVIDTRAWL_BENCH=OFF
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/bin/vidtrawl "$@"
fi
echo "No display: starting Vidtrawl under Xvfb (virtual display) with a tray host."
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c 'trayer --edge top --align right --widthtype request >/dev/null 2>&1 & sleep 1; exec ./build/bin/vidtrawl "$@"' vidtrawl "$@"
