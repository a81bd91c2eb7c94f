#!/bin/bash
# End-to-end tests against the emulated drum: the real program in a real
# window on a private X server, run under harness/rivu-emulator, with Debian's
# real dfu-util beside it (a link, as the Linux package has it). JUCE's ALSA
# MIDI code, alsa-lib, libusb and dfu-util are the real ones; only the
# kernel side (the sequencer device, usbfs, sysfs) is emulated.
#
#   run-device.sh <case> <KivRivuInstaller> <rivu-emulator> <kiv-xprobe>
set -uo pipefail

case_name=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../harness/e2e-lib.sh"
e2e_isolate "$0" "$@"
e2e_init "$2" /bin/false "$4"
EMULATOR=$3
RECORD="$E2E_WORK/record"
[[ -x /usr/bin/dfu-util ]] || e2e_fail "missing /usr/bin/dfu-util (apt: dfu-util)"
command -v umockdev-wrapper >/dev/null || e2e_fail "missing umockdev's preload library (apt: umockdev)"

# The whole log as the user reads it at each step.
LOG_WAITING="Waiting for connection..."
LOG_ENTERING="$LOG_WAITING"$'\nMIDI connection established.\nEntering Bootloader Mode...'
LOG_READY="$LOG_ENTERING"$'\nDevice is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.'
LOG_INSTALLING="$LOG_READY"$'\nSound Content installation in progress. Please wait.'
LOG_COMPLETED="$LOG_INSTALLING"$'\nSound Content installation completed.\nPlease close the app and restart your KIV Rivu.'
# The same with the drum in its bootloader from the start.
LOG_PRESENT_READY="$LOG_WAITING"$'\nDevice is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.'
LOG_PRESENT_INSTALLING="$LOG_PRESENT_READY"$'\nSound Content installation in progress. Please wait.'
LOG_PRESENT_COMPLETED="$LOG_PRESENT_INSTALLING"$'\nSound Content installation completed.\nPlease close the app and restart your KIV Rivu.'
LOG_PRESENT_FAILED="$LOG_PRESENT_INSTALLING"$'\nSound Content installation failed.\nPlease close the app and restart your KIV Rivu.'
LOG_NO_BOOTLOADER="$LOG_ENTERING"$'\nCannot enter Bootloader Mode.\nPlease restart the app.'
BOOTLOADER_MESSAGE="f0003c5202021100424f4f54204b495600f7"
# The lines that say why (the profile's texts), each after the message it
# explains.
LINE_PERMISSION="No USB access to the drum: install the app's package and run it locally."
LINE_SEVERAL="Another device that takes updates is plugged in: unplug all but the drum."
LINE_BUSY="Another program is using the drum over USB: close that program."
LINE_TOOL="dfu-util is missing from the app's folder: unpack or install the app again."
LINE_MISSING="The sound content file Kiv_Drum_lib.dfu must be in the program's folder."
LINE_NOT_A_FILE="Kiv_Drum_lib.dfu is not a file: put the sound content file there."
LINE_GONE="The drum was disconnected during the installation: check its USB cable."
LINE_REFUSED="The drum could not store the sound content: restart it and try again."
LINE_DAMAGED="Sound content file damaged or not for this drum: download it again."
LINE_MIDI_BUSY="Another program is using the drum over MIDI: close that program."
LINE_BESIDE_MIDI="A KIV Rivu already in Bootloader Mode was found: it gets the Sound Content."
# The second line of the status box (window coordinates), where the first
# line after "Waiting for connection..." is drawn.
SECOND_LINE_STRIP=(52 249 300 14)

# device_wait_log <expected log> <timeout s> [<other expected log>]: waits
# until the status box, read from the screen, shows the end of one of the
# expected logs: the whole log when it fits, else its newest lines down to
# the last one, at the box's bottom edge. A line cut by the top edge may read
# as anything. Sets DEVICE_LOG to the log that was seen.
device_wait_log() {
    local timeout=$2 deadline=$((SECONDS + $2)) expected shown
    local logs=("$1" "${@:3}")
    while ((SECONDS <= deadline)); do
        shown=$(e2e_read_status)
        for expected in "${logs[@]}"; do
            if device_shows_end "$expected" "$shown"; then
                DEVICE_LOG=$expected
                return 0
            fi
        done
        sleep 0.3
    done
    e2e_log "status box reads:"$'\n'"$shown"
    e2e_log "expected the end of:"$'\n'"${logs[0]}"
    return 1
}

