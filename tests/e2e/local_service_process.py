"""quarlo-local started as a program for the pyodbc cases: its address once it listens."""

import os
import secrets
import subprocess

PROGRAM = os.environ["QUARLO_LOCAL_PROGRAM"]


def start_service(*arguments):
    service = subprocess.Popen(
        [PROGRAM, "--port", "0", *arguments],
        env=dict(os.environ, QUARLO_TEST_SECRET=secrets.token_hex(16), LD_PRELOAD="", ASAN_OPTIONS=""),
        stdout=subprocess.PIPE, text=True)
    for line in service.stdout:
        if line.startswith("quarlo-local listening on "):
            return service, line.split()[-1]
    service.terminate()
    raise AssertionError("the service did not start")
