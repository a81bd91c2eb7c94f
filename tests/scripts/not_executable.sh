#!/bin/sh
# Deliberately without execute permission.
exit 0