device_shows_end() {
    local expected=$1 shown=$2
    [[ $shown == "$expected" ]] && return 0
    local -a want got
    mapfile -t want <<<"$expected"
    mapfile -t got <<<"$shown"
    # A partly hidden first line is left out.
    local tail_of_want
    ((${#got[@]} >= 7 && ${#want[@]} > ${#got[@]})) || return 1
    tail_of_want=$(printf '%s\n' "${want[@]: -$((${#got[@]} - 1))}")
    [[ $(printf '%s\n' "${got[@]:1}") == "$tail_of_want" ]]
}

# dfu-util runs are started by the program under the path of the link; end
# any the program left behind, then the rest as every case does.
device_cleanup() {
    local status=$? cmdline pid first
    if [[ $status != 0 ]]; then
        e2e_log "--- emulator and program output"
        tail -n 30 "$E2E_WORK/first.out" >&2 2>/dev/null
        e2e_log "--- the drum's events.log"
        cat "$RECORD/events.log" >&2 2>/dev/null
        e2e_log "--- the end of its dfu.log"
        tail -n 8 "$RECORD/dfu.log" >&2 2>/dev/null
    fi
    for cmdline in /proc/[0-9]*/cmdline; do
        first=""
        IFS= read -r -d '' first 2>/dev/null <"$cmdline"
        [[ $first == "$E2E_APP_DIR/dfu-util" ]] || continue
        pid=${cmdline#/proc/}
        kill -KILL "${pid%/cmdline}" 2>/dev/null
    done
    e2e_cleanup
}
trap device_cleanup EXIT

# The program, the link to Debian's dfu-util and a real DFU image side by side.
device_stage() {
    cp "$E2E_PROGRAM" "$E2E_APP_DIR/KivRivuInstaller"
    ln -s /usr/bin/dfu-util "$E2E_APP_DIR/dfu-util"
    "$here/../../../tools/make-test-image" "$E2E_APP_DIR/Kiv_Drum_lib.dfu" "${1:-65536}" ||
        e2e_fail "could not make the DFU image"
    head -c -16 "$E2E_APP_DIR/Kiv_Drum_lib.dfu" >"$E2E_WORK/payload.bin"
}

# device_launch <emulator options...> [-- <command...>]: the program (or the
# command) under the emulator, from the case's working directory, under the
# subreaper launcher. The launcher's child is the emulator; it forwards a
# quit signal to the program.
device_launch() {
    local report="$E2E_WORK/first.report" arguments=("$@")
    [[ " $* " == *" -- "* ]] || arguments+=(-- "$E2E_APP_DIR/KivRivuInstaller")
    (cd "$E2E_CWD" && exec "$E2E_XPROBE" launch "$report" -- "$EMULATOR" --record "$RECORD" "${arguments[@]}" \
        >>"$E2E_WORK/first.out" 2>&1) &
    E2E_LAUNCHER=$!
    E2E_LAUNCHERS+=("$E2E_LAUNCHER")
    E2E_REPORTS[$E2E_LAUNCHER]=$report
    local i
    for ((i = 0; i < 200; i++)); do
        E2E_APP_PID=$(e2e_report_value "$E2E_LAUNCHER" pid 2>/dev/null) && break
        sleep 0.05
    done
    [[ -n ${E2E_APP_PID:-} ]] || e2e_fail "the launcher did not start the emulator"
}

device_start() {
    device_stage
    device_start_staged "$@"
}

# device_start_staged [emulator options]: the same on a folder already staged
# (and changed, by cases about the image).
device_start_staged() {
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --fast "$@"
    e2e_find_window
}

# With the drum in its bootloader from the start: waits for the screen to
# offer the installation and clicks INSTALL.
install_when_ready() {
    e2e_wait_status "$LOG_PRESENT_READY" 40 || e2e_fail "the bootloader was not reported ready"
    click_install
}

# What the device box shows, read like the status box.
device_read_box() {
    import -window "$E2E_WIN" -crop 144x24+214+173 +repage -colorspace Gray -resize 300% \
        "$E2E_WORK/box.png" 2>/dev/null || return 1
    tesseract "$E2E_WORK/box.png" - --psm 7 2>/dev/null | sed 's/[[:space:]]*$//' | grep -v '^$'
}

# Fails unless the drum's port received exactly the bootloader message,
# once, and nothing else.
expect_message_once() {
    local received
    received=$(od -An -v -tx1 "$RECORD/midi.bin" 2>/dev/null | tr -d ' \n')
    [[ $received == "$BOOTLOADER_MESSAGE" ]] || e2e_fail "the drum received '$received', not the message once"
}

expect_event() { grep -q "$1" "$RECORD/events.log" || e2e_fail "the drum's record lacks '$1'"; }
expect_no_event() { ! grep -q "$1" "$RECORD/events.log" || e2e_fail "the drum's record has '$1'"; }

click_install() { e2e_click "$E2E_INSTALL_X" "$E2E_INSTALL_Y"; }

# A digest of INSTALL's pixels (the button at 420,170, 180x30).
install_button_pixels() { import -window "$E2E_WIN" -crop 180x30+420+170 +repage rgb:- 2>/dev/null | md5sum; }

# The program quits on SIGTERM (forwarded by the emulator): a clean end,
# no dfu-util left behind.
quit_cleanly() {
    kill -TERM "$E2E_APP_PID"
    e2e_wait_report "$E2E_LAUNCHER" 15 || e2e_fail "the program did not end after SIGTERM"
    grep -qx 'exit 0' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "the program did not exit with 0"
    ! grep -qE '^(zombie|orphan) .*dfu-util' "${E2E_REPORTS[$E2E_LAUNCHER]}" || e2e_fail "a dfu-util run was left behind"
}

# install_fails <line> <emulator options...>: the drum is in its bootloader
# from the start, INSTALL is clicked, the download fails in the way the
# option says; the failure messages are followed by the line that says why
# (none when the line is empty).
install_fails() {
    local expected=$LOG_PRESENT_FAILED
    [[ -n $1 ]] && expected+=$'\n'"$1"
    shift
    device_start --bootloader-present "$@"
    install_when_ready
    device_wait_log "$expected" 60 || e2e_fail "not the failure messages and the line that says why"
    expect_event "download started, alt 1"
    sleep 1.5
    [[ $(e2e_read_status) == "$expected" ]] || e2e_fail "the log changed after the failure"
    quit_cleanly
}

# image_refused truncated|corrupted|missing|directory|empty-payload: an image
# beside the program that cannot be written as it is (damaged ones Debian's
# dfu-util would warn about and write whole) is refused with its line before
# anything reaches the drum, and "in progress" is never said.
image_refused() {
    device_stage
    local image="$E2E_APP_DIR/Kiv_Drum_lib.dfu" line=$LINE_DAMAGED
    case $1 in
        truncated) truncate -s 50000 "$image" ;;
        # Byte 1000 of the payload is the 'c' of "content".
        corrupted) printf 'C' | dd of="$image" bs=1 seek=1000 conv=notrunc status=none ;;
        missing) rm "$image" && line=$LINE_MISSING ;;
        directory) rm "$image" && mkdir "$image" && line=$LINE_NOT_A_FILE ;;
        # A valid suffix for the drum with nothing before it.
        empty-payload) : >"$image" && dfu-suffix -v 0x7d4f -p 0x0e36 -a "$image" >/dev/null ;;
    esac
    local expected="$LOG_PRESENT_READY"$'\nSound Content installation failed.\nPlease close the app and restart your KIV Rivu.\n'"$line"
    device_start_staged --bootloader-present
    install_when_ready
    e2e_wait_status "$expected" 30 || e2e_fail "the image was not refused with its line"
    sleep 1.5
    [[ $(e2e_read_status) == "$expected" ]] || e2e_fail "the log changed after the refusal"
    expect_no_event "download started"
    ! grep -q 'DNLOAD' "$RECORD/dfu.log" || e2e_fail "data was sent to the drum"
    [[ ! -s $RECORD/alt1.bin ]] || e2e_fail "something was written to the drum"
    quit_cleanly
}

