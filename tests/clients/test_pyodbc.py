"""pyodbc on the driver: the default connect, result descriptions, typed rows, long texts through
the wide entry points, parameters, getinfo, catalog calls, errors and a cancel."""

import datetime
import threading
import time
from decimal import Decimal

import pyodbc
import pytest



@pytest.fixture
def cnxn(connection_string):
    connection = pyodbc.connect(connection_string)
    yield connection
    connection.close()


def test_the_default_connect_is_not_autocommit_and_ends_its_transactions(cnxn, dsn):
    assert cnxn.autocommit is False
    assert cnxn.execute("SELECT count(*) FROM numbers").fetchone()[0] == 100
    cnxn.commit()
    cnxn.rollback()
    with pyodbc.connect("DSN=" + dsn, autocommit=True) as through_dsn:
        assert through_dsn.autocommit is True
        assert through_dsn.execute("SELECT max(n) FROM numbers").fetchval() == 100


DESCRIBED = "SELECT id, flag, big, price, exact, ratio, label, code, day, at, payload FROM all_types"


def test_description_names_types_and_sizes(cnxn):
    cursor = cnxn.execute(DESCRIBED + " WHERE id = 1")
    described = {entry[0]: entry for entry in cursor.description}
    assert list(described) == ["id", "flag", "big", "price", "exact", "ratio", "label", "code",
                               "day", "at", "payload"]
    assert {name: entry[1] for name, entry in described.items()} == {
        "id": int, "flag": bool, "big": int, "price": Decimal, "exact": Decimal, "ratio": float,
        "label": str, "code": str, "day": datetime.date, "at": datetime.datetime,
        "payload": bytearray}
    # (name, type, display size, internal size, precision, scale, nullable)
    assert described["price"][4:6] == (10, 2)
    assert described["exact"][4:6] == (38, 9)
    assert described["big"][4] == 19
    assert described["code"][3] == 3


def test_fetchall_gives_typed_values_and_none(cnxn):
    rows = cnxn.execute(DESCRIBED + " WHERE id IN (1, 2, 4) ORDER BY id").fetchall()
    assert tuple(rows[0]) == (
        1, True, 9000000000, Decimal("12345.67"),
        Decimal("12345678901234567890123456789.123456789"), 3.5, "plain text", "abc",
        datetime.date(2024, 1, 31), datetime.datetime(2024, 1, 31, 23, 59, 59, 123000),
        b"\x0a\x1b\xff")
    assert tuple(rows[1]) == (2,) + (None,) * 10
    assert rows[2].label == "Grüße, 世界 — ¿qué?"
    assert rows[2].big == -9223372036854775808
    assert rows[2].day == datetime.date(1, 1, 1)


def _rows_and_requests(connection_string, control, settings, sql):
    before = control.get("status")["Requests"]
    with pyodbc.connect(connection_string + ";" + settings) as connection:
        rows = [tuple(row) for row in connection.execute(sql).fetchall()]
    after = control.get("status")["Requests"]
    return rows, {name: after.get(name, 0) - before.get(name, 0)
                  for name in ("GetObject", "GetQueryResultsStream")}


def test_auto_reads_the_result_file_and_gives_the_streamed_rows(connection_string, control):
    sql = "SELECT * FROM all_types ORDER BY id"
    streamed, by_stream = _rows_and_requests(connection_string, control,
                                             "ResultFetcher=GetQueryResultsStream;", sql)
    from_file, by_auto = _rows_and_requests(connection_string, control, "", sql)
    assert by_stream["GetObject"] == 0 and by_stream["GetQueryResultsStream"] > 0
    assert by_auto["GetObject"] > 0 and by_auto["GetQueryResultsStream"] == 0
    assert len(from_file) > 4
    assert from_file == streamed


LONG_TEXT_SIZES = [0, 1, 255, 256, 4000, 4001, 65535, 65536]


