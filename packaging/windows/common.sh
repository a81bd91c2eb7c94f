# Shared by the Windows build and check scripts; sourced, not run.

kiv_repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kiv_default_build_dir="$kiv_repo_root/build-windows"
kiv_triple=x86_64-w64-mingw32
kiv_exe_name=KivRivuInstaller.exe

kiv_log() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
kiv_fail() {
    kiv_log "FAIL: $*"
    exit 1
}

kiv_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages given that are not installed yet; does
# nothing (and needs no network) when all are there.
kiv_ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    kiv_log "installing ${missing[*]}"
    kiv_apt update -qq
    kiv_apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get, waiting for other apt and dpkg runs on the machine to finish.
kiv_apt() {
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        kiv_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@" && return 0
        kiv_log "apt-get $1 failed (try $try); retrying in 15 s"
        sleep 15
    done
    kiv_fail "apt-get $*"
}

# The built program: the argument when it names a file, else the program
# inside the build folder given (or the default one).
kiv_find_exe() {
    local where=${1:-$kiv_default_build_dir}
    if [ -f "$where" ]; then
        echo "$where"
        return
    fi
    local exe="$where/KivRivuInstaller_artefacts/Release/$kiv_exe_name"
    [ -f "$exe" ] || kiv_fail "no $kiv_exe_name in $where (run packaging/windows/build first)"
    echo "$exe"
}