# The program runs as an unprivileged user (65534) and the bootloader's
# device node is root's alone, as on a machine without the package's udev
# rule: every probe after the reboot fails with LIBUSB_ERROR_ACCESS. The
# line that names it comes within 4 s of the second such run's end, and the
# bootloader is never reported.
case_no_permission() {
    device_stage
    # dfu-util runs through a wrapper that stamps the end of every run that
    # met LIBUSB_ERROR_ACCESS; its output passes on unchanged.
    local runs="$E2E_WORK/access-runs.log"
    : >"$runs"
    chmod 666 "$runs"
    rm "$E2E_APP_DIR/dfu-util"
    printf '%s\n' '#!/bin/bash' \
        'out=$(/usr/bin/dfu-util "$@" 2>&1)' \
        'status=$?' \
        'printf "%s\n" "$out"' \
        "[[ \$out == *LIBUSB_ERROR_ACCESS* ]] && date +%s.%N >>'$runs'" \
        'exit $status' >"$E2E_APP_DIR/dfu-util"
    chmod 755 "$E2E_APP_DIR/dfu-util" "$E2E_WORK" "$E2E_APP_DIR" "$E2E_CWD"
    chmod 644 "$E2E_APP_DIR/Kiv_Drum_lib.dfu"
    # The private /var/tmp, where the single-instance lock goes, is root's.
    [[ -n ${KIV_E2E_ISOLATED:-} ]] && chmod 1777 /var/tmp
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --fast --usb-root-only -- \
        setpriv --reuid=65534 --regid=65534 --clear-groups -- "$E2E_APP_DIR/KivRivuInstaller"
    e2e_find_window

    local i second
    for ((i = 0; i < 1200; i++)); do
        second=$(sed -n 2p "$runs")
        [[ -n $second ]] && break
        sleep 0.05
    done
    [[ -n $second ]] || e2e_fail "no two probe runs met LIBUSB_ERROR_ACCESS"

    # Screenshots of the status box for 5 s from the second failed run's
    # end, each stamped once taken; the first that shows the line is found
    # afterwards by OCR (once there, the line stays).
    local stamps=() until
    until=$(awk -v s="$second" 'BEGIN { printf "%.3f", s + 5 }')
    while awk -v u="$until" -v n="$(date +%s.%N)" 'BEGIN { exit !(n < u) }'; do
        import -window "$E2E_WIN" -crop "$E2E_STATUS_CROP" +repage "$E2E_WORK/shot-${#stamps[@]}.png" 2>/dev/null ||
            continue
        stamps+=("$(date +%s.%N)")
    done
    shows_line() {
        convert "$E2E_WORK/shot-$1.png" -colorspace Gray -resize 300% "$E2E_WORK/ocr.png" &&
            tesseract "$E2E_WORK/ocr.png" - --psm 6 2>/dev/null | grep -qF "$LINE_PERMISSION"
    }
    local low=0 high=$((${#stamps[@]} - 1)) middle
    ((high >= 0)) && shows_line "$high" ||
        e2e_fail "the line naming the missing permission was not on screen 5 s after the second failed run"
    while ((low < high)); do
        middle=$(((low + high) / 2))
        if shows_line "$middle"; then high=$middle; else low=$((middle + 1)); fi
    done
    local delay
    delay=$(awk -v a="${stamps[low]}" -v b="$second" 'BEGIN { printf "%.2f", a - b }')
    e2e_log "the line was on screen $delay s after the second failed run ended (${#stamps[@]} screenshots in 5 s)"
    awk -v d="$delay" 'BEGIN { exit !(d <= 4) }' || e2e_fail "the line came $delay s after the second failed run"
    e2e_wait_status "$LOG_ENTERING"$'\n'"$LINE_PERMISSION"$'\nCannot enter Bootloader Mode.\nPlease restart the app.' 40 ||
        e2e_fail "not the road with the line and the failure"
    expect_event "usb add 7d4f:0e36"
    quit_cleanly
}

# The drum, left in its bootloader, is plugged in 5 s after the start with no
# MIDI port and no message: its arrival is reported within 0.5 s, and the
# installation goes through.
case_bootloader_plugged_later() {
    device_stage
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --fast --record-origin --bootloader-at 5000
    e2e_find_window
    "$E2E_XPROBE" paint-time "$E2E_WINDOW_NAME" 10000 >/dev/null || e2e_fail "the window was not painted"
    local watch_ns shown_ns origin_us arrival_ms arrival_ns delay
    watch_ns=$(date +%s%N)
    "$E2E_XPROBE" wait-change "$E2E_WIN" "${SECOND_LINE_STRIP[@]}" 20000 >"$E2E_WORK/ready" ||
        e2e_fail "nothing came after the waiting message"
    shown_ns=$(<"$E2E_WORK/ready")
    e2e_wait_status "$LOG_PRESENT_READY" 10 || e2e_fail "the bootloader was not reported ready"
    origin_us=$(<"$RECORD/origin")
    arrival_ms=$(awk '$2 == "usb" && $3 == "add" { print $1; exit }' "$RECORD/events.log")
    [[ -n $arrival_ms ]] || e2e_fail "no usb add in the drum's record"
    arrival_ns=$((origin_us * 1000 + arrival_ms * 1000000))
    ((watch_ns < arrival_ns)) || e2e_fail "the window came only after the bootloader (load?)"
    delay=$(awk -v a="$arrival_ns" -v s="$shown_ns" 'BEGIN { printf "%.0f", (s - a) / 1e6 }')
    e2e_log "the bootloader was reported $delay ms after its arrival"
    ((delay >= 0 && delay <= 500)) || e2e_fail "the bootloader was reported $delay ms after its arrival"
    click_install
    e2e_wait_status "$LOG_PRESENT_COMPLETED" 60 || e2e_fail "no completion message"
    cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" || e2e_fail "the image written is not the file's payload"
    [[ ! -s $RECORD/midi.bin ]] || e2e_fail "MIDI bytes went out with no drum on MIDI"
    quit_cleanly
}

# reason_at_start <line> <emulator options...>: the drum is in its
# bootloader at start and cannot be used (with --usb-root-only the program
# runs as an unprivileged user and the bootloader's node is root's alone):
# the line that says why comes within 4 s of the window, and then the log
# stays as it is.
reason_at_start() {
    local line=$1 command=("$E2E_APP_DIR/KivRivuInstaller")
    shift
    device_stage
    if [[ " $* " == *" --usb-root-only "* ]]; then
        chmod 755 "$E2E_WORK" "$E2E_APP_DIR" "$E2E_CWD"
        chmod 644 "$E2E_APP_DIR/Kiv_Drum_lib.dfu"
        [[ -n ${KIV_E2E_ISOLATED:-} ]] && chmod 1777 /var/tmp
        command=(setpriv --reuid=65534 --regid=65534 --clear-groups -- "${command[@]}")
    fi
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --fast --bootloader-present "$@" -- "${command[@]}"
    e2e_find_window
    "$E2E_XPROBE" paint-time "$E2E_WINDOW_NAME" 10000 >/dev/null || e2e_fail "the window was not painted"
    # The line comes within 4 s, or it was there with the window's first
    # paint already (said by the start-up probe): then the row never changes,
    # and the log read right after the 4 s must hold it.
    local start_ns shown_ns
    start_ns=$(date +%s%N)
    if "$E2E_XPROBE" wait-change "$E2E_WIN" "${SECOND_LINE_STRIP[@]}" 4000 >"$E2E_WORK/line"; then
        shown_ns=$(<"$E2E_WORK/line")
        e2e_log "the line came $(awk -v a="$start_ns" -v s="$shown_ns" 'BEGIN { printf "%.0f", (s - a) / 1e6 }') ms after the window was found"
        e2e_wait_status "$LOG_WAITING"$'\n'"$line" 10 || e2e_fail "not the waiting message and the line that says why"
    else
        [[ $(e2e_read_status) == "$LOG_WAITING"$'\n'"$line" ]] ||
            e2e_fail "not the waiting message and the line that says why within 4 s of the window"
        e2e_log "the line was there with the window"
    fi
    sleep 2
    [[ $(e2e_read_status) == "$LOG_WAITING"$'\n'"$line" ]] || e2e_fail "the log changed after the line"
    quit_cleanly
}

# Another DFU device with the drum's identifier is in its bootloader at start
# while the drum is listed on MIDI: that device is the one installed, the
# listed drum is sent nothing, and the log says so.
case_bootloader_beside_midi() {
    device_start --second-dfu-device 7d4f:0e36
    local ready="$LOG_WAITING"$'\n'"$LINE_BESIDE_MIDI"$'\nDevice is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.'
    e2e_wait_status "$ready" 40 || e2e_fail "the bootloader beside the MIDI drum was not reported"
    click_install
    e2e_wait_status "$ready"$'\nSound Content installation in progress. Please wait.\nSound Content installation completed.\nPlease close the app and restart your KIV Rivu.' 60 ||
        e2e_fail "no completion message"
    [[ ! -s $RECORD/midi.bin ]] || e2e_fail "the drum listed on MIDI was sent bytes"
    quit_cleanly
}

case_whole_road() {
    device_start "$@"
    # The log passes through "Entering Bootloader Mode..." faster than it can
    # be read back; the whole log must read the road's messages in order.
    e2e_wait_status "$LOG_READY" 40 || e2e_fail "the bootloader was not reported ready"
    # Discovery stopped with the message, so the box still shows the port.
    local box
    box=$(device_read_box)
    [[ $box == "KIV Rivu MIDI 1" ]] || e2e_fail "the device box shows '$box'"
    expect_message_once
    expect_event "midi remove client"
    expect_event "usb add 7d4f:0e36"
    # The probe run that saw the bootloader was stopped at the identifier:
    # usually in the middle of its upload of alternate setting 0, or before
    # it began when the stop came within the few ms between the identifier
    # and the first UPLOAD. Whatever it reached, it never touched alternate
    # setting 1, where the sound content goes.
    ! grep -Eq ' alt 1 |set alt 1' "$RECORD/dfu.log" || e2e_fail "the probe touched alternate setting 1"
    e2e_log "upload requests of the stopped probe run: $(grep -c ' alt 0 UPLOAD ' "$RECORD/dfu.log")"

    click_install
    e2e_wait_status "$LOG_COMPLETED" 90 || e2e_fail "no completion message"
    cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" ||
        e2e_fail "the image written ($(stat -c %s "$RECORD/alt1.bin" 2>/dev/null) bytes) is not the file's payload"
    expect_message_once
    # The probe's "-U -v" makes dfu-util write its upload to a file named "-v"
    # in the working directory it runs in: that must be the program's private
    # one, never the folder the program was started from.
    [[ -e $E2E_CWD/-v ]] && e2e_fail "a file named -v ($(stat -c %s "$E2E_CWD/-v") bytes) landed in the program's working directory"
    quit_cleanly
}

# no_bootloader <log> <emulator options...>: the drum takes the message but
# never reboots, or a DFU device of another maker is plugged in as well
# (dfu-util then refuses to pick one, and the log says what helps): after ten
# probes the screen gives up, and INSTALL stays off: a click changes nothing
# and opens no box.
no_bootloader() {
    local expected=$1
    shift
    device_start "$@"
    device_wait_log "$expected" 40 || e2e_fail "the failure to find the bootloader was not reported"
    expect_message_once
    # Nothing can be installed any more: INSTALL is off, a click does nothing.
    click_install
    sleep 1
    device_wait_log "$expected" 1 || e2e_fail "the click on INSTALL changed the log"
    ! "$E2E_XPROBE" windows | grep -q 'Warning' || e2e_fail "a Warning box is open"
    quit_cleanly
}

# The bootloader's alternate setting 0 holds 8 MiB: at full-speed timing
# each probe's upload runs well past the program's 5-second bound on a probe
# run. The identifier is printed before the upload starts, so the bootloader
# must still be detected.
case_probe_slow_upload() {
    device_stage
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --bootloader-present --flash-speed 0 --upload-size $((8 * 1024 * 1024))
    e2e_find_window
    e2e_wait_status "$LOG_PRESENT_READY" 60 || e2e_fail "the bootloader was not detected"
    e2e_log "probe uploads begun: $(grep -c ' alt 0 UPLOAD value=0 ' "$RECORD/dfu.log")"
    quit_cleanly
}

# INSTALL is clicked the moment the window is there, before the message has
# gone out, and the bootloader comes 4 s after the message, with 4 MiB in
# alternate setting 0 at full-speed timing: the click waits, the probe run
# that sees the bootloader is stopped in the middle of its upload, and the
# installation starts by itself right after it, without the "Warning" box.
case_early_install() {
    device_stage
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --bootloader-delay 4000 --flash-speed 0 --upload-size $((4 * 1024 * 1024))
    e2e_find_window
    "$E2E_XPROBE" paint-time "$E2E_WINDOW_NAME" 10000 >/dev/null || e2e_fail "the window was not painted"
    # The remembered click shows only in INSTALL, which turns disabled: the
    # button, with the pointer away from it, looks different after the click.
    local before
    xdotool mousemove 0 0
    sleep 0.1
    before=$(install_button_pixels)
    click_install
    xdotool mousemove 0 0
    sleep 0.3
    [[ $(install_button_pixels) != "$before" ]] || e2e_fail "INSTALL still looks enabled after the click"
    expect_no_event "usb add"
    local log_early="$LOG_ENTERING"$'\nSound Content installation in progress. Please wait.'
    log_early+=$'\nSound Content installation completed.\nPlease close the app and restart your KIV Rivu.'
    e2e_wait_status "$log_early" 90 || e2e_fail "the early INSTALL did not end in the completion"
    ! "$E2E_XPROBE" windows | grep -q 'Warning' || e2e_fail "a Warning box is open"
    cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" ||
        e2e_fail "the image written ($(stat -c %s "$RECORD/alt1.bin" 2>/dev/null) bytes) is not the file's payload"
    expect_message_once
    # The probe run was stopped long before the end of its upload: usually in
    # its middle, and then the installation's dfu-util aborted the upload
    # before its download; or, when the stop came within the few ms between
    # the identifier and the first UPLOAD, before it began.
    local uploads
    uploads=$(grep -c ' alt 0 UPLOAD ' "$RECORD/dfu.log")
    e2e_log "upload requests of the stopped probe run: $uploads"
    ((uploads < 4 * 1024)) || e2e_fail "the probe run read all of alternate setting 0"
    if ((uploads > 0)); then
        grep -q ' ABORT .*dfuUPLOAD-IDLE->dfuIDLE' "$RECORD/dfu.log" || e2e_fail "the unfinished upload was never aborted"
    fi
    quit_cleanly
}

# The bootloader comes up after the screen gave up; the user does what the
# log says, restarts the program, and the installation then goes through.
case_bootloader_12s() {
    device_stage
    e2e_start_display
    e2e_wait_for_instance_lock
    device_launch --fast --bootloader-delay 12000 -- /bin/sh -c '"$1"; "$1"' sh "$E2E_APP_DIR/KivRivuInstaller"
    e2e_find_window
    e2e_wait_status "$LOG_NO_BOOTLOADER" 40 || e2e_fail "the failure to find the bootloader was not reported"
    # The screen may give up a moment before the bootloader comes.
    local i
    for ((i = 0; i < 50; i++)); do
        grep -q "usb add 7d4f:0e36" "$RECORD/events.log" && break
        sleep 0.2
    done
    expect_event "usb add 7d4f:0e36"
    "$E2E_XPROBE" close "$E2E_WIN" >/dev/null
    # The new window may even get the old one's id: it is known by its log.
    local restarted=0
    for ((i = 0; i < 15; i++)); do
        sleep 1
        e2e_find_window 30
        if e2e_wait_status "$LOG_PRESENT_READY" 2 2>/dev/null; then
            restarted=1
            break
        fi
    done
    ((restarted)) || e2e_fail "after the restart the bootloader was not reported ready"
    click_install
    e2e_wait_status "$LOG_PRESENT_COMPLETED" 60 || e2e_fail "the installation after the restart did not complete"
    cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" || e2e_fail "the image written is not the file's payload"
    expect_message_once
}

# The port is listed but refuses the connection (EBUSY, as when another
# program holds the drum's MIDI port): the output does not open, nothing is
# sent, and the screen says why within 4 s of showing the window, and never
# that the connection was made.
case_midi_open_fails() {
    device_start --midi-open-fails
    e2e_wait_status "$LOG_WAITING"$'\n'"$LINE_MIDI_BUSY" 4 || e2e_fail "no reason line within 4 s"
    local box
    box=$(device_read_box)
    [[ $box == "KIV Rivu MIDI 1" ]] || e2e_fail "the device box shows '$box'"
    # Said once, and nothing follows.
    sleep 3
    [[ $(e2e_read_status) == "$LOG_WAITING"$'\n'"$LINE_MIDI_BUSY" ]] || e2e_fail "the log changed: $(e2e_read_status)"
    [[ ! -s $RECORD/midi.bin ]] || e2e_fail "bytes reached the drum through a port that refuses connections"
    expect_no_event "usb add"
    quit_cleanly
}

# A device that is not manifestation tolerant leaves the bus at the end of a
# good download; dfu-util then cannot read the final status and exits 74.
# That ending alone is a completed installation: the whole image is in.
case_not_manifestation_tolerant() {
    device_start --bootloader-present --not-manifestation-tolerant
    install_when_ready
    device_wait_log "$LOG_PRESENT_COMPLETED" 60 || e2e_fail "no completion message"
    cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" || e2e_fail "the image written is not the file's payload"
    expect_event "usb remove"
    quit_cleanly
}

# tool_unusable missing|not-executable|dangling-link: the program's own
# dfu-util cannot be started. The drum is found but never sent the bootloader
# message, so it stays in MIDI mode; one line says what is wrong.
tool_unusable() {
    device_stage
    local tool="$E2E_APP_DIR/dfu-util"
    rm "$tool"
    case $1 in
        missing) ;;
        # Without any execute bit not even root may run it.
        not-executable) cp /usr/bin/dfu-util "$tool" && chmod 644 "$tool" ;;
        dangling-link) ln -s "$E2E_APP_DIR/gone/dfu-util" "$tool" ;;
    esac
    device_start_staged
    local expected="$LOG_WAITING"$'\n'"$LINE_TOOL"
    device_wait_log "$expected" 30 || e2e_fail "not the tool's line"
    local box
    box=$(device_read_box)
    [[ $box == "KIV Rivu MIDI 1" ]] || e2e_fail "the device box shows '$box'"
    # The program tries the tool again every second: still nothing is sent.
    sleep 3
    [[ $(e2e_read_status) == "$expected" ]] || e2e_fail "the log changed"
    [[ ! -s $RECORD/midi.bin ]] || e2e_fail "the drum was sent '$(od -An -tx1 "$RECORD/midi.bin" | tr -d ' \n')'"
    expect_no_event "usb add"
    quit_cleanly
}

