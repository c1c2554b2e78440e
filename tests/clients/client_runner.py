"""Runs one ODBC client program against the local test service through unixODBC's driver manager.

    client_runner.py --service QUARLO_LOCAL --driver LIBRARY [--bench-rows N]
                     [--asan-options OPTIONS] -- COMMAND...

Starts the service on a free port with keys made here, registers the driver and the DSN
"QuarloLocal" in temporary odbcinst.ini/odbc.ini files (owner-only: they hold the keys), runs
COMMAND with the environment below and stops the service, whatever the command's outcome. Its exit
status is the command's.

    QUARLO_TEST_DSN         the DSN's name
    QUARLO_TEST_CONNECTION  a DSN-less connection string with the same settings
    QUARLO_TEST_SECRET      the secret key, so that a test can check that it is never shown
    QUARLO_TEST_CONTROL     the service's base URL and control token, space-separated

A sanitized driver needs its runtime loaded first into the uninstrumented client program:
QUARLO_SANITIZER_PRELOAD (exported by scripts/test) is put into the command's LD_PRELOAD.
"""

import argparse
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time

DRIVER_NAME = "Quarlo ODBC Driver"
DSN_NAME = "QuarloLocal"


def start_service(program, access_key_id, secret, bench_rows):
    arguments = [program, "--access-key-id", access_key_id]
    if bench_rows:
        arguments += ["--bench-rows", str(bench_rows)]
    environment = dict(os.environ, QUARLO_LOCAL_SECRET_KEY=secret)
    environment.pop("LD_PRELOAD", None)
    service = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=environment, text=True)
    printed = {}
    deadline = time.monotonic() + 60
    for line in service.stdout:
        line = line.rstrip("\n")
        if line.startswith("quarlo-local listening on "):
            printed["url"] = line.rsplit(" ", 1)[1]
        elif ": " in line:
            key, value = line.split(": ", 1)
            printed[key] = value
        if line.startswith("driver settings: ") or time.monotonic() > deadline:
            break
    if "url" not in printed or "region" not in printed:
        service.kill()
        raise SystemExit("client_runner: the local test service did not start: %r" % printed)
    return service, printed


def write_owner_only(path, text):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w") as handle:
        handle.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--bench-rows", type=int, default=0)
    parser.add_argument("--no-deepbind", help="library preloaded before the sanitizer runtime "
                        "into programs that open their modules with RTLD_DEEPBIND (PHP)")
    parser.add_argument("--asan-options", default="",
                        help="more sanitizer options for the client program (a:b=c form)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command to run")

    access_key_id = "QLOCAL" + secrets.token_hex(6).upper()
    secret = secrets.token_hex(20)
    service, printed = start_service(options.service, access_key_id, secret, options.bench_rows)
    try:
        with tempfile.TemporaryDirectory(prefix="quarlo-clients-") as folder:
            host_port = printed["url"].split("://", 1)[1]
            settings = [
                ("ZylRegion", printed["region"]),
                ("EndpointOverride", "http://" + host_port),
                ("StreamingEndpointOverride", "http://" + host_port),
                ("BrelkEndpointOverride", "http://" + host_port),
                ("Workgroup", "primary"),
                ("Schema", "default"),
                ("UID", access_key_id),
            ]
            write_owner_only(os.path.join(folder, "odbcinst.ini"),
                             "[%s]\nDescription=Quarlo ODBC driver\nDriver=%s\n"
                             % (DRIVER_NAME, options.driver))
            # PWD in the clear, as a user writes it by hand (the set-up would protect it).
            write_owner_only(os.path.join(folder, "odbc.ini"),
                             "[%s]\nDriver=%s\n%sPWD=%s\n"
                             % (DSN_NAME, DRIVER_NAME,
                                "".join("%s=%s\n" % entry for entry in settings), secret))
            # Logging stays off whatever the machine's settings say.
            write_owner_only(os.path.join(folder, "driver.ini"), "[Driver]\nLogLevel=0\n")

            environment = dict(os.environ)
            environment.update({
                "ODBCSYSINI": folder,
                "ODBCINSTINI": "odbcinst.ini",
                "ODBCINI": os.path.join(folder, "odbc.ini"),
                "QUARLO_DRIVER_SETTINGS": os.path.join(folder, "driver.ini"),
                "QUARLO_TEST_DSN": DSN_NAME,
                "QUARLO_TEST_CONNECTION": "Driver={%s};%sPWD=%s" % (
                    DRIVER_NAME, "".join("%s=%s;" % entry for entry in settings), secret),
                "QUARLO_TEST_SECRET": secret,
                "QUARLO_TEST_CONTROL": "%s %s" % (printed["url"], printed["control token"]),
                # The platform's instance metadata service is never asked: switched off, and
                # its endpoint a loopback port where nothing listens.
                "ZYL_JARN_METADATA_DISABLED": "true",
                "ZYL_JARN_METADATA_SERVICE_ENDPOINT": "http://127.0.0.1:9",
            })
            preload = os.environ.get("QUARLO_SANITIZER_PRELOAD")
            if preload:
                if options.no_deepbind:
                    preload = options.no_deepbind + ":" + preload
                environment["LD_PRELOAD"] = preload
                # The client programs' own allocations are not ours to judge; the link order
                # check would refuse the library put before the runtime.
                environment["ASAN_OPTIONS"] = ":".join(
                    filter(None, ["detect_leaks=0:verify_asan_link_order=0",
                                  options.asan_options]))
            return subprocess.call(command, env=environment)
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            service.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            service.communicate()


if __name__ == "__main__":
    sys.exit(main())
