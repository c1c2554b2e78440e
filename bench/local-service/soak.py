#!/usr/bin/python3
"""A soak of the local test service through the driver: workers that run large reads, cancel
some while they run and give others up part way, for a set time, at the service's default
result bound (or --kept-results-mib). It reports the queries, the failures by cause and the peak
size of the state folder's results against the bound. A failure the cancels and the reads given
up did not cause is one too many; the exit code is 1 then.

Not part of CI (it runs for minutes). Built from an optimised tree:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/release --target quarloodbc quarlo-local
  /usr/bin/python3 bench/local-service/soak.py --build build/release --minutes 30
"""

import argparse
import collections
import json
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import threading
import time

KEY_ID = "QSOAKLOCAL"
# How each worker's connection reads rows, taken in turn: the result file in large blocks (one
# block holds a whole read), in the smallest blocks, the streamed pages and the JSON pages, so
# reads given up part way leave results held in every way a client reads.
FETCHERS = {
    "auto": "",
    "brelk-small-blocks": ";ResultFetcher=Brelk;BrelkResultBlockSize=10485760",
    "stream": ";ResultFetcher=GetQueryResultsStream",
    "pages": ";ResultFetcher=GetQueryResults",
}


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass  # removed while counted
    return total


def classify(error):
    text = str(error)
    if "HY008" in text:
        return "cancelled"
    if "have expired" in text:
        return "result expired"
    if "does not fit" in text:
        return "result refused for room"
    return "other: " + text[:300]


def read_all(cursor, batch=10000):
    rows = 0
    while True:
        got = cursor.fetchmany(batch)
        if not got:
            return rows
        rows += len(got)


def worker(index, fetcher, connection_string, seconds, rows_per_read, table_rows, results):
    import pyodbc  # in the worker: each process has its own environment handle

    rng = random.Random(index)
    counts = collections.Counter()
    failures = collections.Counter()
    deadline = time.monotonic() + seconds
    connection = None
    while time.monotonic() < deadline:
        action = rng.choices(["read", "cancel", "abandon"], weights=[5, 2, 3])[0]
        first = rng.randint(0, max(0, table_rows - rows_per_read))
        sql = f"SELECT * FROM bench_rows WHERE id > {first} ORDER BY id LIMIT {rows_per_read}"
        timer = None
        try:
            if connection is None:
                connection = pyodbc.connect(connection_string, autocommit=True)
            cursor = connection.cursor()
            if action == "cancel":
                timer = threading.Timer(rng.uniform(0.05, 1.5), cursor.cancel)
                timer.start()
            cursor.execute(sql)
            if action == "abandon":
                cursor.fetchmany(rng.choice([1, 1000, 50000]))
                cursor.close()
                # A client that goes away altogether now and then.
                if rng.random() < 0.3:
                    connection.close()
                    connection = None
                counts["abandoned reads"] += 1
                continue
            rows = read_all(cursor)
            if timer:
                timer.cancel()
                timer.join()
            cursor.close()
            if rows != rows_per_read:
                failures[f"{fetcher} read: {rows} rows of {rows_per_read}"] += 1
            else:
                counts["full reads"] += 1
        except pyodbc.Error as error:
            cause = classify(error)
            if action == "cancel" and cause == "cancelled":
                counts["cancelled"] += 1
            else:
                failures[f"{fetcher} {action}: {cause}"] += 1
            if connection is not None and "cancelled" not in cause:
                try:
                    connection.close()
                except pyodbc.Error:
                    pass
                connection = None
        finally:
            if timer:
                timer.cancel()
    results.put((dict(counts), dict(failures)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--rows", type=int, default=200000, help="rows of every read")
    parser.add_argument("--table-rows", type=int, default=400000)
    parser.add_argument("--kept-results-mib", type=int, default=6144, help="the service's default")
    parser.add_argument("--fetchers", default=",".join(FETCHERS),
                        help="the ways of reading the workers take in turn: " + ", ".join(FETCHERS))
    arguments = parser.parse_args()
    fetchers = arguments.fetchers.split(",")
    for fetcher in fetchers:
        if fetcher not in FETCHERS:
            sys.exit(f"soak: no way of reading named {fetcher}")

    program = os.path.join(arguments.build, "tools/local-service/quarlo-local")
    driver = os.path.join(arguments.build, "src/driver/libquarloodbc.so")
    for needed in (program, driver):
        if not os.path.exists(needed):
            sys.exit(f"soak: {needed} is missing; build quarloodbc and quarlo-local there first")
    os.environ["QUARLO_LOCAL_PROGRAM"] = program
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
    from local_service_process import start_service

    work = tempfile.mkdtemp(prefix="quarlo-soak-")
    state = os.path.join(work, "state")
    service, url = start_service("--state", state, "--bench-rows", str(arguments.table_rows),
                                 "--access-key-id", KEY_ID,
                                 "--kept-results-mib", str(arguments.kept_results_mib))
    try:
        # The secret it made comes on a line of its own after the address.
        secret = next(line.split(": ", 1)[1].strip() for line in service.stdout
                      if line.startswith("secret access key: "))
        connection_string = (
            f"DRIVER={{{os.path.abspath(driver)}}};ZylRegion=us-east-1;EndpointOverride={url};"
            f"StreamingEndpointOverride={url};BrelkEndpointOverride={url};UID={KEY_ID};PWD={secret}")

        bound = arguments.kept_results_mib << 20
        peak = {"results": 0, "state": 0}
        stop = threading.Event()

        def watch():
            while not stop.wait(0.25):
                peak["results"] = max(peak["results"], folder_bytes(os.path.join(state, "results")))
                peak["state"] = max(peak["state"], folder_bytes(state))

        watcher = threading.Thread(target=watch)
        watcher.start()
        results = multiprocessing.Queue()
        seconds = arguments.minutes * 60
        workers = [multiprocessing.Process(
            target=worker,
            args=(i, fetchers[i % len(fetchers)],
                  connection_string + FETCHERS[fetchers[i % len(fetchers)]], seconds,
                  arguments.rows, arguments.table_rows, results))
            for i in range(arguments.workers)]
        started = time.monotonic()
        for process in workers:
            process.start()
        counts = collections.Counter()
        failures = collections.Counter()
        for _ in workers:
            # A worker ends its last query after the deadline; one that never answers is a hang.
            try:
                worker_counts, worker_failures = results.get(timeout=seconds + 300 - (time.monotonic() - started))
            except Exception:  # queue.Empty
                failures["worker hung past the end"] += 1
                continue
            counts.update(worker_counts)
            failures.update(worker_failures)
        for process in workers:
            process.join(timeout=10)
            if process.is_alive():
                process.kill()
        stop.set()
        watcher.join()
        elapsed = time.monotonic() - started
    finally:
        service.terminate()
        service.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)

    queries = sum(counts.values()) + sum(failures.values())
    report = {
        "workers": arguments.workers, "fetchers": fetchers, "minutes": round(elapsed / 60, 1), "rows per read": arguments.rows,
        "queries": queries, "outcomes": dict(counts), "failures": dict(failures),
        "peak results MiB": round(peak["results"] / 2**20, 1),
        "peak state folder MiB": round(peak["state"] / 2**20, 1),
        "bound MiB": arguments.kept_results_mib,
    }
    print(json.dumps(report, indent=2))
    ok = not failures and peak["results"] <= bound
    print("soak: " + ("no failure the cancels and abandoned reads did not cause, the bound held"
                      if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
