#!/bin/bash
# End-to-end tests: the real program in a real window on a private X server,
# with the dfu-util simulator and a real DFU image beside it, driven with
# the mouse as a user would and read back from the screen.
#
#   run-e2e.sh <case> <KivRivuInstaller> <dfu-util-sim> <kiv-xprobe>
# Cases: install-completes, tmpdir-unusable, install-progress, install-exit-74, install-crash-segv,
#        close-during-download, second-launch, probe-hangs, quit-sigterm,
#        quit-sigint, quit-sighup, quit-sigquit, killed-during-download,
#        display-lost-during-download, probe-id-then-runs-on,
#        probe-id-after-flood, install-sigchld-ignored, quit-with-menu-open,
#        no-display, keyboard-install, held-click, window-destroyed, lock-across-users, and under openbox
#        wm-fresh-starts, wm-install-completes, wm-window-destroyed, wm-second-start-comes-forward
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
    e2e_launch first "${E2E_LAUNCH_OPTION:-}"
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

    # Every dfu-util ran in one private directory of the program's own, where
    # the probe's upload (a file named "-v") landed, and which goes with the
    # program.
    local dirs
    dirs=$(e2e_tool_dirs)
    e2e_log "tools ran in: $dirs"
    [[ -n $dirs && $dirs != *$'\n'* ]] || e2e_fail "the tools did not all run in one directory: $dirs"
    [[ $dirs != "$E2E_CWD" && $dirs != "$E2E_APP_DIR" ]] || e2e_fail "the tools ran in $dirs"
    [[ ! -e "$E2E_CWD/-v" && ! -e "$E2E_APP_DIR/-v" ]] || e2e_fail "a file named -v was left in the user's folders"
    [[ -f "$dirs/-v" ]] || e2e_fail "the probe's upload is not in the tools' directory"
    [[ $(stat -c %a "$dirs") == 700 ]] || e2e_fail "the tools' directory is not private"

    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end after the close"
    grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "the program did not exit with 0"
    [[ ! -e $dirs ]] || e2e_fail "the tools' directory was left behind"
}

# With TMPDIR unusable (a file where the folder should be) the tools still
# run in a private folder of the program's own elsewhere: nothing, not the
# probe's upload named "-v", lands in the user's folder.
case_tmpdir_unusable() {
    : >"$E2E_WORK/not-a-folder"
    TMPDIR="$E2E_WORK/not-a-folder" start_until_ready
    click_install
    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "no completion message"

    local dirs
    dirs=$(e2e_tool_dirs)
    e2e_log "tools ran in: $dirs"
    [[ -n $dirs && $dirs != *$'\n'* ]] || e2e_fail "the tools did not all run in one directory: $dirs"
    [[ $dirs != "$E2E_CWD" && $dirs != "$E2E_APP_DIR" ]] || e2e_fail "the tools ran in $dirs"
    [[ $(stat -c %a "$dirs") == 700 ]] || e2e_fail "the tools' directory is not private"
    [[ -z $(ls -A "$E2E_CWD") ]] || e2e_fail "files in the user's folder: $(ls -A "$E2E_CWD")"

    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end after the close"
    [[ ! -e $dirs ]] || e2e_fail "the tools' directory was left behind"
}

# The start-up probe finds the bootloader although its run goes on for a
# while after it printed the identifier, or prints it after a flood.
probe_detects() {
    e2e_stage device=present "probe=$1"
    e2e_start_display
    e2e_wait_for_instance_lock
    e2e_launch first
    e2e_find_window
    e2e_wait_status "$E2E_LOG_READY" "$2" || e2e_fail "the bootloader was not reported ready"
}

# Started by a launcher that passes SIGCHLD on ignored, a good installation
# is still reported as one.
case_install_sigchld_ignored() {
    E2E_LAUNCH_OPTION=--ignore-sigchld start_until_ready
    click_install
    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "no completion message"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "exit 0" ]] || e2e_fail "the install run did not end with 0"
}

# expect_tool_gone_with_program <what ended it>: the program ended without
# its shutdown; the download must not outlive it.
expect_tool_gone_with_program() {
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end after $1"
    local report=${E2E_REPORTS[$E2E_LAUNCHER]}
    e2e_log "program: $(grep -E '^(exit|signal) ' "$report"); left: $(grep -E '^(zombie|orphan) ' "$report" | tr '\n' ' ')"
    local ms
    ms=$(awk -v pid="$E2E_INSTALL_PID" '$1 == "orphan" && $2 == pid { print $3 }' "$report")
    [[ -z $ms || ($ms != -1 && ${ms%.*} -lt 500) ]] || e2e_fail "the download ran on after $1 (${ms} ms)"
    e2e_alive "$E2E_INSTALL_PID" && e2e_fail "the download still runs"
    [[ -z $(e2e_end_of "$E2E_INSTALL_PID") ]] || e2e_fail "the download ran to its end"
}

