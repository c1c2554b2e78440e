#!/usr/bin/python3
"""Counts the cases a ctest run ran: prints "<passed> <failed>".

A GoogleTest suite runs as one ctest test and writes its cases' results as JSON into the results
folder (see cmake/QuarloListTests.cmake); those count case by case, a skipped case as passed as
ctest counts a skipped test. Every other test of the log (a program, a script, a suite that ended
before writing its results) counts as one, by its ctest status.

Usage: count_cases.py <ctest log> <results folder>
"""
import json
import pathlib
import re
import sys

RESULT_LINE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+[ *]*(\w+)")


def result_file_name(test_name):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", test_name)


def case_counts(path):
    """(passed, failed) of a results file, or None when it cannot be read."""
    try:
        document = json.loads(path.read_text())
    except (OSError, ValueError):
        return None  # written by a process that died mid-way: its ctest status counts instead
    passed = failed = 0
    for suite in document.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("status") != "RUN":
                continue
            if case.get("failures"):
                failed += 1
            else:
                passed += 1
    return passed, failed


def main(log_path, results_dir):
    # By test name; two executables may hold suites of one name, each writing its own file.
    results = {}
    for path in sorted(pathlib.Path(results_dir).glob("*/*.json")):
        results.setdefault(path.stem, []).append(path)
    passed = failed = 0
    for line in pathlib.Path(log_path).read_text(errors="replace").splitlines():
        match = RESULT_LINE.match(line)
        if not match or "(Disabled)" in line:
            continue
        test_passed = match.group(2) in ("Passed", "Skipped")
        paths = results.get(result_file_name(match.group(1)))
        counts = case_counts(paths.pop()) if paths else None
        if counts is None:
            counts = (1, 0) if test_passed else (0, 1)
        elif not test_passed and counts[1] == 0:
            # Every case passed, and still the process failed (a leak or an error at its exit).
            counts = (counts[0], 1)
        passed += counts[0]
        failed += counts[1]
    print(passed, failed)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
