#!/bin/sh
# Starts a long-running child, prints its id and waits for it.
sleep 30 &
echo "$!"
wait
