#!/usr/bin/env python3
"""Ends a test run's output: each skipped test with its reason, then the
summary of the run (passed share, time, failed tests).

Usage: test_summary.py <build folder> <file holding ctest's output>

The reasons come from the tests' own output in ctest's log of the last run
(Testing/Temporary/LastTest.log): GoogleTest's "Skipped" message, or else
the last lines a skipped test printed.
"""
import os
import re
import sys


def test_outputs(log_path):
    """Maps each test's name to the lines of output it printed."""
    outputs = {}
    if not os.path.exists(log_path):
        return outputs
    name, lines, inside = None, [], False
    with open(log_path, errors="replace") as log:
        for raw in log:
            line = raw.rstrip("\n")
            started = re.match(r"^\d+/\d+ Test: (.+)$", line)
            if started:
                name, lines, inside = started.group(1), [], False
            elif name and line == "Output:":
                inside = True
            elif name and inside and line == "<end of output>":
                outputs[name] = [l for l in lines if not l.startswith("-" * 20)]
                name, inside = None, False
            elif inside:
                lines.append(line)
    return outputs


def skip_reason(lines):
    """GoogleTest prints "<file>:<line>: Skipped", the message, then a
    "[  SKIPPED ]" line; other programs are given their last lines."""
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow.strip())
            return " ".join(m for m in message if m) or "(no message given)"
    tail = [l.strip() for l in lines if l.strip()][-3:]
    return " / ".join(tail) or "(no output)"


def main():
    build, ctest_output = sys.argv[1], sys.argv[2]
    with open(ctest_output, errors="replace") as f:
        text = f.read().splitlines()
    skipped, failed, summary = [], [], []
    section = None
    for line in text:
        if line.startswith("The following tests did not run:"):
            section = skipped
            continue
        if line.startswith("The following tests FAILED:"):
            section = failed
            continue
        if re.match(r"^\d+% tests passed", line) or line.startswith("Total Test time"):
            summary.append(line)
            section = None
            continue
        if section is not None:
            # "  12 - name (Skipped)"; a parameterised test's name holds
            # spaces and parentheses ("... # GetParam() = Pusher").
            entry = re.match(r"^\s*\d+ - (.+?) \(([^()]+)\)\s*$", line)
            if entry:
                section.append((entry.group(1), entry.group(2)))
            elif line.strip():
                section = None
    outputs = test_outputs(os.path.join(build, "Testing", "Temporary", "LastTest.log"))
    print()
    if skipped:
        print("Skipped tests and why (%d):" % len(skipped))
        for name, state in skipped:
            reason = skip_reason(outputs.get(name, [])) if state == "Skipped" else state
            print("  %s: %s" % (name, reason))
    else:
        print("No test was skipped.")
    print()
    print("Summary:")
    for line in summary:
        print("  " + line)
    if failed:
        print("  Failed:")
        for name, state in failed:
            print("    %s (%s)" % (name, state))


if __name__ == "__main__":
    main()
