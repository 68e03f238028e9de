"""The table work of scripts/mutants.sh: reading and checking the table, applying one mutant,
making a copied build tree its own, and the report.

The table (scripts/mutants.tsv) has one mutant a line, its fields parted by tabs:
  id  file  find  replace  tests  equivalent
find is text that must occur exactly once in the file and replace what it becomes (\\t, \\n and
\\\\ stand for a tab, a line end and a backslash); tests is a GoogleTest filter of the tests that
cover it (positive patterns only, parted by ':'); equivalent is empty, or the one-line reason why
no test can tell the mutant from the code. Lines that start with # are comments.
"""

import os
import sys


def unescape(text):
    out = []
    at = 0
    while at < len(text):
        if text[at] == "\\" and at + 1 < len(text):
            out.append({"t": "\t", "n": "\n", "\\": "\\"}.get(text[at + 1], "\\" + text[at + 1]))
            at += 2
        else:
            out.append(text[at])
            at += 1
    return "".join(out)


def rows(table):
    with open(table, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) == 5:
                fields.append("")
            if len(fields) != 6:
                sys.exit(f"mutants: line {number} of the table has {len(fields)} fields, not 6")
            yield number, fields


def check(table, tree, only):
    """Prints the rows selected, each checked to apply once; fails naming every one that does not."""
    wanted = {each for each in only.split(",") if each}
    seen = set()
    faults = []
    selected = []
    for number, fields in rows(table):
        ident, path, find, replace, tests, _ = fields
        if ident in seen:
            faults.append(f"mutant {ident} is in the table twice (line {number})")
        seen.add(ident)
        if wanted and ident not in wanted:
            continue
        if not tests or "-" in tests.split(":")[0][:1]:
            faults.append(f"mutant {ident} names no covering tests")
        try:
            with open(os.path.join(tree, path), encoding="utf-8") as source:
                text = source.read()
        except OSError as error:
            faults.append(f"mutant {ident} does not apply: {path}: {error.strerror}")
            continue
        times = text.count(unescape(find))
        if times != 1:
            faults.append(f"mutant {ident} does not apply: its text occurs {times} times in {path}, not once")
        elif unescape(find) == unescape(replace):
            faults.append(f"mutant {ident} changes nothing")
        selected.append("\t".join(fields))
    missing = wanted - seen
    faults += [f"mutant {each} is not in the table" for each in sorted(missing)]
    for fault in faults:
        print("mutants: " + fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    for row in selected:
        print(row)


def apply(tree, row):
    ident, path, find, replace = row.split("\t")[:4]
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8") as source:
        text = source.read()
    if text.count(unescape(find)) != 1:
        sys.exit(f"mutants: mutant {ident} does not apply to {path}")
    with open(full, "w", encoding="utf-8") as source:
        source.write(text.replace(unescape(find), unescape(replace)))


def retarget(build, old, new):
    """Makes a copied build tree name its own folders, keeping every file's times."""
    before = old.encode()
    after = new.encode()
    for folder, _, names in os.walk(build):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or name.endswith((".o", ".a")):
                continue
            with open(path, "rb") as file:
                content = file.read()
            if before not in content or b"\0" in content:
                continue
            times = os.stat(path)
            with open(path, "wb") as file:
                file.write(content.replace(before, after))
            os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def fields(result):
    """A result line: id, outcome (killed, survived, unbuilt), the reason of an equivalent
    mutant, the first failing test, and the seconds of the build and of the tests."""
    return (result.rstrip("\n").split("\t") + [""] * 6)[:6]


def say(result):
    ident, outcome, reason, detail, built, tested = fields(result)
    if outcome == "unbuilt":
        line = "DOES NOT BUILD"
    elif reason:
        line = f"equivalent ({reason})" if outcome == "survived" else f"LISTED EQUIVALENT BUT KILLED by {detail}"
    else:
        line = f"killed by {detail}" if outcome == "killed" else "SURVIVED: no covering test failed"
    if built:
        line += f" [build {built} s, tests {tested} s]"
    print(f"mutant {ident}: {line}", flush=True)


def summary(results, count):
    killed = equivalent = 0
    faults = []
    seconds = [0, 0]
    with open(results, encoding="utf-8") as lines:
        done = [fields(line) for line in lines if line.strip()]
    for ident, outcome, reason, detail, built, tested in done:
        seconds[0] += int(built or 0)
        seconds[1] += int(tested or 0)
        if outcome == "killed" and not reason:
            killed += 1
        elif outcome == "survived" and reason:
            equivalent += 1
        elif outcome == "survived":
            faults.append((int(ident), f"mutant {ident} survived"))
        elif outcome == "killed":
            faults.append((int(ident), f"mutant {ident} is listed equivalent but was killed by {detail}"))
        else:
            faults.append((int(ident), f"mutant {ident} does not build"))
    print(f"mutants: {len(done)} of {count} run: {killed} killed, {equivalent} equivalent, {len(faults)} not "
          f"({seconds[0]} s building and {seconds[1]} s testing in all)")
    for _, fault in sorted(faults):
        print("mutants: " + fault)
    return 0 if not faults and len(done) == int(count) else 1


def main():
    command = sys.argv[1]
    if command == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "apply":
        apply(sys.argv[2], sys.argv[3])
    elif command == "retarget":
        retarget(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "say":
        say(sys.argv[2])
    elif command == "summary":
        sys.exit(summary(sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main()
