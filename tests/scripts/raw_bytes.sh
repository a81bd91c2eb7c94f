#!/bin/sh
# Prints bytes that are not ASCII text: NUL, a control byte, high bytes, UTF-8.
printf 'A\000B\001C\200\377D\303\274E'
