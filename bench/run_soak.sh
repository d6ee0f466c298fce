#!/usr/bin/env bash
# Soak run: starts the service with a fresh key, drives the load tool's soak mix against it (valid
# commands with a fake core, bad signatures, stale and future timestamps, malformed, truncated and
# oversized frames, vanishing and idle clients), prints the report and exits non-zero when any
# expectation failed.
#
#   bench/run_soak.sh [--build DIR] [--service PATH] [--duration S] [--clients N] [-- LOAD-OPTIONS]
#
# The service listens on the machine-wide socket and StopVuzov ends every "rizid-mihomo" process it
# can see, so when it may (root, unshare) the script runs itself in private mount and PID
# namespaces with a private /tmp. Without --build it uses build/ and builds what is missing there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${VARNOX_SOAK_PRIVATE:-}" != 1 && "$(uname -s)" == Linux ]] && ((EUID == 0)) \
    && unshare --mount --pid --fork --mount-proc true 2>/dev/null; then
    export VARNOX_SOAK_PRIVATE=1
    exec unshare --mount --pid --fork --mount-proc bash -c 'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"' "$0" "$@"
fi

build="$root/build"
service=""
duration=60
clients=64
load_options=()
while (($#)); do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --service) service=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --) shift; load_options=("$@"); break ;;
    *) echo "usage: $0 [--build DIR] [--service PATH] [--duration S] [--clients N] [-- LOAD-OPTIONS]" >&2; exit 2 ;;
    esac
done

if [[ ! -x "$build/varnox_load" || ( -z "$service" && ! -x "$build/varnox-service" ) ]]; then
    [[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target varnox-service varnox_load fake_core >/dev/null
fi
service=${service:-$build/varnox-service}
fake_core="$build/tests/support/fake_core"

work=$(mktemp -d)
service_pid=""
cleanup() {
    if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A key for this run only, readable by its owner alone; it is never printed.
(umask 077 && head -c 96 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 45 >"$work/key")

VARNOX_SHARED_KEY_FILE="$work/key" "$service" &
service_pid=$!
for _ in $(seq 100); do
    [[ -S /tmp/varnox-service.sock ]] && break
    kill -0 "$service_pid" 2>/dev/null || { echo "run_soak: the service exited at start" >&2; exit 1; }
    sleep 0.05
done
[[ -S /tmp/varnox-service.sock ]] || { echo "run_soak: the service did not create its socket" >&2; exit 1; }

core_options=()
if [[ -x "$fake_core" ]]; then
    mkdir "$work/core"
    core_options=(--fake-core "$fake_core" --core-config-dir "$work/core")
fi

status=0
"$build/varnox_load" --soak --key-file "$work/key" --pid "$service_pid" --duration "$duration" \
    --clients "$clients" "${core_options[@]}" "${load_options[@]}" || status=$?

if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "run_soak: the service is gone" >&2
    status=1
fi
exit "$status"
