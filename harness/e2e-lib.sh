# Shared steps of the end-to-end tests and the benchmarks: a private X server,
# the real program copied with the dfu-util simulator and a real DFU image
# into a directory whose path holds spaces, quotes and non-ASCII letters, and
# the ways a user (or a window manager) meets the window.
#
# Source it, then call e2e_init <program> <simulator> <kiv-xprobe>.
# Installs nothing: a missing tool fails the caller with a clear message
# (tools/install-deps test installs them all), so a missing install step
# can never pass as a skipped test.

# shellcheck source=harness/dfu-util-arguments.sh
source "$(dirname "${BASH_SOURCE[0]}")/dfu-util-arguments.sh"

E2E_WINDOW_NAME="KIV Rivu Sound Content Installer"
E2E_LOCK_FILE="/var/tmp/kiv-rivu-installer.lock"

# Client-area geometry of the screen (fixed by its layout).
E2E_INSTALL_X=510 # centre of INSTALL at (420,170,180,30)
E2E_INSTALL_Y=185
E2E_DEVICE_BOX_X=300 # centre of the device box at (210,170,180,30)
E2E_DEVICE_BOX_Y=185
E2E_STATUS_CROP=596x151+52+227

# The status log as the user reads it at each step.
E2E_LOG_READY=$'Waiting for connection...\nDevice is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.'
E2E_LOG_INSTALLING="$E2E_LOG_READY"$'\nSound Content installation in progress. Please wait.'
E2E_LOG_COMPLETED="$E2E_LOG_INSTALLING"$'\nSound Content installation completed.\nPlease close the app and restart your KIV Rivu.'
E2E_LOG_FAILED="$E2E_LOG_INSTALLING"$'\nSound Content installation failed.\nPlease close the app and restart your KIV Rivu.'

e2e_log() { printf '[%s] %s\n' "$(date +%T.%3N)" "$*" >&2; }

e2e_fail() {
    e2e_log "FAIL: $*"
    e2e_dump
    exit 1
}

e2e_require() {
    local tool missing=()
    for tool in Xvfb xdotool import tesseract dfu-suffix "$@"; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        echo "FAIL: missing ${missing[*]} (apt: xvfb xdotool imagemagick tesseract-ocr dfu-util)"
        exit 1
    fi
}

# e2e_isolate "$0" "$@": the program's single-instance lock lives in
# /var/tmp, machine-wide. Where we may, the calling script is run again in a
# mount namespace of its own with a private /var/tmp, so that other copies of
# the program on this machine neither block it nor are blocked by it;
# elsewhere it goes on as it is and waits for the lock to be free.
e2e_isolate() {
    [[ -z ${KIV_E2E_ISOLATED:-} ]] || return 0
    unshare --mount true 2>/dev/null || return 0
    local private_tmp status
    private_tmp=$(mktemp -d /tmp/kiv-e2e-vartmp.XXXXXX)
    chmod 1777 "$private_tmp" # as /var/tmp is: every user's copy reaches the lock
    unshare --mount -- sh -c 'mount --bind "$1" /var/tmp && shift && exec "$@"' sh "$private_tmp" \
        env KIV_E2E_ISOLATED=1 bash "$@"
    status=$?
    rm -rf "$private_tmp"
    exit $status
}

# e2e_init <program> <simulator> <kiv-xprobe>
e2e_init() {
    E2E_PROGRAM=$1
    E2E_SIM=$2
    E2E_XPROBE=$3
    e2e_require
    E2E_WORK=$(mktemp -d /tmp/kiv-e2e.XXXXXX)
    E2E_APP_DIR="$E2E_WORK/Kiv \"Rivu\" it's Ünïcødé dir"
    E2E_CWD="$E2E_WORK/cwd"
    E2E_LAUNCHERS=()
    declare -gA E2E_REPORTS=()
    E2E_XVFB_PID=""
    mkdir -p "$E2E_APP_DIR" "$E2E_CWD" "$E2E_WORK/tmp"
    # The program's temporary folder (its tools' private directory, and the
    # leftovers of killed runs it removes at start) is the case's own, so a
    # case never meets the folders of other programs on this machine.
    export TMPDIR="$E2E_WORK/tmp"
    trap e2e_cleanup EXIT
    # A signal ends the case through the EXIT trap too, so nothing is left.
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 141' PIPE
    trap 'exit 143' TERM
}

