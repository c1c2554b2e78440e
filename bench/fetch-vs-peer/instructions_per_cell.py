"""Client instructions per cell, this build against a baseline build, under cachegrind.

Wall and CPU times move too much on a shared machine to judge a change of a few per cent, so a
change to the fetch path is judged in instructions: the C client reads the benchmark table
through unixODBC under `valgrind --tool=cachegrind`, once with N rows and once with N / 10, for
every result fetcher (pages, the stream, the result file) and both ways of reading (bound
rowsets, SQLGetData). The difference of the two reads, divided by the cells it adds, is what a
cell costs with start-up, connect and execute taken out.

    /usr/bin/python3 bench/fetch-vs-peer/instructions_per_cell.py --build build/rel \
        --baseline /path/to/earlier/build/rel [--rows 20000]

Both builds need the targets quarloodbc, quarlo-local and fetch_client (bench/fetch-vs-peer/run
builds them). One local service, the build's own, serves both drivers.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fetch_vs_peer  # noqa: E402  (the benchmark's service start-up and clean-up)

FETCHERS = {
    "GetQueryResults": "ResultFetcher=GetQueryResults;",
    "GetQueryResultsStream": "ResultFetcher=GetQueryResultsStream;",
    "result file": "ResultFetcher=auto;Workgroup=primary;",
}
MODES = ("bound", "getdata")
INSTRUCTIONS = re.compile(r"I\s+refs:\s+([\d,]+)")


def instructions(build, environment, connect, rows, mode):
    query = fetch_vs_peer.QUERY + f" ORDER BY id LIMIT {rows}"
    with tempfile.NamedTemporaryFile(suffix=".cachegrind") as out:
        result = subprocess.run(
            ["valgrind", "--tool=cachegrind", "--cache-sim=no",
             f"--cachegrind-out-file={out.name}",
             os.path.join(build, "bench/fetch-vs-peer/fetch_client"),
             "--query", query, "--mode", mode, "--array", "1000"],
            env=dict(environment, FETCH_BENCH_CONNECT=connect), capture_output=True, text=True,
            check=False)
    if result.returncode != 0:
        raise RuntimeError(f"fetch_client failed ({mode}, {rows} rows): {result.stderr[-2000:]}")
    found = INSTRUCTIONS.search(result.stderr)
    if found is None:
        raise RuntimeError("cachegrind printed no instruction count: " + result.stderr[-2000:])
    return int(found.group(1).replace(",", ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--rows", type=int, default=20000)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    baseline = os.path.abspath(options.baseline)
    few = options.rows // 10
    added_cells = (options.rows - few) * fetch_vs_peer.COLUMNS

    cleanup = fetch_vs_peer.Cleanup()
    work = tempfile.mkdtemp(prefix="instructions-per-cell-")
    cleanup.add(lambda: subprocess.run(["rm", "-rf", work], check=False))
    _, service = fetch_vs_peer.start_local_service(build, options.rows, work, cleanup)
    environment = fetch_vs_peer.registered_drivers(work, {
        "Quarlo Build": f"{build}/src/driver/libquarloodbc.so",
        "Quarlo Baseline": f"{baseline}/src/driver/libquarloodbc.so"})
    settings = fetch_vs_peer.quarlo_settings(service)

    print(f"instructions per cell ({options.rows} rows minus {few}, {fetch_vs_peer.COLUMNS} "
          "columns)")
    print(f"{'fetcher':<24}{'client':<10}{'baseline':>10}{'build':>10}{'change':>9}")
    worst = None
    for fetcher, choice in FETCHERS.items():
        for mode in MODES:
            per_cell = {}
            for name, driver in (("baseline", "Quarlo Baseline"), ("build", "Quarlo Build")):
                connect = f"DRIVER={{{driver}}};{settings}{choice}"
                many = instructions(build, environment, connect, options.rows, mode)
                some = instructions(build, environment, connect, few, mode)
                per_cell[name] = (many - some) / added_cells
            change = per_cell["build"] / per_cell["baseline"] - 1
            worst = change if worst is None else max(worst, change)
            print(f"{fetcher:<24}{mode:<10}{per_cell['baseline']:>10.1f}"
                  f"{per_cell['build']:>10.1f}{change:>+8.1%}", flush=True)
    print(f"largest change: {worst:+.1%}")


if __name__ == "__main__":
    main()
