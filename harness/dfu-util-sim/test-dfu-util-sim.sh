#!/bin/bash
# Runs the dfu-util simulator in each of its modes, and compares its answers
# without a device with those of the real dfu-util, byte for byte.
#
#   test-dfu-util-sim.sh <path of the built dfu-util-sim>
# Needs dfu-util (for dfu-suffix and the comparison); fails without it.
set -uo pipefail

sim_built=$1
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v dfu-suffix >/dev/null || ! command -v dfu-util >/dev/null; then
    echo "FAIL: dfu-util (with dfu-suffix) is not installed (tools/install-deps test)"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool_dir="$work/app dir"
mkdir -p "$tool_dir" "$work/cwd"
cp "$sim_built" "$tool_dir/dfu-util"
sim="$tool_dir/dfu-util"
image="$work/image.dfu"
"$here/../../tools/make-test-image" "$image" 5000

# shellcheck source=harness/dfu-util-arguments.sh
source "$here/../dfu-util-arguments.sh"
mapfile -t probe < <(kiv_probe_args)
mapfile -t install < <(kiv_install_args "$image")
mapfile -t install_missing < <(kiv_install_args "$work/missing.dfu")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the simulator in $work/cwd; leaves rc, the size of its stdout in
# out_bytes, and its start and end (all of a short output) in out and err.
run() {
    (cd "$work/cwd" && "$sim" "$@" >"$work/out" 2>"$work/err")
    rc=$?
    out_bytes=$(stat -c %s "$work/out")
    out=$(head -c 65536 "$work/out" && tail -c 65536 "$work/out")
    err=$(head -c 65536 "$work/err" && tail -c 65536 "$work/err")
}

configure() {
    printf '%s\n' "$@" >"$tool_dir/dfu-util-sim.conf"
    rm -f "$tool_dir/dfu-util-sim.state" "$work/cwd/-v"
}

# Without a device the simulator must say exactly what dfu-util 0.11 says.
configure device=absent
for args in "${probe[*]}" "${install_missing[*]}" "-l" "-V" "-h" "-q" "-U"; do
    read -ra list <<<"$args"
    (cd "$work/cwd" && dfu-util "${list[@]}" >"$work/real.out" 2>"$work/real.err")
    real_rc=$?
    run "${list[@]}"
    [[ $rc == "$real_rc" ]] || fail "[$args] exit $rc, real dfu-util $real_rc"
    cmp -s "$work/out" "$work/real.out" || fail "[$args] standard output differs from real dfu-util"
    cmp -s "$work/err" "$work/real.err" || fail "[$args] standard error differs from real dfu-util"
done

# name | configuration | command | exit code | stdout must match | stderr must match | stdout must not match
# | least stdout bytes
cases=(
    "absent probe|device=absent|probe|74||No DFU capable USB device available|ID 7d4f:0e36"
    "absent install|device=absent|install|74||No DFU capable USB device available|Download"
    "present probe|device=present|probe|0|Device ID 7d4f:0e36.*Upload done\.||"
    "present install|device=present|install|0|"$'\r'"Download"$'\t'"\[=========================\] 100%  *5000 bytes"$'\n'"Download done\.||"
    "missing image|device=present|missing|66||Could not open file .*missing.dfu for reading|ID 7d4f"
    "no driver probe|device=no-driver|probe|74||^Cannot open DFU device 7d4f:0e36 found on devnum 5 \\(LIBUSB_ERROR_NOT_SUPPORTED\\).No DFU capable USB device available|ID 7d4f"
    "no driver install|device=no-driver|install|74||^Cannot open DFU device .*LIBUSB_ERROR_NOT_SUPPORTED|Download"
    "install without driver|device=present;install=no-driver|install|74||^Cannot open DFU device .*LIBUSB_ERROR_NOT_SUPPORTED|Download"
    "probe fails|device=present;probe=fail:74|probe|74||Cannot open device|ID 7d4f:0e36"
    "install fails|device=present;install=fail:74|install|74|Download"$'\t'"\[|Error during download|Download done"
    "install crashes|device=present;install=crash:SEGV|install|139|Download"$'\t'"\[||Download done"
    "install killed|device=present;install=crash:KILL|install|137|Download"$'\t'"\[||Download done"
    "probe crashes|device=present;probe=crash:ABRT|probe|134|||ID 7d4f:0e36"
    "flood then install|device=present;install=flood:3|install|0|flood xxx.*Download done\.|||3145728"
    "flood on stderr|device=present;probe=flood:1:stderr|probe|0|Upload done\.|flood xxx|flood"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name conf command want_rc want_out want_err not_out min_bytes <<<"$entry"
    IFS=';' read -ra settings <<<"$conf"
    configure "${settings[@]}"
    case $command in
        probe) run "${probe[@]}" ;;
        install) run "${install[@]}" ;;
        missing) run "${install_missing[@]}" ;;
    esac
    [[ $rc == "$want_rc" ]] || fail "$name: exit $rc, expected $want_rc"
    [[ -z $want_out || $out =~ $want_out ]] || fail "$name: stdout lacks /$want_out/"
    [[ -z $want_err || $err =~ $want_err ]] || fail "$name: stderr lacks /$want_err/"
    [[ -z $not_out || ! $out =~ $not_out ]] || fail "$name: stdout holds /$not_out/"
    [[ $out_bytes -ge ${min_bytes:-0} ]] || fail "$name: only $out_bytes bytes on stdout"
