# Shared start of the benchmarks: finds the built program, simulator and
# kiv-xprobe, and sets up as the end-to-end tests do (harness/e2e-lib.sh).
#   source "$(dirname "$0")/common.sh" "$@"   # $1: build directory
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=$(cd "${1:-$bench_root/build}" 2>/dev/null && pwd) || {
    echo "no build directory ${1:-$bench_root/build}; build with the tests first (tools/build)" >&2
    exit 1
}
bench_program=$bench_build/KivRivuInstaller_artefacts/Release/KivRivuInstaller
bench_sim=$bench_build/harness/dfu-util-sim/dfu-util-sim
bench_xprobe=$bench_build/harness/kiv-xprobe/kiv-xprobe
for file in "$bench_program" "$bench_sim" "$bench_xprobe"; do
    [[ -x $file ]] || {
        echo "missing $file; build with the tests first (tools/build)" >&2
        exit 1
    }
done

source "$bench_root/harness/e2e-lib.sh"
e2e_isolate "$0" "$bench_build"
e2e_init "$bench_program" "$bench_sim" "$bench_xprobe"

# The machine's load, printed with every figure: these are wall-clock
# measurements.
bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# Ends the program as its window's close button does and waits for it.
bench_close() {
    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    e2e_wait_report "$E2E_LAUNCHER" 10 || kill -KILL "$E2E_APP_PID" 2>/dev/null
}

# bench_stats <decimals> <numbers...>: "median M max X".
bench_stats() {
    local decimals=$1
    shift
    printf '%s\n' "$@" | sort -g |
        awk -v d="$decimals" '{ v[NR] = $1 } END { printf "median %.*f max %.*f", d, v[int((NR + 1) / 2)], d, v[NR] }'
}

# Milliseconds between two realtime ns stamps.
bench_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'; }
