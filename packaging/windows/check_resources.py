#!/usr/bin/env python3
"""Reads back what Windows reads from the built program and compares it with
the project's own values.

Usage: check_resources.py EXE PROJECT_INFO_HEADER

Resources are listed and extracted with wrestool (icoutils), the import table
and the PE header read with x86_64-w64-mingw32-objdump. The expected texts
and version numbers come from the macros in appearance/ProjectInfo.h, the
same ones the program and its .rc file use. Prints every mismatch; exit code
1 when there is one.
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# DLLs that come with every 64-bit Windows (in System32). Anything else, such
# as the MinGW runtime DLLs or an image library, would have to be shipped.
WINDOWS_SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "d2d1.dll", "d3d11.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll",
    "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll",
    "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

problems = []


def problem(text):
    problems.append(text)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


def read_project_info(path):
    macros = dict(re.findall(r"^#define (KIV_\w+) (.+)$", open(path).read(), re.MULTILINE))

    def text(name):
        match = re.fullmatch(r'"([^"\\]*)"', macros.get(name, ""))
        if not match:
            sys.exit(f"check-resources: {name} is not a plain string in {path}")
        return match[1]

    numbers = tuple(int(n) for n in macros.get("KIV_PROJECT_VERSION_NUMBERS", "").split(","))
    if len(numbers) != 4:
        sys.exit(f"check-resources: KIV_PROJECT_VERSION_NUMBERS is not four numbers in {path}")
    return {
        "name": text("KIV_PROJECT_NAME"),
        "version": text("KIV_PROJECT_VERSION"),
        "company": text("KIV_COMPANY_NAME"),
        "numbers": numbers,
    }


def list_resources(exe):
    """(type, name) of every resource; standard types come as numbers."""
    listing = run("wrestool", "-l", exe).decode()
    found = []
    for line in listing.splitlines():
        match = re.match(r"--type=(\S+) --name=(\S+)", line)
        if match:
            kind, name = match.groups()
            found.append((int(kind) if kind.isdigit() else kind, name))
    return found


def parse_version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, type, value bytes, children)
    and the offset just past it. Members are aligned to 4 bytes from the
    start of the resource."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise ValueError(f"bad node length {length} at {offset}")
    key_start = position = offset + 6
    while data[position:position + 2] != b"\0\0":
        position += 2
        if position >= end:
            raise ValueError(f"unterminated key at {offset}")
    key = data[key_start:position].decode("utf-16-le")
    position = (position + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child, position = parse_version_node(data, position)
        children.append(child)
        position = (position + 3) & ~3
    return (key, value_type, value, children), end


def text_value(node):
    key, value_type, value, _ = node
    text = value.decode("utf-16-le")
    if value_type != 1 or "\0" in text.rstrip("\0"):
        problem(f'version string "{key}" is not a plain text value: {text!r}')
    return text.rstrip("\0")


def check_version(exe, info):
    data = run("wrestool", "-x", "--raw", f"--type={RT_VERSION}", "--name=1", exe)
    try:
        (key, _, fixed, children), _ = parse_version_node(data, 0)
    except (ValueError, struct.error) as error:
        problem(f"version resource cannot be parsed: {error}")
        return

    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        problem(f"version resource root is {key!r} with {len(fixed)} value bytes")
        return

    (signature, _, file_ms, file_ls, product_ms, product_ls,
     _, flags, file_os, file_type, _, _, _) = struct.unpack("<13I", fixed)
    major, minor, patch, build = info["numbers"]
    wanted_ms, wanted_ls = major << 16 | minor, patch << 16 | build
    expected_text = ".".join(map(str, info["numbers"]))

    def four(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    if signature != 0xFEEF04BD:
        problem(f"fixed file info signature is {signature:#x}")
    if (file_ms, file_ls) != (wanted_ms, wanted_ls):
        problem(f"fixed file version is {four(file_ms, file_ls)}, expected {expected_text}")
    if (product_ms, product_ls) != (wanted_ms, wanted_ls):
        problem(f"fixed product version is {four(product_ms, product_ls)}, expected {expected_text}")
    if flags != 0:
        problem(f"file flags are {flags:#x} (debug, prerelease, ...), expected none")
    if file_os != 0x40004:
        problem(f"file OS is {file_os:#x}, expected VOS_NT_WINDOWS32")
    if file_type != 1:
        problem(f"file type is {file_type}, expected VFT_APP")

    blocks = {child[0]: child for child in children}
    if sorted(blocks) != ["StringFileInfo", "VarFileInfo"] or len(children) != 2:
        problem(f"version resource holds {[child[0] for child in children]}, expected StringFileInfo and VarFileInfo")

    expected_strings = {
        "CompanyName": info["company"],
        "FileDescription": info["name"],
        "FileVersion": info["version"],
        "ProductName": info["name"],
        "ProductVersion": info["version"],
    }
    tables = blocks.get("StringFileInfo", (None, None, None, []))[3]
    if [table[0] for table in tables] != ["040904E4"]:
        problem(f"string tables are {[table[0] for table in tables]}, expected exactly \"040904E4\"")
    for table in tables:
        strings = {}
        for entry in table[3]:
            if entry[0] in strings:
                problem(f'"{entry[0]}" appears twice in string table {table[0]}')
            strings[entry[0]] = text_value(entry)
        for name in sorted(expected_strings.keys() | strings.keys()):
            got, wanted = strings.get(name), expected_strings.get(name)
            if wanted is None:
                problem(f'{table[0]} holds "{name}" = {got!r}, which is not expected')
            elif got is None:
                problem(f'{table[0]} lacks "{name}" (expected {wanted!r})')
            elif got != wanted:
                problem(f'{table[0]} "{name}" is {got!r}, expected {wanted!r}')

    variables = blocks.get("VarFileInfo", (None, None, None, []))[3]
    translations = [var[2] for var in variables if var[0] == "Translation"]
    if len(variables) != 1 or translations != [struct.pack("<HH", 0x0409, 1252)]:
        shown = [struct.unpack(f"<{len(t) // 2}H", t) for t in translations]
        problem(f"VarFileInfo is {[var[0] for var in variables]} with Translation {shown}, expected (0x0409, 1252)")


def check_manifest(exe):
    data = run("wrestool", "-x", "--raw", f"--type={RT_MANIFEST}", "--name=1", exe)
    try:
        root = ElementTree.fromstring(data.decode("utf-8-sig"))
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        problem(f"manifest is not well-formed XML: {error}")
        return

    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        problem(f"manifest root is {root.tag} version {root.get('manifestVersion')}, expected an asm.v1 assembly 1.0")
    path = f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel"
    levels = root.findall(path)
    if len(root.findall(f".//{ASM_V3}requestedExecutionLevel")) != 1 or len(levels) != 1:
        problem("manifest does not hold exactly one requestedExecutionLevel under asm.v3 trustInfo")
        return
    if levels[0].get("level") != "asInvoker":
        problem(f"requested execution level is {levels[0].get('level')!r}, expected 'asInvoker'")
    if levels[0].get("uiAccess") != "false":
        problem(f"uiAccess is {levels[0].get('uiAccess')!r}, expected 'false'")


def check_binary(exe):
    headers = run("x86_64-w64-mingw32-objdump", "-p", exe).decode()
    if not re.search(r"^Magic\s+020b\s+\(PE32\+\)", headers, re.MULTILINE):
        problem("not a 64-bit (PE32+) executable")
    if not re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", headers, re.MULTILINE):
        problem("subsystem is not Windows GUI")
    dlls = re.findall(r"^\s*DLL Name: (\S+)$", headers, re.MULTILINE)
    if not dlls:
        problem("import table lists no DLLs")
    for dll in sorted(set(dlls), key=str.lower):
        if dll.lower() not in WINDOWS_SYSTEM_DLLS:
            problem(f"imports {dll}, which is not a Windows system DLL")
    return sorted(set(dlls), key=str.lower)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, header = sys.argv[1:]
    info = read_project_info(header)

    resources = list_resources(exe)
    for kind, name in resources:
        if kind in (RT_ICON, RT_GROUP_ICON):
            problem(f"carries an icon resource (type {kind}, name {name})")
        elif (kind, name) not in ((RT_VERSION, "1"), (RT_MANIFEST, "1")):
            problem(f"carries an unexpected resource: type {kind}, name {name}")
    for wanted, what in (((RT_VERSION, "1"), "version resource"), ((RT_MANIFEST, "1"), "manifest (ID 1)")):
        count = resources.count(wanted)
        if count != 1:
            problem(f"carries {count} copies of the {what}, expected 1")
        elif wanted[0] == RT_VERSION:
            check_version(exe, info)
        else:
            check_manifest(exe)

    dlls = check_binary(exe)

    if problems:
        for text in problems:
            print(f"check-resources: MISMATCH: {text}")
        return 1
    print(f'check-resources: passed: "{info["name"]}" {info["version"]} '
          f'({".".join(map(str, info["numbers"]))}), company "{info["company"]}", '
          f"040904E4/1252, asInvoker, no icon, imports only {', '.join(dlls)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
