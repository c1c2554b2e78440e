"""pyodbc reading the catalogs: getTypeInfo, columns and statistics, each read to its end."""

import pyodbc
import pytest

# The catalogs that serve the sample database "default" (the second holds one of its own).
CATALOGS = ["ZylDataCatalog"]

# (TYPE_NAME, DATA_TYPE, COLUMN_SIZE, SQL_DATA_TYPE, SQL_DATETIME_SUB) of every type in the
# driver's order; StringColumnLength (255) sizes "string", ComplexTypeColumnLength (65535) the
# complex types.
ALL_TYPES = [
    ("boolean", -7, 1, -7, None), ("tinyint", -6, 3, -6, None), ("smallint", 5, 5, 5, None),
    ("integer", 4, 10, 4, None), ("bigint", -5, 19, -5, None), ("float", 7, 24, 7, None),
    ("double", 8, 53, 8, None), ("decimal", 3, 38, 3, None), ("date", 91, 10, 9, 1),
    ("date", 9, 10, 9, 1), ("timestamp", 93, 32, 9, 3), ("timestamp", 11, 32, 9, 3),
    ("varbinary", -3, 32767, -3, None), ("char", 1, 255, 1, None), ("char", -8, 255, -8, None),
] + [(name, code, size, code, None)
     for code in (12, -9)
     for name, size in (("varchar", 65535), ("string", 255), ("array", 65535), ("map", 65535),
                        ("struct", 65535))]


@pytest.fixture
def cursor(connection_string):
    with pyodbc.connect(connection_string) as connection:
        yield connection.cursor()


def test_get_type_info_lists_every_type_in_order(cursor):
    rows = cursor.getTypeInfo().fetchall()
    assert [column[0] for column in cursor.description][:3] == ["type_name", "data_type",
                                                                "column_size"]
    assert [(row.type_name, row.data_type, row.column_size, row.sql_data_type,
             row.sql_datetime_sub) for row in rows] == ALL_TYPES
    assert all(row.local_type_name == row.type_name and row.nullable == 1 for row in rows)


@pytest.mark.parametrize("sql_type,expected", [
    (pyodbc.SQL_WVARCHAR, [entry for entry in ALL_TYPES if entry[1] == -9]),
    (pyodbc.SQL_TYPE_TIMESTAMP, [("timestamp", 93, 32, 9, 3)]),
    (pyodbc.SQL_TYPE_TIME, []),
], ids=["five rows", "one row", "no row"])
def test_get_type_info_of_one_type(cursor, sql_type, expected):
    rows = cursor.getTypeInfo(sql_type).fetchall()
    assert [(row.type_name, row.data_type, row.column_size, row.sql_data_type,
             row.sql_datetime_sub) for row in rows] == expected
    assert len(cursor.description) == 19


def test_columns_describe_each_column_of_a_table(cursor):
    rows = cursor.columns(table="all_types", schema="default").fetchall()
    # (name, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX,
    # CHAR_OCTET_LENGTH) of the table's columns in their order. The octet lengths count bytes, four
    # a character of narrow text.
    expected = [
        ("id", 4, "integer", 10, 4, 0, 10, None),
        ("flag", -7, "boolean", 1, 1, None, None, None),
        ("tiny", -6, "tinyint", 3, 1, 0, 10, None),
        ("small", 5, "smallint", 5, 2, 0, 10, None),
        ("big", -5, "bigint", 19, 8, 0, 10, None),
        ("price", 3, "decimal", 10, 12, 2, 10, None),
        ("exact", 3, "decimal", 38, 40, 9, 10, None),
        ("ratio", 8, "double", 53, 8, None, 2, None),
        ("ratio_real", 7, "real", 24, 4, None, 2, None),
        ("label", 12, "varchar", 40, 160, None, None, 160),
        ("code", 1, "char", 3, 12, None, None, 12),
        ("note", 12, "varchar", 65535, 262140, None, None, 262140),
        ("day", 91, "date", 10, 6, None, None, None),
        ("at", 93, "timestamp", 32, 16, 3, None, None),
        ("payload", -3, "varbinary", 32767, 32767, None, None, None),
    ]
    assert [(row.table_cat, row.table_schem, row.table_name, row.column_name, row.data_type,
             row.type_name, row.column_size, row.buffer_length, row.decimal_digits,
             row.num_prec_radix, row.char_octet_length, row.ordinal_position) for row in rows] == [
        (catalog, "default", "all_types") + entry[:8] + (position,)
        for catalog in CATALOGS for position, entry in enumerate(expected, 1)]
    assert {(row.nullable, row.remarks, row.column_def, row.is_nullable) for row in rows} == {
        (1, "", None, "YES")}


def test_statistics_has_its_columns_and_no_rows(cursor):
    assert cursor.statistics("numbers", schema="default").fetchall() == []
    assert [column[0] for column in cursor.description] == [
        "table_cat", "table_schem", "table_name", "non_unique", "index_qualifier", "index_name",
        "type", "ordinal_position", "column_name", "asc_or_desc", "cardinality", "pages",
        "filter_condition"]
    # The statement reads on after the empty result.
    assert cursor.execute("SELECT count(*) FROM numbers").fetchval() == 100