# Another program holds the bootloader's interface: the line that says so
# comes after the state messages of the moment the probe met it (when the
# stopped probe got that far), and ends the failed installation again. The
# whole log is taller than the status box: its newest lines are on screen.
case_claim_busy() {
    device_start --claim-busy
    local ready_busy="$LOG_READY"$'\n'"$LINE_BUSY" when
    device_wait_log "$ready_busy" 40 "$LOG_READY" || e2e_fail "the bootloader was not reported ready"
    sleep 1
    device_wait_log "$ready_busy" 2 "$LOG_READY" || e2e_fail "the log changed after the bootloader was reported"
    [[ $DEVICE_LOG == "$ready_busy" ]] && when="by the probe" || when="only at the failure"
    e2e_log "the busy interface was first said $when"
    click_install
    local failed=$'\nSound Content installation in progress. Please wait.'
    failed+=$'\nSound Content installation failed.\nPlease close the app and restart your KIV Rivu.\n'"$LINE_BUSY"
    device_wait_log "$DEVICE_LOG$failed" 60 || e2e_fail "the failure does not end with the busy line"
    expect_event "usb add 7d4f:0e36"
    ! grep -q 'DNLOAD' "$RECORD/dfu.log" || e2e_fail "data was sent to the drum"
    quit_cleanly
}

