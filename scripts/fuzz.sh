#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets with clang and runs each briefly (20 s unless
# given), then once on a 10 MiB input with a memory limit. Any crash, hang or leak fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
dir=build-fuzz
export CCACHE_BASEDIR="$PWD"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVIDTRAWL_FUZZ=ON -DVIDTRAWL_TESTS=OFF -DVIDTRAWL_BENCH=OFF >/dev/null
targets=(fuzz_analysis fuzz_frames fuzz_capture_request fuzz_manifest)
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
    seeds="tests/fuzz/seeds/${t#fuzz_}"
    corpus="$dir/corpus/$t"
    mkdir -p "$corpus"
    echo "== $t: ${seconds}s"
    "$dir/fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=65536 \
        -print_final_stats=1 "$corpus" "$seeds" 2>&1 | tail -n 12
done

# One message of 10 MiB each: analysed whole, refused by the frame reader at its header.
big="$dir/big"
mkdir -p "$big"
{
    printf '\x00HTTP/1.1 302 Found\r\nLocation: http://quillo.com/'
    head -c 10485760 /dev/zero | tr '\0' a
    printf '.mp4\r\n\r\n'
} >"$big/analysis"
{
    printf '\x3f\x00\xa0\x00\x00'
    head -c 10485760 /dev/zero | tr '\0' x
} >"$big/frames"
for t in analysis frames; do
    echo "== fuzz_$t on a 10 MiB input"
    "$dir/fuzz/bin/fuzz_$t" -rss_limit_mb=512 -timeout=60 -print_final_stats=1 "$big/$t" 2>&1 |
        grep -E "Executed|peak_rss"
done
