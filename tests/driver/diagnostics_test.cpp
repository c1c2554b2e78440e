/*
 * Exercises the store of diagnostic records and header values, and the function that answers ODBC
 * field requests from it. Records go in through AddRecord and header values through their own
 * setters; Read then hands the collected area to GetDiagnosticInfo, which puts the answer into the
 * request and reports success, error or no data as its return code. Header and record fields share
 * that entry point and are told apart by the identifier. The exception type that carries a
 * SQLSTATE and a return code is checked as well.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include "driver/diagnostic_info.h"
#include "driver/diagnostic_manager.h"

namespace {

// The near misses pin the lookup down: lower-case im001, the shortened 01S0 and the lengthened
// 01S020 fall back to ISO 9075, so a state must match whole and in the same case. HYT00 against
// HY000 shows that the first two characters alone do not decide.
TEST(DiagnosticsTest, RecordsCarryTheOriginsOfTheirSqlState) {
  const struct {
    const char* sqlstate;
    const char* subclass;
  } cases[] = {{"01S02", "ODBC 3.0"}, {"HYT00", "ODBC 3.0"}, {"IM001", "ODBC 3.0"},
               {"IM012", "ODBC 3.0"}, {"01004", "ISO 9075"}, {"22003", "ISO 9075"},
               {"07006", "ISO 9075"}, {"HY000", "ISO 9075"}, {"im001", "ISO 9075"},
               {"01S0", "ISO 9075"},  {"01S020", "ISO 9075"}};
  for (const auto& c : cases) {
    DiagnosticManager diagnostics;
    diagnostics.AddRecord(c.sqlstate, "message");
    const DiagnosticRecord& record = diagnostics.GetRecord(0);
    EXPECT_EQ(record.subclass_origin, c.subclass) << c.sqlstate;
    EXPECT_EQ(record.class_origin, "ISO 9075");
    EXPECT_EQ(record.native_error, 0);
    // In ODBC -2 says that the row or column number is unknown, while -1 would say that no number
    // applies.
    EXPECT_EQ(record.column_number, -2);
    EXPECT_EQ(record.row_number, -2);
  }
}

TEST(DiagnosticsTest, ClearEmptiesHeaderAndRecordsAndGetRecordChecksItsIndex) {
  DiagnosticManager diagnostics;
  diagnostics.AddRecord("HY000", "a");
  diagnostics.AddRecord("01004", "b");
  // The header fields get values other than their cleared ones, so the zeros and the empty text
  // after Clear prove a reset.
  diagnostics.SetReturnCode(1);
  diagnostics.SetRowCount(5);
  diagnostics.SetCursorRowCount(-1);
  diagnostics.SetDynamicFunction("SELECT CURSOR", 85);
  EXPECT_EQ(diagnostics.GetRecordCount(), 2);
  EXPECT_EQ(diagnostics.GetRecord(1).message, "b");
  // GetRecord counts from 0: with two records, 1 is the last valid index and 2, equal to the
  // count, already throws.
  EXPECT_THROW(diagnostics.GetRecord(2), std::runtime_error);
  EXPECT_THROW(diagnostics.GetRecord(-1), std::runtime_error);
  diagnostics.Clear();
  EXPECT_EQ(diagnostics.GetRecordCount(), 0);
  EXPECT_EQ(diagnostics.GetReturnCode(), 0);
  EXPECT_EQ(diagnostics.GetRowCount(), 0);
  EXPECT_EQ(diagnostics.GetCursorRowCount(), 0);
  EXPECT_EQ(diagnostics.GetDynamicFunction(), "");
  EXPECT_EQ(diagnostics.GetDynamicFunctionCode(), 0);
  // EXPECT_THROW cannot look at the text, so the exception is caught by hand, and FAIL covers the
  // path where nothing is thrown. Index 0 was valid before Clear.
  try {
    diagnostics.GetRecord(0);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Diagnostic record size is incorrect.");
  }
}

TEST(DiagnosticsTest, GetDiagnosticInfoAnswersHeaderAndRecordFields) {
  DiagnosticManager diagnostics;
  diagnostics.AddRecord("HY000", "first");
  diagnostics.AddRecord("01S02", "second");
  diagnostics.SetReturnCode(-1);
  diagnostics.SetRowCount(12);
  diagnostics.SetCursorRowCount(-1);
  diagnostics.SetDynamicFunction("UPDATE WHERE", 82);
  diagnostics.Finish(-1);
  // The request is taken by reference because the answer comes back in its value member; Read
  // passes on only the return code.
  auto info = [&](DiagnosticFieldRequest& request) {
    return diagnostics.Read(
        [&](const DiagnosticArea& area) { return GetDiagnosticInfo(area, request); });
  };

  // Record numbers count from 1 here, unlike GetRecord: record 2 is the one at index 1. The order
  // of checks shows in identifier 13: with record 3 of 2 it gives SQL_NO_DATA, with record 1 it
  // gives -1, so the count is tested before the identifier. Row counts and the dynamic function
  // are answered for statements and give -1 on the other handle types tried. Expected integers
  // carry their exact width, such as 64 bits for row counts and 32 for the record count.
  const struct {
    int16_t record;
    int16_t identifier;
    int16_t handle_type;
    int16_t rc;
    DiagnosticFieldValue value;
  } cases[] = {
      {0, SQL_DIAG_RETURNCODE, SQL_HANDLE_DBC, 0, int16_t{-1}},
      {5, SQL_DIAG_NUMBER, SQL_HANDLE_ENV, 0, int32_t{2}},  // header ignores the record number
      {0, SQL_DIAG_ROW_COUNT, SQL_HANDLE_STMT, 0, int64_t{12}},
      {0, SQL_DIAG_ROW_COUNT, SQL_HANDLE_DBC, -1, {}},
      {0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_HANDLE_STMT, 0, int64_t{-1}},
      {0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_HANDLE_DESC, -1, {}},
      {0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_HANDLE_STMT, 0, std::string("UPDATE WHERE")},
      {0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_HANDLE_DBC, -1, {}},
      {0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_HANDLE_STMT, 0, int32_t{82}},
      {1, SQL_DIAG_SQLSTATE, SQL_HANDLE_DBC, 0, std::string("HY000")},
      {2, SQL_DIAG_SQLSTATE, SQL_HANDLE_DBC, 0, std::string("01S02")},
      {2, SQL_DIAG_MESSAGE_TEXT, SQL_HANDLE_DBC, 0, std::string("second")},
      {1, SQL_DIAG_NATIVE, SQL_HANDLE_DBC, 0, int32_t{0}},
      {1, SQL_DIAG_CLASS_ORIGIN, SQL_HANDLE_DBC, 0, std::string("ISO 9075")},
      {2, SQL_DIAG_SUBCLASS_ORIGIN, SQL_HANDLE_DBC, 0, std::string("ODBC 3.0")},
      {1, SQL_DIAG_CONNECTION_NAME, SQL_HANDLE_DBC, 0, std::string("Veltro Quarlo")},
      {2, SQL_DIAG_SERVER_NAME, SQL_HANDLE_STMT, 0, std::string("Veltro Quarlo")},
      {1, SQL_DIAG_ROW_NUMBER, SQL_HANDLE_STMT, 0, int64_t{-2}},
      {1, SQL_DIAG_COLUMN_NUMBER, SQL_HANDLE_STMT, 0, int32_t{-2}},
      {3, SQL_DIAG_SQLSTATE, SQL_HANDLE_DBC, SQL_NO_DATA, {}},  // past the count
      {3, 13, SQL_HANDLE_DBC, SQL_NO_DATA, {}},                 // whatever the identifier
      {0, SQL_DIAG_SQLSTATE, SQL_HANDLE_DBC, -1, {}},
      {-1, SQL_DIAG_SQLSTATE, SQL_HANDLE_DBC, -1, {}},
      {1, 13, SQL_HANDLE_DBC, -1, {}},  // unknown identifier
  };
  for (const auto& c : cases) {
    DiagnosticFieldRequest request;
    request.record_number = c.record;
    request.identifier = c.identifier;
    request.handle_type = c.handle_type;
    EXPECT_EQ(info(request), c.rc) << "record " << c.record << " identifier " << c.identifier;
    // Rows with another return code hold only an empty placeholder, so their value is not
    // compared.
    if (c.rc == 0) {
      EXPECT_EQ(request.value, c.value) << "identifier " << c.identifier;
    }
  }
}

TEST(DiagnosticsTest, AfterASuccessTheCountIsZeroAndRecordOneIsNoData) {
  // A default-constructed area holds no records, so the count is 0 and record 1 is already past
  // it: no data, not an error.
  const DiagnosticArea diagnostics;
  DiagnosticFieldRequest request;
  request.identifier = SQL_DIAG_NUMBER;
  ASSERT_EQ(GetDiagnosticInfo(diagnostics, request), 0);
  EXPECT_EQ(request.value, DiagnosticFieldValue(int32_t{0}));
  request.record_number = 1;
  request.identifier = SQL_DIAG_MESSAGE_TEXT;
  EXPECT_EQ(GetDiagnosticInfo(diagnostics, request), SQL_NO_DATA);
}

TEST(DiagnosticsTest, SqlExceptionKeepsStateAndSixteenBitCode) {
  const SqlException warning(std::string("String data, right-truncated"), std::string("01004"), 1);
  EXPECT_STREQ(warning.what(), "String data, right-truncated");
  EXPECT_EQ(warning.GetSqlState(), "01004");
  EXPECT_EQ(warning.GetReturnCode(), 1);
  // Without a third argument the return code is -1, the value of SQL_ERROR; a given code such as
  // 99 is kept as it is.
  EXPECT_EQ(SqlException("m", "HY000").GetReturnCode(), -1);
  EXPECT_EQ(SqlException("m", "HY000", 99).GetReturnCode(), 99);
}

}  // namespace
