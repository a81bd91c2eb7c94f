# shellcheck shell=bash
# Shared by the Windows build and check scripts; sourced, not run.

kiv_repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kiv_default_build_dir="$kiv_repo_root/build-windows"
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

# apt-get source needs source indexes for the packages given. When apt has
# no deb-src entries, add a deb-src twin of each of the system's Debian
# entries for this release. The greps read all their input: with -q, grep
# could end apt early by SIGPIPE, which pipefail counts as a failure.
kiv_ensure_source_indexes() {
    if apt-cache showsrc "$@" 2>/dev/null | grep '^Version:' >/dev/null; then
        return
    fi
    # shellcheck disable=SC2016 # apt's own $(...) field syntax
    if ! apt-get indextargets --format '$(CREATED_BY)' | grep -x Sources >/dev/null; then
        kiv_add_source_entries
    fi
    kiv_apt update -qq
}

kiv_add_source_entries() {
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    local twins
    twins=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v codename="$codename" '
        BEGIN { RS = ""; FS = "\n" }
        {
            types = ""; rest = ""; enabled = 1
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^#/) continue
                if ($i ~ /^Types:/) { types = $i; continue }
                if ($i ~ /^Enabled: *no/) enabled = 0
                rest = rest $i "\n"
            }
            if (enabled && types ~ /[ \t]deb([ \t]|$)/ && types !~ /deb-src/ && rest ~ ("Suites:[^\n]*" codename))
                printf "Types: deb-src\n%s\n", rest
        }')
    if [ -n "$twins" ]; then
        printf '%s\n' "$twins" | kiv_as_root tee /etc/apt/sources.list.d/kiv-windows-build-src.sources >/dev/null
    fi
    local lines
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -E "^deb[[:space:]].*[[:space:]]$codename" | sed 's/^deb[[:space:]]/deb-src /' || true)
    if [ -n "$lines" ]; then
        printf '%s\n' "$lines" | kiv_as_root tee /etc/apt/sources.list.d/kiv-windows-build-src.list >/dev/null
    fi
    [ -n "$twins$lines" ] || kiv_fail "found no Debian $codename entries in apt's sources to add deb-src for"
}

# Unpacks Debian's source of a package into an empty folder of its own and
# prints the unpacked folder; apt's messages go to the log file given. Tries the newest version first and older ones
# when a download fails (a mirror may list a version it no longer holds).
kiv_fetch_source() {
    local package=$1 folder=$2 log=$3 version
    for version in $(apt-cache showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -urV); do
        rm -rf "$folder" && mkdir -p "$folder" && chmod a+rwx "$folder"
        # apt drops root rights for downloading, hence the open folder.
        if (cd "$folder" && apt-get source -qq "$package=$version") >>"$log" 2>&1; then
            find "$folder" -mindepth 1 -maxdepth 1 -type d | head -n 1
            return
        fi
        kiv_log "could not fetch $package $version; trying an older one"
    done
    kiv_fail "could not fetch the source of $package"
}

# kiv_wine_server_restart: ends $WINEPREFIX's wine server, if one runs, and
# starts one that stays until it is ended (wineserver -k, which the checks'
# clean-up runs). Debian's wineserver starts with -p0: it shuts down the
# moment the last program ends and refuses connections while it does; a
# wine command started then retries for about 5.5 s and gives up with "a
# wine server seems to be running, but I cannot connect to it", exit code 1.
# Under load a shutdown can outlast that (a setup that "ended with 1"
# without having run).
kiv_wine_server_restart() {
    timeout 60 wineserver -k 2>/dev/null || true
    timeout 60 wineserver -w
    wineserver -p
}

# kiv_wine_boot <build folder> <log>: makes $WINEPREFIX a freshly booted
# prefix, with a persistent wine server (kiv_wine_server_restart) before any
# program of the caller's runs. The first boot is kept in the build folder
# as a template and later prefixes are copies of it: wineboot takes about
# 15 s, a copy well under one. The template is keyed by what shapes a new
# prefix: wine's version, the architecture, the DLL overrides and the locale.
kiv_wine_boot() {
    local key template
    key=$(printf '%s|%s|%s|%s|%s' "$(wine --version 2>/dev/null)" "${WINEARCH:-}" "${WINEDLLOVERRIDES:-}" \
        "${LANG:-}" "${LC_ALL:-}" | sha1sum | cut -c1-12)
    template="$1/wine-prefix-template-$key"
    if [ -d "$template" ] && cp -a "$template" "$WINEPREFIX"; then
        kiv_wine_server_restart
        return 0
    fi
    rm -rf "$WINEPREFIX"
    timeout 300 wineboot --init >"$2" 2>&1 || return 1
    timeout 120 wineserver -w
    # Kept only whole: copied aside, then renamed into place.
    mkdir -p "$1" && cp -a "$WINEPREFIX" "$template.$$" && mv -T "$template.$$" "$template" 2>/dev/null
    rm -rf "$template.$$"
    kiv_wine_server_restart
}
