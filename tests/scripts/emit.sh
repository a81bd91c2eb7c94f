#!/bin/sh
# emit.sh out|err|both TEXT CODE: prints TEXT on the named stream(s), exits with CODE.
case "$1" in
    out) printf '%s\n' "$2" ;;
    err) printf '%s\n' "$2" >&2 ;;
    both) printf 'out:%s\n' "$2"; printf 'err:%s\n' "$2" >&2 ;;
esac
exit "$3"
