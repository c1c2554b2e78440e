#!/usr/bin/python3
"""A soak of the local test service through the driver: worker processes that run large reads and
one-row point queries, cancel some while they run and give others up part way (closing the
statement, leaving it open, or exiting the process in the middle of the read; an exited worker is
replaced), for a set time, at the service's default result bound (or --kept-results-mib). It
reports the queries, the failures by cause, split by whether the read was active within the last
minute (it had fetched rows, or its query had ended, less than a minute before it failed), the
results the service logged it dropped, and the size of the state folder's results against the
bound at every sample. The exit code is 1 when a read active within the last minute failed, when
any failure the cancels and the reads given up did not cause came, or when a sample passed the
bound.

Not part of CI (it runs for minutes). Built from an optimised tree:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/release --target quarloodbc quarlo-local
  /usr/bin/python3 bench/local-service/soak.py --build build/release --minutes 35
"""

import argparse
import collections
import json
import multiprocessing
import os
import queue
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
    if "have expired" in text or "NoSuchKey" in text:
        return "result expired"
    if "does not fit" in text or "alone is larger" in text:
        return "result refused for room"
    return "other: " + text[:300]


# A read whose last sign of life (rows fetched, or its query ended) is more recent than this
# when it fails was active: its result should still be there.
ACTIVE_SECONDS = 60


class Read:
    """Rows fetched from one statement, with the time of the last rows."""

    def __init__(self, cursor):
        self.cursor = cursor
        self.rows = 0
        self.alive_at = time.monotonic()

    def fetch(self, count, batch=10000):
        while count > 0:
            got = self.cursor.fetchmany(min(batch, count))
            self.alive_at = time.monotonic()
            if not got:
                return False
            self.rows += len(got)
            count -= len(got)
        return True


