"""isql (the narrow entry points) and iusql (the wide ones) fed SQL scripts in batch mode, connected
through the DSN and through a DSN-less connection string."""

import os
import subprocess

import pytest


PROGRAMS = ["isql", "iusql"]

# One value of each sample type, read as the text isql prints.
SAMPLE_TYPES = [
    ("flag", "1"),
    ("tiny", "7"),
    ("small", "1234"),
    ("big", "9000000000"),
    ("price", "12345.67"),
    ("exact", "12345678901234567890123456789.123456789"),
    ("ratio", "3.5"),
    ("ratio_real", "0.25"),
    ("label", "plain text"),
    ("code", "abc"),
    ("day", "2024-01-31"),
    ("at", "2024-01-31 23:59:59.123"),
    ("payload", "0A1BFF"),
]


# iusql has no -k: it always builds "DSN=<name>" itself, so the wide driver connect with a
# DSN-less string is pyodbc's part. isql -3 asks for ODBC 3 SQLSTATEs.
CASES = [("isql", "dsn"), ("isql", "connection string"), ("iusql", "dsn")]


def environment(program):
    variables = dict(os.environ)
    if program == "iusql" and "LD_PRELOAD" in variables:
        # iusql copies a line onto itself with strncpy, which ASan's string checks stop.
        variables["ASAN_OPTIONS"] = ("detect_leaks=0:replace_str=0:intercept_strlen=0:"
                                     "intercept_strchr=0:intercept_strndup=0")
    return variables


def run(program, arguments, script):
    """Runs the script in batch mode; returns stdout's lines, all the output and the status."""
    options = ["-b", "-v", "-d|", "-c"] + (["-3"] if program == "isql" else [])
    done = subprocess.run([program] + options + arguments, input=script.encode(),
                          capture_output=True, timeout=120, env=environment(program))
    # iusql prints each UTF-16 unit of a value as its low byte; read that back one to one.
    encoding = "utf-8" if program == "isql" else "latin-1"
    stdout, stderr = done.stdout.decode(encoding), done.stderr.decode(encoding)
    return stdout.splitlines(), stdout + stderr, done.returncode


def as_printed(program, text):
    """The text as the program prints it (see run)."""
    if program == "isql":
        return text
    units = text.encode("utf-16-le")
    return "".join(chr(units[i]) for i in range(0, len(units), 2))


def table(lines, header):
    """The rows from the header line on (a connect warning may come first)."""
    assert header in lines, lines
    return lines[lines.index(header):]


@pytest.fixture(params=CASES, ids=lambda case: "%s-%s" % case)
def client(request, dsn, connection_string):
    program, target = request.param
    arguments = [dsn] if target == "dsn" else ["-k", connection_string]
    go = lambda script: run(program, arguments, script)  # noqa: E731
    go.program = program
    return go


def test_rows_of_a_query(client, secret):
    lines, output, status = client("SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n\n")
    assert status == 0, output
    assert table(lines, "n|name") == ["n|name", "1|number 1", "2|number 2", "3|number 3"]
    assert secret not in output


def test_each_sample_type(client):
    columns = ", ".join(name for name, _ in SAMPLE_TYPES)
    lines, output, status = client("SELECT %s FROM all_types WHERE id = 1\n" % columns)
    assert status == 0, output
    rows = table(lines, columns.replace(", ", "|"))
    assert dict(zip(rows[0].split("|"), rows[1].split("|"))) == dict(SAMPLE_TYPES)


def test_null_and_non_ascii_text(client):
    lines, output, status = client(
        "SELECT id, label, code FROM all_types WHERE id IN (2, 4) ORDER BY id\n")
    assert status == 0, output
    assert table(lines, "id|label|code")[1:] == [
        "2||", as_printed(client.program, "4|Grüße, 世界 — ¿qué?|äöü")]


def test_an_error_reports_its_sqlstate_and_the_session_goes_on(client):
    lines, output, _ = client("SELECT * FROM no_such_table\nSELECT 42 AS answer\n")
    assert "no such table: no_such_table" in output, output
    if client.program == "isql":  # iusql prints no SQLSTATE
        assert "[42000]" in output, output
    assert table(lines, "answer") == ["answer", "42"]


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_connect_asks_for_no_output_string_and_warns_of_nothing(program, dsn):
    # iusql connects through SQLDriverConnectW without an output buffer: nothing was cut.
    _, output, status = run(program, [dsn], "")
    assert status == 0, output
    assert "01004" not in output and "right-truncated" not in output, output


@pytest.mark.parametrize("program", PROGRAMS)
def test_wrong_keys_fail_the_connect(program, dsn, secret):
    # User and password given on the command line replace the DSN's.
    _, output, status = run(program, [dsn, "NOSUCHKEY", "not-the-secret"], "")
    assert status != 0
    assert "UnrecognizedClientException" in output, output
    assert program == "iusql" or "[28000]" in output, output
    assert secret not in output


def test_help_lists_the_tables(client):
    lines, output, status = client("help\n")
    assert status == 0, output
    for name in ("all_types", "numbers", "empty_table"):
        assert name in output, output
