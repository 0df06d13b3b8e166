#!/usr/bin/env python3
"""The functions and vtables that cmake/code_layout.ld names for the waiting loops are all
in the linked tuflash, inside the sections made for them: a renamed or vanished function
would otherwise fall back to .text without a word, and the wait's code would spread over
the program again.

    scripts/check_code_layout.py TUFLASH"""

import os
import re
import subprocess
import sys

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                      "code_layout.ld")


def sections(binary):
    """{name: (start, end)} of the binary's sections."""
    out = subprocess.run(["readelf", "-SW", binary], capture_output=True, text=True,
                         check=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            start = int(m.group(2), 16)
            found[m.group(1)] = (start, start + int(m.group(3), 16))
    return found


def named(section):
    """The symbols that the script's block for output section `section` names, each in an
    input pattern *(.text.NAME) or *(.data.rel.ro*.NAME)."""
    text = open(SCRIPT).read()
    block = re.search(r"^\s*" + re.escape(section) + r"\s*:\s*\{(.*?)\}", text, re.S | re.M)
    return re.findall(r"\*\([^)]*\.(\w+)\)", block.group(1)) if block else []


def main(binary):
    symbols = {}
    out = subprocess.run(["nm", binary], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    have = sections(binary)
    problems = []
    for section in (".text.wait", ".data.rel.ro.wait"):
        names = named(section)
        if section not in have or not names:
            problems.append("%s: no section %s, or nothing named for it" % (binary, section))
            continue
        start, end = have[section]
        for name in names:
            if name not in symbols:
                problems.append("%s: %s is not in the program (renamed? cmake/code_layout.ld)"
                                % (section, name))
            elif not start <= symbols[name] < end:
                problems.append("%s: %s is outside the section" % (section, name))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
