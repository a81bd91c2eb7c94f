#!/bin/bash
# Writes every argument after the script's name to stdout, each ended by a NUL byte.
printf '%s\0' "$@"