def worker(index, fetcher, connection_string, deadline, rows_per_read, table_rows, started,
           results):
    import pyodbc  # in the worker: each process has its own environment handle

    rng = random.Random(f"{index}:{os.getpid()}")
    counts = collections.Counter()
    failures = collections.Counter()  # key -> count, for reads active within the last minute
    idle_failures = collections.Counter()  # reads that had been idle longer
    failure_minutes = collections.Counter()
    connection = None
    left_open = []  # reads given up with their statements open, the oldest first

    def report():
        results.put((dict(counts), dict(failures), dict(idle_failures), dict(failure_minutes)))

    while time.monotonic() < deadline:
        action = rng.choices(["read", "point", "cancel", "abandon", "abandon open", "exit"],
                             weights=[5, 2, 2, 2, 2, 1])[0]
        if action == "point":
            sql = f"SELECT * FROM bench_rows WHERE id = {rng.randint(1, table_rows)}"
            expected = 1
        else:
            first = rng.randint(0, max(0, table_rows - rows_per_read))
            sql = f"SELECT * FROM bench_rows WHERE id > {first} ORDER BY id LIMIT {rows_per_read}"
            expected = rows_per_read
        timer = None
        read = None
        issued = time.monotonic()
        try:
            if connection is None:
                connection = pyodbc.connect(connection_string, autocommit=True)
            cursor = connection.cursor()
            if action == "cancel":
                timer = threading.Timer(rng.uniform(0.05, 1.5), cursor.cancel)
                timer.start()
            cursor.execute(sql)
            read = Read(cursor)
            if action in ("abandon", "abandon open", "exit"):
                read.fetch(rng.choice([1, 1000, 50000]))
                if action == "exit":
                    # Gone in the middle of the read, nothing closed: the service sees no more.
                    counts["reads abandoned by exiting"] += 1
                    report()
                    results.close()
                    results.join_thread()
                    os._exit(0)
                if action == "abandon open":
                    # The statement stays open while others run; a few stay at once.
                    left_open.append(cursor)
                    if len(left_open) > 3:
                        left_open.pop(0).close()
                    counts["reads abandoned, statement open"] += 1
                else:
                    cursor.close()
                    # A client that goes away altogether now and then.
                    if rng.random() < 0.3:
                        left_open.clear()
                        connection.close()
                        connection = None
                    counts["reads abandoned, statement closed"] += 1
                continue
            read.fetch(expected + 1)
            if timer:
                timer.cancel()
                timer.join()
            cursor.close()
            if read.rows != expected:
                failures[f"{fetcher} {action}: {read.rows} rows of {expected}"] += 1
            else:
                counts["full reads" if action != "point" else "point queries"] += 1
        except pyodbc.Error as error:
            cause = classify(error)
            if action == "cancel" and cause == "cancelled":
                counts["cancelled"] += 1
            else:
                alive_at = read.alive_at if read else issued
                active = time.monotonic() - alive_at < ACTIVE_SECONDS
                (failures if active else idle_failures)[f"{fetcher} {action}: {cause}"] += 1
                failure_minutes[int((time.monotonic() - started) // 60)] += 1
            if connection is not None and "cancelled" not in cause:
                left_open.clear()
                try:
                    connection.close()
                except pyodbc.Error:
                    pass
                connection = None
        finally:
            if timer:
                timer.cancel()
    report()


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
    # The service's own log (the results it drops, and why) goes to a file of the soak.
    service_log = os.path.join(work, "service.log")
    saved_stderr = os.dup(2)
    with open(service_log, "w") as log:
        os.dup2(log.fileno(), 2)
    try:
        service, url = start_service("--state", state, "--bench-rows", str(arguments.table_rows),
                                     "--access-key-id", KEY_ID,
                                     "--kept-results-mib", str(arguments.kept_results_mib))
    finally:
        os.dup2(saved_stderr, 2)
        os.close(saved_stderr)
    try:
        # The secret it made comes on a line of its own after the address.
        secret = next(line.split(": ", 1)[1].strip() for line in service.stdout
                      if line.startswith("secret access key: "))
        connection_string = (
            f"DRIVER={{{os.path.abspath(driver)}}};ZylRegion=us-east-1;EndpointOverride={url};"
            f"StreamingEndpointOverride={url};BrelkEndpointOverride={url};UID={KEY_ID};PWD={secret}")

        bound = arguments.kept_results_mib << 20
        disk = {"peak": 0, "samples": 0, "over": 0}
        stop = threading.Event()

        def watch():
            while not stop.wait(0.25):
                size = folder_bytes(os.path.join(state, "results"))
                disk["peak"] = max(disk["peak"], size)
                disk["samples"] += 1
                disk["over"] += size > bound

        watcher = threading.Thread(target=watch)
        watcher.start()
        results = multiprocessing.Queue()
        started = time.monotonic()
        deadline = started + arguments.minutes * 60

        def spawn(slot):
            fetcher = fetchers[slot % len(fetchers)]
            process = multiprocessing.Process(
                target=worker,
                args=(slot, fetcher, connection_string + FETCHERS[fetcher], deadline,
                      arguments.rows, arguments.table_rows, started, results))
            process.start()
            return process

        slots = [spawn(i) for i in range(arguments.workers)]
        spawned = len(slots)
        counts = collections.Counter()
        failures = collections.Counter()
        idle_failures = collections.Counter()
        failure_minutes = collections.Counter()
        received = 0
        # A worker ends its last query after the deadline; one that never answers is a hang.
        while received < spawned and time.monotonic() < deadline + 300:
            try:
                worker_counts, worker_failures, worker_idle, worker_minutes = results.get(timeout=1)
                received += 1
                counts.update(worker_counts)
                failures.update(worker_failures)
                idle_failures.update(worker_idle)
                failure_minutes.update(worker_minutes)
            except queue.Empty:
                pass
            for slot, process in enumerate(slots):
                if process.exitcode is not None and time.monotonic() < deadline - 5:
                    process.join()
                    slots[slot] = spawn(slot)
                    spawned += 1
        if received < spawned:
            failures["worker hung past the end"] += spawned - received
        for process in slots:
            process.join(timeout=10)
            if process.is_alive():
                process.kill()
        stop.set()
        watcher.join()
        elapsed = time.monotonic() - started
    finally:
        service.terminate()
        service.wait(timeout=60)
        drops = collections.Counter()
        with open(service_log) as log:
            for line in log:
                if "dropped the result of query" in line:
                    drops["held, the least recently used" if ", held by " in line
                          else "not held"] += 1
        shutil.rmtree(work, ignore_errors=True)

    queries = sum(counts.values()) + sum(failures.values()) + sum(idle_failures.values())
    report = {
        "workers": arguments.workers, "processes started": spawned, "fetchers": fetchers,
        "minutes": round(elapsed / 60, 1), "rows per read": arguments.rows,
        "queries": queries, "outcomes": dict(counts),
        "failures of reads active within the last minute": dict(failures),
        "failures of reads idle for longer": dict(idle_failures),
        "failures by minute": {str(m): n for m, n in sorted(failure_minutes.items())},
        "results the service logged it dropped": dict(drops),
        "disk samples": disk["samples"], "samples over the bound": disk["over"],
        "peak results MiB": round(disk["peak"] / 2**20, 1),
        "bound MiB": arguments.kept_results_mib,
    }
    print(json.dumps(report, indent=2))
    ok = not failures and not idle_failures and disk["over"] == 0 and disk["samples"] > 0
    print("soak: " + ("no failure of an active read nor any the cancels and abandoned reads did "
                      "not cause, the bound held at every sample" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