# A large image is cut short in place right after INSTALL is clicked:
# usually once the program has checked and copied it, while dfu-util writes
# the copy; at times while the check still reads it. The drum gets the bytes
# that passed the check or nothing, and the screen says which: completed
# with the whole image on the drum, or refused as damaged with nothing sent.
case_image_swapped() {
    local size=$((24 * 1024 * 1024)) image="$E2E_APP_DIR/Kiv_Drum_lib.dfu"
    device_stage "$size"
    local completed=$LOG_PRESENT_COMPLETED
    local refused="$LOG_PRESENT_READY"$'\nSound Content installation failed.\nPlease close the app and restart your KIV Rivu.\n'"$LINE_DAMAGED"
    device_start_staged --bootloader-present --transfer-size 4096
    e2e_wait_status "$LOG_PRESENT_READY" 40 || e2e_fail "the bootloader was not reported ready"
    click_install
    # The same inode rewritten, as a read of the file would see it.
    head -c $((size / 2)) "$E2E_WORK/payload.bin" >"$image"
    local i status=""
    for ((i = 0; i < 120; i++)); do
        status=$(e2e_read_status)
        [[ $status == "$completed" || $status == "$refused" ]] && break
        sleep 0.3
    done
    if [[ $status == "$completed" ]]; then
        cmp -s "$RECORD/alt1.bin" "$E2E_WORK/payload.bin" ||
            e2e_fail "completed, but the drum holds $(stat -c %s "$RECORD/alt1.bin" 2>/dev/null) bytes, not the checked image"
        e2e_log "the check ended before the swap: the checked image was written whole"
    elif [[ $status == "$refused" ]]; then
        expect_no_event "download started"
        [[ ! -s $RECORD/alt1.bin ]] || e2e_fail "refused, but something was written to the drum"
        e2e_log "the swap came before the check had read the image whole: refused, nothing sent"
    else
        e2e_fail "the screen reads neither the completion nor the refusal:"$'\n'"$status"
    fi
    quit_cleanly
}

