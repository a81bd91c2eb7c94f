#!/usr/bin/env python3
"""Checks the Windows package without running anything: dfu-util.exe, the
setup program's manifest, the zip, the recorded versions.

Usage: check_package.py STAGE SETUP_EXE ZIP FILES_TXT VERSIONS_TXT VERSION

- dfu-util.exe in STAGE is a 64-bit console program that imports only
  Windows system DLLs, with our patches in it: the transfer-size clamp, and
  arguments and file names taken in UTF-16 (no ANSI entry or file open);
- VERSIONS_TXT names the Debian versions of dfu-util and libusb-1.0;
- the manifests of dfu-util.exe and the setup program ask for asInvoker,
  so neither ever elevates;
- the zip holds one folder named after VERSION with exactly the files of
  FILES_TXT, each equal to the staged one.
Prints every mismatch; exit code 1 when there is one.
"""

import os
import re
import sys
import zipfile

import check_resources
from check_resources import problem, problems, run


def check_dfu_util(exe):
    headers = run("x86_64-w64-mingw32-objdump", "-p", exe).decode()
    if not re.search(r"^Magic\s+020b\s+\(PE32\+\)", headers, re.MULTILINE):
        problem("dfu-util.exe is not a 64-bit (PE32+) executable")
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", headers, re.MULTILINE):
        problem("dfu-util.exe is not a console program")
    dlls = sorted(set(re.findall(r"^\s*DLL Name: (\S+)$", headers, re.MULTILINE)), key=str.lower)
    if not dlls:
        problem("dfu-util.exe imports no DLLs")
    for dll in dlls:
        if dll.lower() not in check_resources.WINDOWS_SYSTEM_DLLS:
            problem(f"dfu-util.exe imports {dll}, which is not a Windows system DLL")
    return dlls


def check_dfu_util_patches(exe):
    """What our patches to dfu-util put into dfu-util.exe (dfu-util-patches/)."""
    # The transfer-size clamp: dfu-util prints this only where it clamps, and
    # without the patch a MinGW build has no clamp and no such text.
    with open(exe, "rb") as binary:
        if b"Limited transfer size to %i" not in binary.read():
            problem("dfu-util.exe lacks the transfer-size clamp to 4096 (no 'Limited transfer size' text)")
    # Arguments and file names in UTF-16: the wide entry (wmain) and file
    # open, and none of the C runtime's calls that take ANSI names.
    headers = run("x86_64-w64-mingw32-objdump", "-p", exe).decode()
    imported = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", headers, re.MULTILINE))
    for wanted in ("__wgetmainargs", "_wopen"):
        if wanted not in imported:
            problem(f"dfu-util.exe does not import {wanted}: it takes arguments or opens files in the ANSI code page")
    for unwanted in ("__getmainargs", "_open", "open", "_sopen", "fopen"):
        if unwanted in imported:
            problem(f"dfu-util.exe imports {unwanted}, which takes text in the ANSI code page")


def check_versions(path):
    text = open(path).read()
    for package in ("dfu-util", "libusb-1.0"):
        if not re.search(rf"^{re.escape(package)} \S+$", text, re.MULTILINE):
            problem(f"{path} does not name the version of {package}")


def check_manifest(exe, label):
    before = len(problems)
    check_resources.check_manifest(exe)
    for index in range(before, len(problems)):
        problems[index] = f"{label}: " + problems[index]


def check_zip(zip_path, stage, files, version):
    folder = f"KivRivuInstaller-{version}/"
    with zipfile.ZipFile(zip_path) as archive:
        names = [info.filename for info in archive.infolist() if not info.is_dir()]
        outside = [name for name in names if not name.startswith(folder)]
        if outside:
            problem(f"zip holds files outside {folder}: {outside[:5]}")
        inside = sorted(name[len(folder):] for name in names if name.startswith(folder))
        if inside != sorted(files):
            missing = sorted(set(files) - set(inside))
            extra = sorted(set(inside) - set(files))
            problem(f"zip differs from the staged folder: missing {missing}, extra {extra}")
        for name in set(inside) & set(files):
            with open(os.path.join(stage, name), "rb") as staged:
                if archive.read(folder + name) != staged.read():
                    problem(f"zip's {name} differs from the staged file")


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    stage, setup, zip_path, files_txt, versions_txt, version = sys.argv[1:]
    files = [line for line in open(files_txt).read().splitlines() if line]
    for wanted in ("KivRivuInstaller.exe", "dfu-util.exe"):
        if wanted not in files:
            problem(f"the package lacks {wanted}")

    dlls = check_dfu_util(os.path.join(stage, "dfu-util.exe"))
    check_dfu_util_patches(os.path.join(stage, "dfu-util.exe"))
    check_versions(versions_txt)
    check_manifest(os.path.join(stage, "dfu-util.exe"), "dfu-util.exe")
    check_manifest(setup, "setup program")
    check_zip(zip_path, stage, files, version)

    if problems:
        for text in problems:
            print(f"check-package: MISMATCH: {text}")
        return 1
    print(f"check-package: passed: dfu-util.exe imports only {', '.join(dlls)}, clamps the transfer size and "
          f"takes UTF-16 arguments and file names; dfu-util.exe and setup asInvoker; "
          f"zip holds the {len(files)} staged files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
