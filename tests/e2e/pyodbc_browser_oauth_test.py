"""BrowserAzureAD and BrowserSSOOIDC from pyodbc on DSNs, with the scripted browser first on PATH:
for AzureAD it fetches the authorisation page from a TLS quarlo-local that stands in for the fixed
authority and posts its form to the driver's listener; for SSO-OIDC its visit of the verification
page approves the device sign-in, and a recording stand-in takes the user-code window's place."""

import os
import stat
import tempfile
from urllib.parse import urlparse

import pyodbc
import pytest

from local_service_process import start_service

DRIVER = os.environ["QUARLO_DRIVER_LIBRARY"]
BROWSER_DIR = os.environ["QUARLO_SCRIPTED_BROWSER_DIR"]
KEY_ID = "QPYODBCOAUTH"


@pytest.fixture()
def dsns(monkeypatch):
    with tempfile.TemporaryDirectory() as folder:
        service, url = start_service("--access-key-id", KEY_ID, "--secret-key-env", "QUARLO_TEST_SECRET")
        authority, authority_url = start_service("--tls", "--state", folder)
        try:
            common = (f"ZylRegion=us-east-1\nEndpointOverride={url}\nStreamingEndpointOverride={url}\n"
                      f"BrelkEndpointOverride={url}\nStsEndpointOverride={url}\n")
            with open(os.path.join(folder, "odbc.ini"), "w") as ini:
                ini.write(f"[AzureSignIn]\nDriver={DRIVER}\n{common}AuthenticationType=BrowserAzureAD\n"
                          f"TrustedCerts={os.path.join(folder, 'ca.pem')}\nidp_tenant=quarlo.example\n"
                          f"client_id=quarlo-odbc-app\nbrowser_azure_cache=0\n\n")
                ini.write(f"[OidcSignIn]\nDriver={DRIVER}\n{common}AuthenticationType=BrowserSSOOIDC\n"
                          f"sso_oidc_region=us-east-1\nsso_oidc_start_url=https://start.sso.local/start\n"
                          f"sso_oidc_account_id=111122223333\nsso_oidc_role_name=QuarloLocalRole\n"
                          f"SSOOIDCEndpointOverride={url}\nSSOEndpointOverride={url}\nsso_oidc_cache=0\n")
            window = os.path.join(folder, "window")
            os.mkdir(window)
            with open(os.path.join(window, "zenity"), "w") as stand_in:
                stand_in.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{folder}/window.args'\n")
            os.chmod(os.path.join(window, "zenity"), stat.S_IRWXU)
            monkeypatch.setenv("ODBCINI", os.path.join(folder, "odbc.ini"))
            monkeypatch.setenv("ODBCSYSINI", folder)
            monkeypatch.setenv("HOME", folder)
            monkeypatch.setenv("QUARLO_SECRET_KEY_DIR", os.path.join(folder, "keys"))
            monkeypatch.setenv("PATH", BROWSER_DIR + ":" + window + ":" + os.environ["PATH"])
            monkeypatch.setenv("QUARLO_SCRIPTED_BROWSER_CA", os.path.join(folder, "ca.pem"))
            monkeypatch.setenv("QUARLO_SCRIPTED_BROWSER_RECORD", os.path.join(folder, "browser"))
            monkeypatch.setenv("QUARLO_IDP_CONNECT_TO",
                               f"login.microsoftonline.com:443:127.0.0.1:{urlparse(authority_url).port}")
            yield folder
        finally:
            for process in (service, authority):
                process.terminate()
                process.wait(timeout=30)


@pytest.mark.parametrize("dsn, opened", [("AzureSignIn", "/quarlo.example/oauth2/authorize?"),
                                         ("OidcSignIn", "/idp/sso-device?user_code=")])
def test_the_browser_sign_in_connects_and_a_query_runs(dsns, dsn, opened):
    connection = pyodbc.connect("DSN=" + dsn, autocommit=True)
    try:
        assert connection.cursor().execute("SELECT 41 + 1").fetchone()[0] == 42
    finally:
        connection.close()
    with open(os.path.join(dsns, "browser.url")) as url:
        assert opened in url.read()
