#!/bin/sh
# id_after.sh BYTES SECONDS: writes BYTES times 'x', then "Device ID 7d4f:0e36",
# then sleeps SECONDS (none when 0) and exits with 0.
head -c "$1" /dev/zero | tr '\0' x
echo "Device ID 7d4f:0e36"
[ "$2" = 0 ] || exec sleep "$2"
