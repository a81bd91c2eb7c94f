#!/bin/sh
# Starts a long-running child that keeps stdout open, prints its id, and exits.
sleep 30 &
echo "$!"
exit 5
