"""BrowserSAML from pyodbc on a DSN: the driver opens login_url with "xdg-open" from PATH (our
scripted browser), which fetches the identity provider's page from a TLS quarlo-local and posts its
form to the driver's listener; the assertion is exchanged at a second quarlo-local."""

import os
import tempfile

import pyodbc
import pytest

from local_service_process import start_service
from loopback_ports import free_loopback_port

DRIVER = os.environ["QUARLO_DRIVER_LIBRARY"]
BROWSER_DIR = os.environ["QUARLO_SCRIPTED_BROWSER_DIR"]
KEY_ID = "QPYODBCBROWSER"


@pytest.fixture()
def dsn(monkeypatch):
    with tempfile.TemporaryDirectory() as folder:
        service, url = start_service("--access-key-id", KEY_ID, "--secret-key-env", "QUARLO_TEST_SECRET")
        idp, idp_url = start_service("--tls", "--state", folder)
        try:
            port = free_loopback_port()
            with open(os.path.join(folder, "odbc.ini"), "w") as ini:
                ini.write(f"[BrowserSignIn]\nDriver={DRIVER}\nZylRegion=us-east-1\n"
                          f"EndpointOverride={url}\nStreamingEndpointOverride={url}\n"
                          f"BrelkEndpointOverride={url}\n"
                          f"StsEndpointOverride={url}\nAuthenticationType=BrowserSAML\n"
                          f"login_url={idp_url}/idp/browser-saml/{port}/login\nlisten_port={port}\n")
            monkeypatch.setenv("ODBCINI", os.path.join(folder, "odbc.ini"))
            monkeypatch.setenv("ODBCSYSINI", folder)
            monkeypatch.setenv("PATH", BROWSER_DIR + ":" + os.environ["PATH"])
            monkeypatch.setenv("QUARLO_SCRIPTED_BROWSER_CA", os.path.join(folder, "ca.pem"))
            monkeypatch.setenv("QUARLO_SCRIPTED_BROWSER_RECORD", os.path.join(folder, "browser"))
            yield folder
        finally:
            for process in (service, idp):
                process.terminate()
                process.wait(timeout=30)


def test_the_browser_sign_in_connects_and_a_query_runs(dsn):
    connection = pyodbc.connect("DSN=BrowserSignIn", autocommit=True)
    try:
        assert connection.cursor().execute("SELECT 41 + 1").fetchone()[0] == 42
    finally:
        connection.close()
    with open(os.path.join(dsn, "browser.url")) as opened:
        assert "/idp/browser-saml/" in opened.read()
