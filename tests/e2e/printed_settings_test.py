"""The local test service's own output used as a new user would: the odbc.ini section pasted into
an odbc.ini as printed, and the "driver settings" line as a connection string, connect through
unixODBC; the same endpoint written with https:// fails with a message that names it and says what
to write, and shows no secret; a streaming work group without StreamingEndpointOverride fails its
statement at once, naming the derived address and the setting to write."""

import os
import socket
import tempfile
import time

import pyodbc
import pytest

from local_service_process import start_service
from loopback_ports import free_loopback_port

DRIVER = os.environ["QUARLO_DRIVER_LIBRARY"]
# The name the printed section's Driver line uses, registered below as a user would have it.
DRIVER_NAME = "Quarlo ODBC Driver"


def read_printed(service, url):
    """The "key: value" lines up to the "driver settings" line, and the odbc.ini section."""
    lines = {"url": url}
    section = None
    for line in service.stdout:
        line = line.rstrip("\n")
        if section is not None:
            if line == "end of odbc.ini section":
                lines["section"] = "\n".join(section) + "\n"
                section = None
            else:
                section.append(line)
            continue
        key, _, value = line.partition(": ")
        if key.startswith("odbc.ini section"):
            section = []
            continue
        lines[key] = value
        if key == "driver settings":
            break
    return lines


@pytest.fixture(scope="module")
def services():
    started = {}
    try:
        for kind, arguments in (("plain", ()), ("tls", ("--tls",))):
            service, url = start_service(*arguments)
            started[kind] = (service, read_printed(service, url))
        yield {kind: printed for kind, (_, printed) in started.items()}
    finally:
        for service, _ in started.values():
            service.terminate()
            service.wait(timeout=30)


@pytest.fixture()
def printed(services):
    return services["plain"]


@pytest.fixture()
def ini_folder(monkeypatch):
    """Owner-only odbc.ini and odbcinst.ini in a folder of their own; the driver registered under
    the name the printed section gives."""
    folder = tempfile.TemporaryDirectory()
    monkeypatch.setenv("ODBCINI", os.path.join(folder.name, "odbc.ini"))
    monkeypatch.setenv("ODBCSYSINI", folder.name)
    with open(os.path.join(folder.name, "odbcinst.ini"), "w") as ini:
        ini.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\n")
    yield folder.name
    folder.cleanup()


def write_odbc_ini(folder, text):
    with open(os.open(os.path.join(folder, "odbc.ini"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                      0o600), "w") as ini:
        ini.write(text)


@pytest.fixture()
def dsn_of(ini_folder):
    def write(name, settings, printed):
        write_odbc_ini(ini_folder, f"[{name}]\nDriver={DRIVER}\n" +
                       "".join(entry + "\n" for entry in settings.split(";")) +
                       f"UID={printed['access key id']}\nPWD={printed['secret access key']}\n")
        return f"DSN={name}"

    return write


def answer_of(connection_text):
    connection = pyodbc.connect(connection_text, autocommit=True)
    try:
        return connection.cursor().execute("SELECT 41 + 1").fetchone()[0]
    finally:
        connection.close()


@pytest.mark.parametrize("kind", ["plain", "tls"])
def test_the_printed_section_pasted_into_odbc_ini_connects(services, ini_folder, kind):
    section = services[kind].get("section")
    assert section, "the service printed no odbc.ini section"
    assert section.startswith("[QuarloLocal]\n")
    write_odbc_ini(ini_folder, section)
    assert answer_of("DSN=QuarloLocal") == 42


def test_the_driver_settings_line_connects_as_a_connection_string(printed):
    assert answer_of(f"DRIVER={DRIVER};{printed['driver settings']};"
                     f"UID={printed['access key id']};PWD={printed['secret access key']}") == 42


def test_tls_to_the_plain_service_names_the_endpoint_and_what_to_write(printed, dsn_of):
    plain = printed["url"]
    assert plain.startswith("http://")
    tls = "https://" + plain[len("http://"):]
    settings = printed["driver settings"].replace(plain, tls)
    with pytest.raises(pyodbc.Error) as failure:
        pyodbc.connect(dsn_of("WrongScheme", settings, printed), autocommit=True)
    state, message = failure.value.args[0], failure.value.args[1]
    assert state == "08001", message
    assert f"while connecting to {tls}: the endpoint does not speak TLS; " \
           "if the endpoint is plain HTTP, write http:// instead of https://" in message
    assert printed["secret access key"] not in message
    assert printed["access key id"] not in message


def refused_port():
    """A port of 127.0.0.1 where nothing listens."""
    return free_loopback_port()


def listens(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


# Well under the 26 s the retries took, with room for a loaded machine under the sanitizers.
REFUSED_STATEMENT_SECONDS = 10


@pytest.mark.parametrize("streaming, tried, derived", [
    (None, "http://127.0.0.1:444", True),
    ("closed", None, False),
])
def test_an_unreachable_streaming_endpoint_fails_the_statement_at_once_and_says_where(
        printed, dsn_of, streaming, tried, derived):
    if streaming is None and listens(444):
        pytest.skip("something listens on 127.0.0.1:444 here")
    settings = f"EndpointOverride={printed['url']};ZylRegion={printed['region']};Workgroup=streaming"
    if streaming == "closed":
        tried = f"http://127.0.0.1:{refused_port()}"
        settings += f";StreamingEndpointOverride={tried}"
    # A DSN name of its own per case: the process may keep what it read of a DSN.
    connection = pyodbc.connect(dsn_of(f"Streaming{streaming or 'Derived'}", settings, printed),
                                autocommit=True)
    try:
        started = time.monotonic()
        with pytest.raises(pyodbc.Error) as failure:
            connection.cursor().execute("SELECT 41 + 1").fetchall()
        elapsed = time.monotonic() - started
    finally:
        connection.close()
    message = failure.value.args[1]
    assert elapsed < REFUSED_STATEMENT_SECONDS, f"{elapsed:.1f} s: {message}"
    assert f"while connecting to the streaming endpoint {tried}" in message
    assert ("set StreamingEndpointOverride" in message) == derived, message
