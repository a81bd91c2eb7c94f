#!/bin/bash
# End-to-end tests: the real program in a real window on a private X server,
# with the dfu-util simulator and a real DFU image beside it, driven with
# the mouse as a user would and read back from the screen.
#
#   run-e2e.sh <case> <KivRivuInstaller> <dfu-util-sim> <kiv-xprobe>
# Cases: install-completes, install-exit-74, install-crash-segv,
#        close-during-download, second-launch, probe-hangs, quit-sigterm,
#        quit-sigint, no-display
set -uo pipefail

case_name=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../harness/e2e-lib.sh"
e2e_isolate "$0" "$@"
e2e_init "$2" "$3" "$4"

# Starts the program on a display, with the bootloader present from the
# start, and waits until the status box offers the installation.
start_until_ready() {
    e2e_stage device=present "$@"
    e2e_start_display
    e2e_wait_for_instance_lock
    e2e_launch first
    e2e_find_window
    e2e_wait_status "$E2E_LOG_READY" 30 || e2e_fail "the bootloader was not reported ready"

    # The start-up probe ran with exactly the probe argument list, and
    # nothing else ran yet.
    local probe_args
    mapfile -t probe_args < <(e2e_probe_args)
    [[ -n $(e2e_runs_of "${probe_args[@]}") ]] || e2e_fail "no run with exactly the probe list: ${probe_args[*]}"
    [[ $(e2e_runs_of "${probe_args[@]}" | wc -l) == "$(e2e_run_count)" ]] || e2e_fail "runs other than the probe"
}

# The installation as a user starts it: a click on INSTALL. The click only
# lands when INSTALL is enabled.
click_install() {
    e2e_click "$E2E_INSTALL_X" "$E2E_INSTALL_Y"
    e2e_wait_install_run 10
    e2e_log "install run pid $E2E_INSTALL_PID"
}

case_install_completes() {
    start_until_ready
    click_install
    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "no completion message"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "exit 0" ]] || e2e_fail "the install run did not end with 0"
}

# install_fails <simulator setting> <how the simulator says the run ended>
install_fails() {
    start_until_ready "$1"
    click_install
    e2e_wait_status "$E2E_LOG_FAILED" 40 || e2e_fail "no failure message"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "$2" ]] ||
        e2e_fail "the install run ended '$(e2e_end_of "$E2E_INSTALL_PID")', not '$2'"

    # Nothing follows the failure: in particular never the completion.
    sleep 1.5
    [[ $(e2e_read_status) == "$E2E_LOG_FAILED" ]] || e2e_fail "the log changed after the failure"
}

# expect_clean_end <what ended it>: the program ended with exit code 0, left
# no dfu-util run behind, and the download did not run to its end.
expect_clean_end() {
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end after $1"
    local report=${E2E_REPORTS[$E2E_LAUNCHER]}
    grep -qx 'exit 0' "$report" || e2e_fail "the program did not exit with 0: $(grep -E '^(exit|signal)' "$report")"
    local leftovers
    leftovers=$(e2e_leftover_tools "$report")
    [[ -z $leftovers ]] || e2e_fail "the program left processes behind: $(echo $leftovers)"
    [[ -z $(e2e_end_of "$E2E_INSTALL_PID") ]] || e2e_fail "the download ran to its end"
}

case_close_during_download() {
    start_until_ready install=slow:30000
    click_install
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the window was closed"

    local closed_ns
    closed_ns=$("$E2E_XPROBE" close "$E2E_WIN" | head -n1)

    # The download would run for 30 s: it must end with the window.
    local gone_ns=""
    local i
    for ((i = 0; i < 500; i++)); do
        if ! e2e_alive "$E2E_INSTALL_PID"; then
            gone_ns=$(date +%s%N)
            break
        fi
        sleep 0.01
    done
    [[ -n $gone_ns ]] || e2e_fail "the download still runs 5 s after the window was closed"
    e2e_log "download gone $(((gone_ns - closed_ns) / 1000000)) ms after the close"

    expect_clean_end "the close"
}

case_second_launch() {
    start_until_ready install=slow:8000
    local first_launcher=$E2E_LAUNCHER first_pid=$E2E_APP_PID
    click_install
    local runs_before
    runs_before=$(e2e_run_count)

    # A second start while the first installs: it must end by itself and
    # show nothing, and the first carries on.
    e2e_launch second
    e2e_wait_report "$E2E_LAUNCHER" 20 || e2e_fail "the second instance is still running"
    local second_end
    second_end=$(grep -E '^(exit|signal) ' "${E2E_REPORTS[$E2E_LAUNCHER]}")
    e2e_log "second instance: $second_end"
    [[ $second_end == "exit 0" ]] || e2e_fail "the second instance ended with '$second_end'"
    [[ $(e2e_run_count) == "$runs_before" ]] || e2e_fail "the second instance ran dfu-util"
    [[ $("$E2E_XPROBE" windows | grep -cF "$E2E_WINDOW_NAME") == 1 ]] || e2e_fail "not exactly one window"
    e2e_alive "$first_pid" || e2e_fail "the first instance is gone"
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the first instance's download is gone"

    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "the first instance did not complete"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "exit 0" ]] || e2e_fail "the install run did not end with 0"
    E2E_LAUNCHER=$first_launcher
}

