#!/usr/bin/env bash
# Performance figures, side by side in one run with the same load tool: the service against the
# floor of its own accept design (limit_server -P) and, for context, the floor of the protocol
# (limit_server with epoll). Prints one table: GetVersion throughput and latency at 64 and 512
# concurrent clients, the service's resident memory idle and with 512 requests in flight, and idle
# CPU time and wake-ups over a quiet spell.
#
#   bench/run_perf.sh [--build DIR] [--duration S] [--idle S] [--rounds N] [--load-threads N] [PERF-SRC]
#
# PERF-SRC is the folder holding limit_server.c (default: ../shared/perf beside the repository).
# Both servers listen on /tmp/varnox-service.sock, one at a time; when it may (root, unshare) the
# script runs itself in private mount and PID namespaces with a private /tmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${VARNOX_PERF_PRIVATE:-}" != 1 && "$(uname -s)" == Linux ]] && ((EUID == 0)) \
    && unshare --mount --pid --fork --mount-proc true 2>/dev/null; then
    export VARNOX_PERF_PRIVATE=1
    exec unshare --mount --pid --fork --mount-proc bash -c 'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"' "$0" "$@"
fi

build="$root/build"
duration=10
idle=10
rounds=1
load_threads=1
perf_src="$root/../shared/perf"
while (($#)); do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --load-threads) load_threads=$2; shift 2 ;;
    -*) echo "usage: $0 [--build DIR] [--duration S] [--idle S] [--rounds N] [--load-threads N] [PERF-SRC]" >&2; exit 2 ;;
    *) perf_src=$1; shift ;;
    esac
done
[[ -f "$perf_src/limit_server.c" ]] || { echo "run_perf: no limit_server.c in $perf_src" >&2; exit 2; }

if [[ ! -x "$build/varnox_load" || ! -x "$build/varnox-service" ]]; then
    [[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target varnox-service varnox_load >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
[[ "$build_type" == Release ]] || echo "run_perf: note: $build is a '$build_type' build, not Release" >&2

work=$(mktemp -d)
server_pid=""
cleanup() {
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/limit_server" "$perf_src/limit_server.c" -lcrypto -lpthread
(umask 077 && head -c 96 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 45 >"$work/key")
socket=/tmp/varnox-service.sock
clock_ticks=$(getconf CLK_TCK)

start_server() {
    rm -f "$socket"
    VARNOX_SHARED_KEY_FILE="$work/key" "$@" &
    server_pid=$!
    for _ in $(seq 100); do
        [[ -S "$socket" ]] && break
        sleep 0.05
    done
    [[ -S "$socket" ]] || { echo "run_perf: $1 did not listen" >&2; exit 1; }
    sleep 0.5
}

stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}

# utime + stime of the server, in clock ticks.
cpu_ticks() {
    sed 's/^.*) //' "/proc/$server_pid/stat" | awk '{ print $12 + $13 }'
}

# Context switches of all the server's threads: each one is a wake-up or a preemption.
switches() {
    cat /proc/"$server_pid"/task/*/status 2>/dev/null |
        awk '/^(non)?voluntary_ctxt_switches/ { total += $2 } END { print total + 0 }'
}

rss_kib() {
    awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status"
}

# "<cpu ms> <wake-ups per second>" over the idle spell.
measure_idle() {
    local ticks0 switches0 ticks1 switches1
    ticks0=$(cpu_ticks)
    switches0=$(switches)
    sleep "$idle"
    ticks1=$(cpu_ticks)
    switches1=$(switches)
    echo "$(((ticks1 - ticks0) * 1000 / clock_ticks)) $(((switches1 - switches0) / idle))"
}

json_number() { # json_number KEY-PATTERN TEXT
    sed -n "s/.*$1\([0-9.e+-]*\).*/\1/p" <<<"$2"
}

# "<req/s> <p50 ms> <p99 ms> <peak rss KiB> <failed>" of one load run.
measure_load() {
    local clients=$1
    shift
    local out
    out=$("$build/varnox_load" --json --key-file "$work/key" --clients "$clients" --threads "$load_threads" \
        --duration "$duration" --pid "$server_pid" "$@") || true
    local rps p50 p99 rss failed
    rps=$(json_number '"throughput_rps":' "$out")
    p50=$(json_number '"latency_us":{[^}]*"p50":' "$out")
    p99=$(json_number '"latency_us":{[^}]*"p99":' "$out")
    rss=$(json_number '"rss_kib":{[^}]*"peak":' "$out")
    failed=$(json_number '"requests_failed":' "$out")
    awk -v r="$rps" -v a="$p50" -v b="$p99" -v m="$rss" -v f="$failed" \
        'BEGIN { printf "%.0f %.1f %.1f %s %s\n", r, a / 1000, b / 1000, m, f }'
}

median() { # median of the arguments
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A results
servers=(service polled epoll)
for ((round = 1; round <= rounds; round++)); do
    for server in "${servers[@]}"; do
        case "$server" in
        service) start_server "$build/varnox-service" ;;
        polled) start_server "$work/limit_server" -P ;;
        epoll) start_server "$work/limit_server" ;;
        esac
        if [[ "$server" != epoll ]]; then
            results[$server.idle_rss.$round]=$(rss_kib)
            read -r cpu wakeups < <(measure_idle)
            results[$server.idle_cpu.$round]=$cpu
            results[$server.wakeups.$round]=$wakeups
        fi
        for clients in 64 512; do
            read -r rps p50 p99 rss failed < <(measure_load "$clients")
            results[$server.rps$clients.$round]=$rps
            results[$server.p50_$clients.$round]=$p50
            results[$server.p99_$clients.$round]=$p99
            results[$server.rss$clients.$round]=$rss
            results[$server.failed$clients.$round]=$failed
        done
        if [[ "$server" != epoll ]]; then
            sleep 2
            results[$server.after_rss.$round]=$(rss_kib)
        fi
        if [[ "$server" == service ]]; then
            read -r _ _ _ _ failed < <(duration=2 measure_load 64 --verify)
            results[service.verify_failed.$round]=$failed
        fi
        stop_server
    done
