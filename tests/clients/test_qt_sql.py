"""Qt's SQL module through its ODBC plugin (QODBC), driven from PyQt6 without a display: connect,
list the tables and a table's columns, run a prepared query and read every sample type."""

import datetime
from decimal import Decimal

import pytest
from PyQt6.QtCore import QCoreApplication, QMetaType
from PyQt6.QtSql import QSql, QSqlDatabase, QSqlQuery

SAMPLE_TABLES = ["all_types", "empty_table", "numbers"]


@pytest.fixture(scope="module")
def database(connection_string):
    application = QCoreApplication.instance() or QCoreApplication([])
    connection = QSqlDatabase.addDatabase("QODBC", "quarlo")
    connection.setDatabaseName(connection_string)
    assert connection.open(), connection.lastError().text()
    yield connection
    connection.close()
    del connection
    QSqlDatabase.removeDatabase("quarlo")
    del application


def _query(database, sql, *values):
    query = QSqlQuery(database)
    # Decimals (and doubles) as their text, so that no digit is lost on the way.
    query.setNumericalPrecisionPolicy(QSql.NumericalPrecisionPolicy.HighPrecision)
    query.setForwardOnly(True)
    assert query.prepare(sql), query.lastError().text()
    for value in values:
        query.addBindValue(value)
    assert query.exec(), query.lastError().text()
    rows = []
    while query.next():
        # A NULL arrives as its type's empty value: asked for apart.
        rows.append(tuple(None if query.isNull(i) else query.value(i)
                          for i in range(query.record().count())))
    return rows


def test_tables_lists_the_sample_tables_of_each_catalog(database):
    tables = database.tables(QSql.TableType.Tables)
    # The first catalog serves the sample database, the second one of its own: each table once.
    assert [name for name in tables if name in SAMPLE_TABLES] == SAMPLE_TABLES
    assert "parts" in tables
    assert database.tables(QSql.TableType.Views) == []


def test_record_describes_a_tables_columns(database):
    record = database.record("numbers")
    fields = [record.field(i) for i in range(record.count())]
    # One catalog lists the table: its four columns come once.
    assert [(field.name(), field.metaType().id(), field.length()) for field in fields] == [
        ("n", QMetaType.Type.Int.value, 10), ("square", QMetaType.Type.LongLong.value, 19),
        ("root", QMetaType.Type.Double.value, 53), ("name", QMetaType.Type.QString.value, 20),
    ]


def test_a_prepared_query_reads_its_rows(database):
    sql = "SELECT n, name FROM numbers WHERE n BETWEEN ? AND ? ORDER BY n"
    assert _query(database, sql, 3, 5) == [(3, "number 3"), (4, "number 4"), (5, "number 5")]
    assert _query(database, sql, 99, 200) == [(99, "number 99"), (100, "number 100")]
    assert _query(database, "SELECT id FROM all_types WHERE label = ?",
                  "Grüße, 世界 — ¿qué?") == [(4,)]


def test_all_types_arrive_with_their_values(database):
    rows = _query(database, "SELECT id, flag, tiny, small, big, price, exact, ratio, label, code, "
                            "day, at, payload FROM all_types WHERE id IN (1, 2, 4) ORDER BY id")
    first, nulls, text = rows
    assert first[:5] == (1, 1, 7, 1234, 9000000000)
    assert Decimal(first[5]) == Decimal("12345.67")
    assert Decimal(first[6]) == Decimal("12345678901234567890123456789.123456789")
    assert (float(first[7]),) + first[8:10] == (3.5, "plain text", "abc")
    assert first[10].toPyDate() == datetime.date(2024, 1, 31)
    assert first[11].toPyDateTime() == datetime.datetime(2024, 1, 31, 23, 59, 59, 123000)
    assert bytes(first[12]) == b"\x0a\x1b\xff"
    assert nulls[0] == 2 and all(value is None for value in nulls[1:]), nulls
    assert text[8] == "Grüße, 世界 — ¿qué?" and text[4] == -9223372036854775808
    assert text[10].toPyDate() == datetime.date(1, 1, 1)