case_probe_hangs() {
    e2e_stage device=present probe=hang
    e2e_start_display
    e2e_wait_for_instance_lock
    e2e_launch first
    e2e_find_window

    local probe_args probe_pid
    mapfile -t probe_args < <(e2e_probe_args)
    probe_pid=$(e2e_runs_of "${probe_args[@]}" | head -n1)
    [[ -n $probe_pid ]] && e2e_alive "$probe_pid" || e2e_fail "no hanging probe run"

    # While the probe hangs the window answers X events and repaints what
    # is exposed, both quickly; a thread waiting for the tool does neither.
    "$E2E_XPROBE" ping "$E2E_WIN" 1000 >"$E2E_WORK/ping" &
    local ping_job=$!
    "$E2E_XPROBE" latency "$E2E_WIN" 1000 >"$E2E_WORK/latency"
    wait "$ping_job"
    e2e_log "events: $(cat "$E2E_WORK/ping"); repaints: $(cat "$E2E_WORK/latency")"
    e2e_alive "$probe_pid" || e2e_fail "the probe ended during the measurement, nothing was shown"
    read -r _ _ _ _ _ ping_max _ ping_lost <"$E2E_WORK/ping"
    read -r _ _ _ _ _ paint_max _ paint_lost <"$E2E_WORK/latency"
    [[ $ping_lost == 0 && ${ping_max%.*} -lt 500 ]] || e2e_fail "X events waited while the probe hung"
    [[ $paint_lost == 0 && ${paint_max%.*} -lt 500 ]] || e2e_fail "the window did not repaint while the probe hung"

    # It also reacts to the user: the device box opens its menu.
    local windows_before
    windows_before=$("$E2E_XPROBE" windows | wc -l)
    e2e_click "$E2E_DEVICE_BOX_X" "$E2E_DEVICE_BOX_Y"
    local i opened=0
    for ((i = 0; i < 40; i++)); do
        if (($("$E2E_XPROBE" windows | wc -l) > windows_before)); then
            opened=1
            break
        fi
        sleep 0.05
    done
    xdotool key Escape
    ((opened)) || e2e_fail "the device box did not open its menu"
    e2e_alive "$probe_pid" || e2e_log "note: the probe had ended by the time the menu was checked"
}

# The operating system asks the program to quit (SIGTERM, or SIGINT from a
# terminal) during a download: the normal shutdown runs, so the download
# ends with the program and nothing is left behind.
case_quit_signal() {
    local signal=$1
    start_until_ready install=slow:30000
    click_install
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the signal was sent"

    kill "-$signal" "$E2E_APP_PID"
    expect_clean_end "SIG$signal"
    e2e_alive "$E2E_INSTALL_PID" && e2e_fail "the download still runs"
}

# Started where there is no display, the program says so in one line and
# exits with a non-zero code instead of crashing.
case_no_display() {
    e2e_stage device=present
    local err="$E2E_WORK/no-display.err" status=0
    (cd "$E2E_CWD" && DISPLAY=:65000 timeout 20 "$E2E_APP_DIR/KivRivuInstaller" >/dev/null 2>"$err") || status=$?
    [[ $status == 1 ]] || e2e_fail "exit code $status, expected 1; stderr: $(cat "$err")"
    [[ $(wc -l <"$err") == 1 ]] || e2e_fail "expected one line on stderr, got: $(cat "$err")"
    grep -q "no display" "$err" || e2e_fail "the line does not say there is no display: $(cat "$err")"
}

case $case_name in
    install-completes) case_install_completes ;;
    install-exit-74) install_fails install=fail:74 "exit 74" ;;
    install-crash-segv) install_fails install=crash:SEGV "signal 11" ;;
    close-during-download) case_close_during_download ;;
    second-launch) case_second_launch ;;
    probe-hangs) case_probe_hangs ;;
    quit-sigterm) case_quit_signal TERM ;;
    quit-sigint) case_quit_signal INT ;;
    no-display) case_no_display ;;
    *)
        echo "unknown case $case_name" >&2
        exit 2
        ;;
esac
e2e_log "PASS: $case_name"
