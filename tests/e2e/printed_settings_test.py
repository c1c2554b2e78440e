"""The local test service's own output pasted into a DSN as a new user would: the keys and the
"driver settings" line as printed connect through unixODBC; the same endpoint written with https://
fails with a message that names it and says what to write, and shows no secret."""

import os
import tempfile

import pyodbc
import pytest

from local_service_process import start_service

DRIVER = os.environ["QUARLO_DRIVER_LIBRARY"]


@pytest.fixture(scope="module")
def printed():
    service, url = start_service()
    try:
        lines = {"url": url}
        for line in service.stdout:
            key, _, value = line.rstrip("\n").partition(": ")
            lines[key] = value
            if key == "driver settings":
                break
        yield lines
    finally:
        service.terminate()
        service.wait(timeout=30)


@pytest.fixture()
def dsn_of(monkeypatch):
    folder = tempfile.TemporaryDirectory()
    monkeypatch.setenv("ODBCINI", os.path.join(folder.name, "odbc.ini"))
    monkeypatch.setenv("ODBCSYSINI", folder.name)

    def write(name, settings, printed):
        with open(os.open(os.path.join(folder.name, "odbc.ini"), os.O_WRONLY | os.O_CREAT, 0o600),
                  "w") as ini:
            ini.write(f"[{name}]\nDriver={DRIVER}\n")
            ini.write("".join(entry + "\n" for entry in settings.split(";")))
            ini.write(f"UID={printed['access key id']}\nPWD={printed['secret access key']}\n")
        return f"DSN={name}"

    yield write
    folder.cleanup()


def test_the_printed_settings_connect_as_printed(printed, dsn_of):
    connection = pyodbc.connect(dsn_of("Printed", printed["driver settings"], printed),
                                autocommit=True)
    try:
        assert connection.cursor().execute("SELECT 41 + 1").fetchone()[0] == 42
    finally:
        connection.close()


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