done

# The probe's "-U -v" reads into a file named "-v" in the working directory;
# once it exists every later probe prints the id and fails with 73.
configure device=present
run "${probe[@]}"
[[ $rc == 0 && $(stat -c %s "$work/cwd/-v" 2>/dev/null) == 16384 ]] || fail "first probe: exit $rc, no 16384-byte -v file"
run "${probe[@]}"
[[ $rc == 73 && $out == *"Device ID 7d4f:0e36"* && $err == *"Cannot open file -v for writing: File exists"* ]] ||
    fail "second probe: exit $rc, expected 73 after the id"

# device=after:2: two probes find nothing, the third finds the bootloader;
# installs and listings do not count as probes.
configure device=after:2
results=""
for step in probe install list probe probe install; do
    rm -f "$work/cwd/-v"
    case $step in
        probe) run "${probe[@]}" ;;
        install) run "${install[@]}" ;;
        list) run -l ;;
    esac
    results+="$step=$rc "
done
[[ $results == "probe=74 install=74 list=0 probe=74 probe=0 install=0 " ]] || fail "after:2 gave: $results"

# A hanging tool stays alive until killed; with ignore_sigterm only SIGKILL ends it.
configure device=present probe=hang ignore_sigterm=1
(cd "$work/cwd" && exec "$sim" "${probe[@]}" >"$work/out" 2>&1) &
pid=$!
sleep 0.3
kill -TERM "$pid"
sleep 0.2
kill -0 "$pid" 2>/dev/null || fail "hang: ended before SIGKILL"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
grep -q '^dfu-util 0.11$' "$work/out" || fail "hang: no banner before hanging"

# slow:MS stretches the download over at least MS milliseconds, with progress
# lines streamed as it goes.
configure device=present install=slow:700
rm -f "$tool_dir/dfu-util-sim.ends"
run "${install[@]}"
read -r started ended _ <"$tool_dir/dfu-util-sim.ends"
ran_ms=$(((${ended/./} - ${started/./}) / 1000000))
[[ $rc == 0 && $ran_ms -ge 700 ]] || fail "slow:700: exit $rc after $ran_ms ms"
[[ $(grep -o $'\r''Download' "$work/out" | wc -l) -ge 5 ]] || fail "slow:700: too few progress lines"

# The log holds every argument exactly, whatever bytes it carries.
rm -f "$tool_dir/dfu-util-sim.log"
odd=("" $'tab\there' $'new\nline' 'back\slash \x41' 'Sünde "quoted" '\''single'\''' '-v')
run -l "${odd[@]}"
line=$(<"$tool_dir/dfu-util-sim.log")
fields=()
while [[ $line == *$'\t'* ]]; do
    fields+=("${line%%$'\t'*}")
    line=${line#*$'\t'}
done
fields+=("$line")
[[ ${fields[1]} =~ ^[0-9]+$ && ${fields[2]} == $((${#odd[@]} + 2)) ]] || fail "log: bad pid or argc: ${fields[*]:0:3}"
[[ $(printf '%b' "${fields[3]}") == "$work/cwd" ]] || fail "log: working directory not recorded"
[[ $(printf '%b' "${fields[4]}") == "$sim" ]] || fail "log: argv[0] is not the whole path"
for i in "${!odd[@]}"; do
    decoded=$(printf '%b' "${fields[$((i + 6))]}"x)
    [[ ${decoded%x} == "${odd[$i]}" ]] || fail "log: argument $i decoded as [${decoded%x}]"
done

# A tool behaviour (the process layer's tests' child) is no dfu-util run: it
# reads no configuration and writes no log beside the simulator.
configure device=present
rm -f "$tool_dir/dfu-util-sim.log" "$tool_dir/dfu-util-sim.ends"
run --tool-behaviour=emit out 'done' 3
[[ $rc == 3 && $(<"$work/out") == "done" ]] || fail "tool behaviour emit: exit $rc, stdout [$(<"$work/out")]"
[[ ! -e $tool_dir/dfu-util-sim.log && ! -e $tool_dir/dfu-util-sim.ends ]] || fail "tool behaviour: logged as a dfu-util run"
run --tool-behaviour=no-such-behaviour
[[ $rc == 64 ]] || fail "unknown tool behaviour: exit $rc, expected 64"

if [[ $failures -gt 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all simulator checks passed"