e2e_cleanup() {
    trap '' HUP INT PIPE TERM
    local pid
    local app
    for pid in "${E2E_LAUNCHERS[@]}"; do
        # The launcher's child is the program; end it first, then the launcher.
        if app=$(e2e_report_value "$pid" pid) && ! grep -q '^done$' "${E2E_REPORTS[$pid]}"; then
            kill -KILL "$app" 2>/dev/null
        fi
        kill "$pid" 2>/dev/null
    done
    # Whatever still runs from this case's directory (the program, a
    # hanging simulator) was started by this case.
    local exe
    for exe in /proc/[0-9]*/exe; do
        [[ $(readlink "$exe" 2>/dev/null) == "$E2E_APP_DIR/"* ]] || continue
        pid=${exe#/proc/}
        kill -KILL "${pid%/exe}" 2>/dev/null
    done
    [[ -n ${E2E_WM_PID:-} ]] && kill "$E2E_WM_PID" 2>/dev/null
    [[ -n $E2E_XVFB_PID ]] && kill "$E2E_XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    if [[ ${KIV_E2E_KEEP:-0} == 1 ]]; then
        e2e_log "kept $E2E_WORK"
    else
        rm -rf "$E2E_WORK"
    fi
}

# Prints what helps to see why a case failed.
e2e_dump() {
    e2e_log "--- simulator runs (dfu-util-sim.log)"
    cat "$E2E_APP_DIR/dfu-util-sim.log" >&2 2>/dev/null
    e2e_log "--- simulator ends"
    cat "$E2E_APP_DIR/dfu-util-sim.ends" >&2 2>/dev/null
    local report
    for report in "$E2E_WORK"/*.report; do
        [[ -e $report ]] || continue
        e2e_log "--- $(basename "$report")"
        cat "$report" >&2
    done
    if [[ -n ${E2E_WIN:-} ]]; then
        e2e_log "--- status box now"
        e2e_read_status >&2
    fi
}

e2e_start_display() {
    local number="$E2E_WORK/display"
    : >"$number"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$number" 2>"$E2E_WORK/xvfb.log" &
    E2E_XVFB_PID=$!
    local i
    for ((i = 0; i < 200; i++)); do
        [[ -s $number ]] && break
        sleep 0.05
    done
    [[ -s $number ]] || e2e_fail "Xvfb did not start: $(cat "$E2E_WORK/xvfb.log")"
    export DISPLAY=":$(head -n1 "$number")"
    "$E2E_XPROBE" desktop-atoms
    [[ -n ${E2E_WM:-} ]] && e2e_start_window_manager
}

# With E2E_WM=openbox, the display gets Debian's openbox as its window
# manager (frames, placement, size hints honoured), as a desktop has one.
e2e_start_window_manager() {
    [[ $E2E_WM == openbox ]] || e2e_fail "unknown window manager '$E2E_WM'"
    command -v openbox >/dev/null || e2e_fail "missing openbox (apt: openbox)"
    openbox --sm-disable >"$E2E_WORK/openbox.log" 2>&1 &
    E2E_WM_PID=$!
    # Ready once it frames a window: openbox announces itself before it has
    # finished starting, and a window mapped in that gap is never shown (the
    # program then runs with its window unmapped, at 1x1). Each try maps a
    # new window, as one mapped in the gap stays unframed.
    local i
    for ((i = 0; i < 20; i++)); do
        if "$E2E_XPROBE" wm-ready 500; then
            e2e_log "window manager: openbox"
            return 0
        fi
        kill -0 "$E2E_WM_PID" 2>/dev/null || break
    done
    e2e_fail "openbox did not start: $(cat "$E2E_WORK/openbox.log")"
}

# e2e_stage <conf line>...: the program, the simulator as dfu-util, a real
# DFU image and the simulator's configuration, side by side.
e2e_stage() {
    cp "$E2E_PROGRAM" "$E2E_APP_DIR/KivRivuInstaller"
    cp "$E2E_SIM" "$E2E_APP_DIR/dfu-util"
    "$(dirname "${BASH_SOURCE[0]}")/../tools/make-test-image" "$E2E_APP_DIR/Kiv_Drum_lib.dfu" 65536 ||
        e2e_fail "could not make the DFU image"
    e2e_configure "$@"
}

e2e_configure() {
    printf '%s\n' "$@" >"$E2E_APP_DIR/dfu-util-sim.conf"
}

# Waits while another copy of the program holds the single-instance lock
# file that this one would use (/proc/locks names files by device and inode,
# so copies behind another /var/tmp do not count).
e2e_wait_for_instance_lock() {
    local i key=""
    for ((i = 0; i < 240; i++)); do
        [[ -e $E2E_LOCK_FILE ]] || return 0
        key=$(printf '%02x:%02x:%s' "$(stat -c %Hd "$E2E_LOCK_FILE")" "$(stat -c %Ld "$E2E_LOCK_FILE")" \
            "$(stat -c %i "$E2E_LOCK_FILE")")
        grep -q " $key " /proc/locks || return 0
        ((i == 0)) && e2e_log "waiting for another copy of the program to end (lock $key)"
        sleep 0.5
    done
    e2e_fail "another copy of the program keeps the single-instance lock"
}

# e2e_launch <name> [launcher option]: starts the program from the copy, in
# $E2E_CWD, under the subreaper launcher; sets E2E_LAUNCHER and E2E_APP_PID.
# E2E_RUN_AS=<user> runs it as that user (setpriv, as root).
e2e_launch() {
    local report="$E2E_WORK/$1.report" as_user=()
    [[ -n ${E2E_RUN_AS:-} ]] &&
        as_user=("$(command -v setpriv)" --reuid="$(id -u "$E2E_RUN_AS")" --regid="$(id -g "$E2E_RUN_AS")" --clear-groups --)
    (cd "$E2E_CWD" && exec "$E2E_XPROBE" launch "$report" ${2:-} -- "${as_user[@]}" "$E2E_APP_DIR/KivRivuInstaller" \
        >>"$E2E_WORK/$1.out" 2>&1) &
    E2E_LAUNCHER=$!
    E2E_LAUNCHERS+=("$E2E_LAUNCHER")
    E2E_REPORTS[$E2E_LAUNCHER]=$report
    local i
    for ((i = 0; i < 200; i++)); do
        E2E_APP_PID=$(e2e_report_value "$E2E_LAUNCHER" pid 2>/dev/null) && return 0
        sleep 0.05
    done
    e2e_fail "the launcher did not start the program"
}

# e2e_report_value <launcher pid> <key>: the first value of that key in the
# launcher's report; fails when it is not there (yet).
e2e_report_value() {
    local report=${E2E_REPORTS[$1]:-} value
    [[ -n $report ]] || return 1
    value=$(sed -n "s/^$2 //p" "$report" 2>/dev/null | head -n1)
    [[ -n $value ]] && echo "$value"
}

# e2e_wait_report <launcher pid> <timeout s>: waits until the program has
# ended and the launcher has accounted for what it left behind.
e2e_wait_report() {
    local deadline=$((SECONDS + $2))
    while ((SECONDS <= deadline)); do
        grep -qx done "${E2E_REPORTS[$1]}" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Waits for the window at its final size (JUCE maps it small first) and
# sets E2E_WIN, its client-area position E2E_WX, E2E_WY and size.
e2e_find_window() {
    local deadline=$((SECONDS + ${1:-30})) found
    while ((SECONDS <= deadline)); do
        if found=$("$E2E_XPROBE" window "$E2E_WINDOW_NAME" 1000); then
            read -r E2E_WIN E2E_WX E2E_WY E2E_WW E2E_WH <<<"$found"
            [[ $E2E_WW == 700 && $E2E_WH == 400 ]] && return 0
        fi
        sleep 0.02
    done
    e2e_fail "no 700x400 window named '$E2E_WINDOW_NAME' (last seen: ${found:-none})"
}

# Reads the window's client-area position again into E2E_WX, E2E_WY. JUCE
# maps the window at the top left corner at its final size and moves it to
# its place only at its first paint, which may come after e2e_find_window
# has seen it: a position read then can be stale.
e2e_window_position() {
    local found
    found=$("$E2E_XPROBE" window "$E2E_WINDOW_NAME" 1000) || e2e_fail "the window is gone"
    read -r E2E_WIN E2E_WX E2E_WY _ _ <<<"$found"
}

# e2e_click <client x> <client y>, as a user does with the mouse, where the
# window is now. The small move after the click gives JUCE more X traffic, as
# a real hand does.
e2e_click() {
    e2e_window_position
    xdotool mousemove --sync $((E2E_WX + $1)) $((E2E_WY + $2)) click 1
    sleep 0.05
    xdotool mousemove $((E2E_WX + $1 + 3)) $((E2E_WY + $2))
}

# Reads the status box as the user sees it: a screenshot of the box, grey
# and three times larger, read by tesseract; blank lines dropped.
e2e_read_status() {
    # A window that is gone would make import wait for a click: bounded.
    timeout 10 import -window "$E2E_WIN" -crop "$E2E_STATUS_CROP" +repage -colorspace Gray -resize 300% \
        "$E2E_WORK/status.png" 2>/dev/null || return 1
    tesseract "$E2E_WORK/status.png" - --psm 6 2>/dev/null | sed 's/[[:space:]]*$//' | grep -v '^$'
}

# e2e_wait_status <expected text> <timeout s>: waits until the status box
# reads exactly the expected text.
e2e_wait_status() {
    local expected=$1 deadline=$((SECONDS + $2))
    E2E_STATUS=""
    while ((SECONDS <= deadline)); do
        E2E_STATUS=$(e2e_read_status)
        [[ $E2E_STATUS == "$expected" ]] && return 0
        sleep 0.3
    done
    e2e_log "status box reads:"$'\n'"$E2E_STATUS"
    e2e_log "expected:"$'\n'"$expected"
    return 1
}

# Splits one line of dfu-util-sim.log into E2E_FIELDS, decoded; empty
# fields kept.
e2e_split_run() {
    local line=$1
    E2E_FIELDS=()
    while [[ $line == *$'\t'* ]]; do
        E2E_FIELDS+=("$(printf '%b' "${line%%$'\t'*}")")
        line=${line#*$'\t'}
    done
    E2E_FIELDS+=("$(printf '%b' "$line")")
}

# e2e_leftover_tools <launcher report>: prints the dfu-util runs the program
# left behind, dead but unreaped (zombie) or still running (orphan). Other
# leftovers are only logged: on a bare X server JUCE itself runs gsettings
# and, when that takes longer than it waits, never reaps it.
e2e_leftover_tools() {
    local kind pid rest line tools=" "
    if [[ -e "$E2E_APP_DIR/dfu-util-sim.log" ]]; then
        while IFS= read -r line; do
            e2e_split_run "$line"
            tools+="${E2E_FIELDS[1]} "
        done <"$E2E_APP_DIR/dfu-util-sim.log"
    fi
    while read -r kind pid rest; do
        [[ $kind == zombie || $kind == orphan ]] || continue
        if [[ $tools == *" $pid "* ]]; then
            echo "$kind $pid"
        else
            e2e_log "note: a process not started as dfu-util was left behind: $kind $pid $rest"
        fi
    done <"$1"
}

# e2e_runs_of <argv...>: prints the pid of every simulator run whose
# argument list was exactly this one, in order.
e2e_runs_of() {
    local line i match
    [[ -e "$E2E_APP_DIR/dfu-util-sim.log" ]] || return 0
    while IFS= read -r line; do
        e2e_split_run "$line"
        [[ ${E2E_FIELDS[2]} == "$#" ]] || continue
        match=1
        local expected=("$@")
        for ((i = 0; i < $#; i++)); do
            [[ ${E2E_FIELDS[$((i + 4))]} == "${expected[$i]}" ]] || match=0
        done
        ((match)) && echo "${E2E_FIELDS[1]}"
    done <"$E2E_APP_DIR/dfu-util-sim.log"
}

e2e_run_count() { wc -l <"$E2E_APP_DIR/dfu-util-sim.log" 2>/dev/null || echo 0; }

# The program's two argument lists, its own tool first, one argument a line.
e2e_probe_args() {
    printf '%s\n' "$E2E_APP_DIR/dfu-util"
    kiv_probe_args
}
e2e_install_args() {
    printf '%s\n' "$E2E_APP_DIR/dfu-util"
    # The image checked and copied into the private folder the tools run in
    # (the probe's, which ran first).
    kiv_install_args "$(e2e_tool_dirs | head -n1)/Kiv_Drum_lib.dfu"
}

# e2e_wait_install_run <timeout s>: waits for the one install run; sets
# E2E_INSTALL_PID.
e2e_wait_install_run() {
    local deadline=$((SECONDS + $1)) args pids
    mapfile -t args < <(e2e_install_args)
    while ((SECONDS <= deadline)); do
        pids=$(e2e_runs_of "${args[@]}")
        if [[ -n $pids ]]; then
            [[ $(wc -l <<<"$pids") == 1 ]] || e2e_fail "the install ran more than once: $pids"
            E2E_INSTALL_PID=$pids
            return 0
        fi
        sleep 0.1
    done
    e2e_fail "no run with exactly the install argument list: ${args[*]}"
}

# e2e_end_of <pid>: the simulator's own account of how that run ended.
e2e_end_of() { awk -F'\t' -v pid="$1" '$3 == pid { print $4 }' "$E2E_APP_DIR/dfu-util-sim.ends" 2>/dev/null; }

# e2e_tool_dirs: the working directories the simulator's runs were started in.
e2e_tool_dirs() {
    local line
    [[ -e "$E2E_APP_DIR/dfu-util-sim.log" ]] || return 0
    while IFS= read -r line; do
        e2e_split_run "$line"
        echo "${E2E_FIELDS[3]}"
    done <"$E2E_APP_DIR/dfu-util-sim.log" | sort -u
}

e2e_alive() { [[ -e /proc/$1 ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
