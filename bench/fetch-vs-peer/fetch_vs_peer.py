"""The fetch benchmark against a peer driver, in one run on one machine.

Starts the local test service with its benchmark table and a throw-away PostgreSQL server loaded
with the same rows, registers this driver and psqlODBC with the driver manager in temporary
configuration files, then reads the whole table through each driver (this one once per result
fetcher) with each client: the C API with bound rowsets, the C API with SQLGetData, and pyodbc's
fetchall. Every read is a fresh client process, so its CPU and peak memory are its own. Prints a
table, writes the figures as JSON and a plot (client CPU per cell, fetch-phase rows/s and peak
memory), checks that every driver returned the same data (per-column checksums), and stops and
removes what it started. --plot-only draws the plot again from an earlier run's results.json.
--baseline BUILD reads every one of this driver's cells a second time through the driver of another
build folder, in the same run and interleaved with the first, so a change is judged against the
build before it on the same machine at the same time.

Run through bench/fetch-vs-peer/run, which installs the packages and builds the driver first.
"""

import argparse
import atexit
import datetime
import glob
import json
import os
import platform
import pwd
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = ("SELECT id, k, name, amount, ratio, flag, day, at, code, note FROM bench_rows")
COLUMNS = 10

# The peer's copy of the benchmark table: the same values as the local service's generator.
PEER_TABLE = """
SET client_min_messages TO warning;
DROP TABLE IF EXISTS bench_rows;
CREATE TABLE bench_rows (id BIGINT NOT NULL, k INTEGER, name VARCHAR(32), amount NUMERIC(12,2),
  ratio DOUBLE PRECISION, flag BOOLEAN, day DATE, at TIMESTAMP(3), code CHAR(8), note VARCHAR);
INSERT INTO bench_rows
SELECT n, n % 1000, 'name ' || n, (n % 100000) / 100.0, n::float8 / 7.0, n % 2 = 1,
       DATE '2020-01-01' + (n % 1000)::int, TIMESTAMP '2020-01-01' + (n % 100000) * INTERVAL '1 s',
       'C' || lpad((n % 10000000)::text, 7, '0'),
       CASE WHEN n % 10 = 0 THEN NULL ELSE 'note ' || (n % 97) END
FROM generate_series(1, {rows}) AS n;
VACUUM ANALYZE bench_rows;
"""

PLOT_FILE = "fetch_vs_peer.png"

CLIENTS = {
    "c-bound": "C API, bound rowsets of 1000",
    "c-getdata": "C API, SQLGetData",
    "pyodbc": "pyodbc fetchall",
}


def log(message):
    print(f"fetch-bench: {message}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cleanup:
    """Runs the registered undo steps in reverse on exit, also after an error or a signal."""

    def __init__(self):
        self.steps = []
        atexit.register(self.run)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, lambda *_: sys.exit(130))

    def add(self, step):
        self.steps.append(step)

    def run(self):
        while self.steps:
            try:
                self.steps.pop()()
            except Exception as error:  # noqa: BLE001 - the other steps must still run
                log(f"clean-up step failed: {error}")


