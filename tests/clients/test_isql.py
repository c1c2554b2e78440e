"""isql (the narrow entry points) and iusql (the wide ones) fed SQL scripts in batch mode, connected
through the DSN and through a DSN-less connection string."""

import subprocess

import pytest

from conftest import pending_catalog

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


def run(program, target, script, *, dsn, connection_string):
    """Runs the script; returns the output lines and the exit status."""
    arguments = [program, "-b", "-v", "-d|", "-c"]
    arguments += [dsn] if target == "dsn" else ["-k", connection_string]
    done = subprocess.run(arguments, input=script, capture_output=True, text=True, timeout=120)
    return (done.stdout + done.stderr).splitlines(), done.returncode


@pytest.fixture(params=[(p, t) for p in PROGRAMS for t in ("dsn", "connection string")],
                ids=lambda case: "%s-%s" % case)
def client(request, dsn, connection_string):
    program, target = request.param

    def go(script):
        return run(program, target, script, dsn=dsn, connection_string=connection_string)
    go.program = program
    return go


def test_rows_of_a_query(client, secret):
    lines, status = client("SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n\n")
    assert status == 0, lines
    assert lines[:4] == ["n|name", "1|number 1", "2|number 2", "3|number 3"], lines
    assert not any(secret in line for line in lines)


def test_each_sample_type(client):
    columns = ", ".join(name for name, _ in SAMPLE_TYPES)
    lines, status = client("SELECT %s FROM all_types WHERE id = 1\n" % columns)
    assert status == 0, lines
    assert lines[0].split("|") == [name for name, _ in SAMPLE_TYPES]
    assert dict(zip(lines[0].split("|"), lines[1].split("|"))) == dict(SAMPLE_TYPES)


def test_null_and_non_ascii_text(client):
    lines, status = client("SELECT id, label, code FROM all_types WHERE id IN (2, 4) ORDER BY id\n")
    assert status == 0, lines
    assert lines[1] == "2||", lines
    assert lines[2] == "4|Grüße, 世界 — ¿qué?|äöü", lines


def test_an_error_reports_its_sqlstate_and_the_session_goes_on(client):
    lines, status = client("SELECT * FROM no_such_table\nSELECT 42 AS answer\n")
    text = "\n".join(lines)
    assert "[42000]" in text, text
    assert "no_such_table" in text, text
    assert "42" in lines[-1] or "42" in text.split("answer", 1)[1], text


@pytest.mark.parametrize("program", PROGRAMS)
def test_wrong_keys_fail_the_connect(program, connection_string, secret):
    wrong = connection_string.replace("PWD=" + secret, "PWD=not-the-secret")
    done = subprocess.run([program, "-b", "-v", "-k", wrong], input="", capture_output=True,
                          text=True, timeout=120)
    output = done.stdout + done.stderr
    assert done.returncode != 0
    assert "[28000]" in output and "InvalidSignature" in output, output
    assert secret not in output


@pending_catalog
def test_help_lists_the_tables(client):
    lines, status = client("help\n")
    assert status == 0, lines
    text = "\n".join(lines)
    for table in ("all_types", "numbers", "empty_table"):
        assert table in text, text