# The download writes nothing more here, so it cannot die of a broken pipe
# either: only the program's end can end it.
case_killed_during_download() {
    start_until_ready install=hang
    click_install
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the program was killed"
    kill -KILL "$E2E_APP_PID"
    expect_tool_gone_with_program "SIGKILL"

    # The killed run could not remove its tools' folder; the next start
    # does, and makes its own.
    local left
    left=$(e2e_tool_dirs)
    [[ -d $left ]] || e2e_fail "the killed run's folder is not there to be removed: '$left'"
    e2e_launch second
    e2e_find_window
    [[ ! -e $left ]] || e2e_fail "the next start left the killed run's folder $left"
    e2e_wait_status "$E2E_LOG_READY" 30 || e2e_fail "the next start did not get ready"
    local now
    now=$(ls -d "$TMPDIR"/kiv-rivu-installer.* 2>/dev/null)
    [[ -n $now && $now != *$'\n'* && $now != "$left" ]] || e2e_fail "not exactly one new folder: $now"
}

# A window destroyed from outside (not closed: xdotool windowclose destroys
# it, as some window managers' force-close does) during a download ends the
# program as a close does: exit 0, the download ended, nothing left behind.
case_window_destroyed() {
    start_until_ready install=slow:30000
    click_install
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the window was destroyed"
    local dirs
    dirs=$(e2e_tool_dirs)
    xdotool windowclose "$E2E_WIN"
    E2E_WIN="" # gone: nothing to read back from it
    expect_clean_end "the window's destruction"
    e2e_alive "$E2E_INSTALL_PID" && e2e_fail "the download still runs"
    [[ ! -e $dirs ]] || e2e_fail "the tools' directory was left behind"
}

# Under openbox, 30 fresh starts: each window comes up with a 700x400 client
# area, centred on the 1280x800 screen, and stays so; its size hints keep
# the window manager from resizing it; a close ends it with 0. The last one
# is asked to resize and keeps its size.
case_wm_fresh_starts() {
    E2E_WM=openbox
    e2e_stage device=absent
    e2e_start_display
    local want="290 200 700 400" i seen hints
    for ((i = 1; i <= 30; i++)); do
        e2e_wait_for_instance_lock
        e2e_launch "start$i"
        wm_window_settled "$want" || e2e_fail "start $i: the window is at '$seen' (x y width height), not '$want'"
        hints=$(xprop -id "$E2E_WIN" WM_NORMAL_HINTS)
        [[ $hints == *"minimum size: 700 by 400"* && $hints == *"maximum size: 700 by 400"* ]] ||
            e2e_fail "start $i: size hints allow another size: $hints"
        if ((i == 30)); then
            xdotool windowsize "$E2E_WIN" 900 600
            sleep 1
            seen=$("$E2E_XPROBE" window "$E2E_WINDOW_NAME" 1000 | cut -d' ' -f2-)
            [[ $seen == "$want" ]] || e2e_fail "the window manager resized the window: $seen"
        fi
        "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
        e2e_wait_report "$E2E_LAUNCHER" 20 || e2e_fail "start $i: the program did not end after the close"
        grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "start $i: the program did not exit with 0"
    done
}

