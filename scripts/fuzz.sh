#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time (seconds per harness, default 30) from the seed corpus. A finding is copied into
# fuzz/regressions/<harness>/, where the replay test keeps it, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

scripts/install-deps.sh --with-fuzz
compiler=$(command -v clang++-19 || command -v clang++)
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_C_COMPILER="${compiler%++*}${compiler##*++}" \
    -DVARNOX_SANITIZE=address -DVARNOX_BUILD_FUZZERS=ON -DVARNOX_BUILD_TESTS=OFF -DVARNOX_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_request fuzz_start_body

status=0
for harness in request start_body; do
    work=$(mktemp -d)
    cp fuzz/corpus/"$harness"/* "$work"/
    if ! build-fuzz/fuzz/fuzz_"$harness" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -artifact_prefix="$work/" "$work" 2>"$work.log"; then
        tail -n 40 "$work.log"
        mkdir -p fuzz/regressions/"$harness"
        for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
            [[ -e "$artifact" ]] && cp "$artifact" fuzz/regressions/"$harness"/
        done
        echo "fuzz_$harness found a failure; its input is now in fuzz/regressions/$harness/" >&2
        status=1
    else
        grep -E '^(#[0-9]+ +DONE|Done)' "$work.log" | tail -n 2
    fi
    rm -rf "$work" "$work.log"
done
exit $status
