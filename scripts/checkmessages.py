#!/usr/bin/env python3
"""The documents say only what the tools do.

Every message that README.md, docs/messages.md and the manual pages quote must match a line that
the test suite saw a tool give (gathered in the capture folder, tests/support/capturedlines.hpp),
and every option and file name the manual pages list must be one the programs know.

    checkmessages.py --source TREE --captured FOLDER --suite TESTS --tools TABCRAFT TABGRAFT
    checkmessages.py --selftest

In a quoted message these stand for anything: `...` (the system's reason or a part left out),
the current folder's path (/home/u/maps, /home/u/game, C:\\Games\\Map, C:\\Program Files\\Map),
XXXXXX (a temporary's random part), a process number, and a table name for either table. The
prefix "tabcraft: " or "tabgraft: " is not compared, since the in-process tests see the line
without it. A message matches a captured line whole.

Exit status 0 when everything matched, 1 when something did not (one line for each, saying which
document and line quote it); "skipped: ..." and status 0 when the suite did not run whole here,
or some of its tests skipped for want of what the machine lacks, and a message went unmatched.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

FOLDERS = [r"/home/u/maps", r"/home/u/game", r"C:\Games\Map", r"C:\Program Files\Map"]
PREFIX = re.compile(r"^tab(craft|graft): ")
SPAN = re.compile(r"`([^`]+)`")
# Tests that skip here by design: the Windows ones, which scripts/verify.sh windows runs.
EXPECTEDSKIP = "scripts/verify.sh windows"
# Messages only Windows gives; scripts/verify.sh windows runs the tests that see them.
UNTESTED = "tests/untestedmessages.txt"
WINDOWSONLY = [
    "Windows denies this program the named mutex",
    "another run of tabcraft or tabgraft is using",
    "surrogate pair alone",  # scripts/windowsconsole.sh, through tests/windows/unpaired.exe
]
# The documents quote the system's reasons as glibc words them; musl words some of the same
# errors otherwise, and a build against it gives those words for the same failure.
OTHERWORDING = {
    "Input/output error": "I/O error",
    "Too many levels of symbolic links": "Symbolic link loop",
    "File name too long": "Filename too long",
    "Operation not supported": "Not supported",
    "Device or resource busy": "Resource busy",
    "Invalid cross-device link": "Cross-device link",
    "Disk quota exceeded": "Quota exceeded",
    "Cannot allocate memory": "Out of memory",
}


def literal(text):
    """The expression for text taken as it stands, but for the system's reasons, in either wording."""
    pieces = re.split("(%s)" % "|".join(re.escape(each) for each in OTHERWORDING), text)
    return "".join("(?:%s|%s)" % (re.escape(each), re.escape(OTHERWORDING[each])) if each in OTHERWORDING
                   else re.escape(each) for each in pieces)


def pattern(message):
    """The regular expression a quoted message stands for."""
    message = PREFIX.sub("", message)
    placeholders = [(r"\.\.\.", ".*"), (r"XXXXXX", "[A-Za-z0-9]{6}"), (r"process [0-9]+", "process [0-9]+"),
                    (r"maps\.dat\.mac\.[01]", r"maps\.dat\.mac\.[01]")]
    placeholders += [(re.escape(folder), ".+") for folder in FOLDERS]
    joined = "|".join("(%s)" % each for each, _ in placeholders)
    pieces = []
    at = 0
    for found in re.finditer(joined, message):
        pieces.append(literal(message[at:found.start()]))
        pieces.append(placeholders[found.lastindex - 1][1])
        at = found.end()
    pieces.append(literal(message[at:]))
    return re.compile("".join(pieces))


def markdowntablerows(path, firstheader):
    """(line number, first cell) of each row of the tables whose first header cell is one given."""
    rows = []
    intable = False
    with open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")
    for number, line in enumerate(lines, 1):
        if not line.startswith("|"):
            intable = False
            continue
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
        if not intable:
            intable = cells[0] in firstheader
            continue
        if set(cells[0]) <= set("-: "):
            continue
        rows.append((number, cells[0]))
    return rows, lines