def start_local_service(build, rows, work, cleanup):
    program = os.path.join(build, "tools/local-service/quarlo-local")
    log(f"starting the local service with {rows} benchmark rows")
    process = subprocess.Popen(
        [program, "--bench-rows", str(rows), "--state", os.path.join(work, "service-state")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop():
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
    cleanup.add(stop)
    settings = {}
    for line in process.stdout:
        key, _, value = line.strip().partition(": ")
        if line.startswith("quarlo-local listening on "):
            settings["url"] = line.split()[-1]
        else:
            settings[key] = value
        if key == "driver settings":
            break
    if "url" not in settings or "secret access key" not in settings:
        raise RuntimeError("the local service did not start: " + process.stderr.read())
    return process, settings


def registered_drivers(work, drivers):
    """The environment of a driver manager that knows `drivers` (name: library) and no DSN.

    The driver manager reads only these files, so the user's own registrations stay untouched.
    """
    with open(os.path.join(work, "odbcinst.ini"), "w", encoding="utf-8") as ini:
        ini.write("\n".join(f"[{name}]\nDriver={library}\n" for name, library in drivers.items()))
    open(os.path.join(work, "odbc.ini"), "w", encoding="utf-8").close()
    return dict(os.environ, ODBCSYSINI=work, ODBCINSTINI="odbcinst.ini",
                ODBCINI=os.path.join(work, "odbc.ini"))


def quarlo_settings(service):
    """The connection string's keys that reach the local service, every endpoint overridden."""
    return (f"ZylRegion={service['region']};"
            f"EndpointOverride={service['url']};StreamingEndpointOverride={service['url']};"
            f"BrelkEndpointOverride={service['url']};"
            f"UID={service['access key id']};PWD={service['secret access key']};"
            # Polls every 200 ms: the default doubling wait (up to a minute) would see a
            # finished query up to twice its run time late, which is no part of the fetch.
            "MaxQueryExecutionPollingInterval=200;")


def postgres_bin():
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                        key=lambda p: int(p.split("/")[4]))
    if not candidates:
        raise RuntimeError("no PostgreSQL server found (scripts/install-deps --bench installs it)")
    return os.path.dirname(candidates[-1])


def start_postgres(rows, cleanup):
    """A private server on a free loopback port, as a user that is not root (the server refuses
    root); its data directory is a temporary one, removed on exit."""
    bindir = postgres_bin()
    data = tempfile.mkdtemp(prefix="fetch-bench-pg-")
    cleanup.add(lambda: shutil.rmtree(data, ignore_errors=True))
    as_user = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(data, nobody.pw_uid, nobody.pw_gid)
        as_user = ["runuser", "-u", "nobody", "--"]
    port = free_port()
    log(f"starting PostgreSQL ({bindir}) on 127.0.0.1:{port}")
    subprocess.run(as_user + [f"{bindir}/initdb", "-D", f"{data}/db", "-A", "trust", "-U", "bench",
                              "-E", "UTF8", "--locale=C", "--no-sync"],
                   check=True, stdout=subprocess.DEVNULL)
    options = (f"-c listen_addresses=127.0.0.1 -c port={port} -c unix_socket_directories={data} "
               "-c fsync=off -c synchronous_commit=off -c full_page_writes=off "
               "-c shared_buffers=256MB")
    subprocess.run(as_user + [f"{bindir}/pg_ctl", "-D", f"{data}/db", "-o", options,
                              "-l", f"{data}/server.log", "-w", "start"],
                   check=True, stdout=subprocess.DEVNULL)
    cleanup.add(lambda: subprocess.run(
        as_user + [f"{bindir}/pg_ctl", "-D", f"{data}/db", "-m", "fast", "-w", "stop"],
        stdout=subprocess.DEVNULL, check=False))
    log(f"loading {rows} rows into PostgreSQL")
    subprocess.run([f"{bindir}/psql", "-q", "-h", "127.0.0.1", "-p", str(port), "-U", "bench",
                    "-d", "postgres", "-v", "ON_ERROR_STOP=1"],
                   input=PEER_TABLE.format(rows=rows), text=True, check=True,
                   stdout=subprocess.DEVNULL)
    version = subprocess.run([f"{bindir}/postgres", "--version"], capture_output=True,
                             text=True, check=True).stdout.strip()
    return port, version


def peer_driver_library():
    found = sorted(glob.glob("/usr/lib/*/odbc/psqlodbcw.so"))
    if not found:
        raise RuntimeError("psqlODBC not found (scripts/install-deps --bench installs it)")
    return found[0]


def package_version(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                            text=True, check=False)
    return result.stdout.strip() or "unknown"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    # Other work on the machine slows the wall times far more than the CPU per cell.
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(),
            "load_average_1min": round(os.getloadavg()[0], 1)}