# wm_window_settled <x y width height>: waits (up to 20 s) for the window to
# be there and have that client geometry, then checks that it keeps it for
# a second. Sets E2E_WIN; leaves the last geometry seen in $seen.
wm_window_settled() {
    local deadline=$((SECONDS + 20)) found
    seen="none"
    while ((SECONDS <= deadline)); do
        if found=$("$E2E_XPROBE" window "$E2E_WINDOW_NAME" 1000); then
            E2E_WIN=${found%% *}
            seen=${found#* }
            if [[ $seen == "$1" ]]; then
                sleep 1
                found=$("$E2E_XPROBE" window "$E2E_WINDOW_NAME" 1000) || return 1
                seen=${found#* }
                [[ $seen == "$1" ]]
                return
            fi
        fi
        sleep 0.05
    done
    return 1
}

# One installer per machine, whoever ran it first (as root). A run as root
# leaves the lock file root's; the lock must hold for a normal user all the
# same, and across users both ways.
case_lock_across_users() {
    [[ $(id -u) == 0 ]] || {
        echo "SKIP: needs root, to run the program as root and as another user"
        exit 77
    }
    local user=nobody
    e2e_stage device=absent
    # The normal user must reach the program, the display and its own
    # temporary folder.
    chmod 755 "$E2E_WORK" "$E2E_APP_DIR" "$E2E_CWD"
    chmod 1777 "$TMPDIR"
    e2e_start_display
    e2e_wait_for_instance_lock

    # Once as root, to its end: the lock file stays, root's, mode 644.
    e2e_launch root-first
    e2e_find_window
    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    e2e_wait_report "$E2E_LAUNCHER" 20 || e2e_fail "root's run did not end after the close"
    E2E_WIN=""
    [[ $(stat -c '%U %a' "$E2E_LOCK_FILE") == "root 644" ]] ||
        e2e_fail "the lock file is $(stat -c '%U %a' "$E2E_LOCK_FILE"), not root's with mode 644"

    # Then twice as a normal user: the first runs, the second ends at once.
    E2E_RUN_AS=$user e2e_launch user-first
    local first_launcher=$E2E_LAUNCHER
    e2e_find_window
    expect_refused user-second "$user"

    # And root, while the user's copy runs, is refused too.
    expect_refused root-second ""
    e2e_alive "$(e2e_report_value "$first_launcher" pid)" || e2e_fail "the user's first copy is gone"
}

# expect_refused <name> <user or empty>: a start that must end at once, with
# 0, without a window and without running dfu-util.
expect_refused() {
    local runs_before started=$SECONDS
    runs_before=$(e2e_run_count)
    E2E_RUN_AS=$2 e2e_launch "$1"
    e2e_wait_report "$E2E_LAUNCHER" 20 || e2e_fail "$1: still running, although another copy runs"
    local end
    end=$(grep -E '^(exit|signal) ' "${E2E_REPORTS[$E2E_LAUNCHER]}")
    e2e_log "$1: $end after $((SECONDS - started)) s"
    [[ $end == "exit 0" ]] || e2e_fail "$1 ended with '$end'"
    [[ $(e2e_run_count) == "$runs_before" ]] || e2e_fail "$1 ran dfu-util"
    [[ $("$E2E_XPROBE" windows | grep -cF "$E2E_WINDOW_NAME") == 1 ]] || e2e_fail "not exactly one window"
}

case_display_lost_during_download() {
    start_until_ready install=hang
    click_install
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the display went"
    kill -KILL "$E2E_XVFB_PID"
    E2E_XVFB_PID=""
    expect_tool_gone_with_program "the loss of the display"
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

# close_asks: closes the window during the download; a box asks first and
# the download goes on meanwhile.
QUIT_QUESTION="Quit during the installation?"
close_asks() {
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download was not running when the window was closed"
    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    local i
    for ((i = 0; i < 50; i++)); do
        "$E2E_XPROBE" windows | grep -qF "$QUIT_QUESTION" && break
        sleep 0.1
    done
    "$E2E_XPROBE" windows | grep -qF "$QUIT_QUESTION" || e2e_fail "no box asked before quitting"
    sleep 0.5
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the download ended while the box asked"
}

# A close during the download asks first; Return on the first button goes
# on: the box goes, the installation completes, and a close then ends the
# program at once. The download takes 15 s: on a loaded machine the box may
# take seconds to show, and the download must outlast the question.
case_close_during_download_go_on() {
    start_until_ready install=slow:15000
    click_install
    sleep 0.5
    close_asks
    xdotool key Return
    sleep 0.5
    ! "$E2E_XPROBE" windows | grep -qF "$QUIT_QUESTION" || e2e_fail "the box stayed after 'Continue installation'"
    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "the installation did not complete after 'Continue installation'"
    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end after the close that followed the completion"
    grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "the program did not exit with 0"
}

# Tab and Return reach "Quit now": the download and the program end, and
# the private folder goes with them.
case_close_during_download() {
    start_until_ready install=slow:30000
    click_install
    sleep 0.5
    close_asks
    xdotool key Tab Return
    expect_clean_end "'Quit now'"
    ! compgen -G "$E2E_WORK/tmp/kiv-rivu-installer.*" >/dev/null || e2e_fail "the private folder was left behind"
}

case_second_launch() {
    start_until_ready install=slow:8000
    local first_launcher=$E2E_LAUNCHER first_pid=$E2E_APP_PID
    click_install

    # A second start while the first installs: it must end by itself and
    # show nothing, and the first carries on.
    expect_refused second ""
    e2e_alive "$first_pid" || e2e_fail "the first instance is gone"
    e2e_alive "$E2E_INSTALL_PID" || e2e_fail "the first instance's download is gone"

    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "the first instance did not complete"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "exit 0" ]] || e2e_fail "the install run did not end with 0"
    E2E_LAUNCHER=$first_launcher
}

# Under openbox: the window minimised, a second start ends at once (exit 0,
# no window, no dfu-util) and the first's window comes back, active.
case_wm_second_start_comes_forward() {
    E2E_WM=openbox
    e2e_stage device=absent
    e2e_start_display
    e2e_wait_for_instance_lock
    e2e_launch first
    e2e_find_window
    local first_launcher=$E2E_LAUNCHER i state active
    xdotool windowminimize "$E2E_WIN" || e2e_fail "the window could not be minimised"
    for ((i = 0; i < 50; i++)); do
        state=$(xprop -id "$E2E_WIN" WM_STATE)
        [[ $state == *Iconic* ]] && break
        sleep 0.1
    done
    [[ $state == *Iconic* ]] || e2e_fail "the window is not minimised: $state"

    # As expect_refused (its window count is for a bare X server).
    local runs_before
    runs_before=$(e2e_run_count)
    e2e_launch second
    e2e_wait_report "$E2E_LAUNCHER" 20 || e2e_fail "second: still running, although another copy runs"
    grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "second: did not end with exit 0"
    [[ $(e2e_run_count) == "$runs_before" ]] || e2e_fail "second: ran dfu-util"
    for ((i = 0; i < 50; i++)); do
        state=$(xprop -id "$E2E_WIN" WM_STATE)
        active=$(xdotool getactivewindow 2>/dev/null || true)
        [[ $state == *Normal* && -n $active ]] && ((active == E2E_WIN)) && break
        sleep 0.1
    done
    [[ $state == *Normal* ]] || e2e_fail "the window stayed minimised: $state"
    [[ -n $active ]] && ((active == E2E_WIN)) || e2e_fail "the window is not the active one ($active)"
    e2e_log "the window came forward within $((i * 100)) ms of the second start's end"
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

# The progress band between the device row and the status frame (client
# area y 200 to 223, above the frame's edge): its text line at y 202 to 215,
# its bar at y 217 to 220 from x 50 to 650.
band_shot() {
    import -window "$E2E_WIN" -crop 700x24+0+200 +repage "$E2E_WORK/$1.png" 2>/dev/null ||
        e2e_fail "no screenshot of the band"
}

# Colours in a band screenshot, one per line as ImageMagick names them.
band_colours() { convert "$E2E_WORK/$1.png" -format %c histogram:info:- | sed 's/^ *[0-9]*: //'; }

# Filled length of the bar: accent-coloured pixels in its middle row.
bar_length() {
    convert "$E2E_WORK/$1.png" -crop 700x1+0+18 +repage txt:- | grep -ic '#E59400'
}

# The text line, grey and four times larger, read by tesseract.
band_text() {
    convert "$E2E_WORK/$1.png" -crop 600x14+50+2 +repage -colorspace Gray -resize 400% "$E2E_WORK/$1-text.png"
    tesseract "$E2E_WORK/$1-text.png" - --psm 7 2>/dev/null | sed 's/[[:space:]]*$//' | grep -v '^$'
}

# The percentage at the start of the text line.
band_percent() { band_text "$1" | sed -n 's/^\([0-9]\{1,3\}\) *%.*/\1/p'; }

case_install_progress() {
    start_until_ready install=slow:25000
    band_shot before
    [[ $(band_colours before) == *"#E5E5E5"* && $(band_colours before | wc -l) == 1 ]] ||
        e2e_fail "the band is not empty before INSTALL: $(band_colours before)"

    # Two moments of a 25 s download, read only afterwards so that reading
    # does not move the moments.
    click_install
    sleep 4
    band_shot first
    import -window "$E2E_WIN" "$E2E_WORK/installing.png" 2>/dev/null
    sleep 5
    band_shot second

    local first second first_bar second_bar second_text
    first=$(band_percent first)
    second=$(band_percent second)
    first_bar=$(bar_length first)
    second_bar=$(bar_length second)
    second_text=$(band_text second)
    e2e_log "first: bar $first_bar px, text '$(band_text first)'; second: bar $second_bar px, text '$second_text'"

    [[ -n $first && -n $second ]] || e2e_fail "no percentage read"
    ((first > 0 && second >= first && second < 100)) || e2e_fail "percentages $first then $second"
    ((first_bar > 0 && second_bar > first_bar)) || e2e_fail "the bar did not grow: $first_bar then $second_bar px"
    [[ $second_text =~ about\ [0-9]+\ s\ left$ ]] || e2e_fail "no time left shown"

    e2e_wait_status "$E2E_LOG_COMPLETED" 60 || e2e_fail "no completion message"
    band_shot end
    [[ $(band_percent end) == 100 && $(bar_length end) == 600 ]] ||
        e2e_fail "at the end: '$(band_text end)', bar $(bar_length end) px"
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

# A quit while the device box's menu is open: the menu goes before the
# look-and-feel it is drawn with, and the program ends cleanly.
case_quit_with_menu_open() {
    e2e_stage device=absent
    e2e_start_display
    e2e_wait_for_instance_lock
    e2e_launch first
    e2e_find_window
    e2e_wait_status "Waiting for connection..." 30 || e2e_fail "the screen is not waiting"

    local windows_before i opened=0
    windows_before=$("$E2E_XPROBE" windows | wc -l)
    e2e_click "$E2E_DEVICE_BOX_X" "$E2E_DEVICE_BOX_Y"
    for ((i = 0; i < 40; i++)); do
        if (($("$E2E_XPROBE" windows | wc -l) > windows_before)); then
            opened=1
            break
        fi
        sleep 0.05
    done
    ((opened)) || e2e_fail "the device box did not open its menu"

    kill -TERM "$E2E_APP_PID"
    e2e_wait_report "$E2E_LAUNCHER" 10 || e2e_fail "the program did not end"
    grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" ||
        e2e_fail "the program did not exit with 0: $(grep -E '^(exit|signal)' "${E2E_REPORTS[$E2E_LAUNCHER]}")"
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

# --- Keyboard only -----------------------------------------------------------

# A key as a user types it: XTEST into the window that has the input focus.
# Then the pointer moves inside the window, as a real hand's traffic would:
# JUCE can leave an X event read during a round trip of its own in Xlib's
# queue until more X traffic arrives (see e2e_click).
press_key() {
    xdotool key "$1"
    nudge_pointer
}

E2E_NUDGES=0
nudge_pointer() {
    E2E_NUDGES=$((E2E_NUDGES + 1))
    e2e_window_position
    xdotool mousemove $((E2E_WX + 20 + E2E_NUDGES % 2)) $((E2E_WY + 20))
}

# The focused widget's ring: a row of it, 3 pixels inside each widget's edge.
E2E_RING_ROWS=("device-box 300 173" "install 510 173" "status-log 350 230")
E2E_RING_COLOUR=9E6600

# Which widget shows the focus ring, read from a screenshot of the window.
focus_ring_on() {
    import -window "$E2E_WIN" "$E2E_WORK/$1.png" 2>/dev/null || e2e_fail "no screenshot of the window"
    local widget x y on=()
    for widget in "${E2E_RING_ROWS[@]}"; do
        read -r name x y <<<"$widget"
        [[ $(pixel_of "$1" "$x" "$y") == "$E2E_RING_COLOUR"* ]] && on+=("$name")
    done
    echo "${on[*]:-none}"
}

pixel_of() { convert "$E2E_WORK/$1.png" -format "%[hex:u.p{$2,$3}]" info:- 2>/dev/null; }

# WCAG's contrast ratio of two colours given as RRGGBB, to two decimals.
contrast_ratio() {
    awk -v r1=$((16#${1:0:2})) -v g1=$((16#${1:2:2})) -v b1=$((16#${1:4:2})) \
        -v r2=$((16#${2:0:2})) -v g2=$((16#${2:2:2})) -v b2=$((16#${2:4:2})) '
        function lin(v) { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ^ 2.4 }
        function lum(r, g, b) { return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b) }
        BEGIN { la = lum(r1, g1, b1); lb = lum(r2, g2, b2); if (la < lb) { t = la; la = lb; lb = t }
                printf "%.2f\n", (la + 0.05) / (lb + 0.05) }'
}

# ring_contrast <widget> <screenshot name>: the ring's contrast, measured in
# the screenshot, with the pixel 2 rows outside it and 2 rows inside it (the
# outline or the log's background, and the widget's fill); both at least 3:1.
ring_contrast() {
    local widget name x y ring outside inside
    for widget in "${E2E_RING_ROWS[@]}"; do
        read -r name x y <<<"$widget"
        [[ $name == "$1" ]] && break
    done
    ring=$(pixel_of "$2" "$x" "$y")
    outside=$(contrast_ratio "${ring:0:6}" "$(pixel_of "$2" "$x" $((y - 2)) | cut -c1-6)")
    inside=$(contrast_ratio "${ring:0:6}" "$(pixel_of "$2" "$x" $((y + 2)) | cut -c1-6)")
    e2e_log "focus ring contrast on $1 ($2.png): ${outside}:1 outside, ${inside}:1 inside"
    awk -v o="$outside" -v i="$inside" 'BEGIN { exit !(o >= 3 && i >= 3) }' ||
        e2e_fail "the focus ring on $1 stands out less than 3:1 (screenshot $2.png)"
}

# expect_focus_ring <widget> <screenshot name>: waits (the key and the
# repaint take their time under load) until the ring is on that widget alone.
expect_focus_ring() {
    local seen deadline=$((SECONDS + 10))
    while ((SECONDS <= deadline)); do
        seen=$(focus_ring_on "$2")
        [[ $seen == "$1" ]] && break
        nudge_pointer
        sleep 0.2
    done
    e2e_log "focus ring ($2): $seen"
    [[ $seen == "$1" ]] || e2e_fail "focus ring on '$seen', expected on '$1' (screenshot $2.png)"
}

# The bootloader is reported, the window is activated (as a window manager
# does), and from then on only keys: INSTALL has the focus, Tab goes on to
# the status log and round to INSTALL (the device box is disabled), and
# Space starts the installation.
case_keyboard_install() {
    start_until_ready
    xdotool windowfocus --sync "$E2E_WIN" || e2e_fail "the window cannot take the input focus"
    expect_focus_ring install focused
    ring_contrast install focused
    # The first key goes straight in: its press, read by Xlib during a round
    # trip of JUCE's own, went unhandled before the program's tick handed
    # such events to JUCE.
    press_key Tab
    expect_focus_ring status-log tab-1
    ring_contrast status-log tab-1
    press_key Tab
    expect_focus_ring install tab-2
    press_key space
    e2e_wait_install_run 10
    e2e_wait_status "$E2E_LOG_COMPLETED" 40 || e2e_fail "no completion message"
    [[ $(e2e_end_of "$E2E_INSTALL_PID") == "exit 0" ]] || e2e_fail "the install run did not end with 0"
    # INSTALL disabled itself: the focus went on to the log.
    expect_focus_ring status-log completed
}

case $case_name in
    install-completes) case_install_completes ;;
    tmpdir-unusable) case_tmpdir_unusable ;;
    install-progress) case_install_progress ;;
    install-exit-74) install_fails install=fail:74 "exit 74" ;;
    install-crash-segv) install_fails install=crash:SEGV "signal 11" ;;
    close-during-download) case_close_during_download ;;
    close-during-download-go-on) case_close_during_download_go_on ;;
    second-launch) case_second_launch ;;
    probe-hangs) case_probe_hangs ;;
    quit-sigterm) case_quit_signal TERM ;;
    quit-sigint) case_quit_signal INT ;;
    quit-sighup) case_quit_signal HUP ;;
    quit-sigquit) case_quit_signal QUIT ;;
    killed-during-download) case_killed_during_download ;;
    window-destroyed) case_window_destroyed ;;
    wm-fresh-starts) case_wm_fresh_starts ;;
    wm-install-completes) E2E_WM=openbox case_install_completes ;;
    wm-window-destroyed) E2E_WM=openbox case_window_destroyed ;;
    wm-second-start-comes-forward) case_wm_second_start_comes_forward ;;
    lock-across-users) case_lock_across_users ;;
    display-lost-during-download) case_display_lost_during_download ;;
    probe-id-then-runs-on) probe_detects slow:8000 20 ;;
    probe-id-after-flood) probe_detects flood:30 40 ;;
    install-sigchld-ignored) case_install_sigchld_ignored ;;
    quit-with-menu-open) case_quit_with_menu_open ;;
    no-display) case_no_display ;;
    keyboard-install) case_keyboard_install ;;
    held-click)
        e2e_start_display
        "$E2E_PROGRAM" || e2e_fail "a click held in Xlib's queue was not acted on"
        ;;
    *)
        echo "unknown case $case_name" >&2
        exit 2
        ;;
esac
e2e_log "PASS: $case_name"
