"""pandas reading a 100,000-row result (the service's benchmark table) through pyodbc: "auto" (the
default) reads the result file, and its frame equals the streamed one."""

import datetime
import warnings

import pandas
import pyodbc

ROWS = 100000


def _read_frame(connection_string):
    with pyodbc.connect(connection_string) as cnxn, warnings.catch_warnings():
        # pandas prefers its own engines for plain connections; a plain one is what we test.
        warnings.simplefilter("ignore", UserWarning)
        return pandas.read_sql(
            "SELECT id, k, name, amount, ratio, flag, day, at, code, note FROM bench_rows "
            "ORDER BY id", cnxn)


def _requests(control):
    counts = control.get("status")["Requests"]
    return counts.get("GetObject", 0), counts.get("GetQueryResultsStream", 0)


def test_read_sql_of_a_large_result_keeps_its_types(connection_string, control):
    objects, streams = _requests(control)
    frame = _read_frame(connection_string)
    after_objects, after_streams = _requests(control)
    assert after_objects > objects and after_streams == streams, "not read from the result file"
    assert len(frame) == ROWS
    # read_sql turns decimals into floats unless coerce_float=False.
    assert {column: str(dtype) for column, dtype in frame.dtypes.items()} == {
        "id": "int64", "k": "int64", "name": "object", "amount": "float64", "ratio": "float64",
        "flag": "bool", "day": "object", "at": "datetime64[ns]", "code": "object",
        "note": "object"}
    assert frame["id"].tolist() == list(range(1, ROWS + 1))
    last = frame.iloc[-2]  # the row n = 99,999
    assert last["name"] == "name 99999" and last["code"] == "C0099999"
    assert last["amount"] == 999.99
    assert last["at"] == pandas.Timestamp("2020-01-02 03:46:39")
    assert last["day"] == datetime.date(2020, 1, 1) + datetime.timedelta(days=999)
    assert frame["note"].isna().sum() == ROWS // 10
    streamed = _read_frame(connection_string + ";ResultFetcher=GetQueryResultsStream;")
    assert _requests(control)[1] > after_streams
    pandas.testing.assert_frame_equal(frame, streamed)