def run_client(client, build, connect, environment, profile=None):
    if client == "pyodbc":
        command = ["/usr/bin/python3", os.path.join(HERE, "fetch_pyodbc.py"), "--query", QUERY]
    else:
        command = [os.path.join(build, "bench/fetch-vs-peer/fetch_client"), "--query", QUERY,
                   "--mode", "bound" if client == "c-bound" else "getdata", "--array", "1000"]
    if profile:
        # Sampled call stacks of the client for `perf report`; the figures of such a run carry
        # the profiler's own cost.
        command = ["perf", "record", "-q", "--call-graph", "dwarf", "-F", "999", "-o", profile,
                   "--"] + command
    result = subprocess.run(command, env=dict(environment, FETCH_BENCH_CONNECT=connect),
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        lines = (result.stderr.strip() or result.stdout.strip() or "no output").splitlines()
        return {"error": lines[-1][:300]}
    return json.loads(result.stdout.strip().splitlines()[-1])


def summarise(runs):
    """The run with the median total time stands for the cell's times and memory; its CPU per
    cell is the median of every run's own, since a run's total time (mostly the service's
    execute phase) says little about the client's CPU. Every run's time and CPU are kept."""
    good = [r for r in runs if "error" not in r]
    if not good:
        return runs[0]
    good.sort(key=lambda r: r["execute_s"] + r["fetch_s"])
    chosen = dict(good[len(good) // 2])
    total = chosen["execute_s"] + chosen["fetch_s"]
    cells = chosen["rows"] * chosen["columns"]
    chosen["total_s"] = total
    chosen["rows_per_s"] = chosen["rows"] / total if total > 0 else 0.0
    chosen["max_rss_mb"] = chosen["max_rss_kb"] / 1024.0
    chosen["all_total_s"] = [round(r["execute_s"] + r["fetch_s"], 4) for r in good]
    cpu = [(r["cpu_user_s"] + r["cpu_system_s"]) * 1e9 / cells if cells else 0.0 for r in good]
    chosen["all_cpu_ns_per_cell"] = [round(c, 1) for c in cpu]
    chosen["cpu_ns_per_cell"] = statistics.median(cpu)
    return chosen


def check_data(results, rows):
    """Every run of a client kind must have read the same rows and checksums, whatever the
    driver; the C clients (bound and SQLGetData) must agree with each other too."""
    problems = []
    groups = {"C API": ["c-bound", "c-getdata"], "pyodbc": ["pyodbc"]}
    for group, clients in groups.items():
        seen = {}
        for driver, by_client in results.items():
            for client in clients:
                cell = by_client.get(client, {})
                if "error" in cell or not cell:
                    continue
                if cell["rows"] != rows:
                    problems.append(f"{driver}/{client} read {cell['rows']} rows, not {rows}")
                seen[f"{driver}/{client}"] = json.dumps(cell["checksums"], sort_keys=True)
        if len(set(seen.values())) > 1:
            problems.append(f"{group} checksums differ: " + "; ".join(
                f"{name}={value}" for name, value in seen.items()))
    return problems


BASELINE_SUFFIX = " [baseline]"


def baseline_of(driver):
    """The name of a driver's read through the baseline build."""
    return driver + BASELINE_SUFFIX


def table(results, drivers, reference):
    with_baseline = any(d.endswith(BASELINE_SUFFIX) for d in drivers)
    lines = [f"{'client':<30} {'driver':<45} {'rows/s':>9} {'exec s':>7} {'fetch s':>7} "
             f"{'ns CPU/cell':>11} {'peak MB':>8} {'rows/s vs peer':>14} {'CPU vs peer':>11}"
             + (f" {'CPU vs baseline':>15}" if with_baseline else "")]
    for client, label in CLIENTS.items():
        peer = results.get(reference, {}).get(client, {})
        for driver in drivers:
            cell = results[driver].get(client)
            if cell is None:
                continue
            if "error" in cell:
                lines.append(f"{label:<30} {driver:<45} failed: {cell['error'][-90:]}")
                continue
            speed = cpu = "-"
            if driver != reference and "rows_per_s" in peer:
                speed = f"{cell['rows_per_s'] / peer['rows_per_s']:.2f}x"
                cpu = f"{cell['cpu_ns_per_cell'] / peer['cpu_ns_per_cell']:.2f}x"
            line = (f"{label:<30} {driver:<45} {cell['rows_per_s']:>9.0f} "
                    f"{cell['execute_s']:>7.2f} {cell['fetch_s']:>7.2f} "
                    f"{cell['cpu_ns_per_cell']:>11.1f} {cell['max_rss_mb']:>8.0f} "
                    f"{speed:>14} {cpu:>11}")
            if with_baseline:
                base = results.get(baseline_of(driver), {}).get(client, {})
                versus = "-"
                if base.get("cpu_ns_per_cell"):
                    versus = f"{cell['cpu_ns_per_cell'] / base['cpu_ns_per_cell']:.2f}x"
                line += f" {versus:>15}"
            lines.append(line)
    return "\n".join(lines)


# The plot's three panels: what the benchmark measures of the driver itself. Rows/s over execute
# plus fetch would mostly show the test service's execute phase (SQLite writing the whole result
# before it reports success), which the driver only waits for; the table keeps that time.
PLOT_PANELS = (
    ("cpu_ns_per_cell", "client CPU per cell, ns (lower is better)"),
    ("fetch_rows_per_s", "fetch-phase thousand rows/s (higher is better)"),
    ("max_rss_mb", "peak resident memory, MB (lower is better)"),
)


def panel_values(results, drivers):
    """Per panel, per driver: one value per client (None where the cell failed or did not run)."""
    values = {}
    for key, _ in PLOT_PANELS:
        values[key] = {}
        for driver in drivers:
            row = []
            for client in CLIENTS:
                cell = results.get(driver, {}).get(client, {})
                if not cell or "error" in cell:
                    row.append(None)
                elif key == "fetch_rows_per_s":
                    row.append(cell["rows"] / cell["fetch_s"] / 1000 if cell["fetch_s"] > 0 else None)
                else:
                    row.append(cell[key])
            values[key][driver] = row
    return values


def plot(results, drivers, path, title):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing: no plot (scripts/install-deps --bench installs it)")
        return False
    clients = list(CLIENTS)
    width = 0.8 / len(drivers)
    values = panel_values(results, drivers)
    figure, axes = plt.subplots(1, len(PLOT_PANELS), figsize=(16, 5.5))
    for panel, (key, label) in zip(axes, PLOT_PANELS):
        for i, driver in enumerate(drivers):
            row = values[key][driver]
            offsets = [x + (i - (len(drivers) - 1) / 2) * width for x in range(len(clients))]
            bars = panel.bar(offsets, [v or 0 for v in row], width, label=driver)
            panel.bar_label(bars, fontsize=6, rotation=90, padding=2,
                            labels=["-" if v is None else f"{v:.0f}" for v in row])
        panel.set_xticks(range(len(clients)), [CLIENTS[c].replace(", ", ",\n") for c in clients],
                         fontsize=8)
        panel.set_title(label, fontsize=9)
        panel.margins(y=0.15)
    handles, labels = axes[0].get_legend_handles_labels()
    # At most six names a row, so a run with its baseline's reads keeps the legend inside.
    legend_rows = -(-len(drivers) // 6)
    figure.legend(handles, labels, loc="lower center", ncol=min(len(drivers), 6), fontsize=8)
    figure.suptitle(title, fontsize=9)
    figure.tight_layout(rect=(0, 0.045 + 0.035 * legend_rows, 1, 1))
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return True


def header_of(figures):
    m = figures["machine"]
    return (f"{figures['rows']} rows x {figures['columns']} columns, {m['nproc']} x {m['cpu']} "
            f"(load {m['load_average_1min']}); "
            f"peer {figures['peer']['driver']} with {figures['peer']['server']}")


def plot_only(results_json, out):
    """Draws the plot again from a results.json that a run wrote, without measuring anything."""
    with open(results_json, encoding="utf-8") as f:
        figures = json.load(f)
    drivers = list(figures["results"])
    path = os.path.join(out, PLOT_FILE)
    if not plot(figures["results"], drivers, path, header_of(figures)):
        return 1
    print(f"plot: {path}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the driver's optimised build folder (required unless "
                                        "--plot-only)")
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=1, help="reads per cell; the median counts")
    parser.add_argument("--out", help=f"folder for results.json, results.txt and {PLOT_FILE} "
                                      "(default: <build>/fetch-vs-peer, or with --plot-only the "
                                      "folder of its results.json)")
    parser.add_argument("--plot-only", metavar="RESULTS_JSON",
                        help="only draw the plot from the figures of an earlier run")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--perf", metavar="DIR",
                        help="record each client under `perf record` (DWARF call stacks) into DIR/<driver>-<client>"
                             ".data (slows the run; its figures are not the benchmark's)")
    parser.add_argument("--drivers", default="all",
                        help="comma-separated names from the table, or 'all'")
    parser.add_argument("--baseline", metavar="BUILD",
                        help="a second optimised build folder whose driver reads every cell of "
                             "this driver too, interleaved with it (named '<driver>"
                             + BASELINE_SUFFIX + "')")
    options = parser.parse_args()
    if options.plot_only:
        return plot_only(options.plot_only,
                         os.path.abspath(options.out or os.path.dirname(options.plot_only) or "."))
    if not options.build:
        parser.error("--build is required")
    build = os.path.abspath(options.build)
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    if baseline and not os.path.exists(os.path.join(baseline, "src/driver/libquarloodbc.so")):
        parser.error(f"no driver in the baseline build {baseline}")
    out = os.path.abspath(options.out or os.path.join(build, "fetch-vs-peer"))
    os.makedirs(out, exist_ok=True)
    clients = [c for c in options.clients.split(",") if c]
    for client in clients:
        if client not in CLIENTS:
            parser.error(f"unknown client {client}; known: {', '.join(CLIENTS)}")

    cleanup = Cleanup()
    work = tempfile.mkdtemp(prefix="fetch-bench-")
    cleanup.add(lambda: shutil.rmtree(work, ignore_errors=True))
    started = time.monotonic()
    host = machine()
    _, service = start_local_service(build, options.rows, work, cleanup)
    pg_port, pg_version = start_postgres(options.rows, cleanup)

    drivers = {"Quarlo Bench": f"{build}/src/driver/libquarloodbc.so",
               "PostgreSQL Bench": peer_driver_library()}
    if baseline:
        drivers["Quarlo Baseline"] = f"{baseline}/src/driver/libquarloodbc.so"
    environment = registered_drivers(work, drivers)
    quarlo = "DRIVER={Quarlo Bench};" + quarlo_settings(service)
    peer = (f"DRIVER={{PostgreSQL Bench}};Servername=127.0.0.1;Port={pg_port};"
            "Database=postgres;UID=bench;BoolsAsChar=0;")
    reference = "psqlODBC"
    all_drivers = {
        "quarlo GetQueryResults": quarlo + "ResultFetcher=GetQueryResults;",
        "quarlo GetQueryResultsStream": quarlo + "ResultFetcher=GetQueryResultsStream;",
        # The result file in object storage: "auto" on the primary work group, and four-part
        # reads of 100,000,000-byte blocks.
        "quarlo Brelk": quarlo + "ResultFetcher=auto;Workgroup=primary;",
        "quarlo Brelk 4 parts": quarlo + "ResultFetcher=Brelk;Workgroup=primary;"
                                "UseMultipleBrelkThreads=1;BrelkResultBlockSize=100000000;",
        reference: peer,
        "psqlODBC UseDeclareFetch=1 (1000)": peer + "UseDeclareFetch=1;Fetch=1000;",
    }
    if options.drivers == "all":
        drivers = list(all_drivers)
    else:
        drivers = [d.strip() for d in options.drivers.split(",")]
        unknown = [d for d in drivers if d not in all_drivers]
        if unknown:
            parser.error(f"unknown driver {unknown}; known: {', '.join(all_drivers)}")
    if baseline:
        # Each of this driver's reads follows the same read through the baseline build.
        paired = []
        for driver in drivers:
            if driver.startswith("quarlo"):
                all_drivers[baseline_of(driver)] = all_drivers[driver].replace(
                    "DRIVER={Quarlo Bench}", "DRIVER={Quarlo Baseline}")
                paired.append(baseline_of(driver))
            paired.append(driver)
        drivers = paired

    results = {driver: {} for driver in drivers}
    for client in clients:
        # One read of every driver per round, so a change in the machine's load touches all.
        runs = {driver: [] for driver in drivers}
        for _ in range(max(1, options.repeat)):
            for driver in drivers:
                if runs[driver] and "error" in runs[driver][-1]:
                    continue
                profile = None
                if options.perf:
                    os.makedirs(options.perf, exist_ok=True)
                    name = (driver.replace(" ", "_").replace("(", "").replace(")", "")
                            .replace("[", "").replace("]", ""))
                    profile = os.path.join(os.path.abspath(options.perf), f"{name}-{client}.data")
                runs[driver].append(run_client(client, build, all_drivers[driver], environment,
                                               profile))
        for driver in drivers:
            results[driver][client] = summarise(runs[driver])
            cell = results[driver][client]
            log(f"{client} via {driver}: " + (f"failed: {cell['error']}" if "error" in cell else
                                              f"{cell['rows_per_s']:.0f} rows/s"))

    problems = check_data(results, options.rows)
    figures = {
        "when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "machine": host,
        "rows": options.rows,
        "columns": COLUMNS,
        "query": QUERY,
        "baseline": baseline,
        "repeat": options.repeat,
        "peer": {"driver": "psqlODBC " + package_version("odbc-postgresql"),
                 "server": pg_version},
        "clients": {c: CLIENTS[c] for c in clients},
        "results": results,
        "same_data": not problems,
        "data_problems": problems,
        "seconds": round(time.monotonic() - started, 1),
    }
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as f:
        json.dump(figures, f, indent=2)
    text = table(results, drivers, reference)
    header = header_of(figures)
    with open(os.path.join(out, "results.txt"), "w", encoding="utf-8") as f:
        f.write(header + "\n" + text + "\n")
    print(header)
    print(text)
    print("same data through every driver: " + ("yes" if not problems else "NO"))
    for problem in problems:
        print("  " + problem)
    if plot(results, drivers, os.path.join(out, PLOT_FILE), header):
        print(f"figures: {out}/results.json, results.txt, {PLOT_FILE}")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
