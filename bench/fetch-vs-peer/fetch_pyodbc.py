"""One fetch of the benchmark table through pyodbc's fetchall, the same script for every driver.

Prints one JSON object like fetch_client's: rows, execute and fetch wall times, the process's CPU
over both, its peak resident memory, and checksums of the integer columns and the NULL count
(taken after the clock stops, so they do not count as fetch time).

    FETCH_BENCH_CONNECT="DRIVER=...;..." fetch_pyodbc.py --query "SELECT ..."

The connection string comes from the environment, so that a password is not on the command line.
"""

import argparse
import json
import os
import resource
import sys
import time

import pyodbc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--query", required=True)
    options = parser.parse_args()

    # Autocommit, so that neither driver opens a transaction around the read.
    connection = pyodbc.connect(os.environ["FETCH_BENCH_CONNECT"], autocommit=True)
    cursor = connection.cursor()
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    cursor.execute(options.query)
    executed = time.monotonic()
    rows = cursor.fetchall()
    fetched = time.monotonic()
    after = resource.getrusage(resource.RUSAGE_SELF)

    columns = len(cursor.description)
    checksums = {
        "id": sum(row[0] for row in rows),
        "k": sum(row[1] for row in rows),
        "flag": sum(1 for row in rows if row[5]),
        "note_nulls": sum(1 for row in rows if row[9] is None),
    }
    cursor.close()
    connection.close()
    json.dump({
        "rows": len(rows),
        "columns": columns,
        "execute_s": executed - start,
        "fetch_s": fetched - executed,
        "cpu_user_s": after.ru_utime - before.ru_utime,
        "cpu_system_s": after.ru_stime - before.ru_stime,
        "max_rss_kb": after.ru_maxrss,
        "checksums": checksums,
    }, sys.stdout)
    print()


if __name__ == "__main__":
    main()