@pytest.mark.parametrize("unit", ["a", "é", "世", "😀"], ids=["ascii", "latin", "cjk", "astral"])
def test_long_texts_at_the_buffer_fenceposts_through_the_wide_path(cnxn, unit):
    for sql_type in (pyodbc.SQL_CHAR, pyodbc.SQL_WCHAR):
        cnxn.setdecoding(sql_type, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
    # hex(zeroblob(n)) is n times "00": each becomes one character of the unit.
    columns = ", ".join("replace(hex(zeroblob(%d)), '00', '%s') AS t%d" % (size, unit, size)
                        for size in LONG_TEXT_SIZES)
    row = cnxn.execute("SELECT " + columns).fetchone()
    for size, value in zip(LONG_TEXT_SIZES, row):
        assert value == unit * size, "%d characters came back as %d" % (size, len(value or ""))


PARAMETERS = [
    ("big = ?", 9000000000, 1),
    ("small = ?", -32768, 4),
    ("price = ?", Decimal("12345.67"), 1),
    ("ratio = ?", 3.5, 1),
    ("label = ?", "Grüße, 世界 — ¿qué?", 4),
    ("code = ?", "a,b", 5),
    ("flag = ? AND id > 4", False, 5),
    ("day = ?", datetime.date(2000, 2, 29), 6),
    ("label IS ? AND id = 2", None, 2),
]


@pytest.mark.parametrize("condition,value,expected", PARAMETERS,
                         ids=[type(case[1]).__name__ for case in PARAMETERS])
def test_parameters_of_each_type_select_their_row(cnxn, condition, value, expected):
    found = cnxn.execute("SELECT id FROM all_types WHERE " + condition, value).fetchall()
    assert [row[0] for row in found] == [expected]


def test_time_and_timestamp_parameters_reach_the_service_as_their_literals(cnxn):
    # The local service types an expression's result as text, so the literal comes back as such.
    assert cnxn.execute("SELECT ?", datetime.time(7, 8, 9)).fetchval() == "07:08:09.000"
    # A timestamp's text has its milliseconds, as the service writes every timestamp.
    assert cnxn.execute("SELECT ?", datetime.datetime(2024, 1, 31, 23, 59, 59)).fetchval() == \
        "2024-01-31 23:59:59.000"


def test_a_binary_parameter_is_refused_with_a_diagnostic(cnxn):
    # Refused when it is bound: the service takes no binary literal.
    with pytest.raises(pyodbc.Error) as raised:
        cnxn.execute("SELECT id FROM all_types WHERE payload = ?", b"\x0a\x1b\xff")
    assert raised.value.args[0] == "HYC00"
    assert "no parameter can be sent as SQL type" in raised.value.args[1]


def test_getinfo(cnxn):
    assert cnxn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER).startswith("03.")
    assert cnxn.getinfo(pyodbc.SQL_DBMS_NAME)
    assert cnxn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR) in ('"', "`")
    assert cnxn.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) in (True, False)  # pyodbc reads Y/N


def test_tables_and_columns(cnxn):
    tables = {row.table_name for row in cnxn.cursor().tables(schema="default")}
    assert {"all_types", "numbers", "empty_table"} <= tables
    # Only the first sample catalog serves the database, so each column is listed once.
    columns = [(row.table_cat, row.column_name)
               for row in cnxn.cursor().columns(table="numbers", schema="default")]
    assert columns == [("ZylDataCatalog", name) for name in ("n", "square", "root", "name")]


def test_errors_are_pyodbc_errors_with_the_drivers_sqlstate(cnxn, connection_string, secret):
    with pytest.raises(pyodbc.ProgrammingError) as raised:
        cnxn.execute("SELECT * FROM no_such_table")
    assert raised.value.args[0] == "42000"
    assert "no_such_table" in raised.value.args[1]
    # The connection stays usable after the error.
    assert cnxn.execute("SELECT 1").fetchval() == 1

    with pytest.raises(pyodbc.Error) as raised:
        pyodbc.connect(connection_string.replace("PWD=" + secret, "PWD=wrong"))
    assert raised.value.args[0] == "28000"
    assert "InvalidSignature" in raised.value.args[1]
    assert secret not in str(raised.value)


def test_cancel_from_another_thread_ends_a_running_query(cnxn, control):
    control.post("timing", {"MinRunMillis": 30000})
    cursor = cnxn.cursor()

    # The cancel comes once the driver polls the query's state, however slow the machine: the
    # service answers the wait when the second poll arrives (60 s ceiling).
    before = control.get("status")["Requests"].get("GetQueryExecution", 0)
    cancelled = []

    def cancel_once_running():
        control.post("wait-requests", {"Operation": "GetQueryExecution", "Count": before + 2,
                                       "CeilingMillis": 60000})
        cancelled.append(time.monotonic())
        cursor.cancel()

    canceller = threading.Thread(target=cancel_once_running)
    canceller.start()
    try:
        with pytest.raises(pyodbc.Error) as raised:
            cursor.execute("SELECT count(*) FROM numbers")
    finally:
        canceller.join()
    assert raised.value.args[0] == "HY008"
    # A liveness ceiling: the query would run for 30 s.
    assert time.monotonic() - cancelled[0] < 15
    control.post("timing", {"MinRunMillis": 0})
    assert cursor.execute("SELECT count(*) FROM numbers").fetchval() == 100


def test_default_credentials_come_from_the_container_endpoint(connection_string, control,
                                                              monkeypatch, tmp_path):
    # No keys of the user's own: the chain reaches the service's container endpoint.
    for name in ("ZYL_ACCESS_KEY_ID", "ZYL_SECRET_ACCESS_KEY", "ZYL_SESSION_TOKEN", "ZYL_PROFILE"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ZYL_SHARED_CREDENTIALS_FILE", str(tmp_path / "credentials"))
    monkeypatch.setenv("ZYL_CONFIG_FILE", str(tmp_path / "config"))
    monkeypatch.setenv("ZYL_CONTAINER_CREDENTIALS_FULL_URI", control.url + "/v2/credentials/local")
    kept = [part for part in connection_string.split(";")
            if part and not part.upper().startswith(("UID=", "PWD="))]
    with pyodbc.connect(";".join(kept + ["AuthenticationType=Default Credentials"])) as connection:
        assert connection.execute("SELECT count(*) FROM numbers").fetchval() == 100
    monkeypatch.delenv("ZYL_CONTAINER_CREDENTIALS_FULL_URI")
    with pytest.raises(pyodbc.Error) as refused:
        pyodbc.connect(";".join(kept + ["AuthenticationType=Default Credentials"]))
    assert "28000" in str(refused.value)
