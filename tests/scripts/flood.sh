#!/bin/sh
# flood.sh BYTES CODE: writes BYTES times 'x' and then "END" to stdout, exits
# with CODE, or with 9 when a write failed.
head -c "$1" /dev/zero | tr '\0' x || exit 9
printf END || exit 9
exit "$2"