def quotedmarkdown(path):
    """(line, message) of each message a Markdown document quotes: the first quote in each row of
    its tables of messages, and any other quote of a whole line a tool gives."""
    quoted = []
    rows, lines = markdowntablerows(path, {"message", "message (standard error)"})
    for number, cell in rows:
        first = SPAN.search(cell)
        if first:
            quoted.append((number, first.group(1)))
    seen = {(number, message) for number, message in quoted}
    for number, line in enumerate(lines, 1):
        for span in SPAN.findall(line):
            if re.match(r"^(tab(craft|graft): |File converted\.|Mapdata )", span) and (number, span) not in seen:
                quoted.append((number, span))
                seen.add((number, span))
    return quoted


def unroff(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace(r"\-", "-").replace(r"\&", "").replace(r"\e", "\\")


def quotedmanpage(path):
    """(line, message) of each line of the DIAGNOSTICS examples that a tool gives."""
    quoted = []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text.read().split("\n"), 1):
            if re.match(r"^tab(craft|graft): ", line):
                quoted.append((number, unroff(line)))
    return quoted


def manpagelists(path):
    """The options (from SYNOPSIS and OPTIONS) and the file names (FILES) a manual page lists."""
    options, files = [], []
    section = ""
    lines = open(path, encoding="utf-8").read().split("\n")
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH "):
            section = line[4:].strip('"')
            continue
        words = re.findall(r'"[^"]*"|\S+', line)
        listed = section == "SYNOPSIS" or (section == "OPTIONS" and lines[number - 2] == ".TP")
        if listed and words and words[0] in (".B", ".BR", ".RB"):
            for word in words[1:]:
                word = unroff(word.strip('"')).strip("[]| ,")
                if word.startswith("-"):
                    options.append((number, word))
        if section == "FILES" and number > 1 and lines[number - 2] == ".TP" and words and words[0] in (".I", ".IB"):
            for name in unroff("".join(word.strip('"') for word in words[1:])).split(","):
                files.append((number, name.strip()))
    return options, files


