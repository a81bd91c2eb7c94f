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

# The bare JUCE window (bench/BareWindow.cpp), built here from the same
# compiled JUCE; nothing else of the installer is in it.
bench_bare=$bench_build/bench/KivBareWindow
bench_bare_title="KIV bare JUCE window"
cmake --build "$bench_build" --target KivBareWindow >/dev/null || {
    echo "could not build KivBareWindow in $bench_build" >&2
    exit 1
}

# bench_launch <installer|bare> <name>: starts the installer (e2e_launch) or
# the bare window the same way, and waits for its window; sets E2E_LAUNCHER,
# E2E_APP_PID and E2E_WIN.
bench_launch() {
    if [[ $1 == installer ]]; then
        E2E_WINDOW_NAME="KIV Rivu Sound Content Installer"
        e2e_launch "$2"
        return
    fi
    E2E_WINDOW_NAME=$bench_bare_title
    local report="$E2E_WORK/$2.report" i
    ("$E2E_XPROBE" launch "$report" -- "$bench_bare" "$bench_bare_title" >>"$E2E_WORK/$2.out" 2>&1) &
    E2E_LAUNCHER=$!
    E2E_LAUNCHERS+=("$E2E_LAUNCHER")
    E2E_REPORTS[$E2E_LAUNCHER]=$report
    for ((i = 0; i < 200; i++)); do
        E2E_APP_PID=$(e2e_report_value "$E2E_LAUNCHER" pid 2>/dev/null) && return 0
        sleep 0.05
    done
    e2e_fail "the launcher did not start the bare window"
}

# bench_window_name <installer|bare>
bench_window_name() { [[ $1 == installer ]] && echo "KIV Rivu Sound Content Installer" || echo "$bench_bare_title"; }

# The system's fonts as JUCE (and fontconfig) find them: the folders listed
# in /etc/fonts/fonts.conf. bench_bind_fonts_conf puts a file of our own over
# it, in this benchmark's private mount namespace only (e2e_isolate, as root);
# bench_use_fonts <folder...> then lists the given folders there.
bench_bind_fonts_conf() {
    [[ ${KIV_E2E_ISOLATED:-} == 1 && -e /etc/fonts/fonts.conf ]] || {
        echo "$0 needs root (a private mount namespace) and /etc/fonts/fonts.conf (apt: fontconfig-config)" >&2
        exit 1
    }
    bench_fonts_conf=$E2E_WORK/fonts.conf
    : >"$bench_fonts_conf"
    mount --bind "$bench_fonts_conf" /etc/fonts/fonts.conf || exit 1
}
bench_use_fonts() {
    local folder
    {
        echo '<?xml version="1.0"?>'
        echo '<fontconfig>'
        for folder; do echo "<dir>$folder</dir>"; done
        echo '</fontconfig>'
    } >"$bench_fonts_conf"
}