case $case_name in
    device.whole-road) case_whole_road ;;
    device.bootloader-8s) case_whole_road --bootloader-delay 8000 ;;
    device.midi-port-later) case_whole_road --midi-port-at 3000 ;;
    device.bootloader-plugged-later) case_bootloader_plugged_later ;;
    device.permission-at-start) reason_at_start "$LINE_PERMISSION" --usb-root-only ;;
    device.two-devices-at-start) reason_at_start "$LINE_SEVERAL" --second-dfu-device 0483:df11 ;;
    device.bootloader-beside-midi) case_bootloader_beside_midi ;;
    device.bootloader-12s) case_bootloader_12s ;;
    device.early-install) case_early_install ;;
    device.message-ignored) no_bootloader "$LOG_NO_BOOTLOADER" --ignore-message ;;
    device.tool-missing) tool_unusable missing ;;
    device.tool-not-executable) tool_unusable not-executable ;;
    device.tool-dangling-link) tool_unusable dangling-link ;;
    device.claim-busy) case_claim_busy ;;
    device.second-dfu-device)
        no_bootloader "$LOG_ENTERING"$'\n'"$LINE_SEVERAL"$'\nCannot enter Bootloader Mode.\nPlease restart the app.' \
            --second-dfu-device 0483:df11
        ;;
    device.midi-open-fails) case_midi_open_fails ;;
    device.unplugged-mid-download) install_fails "$LINE_GONE" --unplug-after 32768 ;;
    device.dnload-errwrite) install_fails "$LINE_REFUSED" --dnload-error errWRITE ;;
    device.dnload-errverify) install_fails "$LINE_REFUSED" --dnload-error errVERIFY ;;
    device.getstatus-fails) install_fails "" --getstatus-fails ;;
    device.image-missing) image_refused missing ;;
    device.image-truncated) image_refused truncated ;;
    device.image-corrupted) image_refused corrupted ;;
    device.image-directory) image_refused directory ;;
    device.image-empty-payload) image_refused empty-payload ;;
    device.image-swapped) case_image_swapped ;;
    device.no-permission) case_no_permission ;;
    device.not-manifestation-tolerant) case_not_manifestation_tolerant ;;
    device.probe-slow-upload) case_probe_slow_upload ;;
    *)
        echo "unknown case $case_name" >&2
        exit 2
        ;;
esac
e2e_log "PASS: $case_name"