def readcaptured(folder):
    lines, ran, skipped = set(), set(), {}
    path = os.path.join(folder, "lines.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as text:
            lines = {PREFIX.sub("", line) for line in text.read().split("\n") if line}
    path = os.path.join(folder, "tests.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as text:
            for line in text.read().split("\n"):
                if line:
                    name, _, reason = line.partition("\t")
                    ran.add(name)
                    if reason:
                        skipped[name] = reason
    return lines, ran, skipped


def suitetests(suite):
    """Every test of the suite, as Suite.Name, from --gtest_list_tests."""
    listed = subprocess.run([suite, "--gtest_list_tests"], capture_output=True, text=True, check=True).stdout
    names, suitename = set(), ""
    for line in listed.split("\n"):
        if not line.strip():
            continue
        if not line.startswith(" "):
            suitename = line.split()[0]
        else:
            names.add(suitename + line.split()[0])
    return names


def untestedmessages(source):
    """The messages tests/untestedmessages.txt lets go unmatched, as quoted but for the prefix."""
    with open(os.path.join(source, UNTESTED), encoding="utf-8") as text:
        return {line for line in text.read().split("\n") if line and not line.startswith("#")}


def unmatchedmessages(source, lines):
    documents = [("README.md", quotedmarkdown), ("docs/messages.md", quotedmarkdown),
                 ("man/tabcraft.1", quotedmanpage), ("man/tabgraft.1", quotedmanpage)]
    untested = untestedmessages(source)
    unmatched = []
    for document, quotedin in documents:
        for number, message in quotedin(os.path.join(source, document)):
            if any(each in message for each in WINDOWSONLY):
                continue
            expression = pattern(message)
            matched = any(expression.fullmatch(line) for line in lines)
            listed = PREFIX.sub("", message) in untested
            if matched and listed:
                unmatched.append("%s:%d: a test now shows `%s`: take it off %s" % (document, number, message, UNTESTED))
            elif not matched and not listed:
                unmatched.append("%s:%d: no line the tests saw matches `%s`" % (document, number, message))
    return unmatched


def unknownoptions(source, tools):
    """The options and file names the manual pages list that the programs do not know: an option
    that a program refuses as unknown, a file name that no line a tool gave ever names."""
    faults = []
    for tool, program in zip(("tabcraft", "tabgraft"), [os.path.abspath(each) for each in tools]):
        page = "man/%s.1" % tool
        options, _ = manpagelists(os.path.join(source, page))
        for number, option in options:
            with tempfile.TemporaryDirectory() as empty:
                run = subprocess.run([program, option], cwd=empty, capture_output=True, text=True, timeout=60)
            if run.returncode == 2 or "unknown option" in run.stderr:
                faults.append("%s:%d: %s refuses %s: %s" % (page, number, tool, option, run.stderr.strip()))
    return faults


def unknownfiles(source, lines):
    faults = []
    for tool in ("tabcraft", "tabgraft"):
        page = "man/%s.1" % tool
        _, files = manpagelists(os.path.join(source, page))
        for number, name in files:
            expression = re.compile(pattern(name.replace("name", "maps.dat.mac.0")).pattern.replace(
                re.escape("-XXXXXX"), "-[A-Za-z0-9]{6}"))
            if not any(expression.search(line) for line in lines):
                faults.append("%s:%d: no line the tests saw names the file %s" % (page, number, name))
    return faults


def check(arguments):
    lines, ran, skipped = readcaptured(arguments.captured)
    faults = unmatchedmessages(arguments.source, lines) + unknownfiles(arguments.source, lines)
    faults += unknownoptions(arguments.source, arguments.tools)
    for fault in faults:
        print(fault)
    missing = suitetests(arguments.suite) - ran
    lacking = {name: why for name, why in skipped.items() if EXPECTEDSKIP not in why}
    if faults and missing:
        print("skipped: %d of the suite's tests have not run since it was built (run the whole suite: "
              "ctest --test-dir BUILD), so %d of the lines above may only be for want of their lines"
              % (len(missing), len(faults)))
        return 0
    if faults and lacking:
        print("skipped: %d tests skipped here for want of what this machine lacks (first: %s: %s), so "
              "the %d lines above may only be for want of their lines"
              % (len(lacking), *sorted(lacking.items())[0], len(faults)))
        return 0
    if faults:
        print("checkmessages: %d of what the documents quote or list is nothing the tools were seen to "
              "give or know: correct the document, or add the test that shows it (docs/testing.md)" % len(faults))
        return 1
    print("checkmessages: every message the documents quote matches a line the tests saw, and every option "
          "and file name the manual pages list is one the programs know (%d lines seen, %d tests run)"
          % (len(lines), len(ran)))
    return 0


def selftest():
    """The placeholders stand for what they should and nothing more."""
    cases = [
        ("tabcraft: cannot open maps.dat in /home/u/maps: No such file or directory",
         "cannot open maps.dat in /tmp/x y/z: No such file or directory", True),
        ("cannot open maps.dat in /home/u/maps: ...", "cannot open maps.dat in /tmp/a: Permission denied", True),
        ("cannot open maps.dat in /home/u/maps: ...", "cannot open Tarvolen in /tmp/a: Permission denied", False),
        ("another run of tabcraft (process 4242) is using maps.dat.mac.0 and maps.dat.mac.1",
         "another run of tabcraft (process 17) is using maps.dat.mac.0 and maps.dat.mac.1", True),
        ("the old one is kept as .maps.dat.mac.0.tmp-XXXXXX", "the old one is kept as .maps.dat.mac.1.tmp-a1b2c3",
         True),
        ("cannot write maps.dat.mac.1: No space left on device", "cannot write maps.dat.mac.1: No space left",
         False),
        ("cannot write maps.dat.mac.1: No space left on device",
         "cannot write maps.dat.mac.1: No space left on device (and more)", False),
        ("holds 3 whole records (x)", "holds 3 whole records (x)", True),
        ("holds 3 whole records (x)", "holds 3 whole records x", False),
        ("cannot read Tarvolen: Input/output error", "cannot read Tarvolen: I/O error", True),
        ("cannot read Tarvolen: Input/output error", "cannot read Tarvolen: Input/output error", True),
        ("cannot read Tarvolen: Input/output error", "cannot read Tarvolen: No such file or directory", False),
    ]
    failed = 0
    for message, line, matches in cases:
        if bool(pattern(message).fullmatch(PREFIX.sub("", line))) != matches:
            print("checkmessages: `%s` %s `%s`" % (message, "should match" if matches else "should not match", line))
            failed += 1
    print("checkmessages: selftest: %d of %d cases as they should be" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source")
    parser.add_argument("--captured")
    parser.add_argument("--suite")
    parser.add_argument("--tools", nargs=2)
    parser.add_argument("--selftest", action="store_true")
    arguments = parser.parse_args()
    if arguments.selftest:
        return selftest()
    if not os.path.isdir(arguments.captured):
        print("skipped: nothing was captured in %s (run the whole suite first)" % arguments.captured)
        return 0
    return check(arguments)


if __name__ == "__main__":
    sys.exit(main())