done

value() { # value SERVER.KEY: the median over the rounds
    local list=() round
    for ((round = 1; round <= rounds; round++)); do list+=("${results[$1.$round]:-0}"); done
    median "${list[@]}"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
pass() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == ">=") ? v >= t : v < t; print ok ? "ok" : "MISSED" }'; }

echo "Varnox Service performance: $(nproc) cores, $build_type build, load tool with $load_threads thread(s),"
echo "$duration s per load run, $idle s idle, median of $rounds round(s), $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo
printf '%-40s %12s %12s %8s %10s %12s\n' "measure" "service" "limit -P" "ratio" "target" "limit epoll"
for clients in 64 512; do
    s=$(value service.rps$clients)
    p=$(value polled.rps$clients)
    r=$(ratio "$s" "$p")
    printf '%-40s %12s %12s %8s %10s %12s\n' "GetVersion req/s, $clients clients" "$s" "$p" "$r" \
        ">=0.9 $(pass "$r" '>=' 0.9)" "$(value epoll.rps$clients)"
    printf '%-40s %12s %12s %8s %10s %12s\n' "  latency p50 / p99 ms, $clients clients" \
        "$(value service.p50_$clients)/$(value service.p99_$clients)" \
        "$(value polled.p50_$clients)/$(value polled.p99_$clients)" "" "" \
        "$(value epoll.p50_$clients)/$(value epoll.p99_$clients)"
done
idle_rss=$(mib "$(value service.idle_rss)")
peak_rss=$(mib "$(value service.rss512)")
printf '%-40s %12s %12s %8s %10s\n' "resident memory idle, MiB" "$idle_rss" "$(mib "$(value polled.idle_rss)")" "" \
    "<8 $(pass "$idle_rss" '<' 8)"
printf '%-40s %12s %12s %8s %10s\n' "resident memory, 512 in flight, MiB" "$peak_rss" "$(mib "$(value polled.rss512)")" \
    "" "<64 $(pass "$peak_rss" '<' 64)"
printf '%-40s %12s %12s\n' "resident memory 2 s after the load, MiB" "$(mib "$(value service.after_rss)")" \
    "$(mib "$(value polled.after_rss)")"
printf '%-40s %12s %12s\n' "idle CPU over $idle s, ms" "$(value service.idle_cpu)" "$(value polled.idle_cpu)"
printf '%-40s %12s %12s\n' "idle wake-ups per second" "$(value service.wakeups)" "$(value polled.wakeups)"
failed=0
for server in service polled epoll; do
    for clients in 64 512; do
        failed=$((failed + $(value $server.failed$clients | cut -d. -f1)))
    done
done
printf '%-40s %12s\n' "failed requests (all runs)" "$failed"
printf '%-40s %12s\n' "service answers failing --verify" "$(value service.verify_failed)"
