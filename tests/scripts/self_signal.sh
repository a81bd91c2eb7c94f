#!/bin/sh
# self_signal.sh SIGNAL: the tool ends itself with SIGNAL.
echo "before"
kill -s "$1" $$
echo "not reached"
