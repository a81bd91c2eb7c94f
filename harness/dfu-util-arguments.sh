# shellcheck shell=bash
# The two dfu-util argument lists the tests expect, read from the one place
# they are written, DfuUtilArguments.h beside this file. Source it, then
#
#   mapfile -t list < <(kiv_probe_args)
#   mapfile -t list < <(kiv_install_args <image>)
#
# for the arguments after the tool's path, one a line (the image's path kept
# whole).

kiv_arguments_header="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/DfuUtilArguments.h"

# kiv_tool_args <name of the line in the header> [image]
kiv_tool_args() {
    local line word words
    line=$(sed -n "s/^constexpr const char\\* $1 = \"\\(.*\\)\";\$/\\1/p" "$kiv_arguments_header")
    if [[ -z $line ]]; then
        echo "no $1 in $kiv_arguments_header" >&2
        return 1
    fi
    read -ra words <<<"$line"
    for word in "${words[@]}"; do
        [[ $word == IMAGE ]] && word=$2
        printf '%s\n' "$word"
    done
}

kiv_probe_args() { kiv_tool_args probeArgumentLine; }
kiv_install_args() { kiv_tool_args installArgumentLine "$1"; }
