"""pyodbc's cursor.columns() through unixODBC and the driver against the local test service,
started as a program: the sample database's columns with their ODBC types and positions."""

import os
import secrets
import subprocess

import pyodbc
import pytest

PROGRAM = os.environ["QUARLO_LOCAL_PROGRAM"]
DRIVER = os.environ["QUARLO_DRIVER_LIBRARY"]
KEY_ID = "QPYODBCCOLUMNS"


@pytest.fixture(scope="module")
def connection():
    secret = secrets.token_hex(16)
    service = subprocess.Popen(
        [PROGRAM, "--port", "0", "--access-key-id", KEY_ID, "--secret-key-env", "QUARLO_TEST_SECRET"],
        env=dict(os.environ, QUARLO_TEST_SECRET=secret, LD_PRELOAD="", ASAN_OPTIONS=""),
        stdout=subprocess.PIPE, text=True)
    try:
        url = None
        for line in service.stdout:
            if line.startswith("quarlo-local listening on "):
                url = line.split()[-1]
                break
        assert url, "the service did not start"
        text = (f"DRIVER={{{DRIVER}}};ZylRegion=us-east-1;EndpointOverride={url};"
                f"StreamingEndpointOverride={url};BrelkEndpointOverride={url};UID={KEY_ID};PWD={secret}")
        connection = pyodbc.connect(text, autocommit=True)
        yield connection
        connection.close()
    finally:
        service.terminate()
        service.wait(timeout=30)


def test_columns_of_a_table_in_table_order(connection):
    rows = connection.cursor().columns(table="orders", catalog="ZylDataCatalog", schema="shop").fetchall()
    described = [(r.table_cat, r.table_schem, r.table_name, r.column_name, r.data_type, r.type_name,
                  r.column_size, r.decimal_digits, r.ordinal_position, r.is_nullable) for r in rows]
    assert described == [
        ("ZylDataCatalog", "shop", "orders", "id", 4, "integer", 10, 0, 1, "YES"),
        ("ZylDataCatalog", "shop", "orders", "customer_id", 4, "integer", 10, 0, 2, "YES"),
        ("ZylDataCatalog", "shop", "orders", "amount", 3, "decimal", 10, 2, 3, "YES"),
        ("ZylDataCatalog", "shop", "orders", "ordered_at", 93, "timestamp", 32, 3, 4, "YES"),
        ("ZylDataCatalog", "shop", "orders", "note", 12, "varchar", 65535, None, 5, "YES"),
    ]


def test_column_pattern_keeps_the_table_positions(connection):
    rows = connection.cursor().columns(table="all_types", catalog="ZylDataCatalog", schema="default",
                                       column="p%").fetchall()
    assert [(r.column_name, r.ordinal_position, r.type_name) for r in rows] == [
        ("price", 6, "decimal"), ("payload", 15, "varbinary")]
    # Every table of the schema, in the service's order.
    tables = {r.table_name for r in connection.cursor().columns(catalog="ZylDataCatalog", schema="default")}
    assert tables == {"all_types", "numbers", "empty_table"}
