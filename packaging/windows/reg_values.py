#!/usr/bin/env python3
"""Prints the values of one key from a file written by `reg export` (UTF-16),
one NAME=VALUE a line, sorted: strings unescaped, DWORDs in decimal.

Usage: reg_values.py FILE
"""

import re
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    values = []
    for line in open(sys.argv[1], encoding="utf-16").read().splitlines():
        text = re.fullmatch(r'"(\w+)"="((?:[^"\\]|\\.)*)"', line)
        dword = re.fullmatch(r'"(\w+)"=dword:([0-9a-f]{8})', line)
        if text:
            value = re.sub(r"\\(.)", r"\1", text[2])
            values.append(f"{text[1]}={value}")
        elif dword:
            values.append(f"{dword[1]}={int(dword[2], 16)}")
        elif line and not line.startswith(("Windows Registry Editor", "[")):
            values.append(f"unreadable line: {line}")
    print("\n".join(sorted(values)))


if __name__ == "__main__":
    main()
