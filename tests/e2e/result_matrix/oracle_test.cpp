// Every column type the service sends, read by SQLGetData as every C type ODBC converts it to,
// with an ample, an exact, a one-short and a few-byte buffer, through each fetcher, and held to
// the calls ODBC's tables give (oracle_cells.h), not to another read by the driver. A case runs
// one column type through one fetcher: one query whose result columns are the same value, one
// read each.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cell_expectations.h"
#include "matrix_service.h"
#include "oracle_cells.h"
#include "result_reads.h"
#include "result_sources.h"
#include "utf16_text.h"

namespace quarlo::testing {
namespace {

constexpr size_t kOracleFindingsShown = 24;

std::string ValueName(const OracleValue& value) {
  switch (value.kind) {
    case ValueClass::kOrdinary:
      return "ordinary " + Shown(value.text);
    case ValueClass::kEdge:
      return "edge " + Shown(value.text);
    case ValueClass::kNull:
      return "NULL";
    default:
      return "unreadable " + Shown(value.text);
  }
}

// What a call left in the buffer, in the form of ExpectedCall::data: text up to `bytes`, the
// image of a fixed-length type.
std::string Received(SQLSMALLINT cType, const std::vector<char>& buffer, size_t bytes,
                     SQLLEN indicator) {
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
    return std::string(buffer.data(), std::min(bytes, buffer.size()));
  }
  return NaturalImage(cType, buffer.data(), indicator);
}

std::string Describe(SQLSMALLINT cType, const std::string& data) {
  if (cType == SQL_C_BINARY) return Hex(data);
  if (cType == SQL_C_WCHAR) {
    std::u16string units(data.size() / 2, u'\0');
    std::memcpy(units.data(), data.data(), units.size() * 2);
    return Shown(Utf8Of(units));
  }
  return Shown(data);
}

// Runs the calls `read` expects on column `column` of the current row; the first difference
// becomes a finding and ends the column's calls.
void CheckRead(SQLHSTMT stmt, SQLUSMALLINT column, const OracleRead& read, const std::string& what,
               std::vector<std::string>& findings) {
  std::vector<char> buffer(static_cast<size_t>(std::max<SQLLEN>(read.bufferLength, 64)) + 16);
  const size_t terminator = read.cType == SQL_C_WCHAR ? 2 : read.cType == SQL_C_CHAR ? 1 : 0;
  for (size_t i = 0; i < read.calls.size(); ++i) {
    const ExpectedCall& want = read.calls[i];
    const SQLSMALLINT cType = want.rc == SQL_NO_DATA ? read.endType : read.cType;
    std::fill(buffer.begin(), buffer.end(), '\x7f');
    SQLLEN indicator = -12345;
    const SQLRETURN rc =
        SQLGetData(stmt, column, cType, buffer.data(), read.bufferLength, &indicator);
    const std::string call = what + ": call " + std::to_string(i + 1) + " (" + CTypeName(cType) +
                             ", BufferLength " + std::to_string(read.bufferLength) + ")";
    const std::string records = RecordsOf(SQL_HANDLE_STMT, stmt);
    if (rc != want.rc) {
      std::string got = call + " wanted " + ReturnName(want.rc) +
                        (want.state.empty() ? "" : " " + want.state) + ", got " + ReturnName(rc) +
                        " [" + records + "]";
      if (SQL_SUCCEEDED(rc)) {
        got += " indicator " + std::to_string(indicator);
        if (indicator >= 0) {
          const size_t held = read.cType == SQL_C_BINARY || cType != read.cType
                                  ? 0
                                  : static_cast<size_t>(std::min<SQLLEN>(
                                        indicator, read.bufferLength - terminator));
          got += " " + Describe(cType, Received(cType, buffer, held, indicator));
        }
      }
      findings.push_back(got);
      return;
    }
    if (!want.state.empty() && records.compare(0, 5, want.state) != 0) {
      findings.push_back(call + " wanted " + want.state + ", [" + records + "]");
      return;
    }
    if (!SQL_SUCCEEDED(rc)) return;
    if (indicator != want.indicator) {
      findings.push_back(call + " indicator " + std::to_string(indicator) + ", wanted " +
                         std::to_string(want.indicator));
      return;
    }
    if (want.indicator == SQL_NULL_DATA) continue;
    const std::string got = Received(cType, buffer, want.data.size(), indicator);
    const bool terminated =
        terminator == 0 ||
        std::all_of(buffer.begin() + static_cast<long>(want.data.size()),
                    buffer.begin() + static_cast<long>(want.data.size() + terminator),
                    [](char c) { return c == 0; });
    if (got != want.data || !terminated) {
      // What the buffer holds up to its terminator, so that a misplaced one shows.
      size_t held = want.data.size();
      if (terminator == 1) held = strnlen(buffer.data(), static_cast<size_t>(read.bufferLength));
      if (terminator == 2) {
        held = 0;
        while (held + 1 < static_cast<size_t>(read.bufferLength) &&
               (buffer[held] != 0 || buffer[held + 1] != 0)) {
          held += 2;
        }
      }
      findings.push_back(call + " gave " +
                         Describe(cType, Received(cType, buffer, held, indicator)) + ", wanted " +
                         Describe(cType, want.data));
      return;
    }
  }
}

using CellOracleTest = MatrixSuite<::testing::TestWithParam<size_t>>;

// The calls of every read of one column type's values through one fetcher.
void ReadColumn(SQLHDBC dbc, const MatrixFetcher& fetcher, const OracleColumn& column,
                std::vector<std::string>& findings) {
  const Handle stmt(SQL_HANDLE_STMT, dbc);
  const std::string where = fetcher.name + " " + column.name;
  const std::string sql = OracleQuery(column);
  SQLRETURN rc = SQLExecDirect(stmt.get(),
                               reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    findings.push_back(where + ": the query failed [" + RecordsOf(SQL_HANDLE_STMT, stmt.get()) +
                       "]");
    return;
  }
  const std::vector<OracleReadKind> kinds = OracleReadKinds(column);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt.get(), &columns);
  SQLCHAR name[64] = {};
  SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  SQLDescribeCol(stmt.get(), 1, name, sizeof name, &nameLength, &sqlType, &size, &digits,
                 &nullable);
  if (static_cast<size_t>(columns) != kinds.size() || sqlType != column.sqlType) {
    findings.push_back(where + ": " + std::to_string(columns) + " columns of SQL type " +
                       std::to_string(sqlType) + ", wanted " + std::to_string(kinds.size()) +
                       " of " + std::to_string(column.sqlType));
    return;
  }
  for (size_t r = 0; r < column.values.size(); ++r) {
    const OracleValue& value = column.values[r];
    rc = SQLFetch(stmt.get());
    if (rc != SQL_SUCCESS) {
      findings.push_back(where + " row " + std::to_string(r + 1) + " (" + ValueName(value) +
                         "): SQLFetch returned " + ReturnName(rc) + " [" +
                         RecordsOf(SQL_HANDLE_STMT, stmt.get()) + "]");
      break;
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string what = where + " row " + std::to_string(r + 1) + " (" + ValueName(value) +
                               ") as " + CTypeName(kinds[k].cType) + ", " +
                               BufferName(kinds[k].buffer) + " buffer";
      CheckRead(stmt.get(), static_cast<SQLUSMALLINT>(k + 1), ExpectRead(column, value, kinds[k]),
                what, findings);
    }
  }
  if (rc == SQL_SUCCESS) {
    rc = SQLFetch(stmt.get());
    if (rc != SQL_NO_DATA) {
      findings.push_back(where + ": past the last row SQLFetch returned " + ReturnName(rc));
    }
  }
}

// Every column type through one fetcher: one case, since a case's own process and service cost
// more than its reads.
TEST_P(CellOracleTest, EveryCallGivesOdbcsAnswer) {
  const MatrixFetcher& fetcher = MatrixFetchers()[GetParam()];
  const auto dbc = MatrixService::Connect(env_->get(), fetcher.connection);
  ASSERT_NE(dbc, nullptr);
  std::vector<std::string> findings;
  for (const OracleColumn& column : OracleColumns())
    ReadColumn(dbc->get(), fetcher, column, findings);
  for (size_t i = 0; i < findings.size() && i < kOracleFindingsShown; ++i)
    ADD_FAILURE() << findings[i];
  if (findings.size() > kOracleFindingsShown) {
    ADD_FAILURE() << findings.size() - kOracleFindingsShown << " findings more";
  }
}

INSTANTIATE_TEST_SUITE_P(Oracle, CellOracleTest,
                         ::testing::Range<size_t>(0, MatrixFetchers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return MatrixFetchers()[info.param].name;
                         });

}  // namespace
}  // namespace quarlo::testing
