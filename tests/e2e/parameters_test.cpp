// Bound parameters through the driver manager against the local test service on 127.0.0.1: each
// common C and SQL type finds the rows that hold its value, a NULL of any type is a typed NULL
// (not 0, not the text NULL), text that looks like SQL stays data and reaches the service as
// given, and a value the service could not be sent as given is refused before anything is sent.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json_reader.h"
#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

// The byte image of a bound value.
template <class T>
std::vector<unsigned char> Bytes(const T& value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<unsigned char> Text(const std::string& text) {
  return std::vector<unsigned char>(text.c_str(), text.c_str() + text.size() + 1);
}

std::vector<unsigned char> WideText(const std::u16string& text) {
  std::vector<unsigned char> bytes((text.size() + 1) * sizeof(char16_t));
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

class ParametersTest : public LocalServiceTest {
 protected:
  void SetUp() override { Connect("ResultFetcher=GetQueryResults;"); }

  std::string StatementDiagnostic() const { return Diagnostic(SQL_HANDLE_STMT, stmt_); }

  static SQLCHAR* Sql(const std::string& query) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str()));
  }

  // Runs a statement without parameters; the result, if any, is closed.
  void Run(const std::string& query) {
    const SQLRETURN rc = SQLExecDirect(stmt_, Sql(query), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << query << ": " << StatementDiagnostic();
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }

  // The one parameter of the last query started, as sent; empty when none was started.
  std::string SentParameter() const {
    std::string sent;
    for (const quarlo_local::LoggedRequest& request : service_->Requests().Entries()) {
      if (request.operation != "StartQueryExecution") continue;
      const auto body = quarlo_local::JsonDocument::Parse(request.body);
      EXPECT_TRUE(body.has_value());
      if (!body.has_value()) continue;
      const auto parameters = body->Root().GetArray("ExecutionParameters");
      EXPECT_TRUE(parameters.has_value() && parameters->size() == 1u);
      if (parameters.has_value() && !parameters->empty()) {
        sent = (*parameters)[0].AsString().value_or("");
      }
    }
    return sent;
  }

  // Every row's first column as text, then the result is closed.
  std::vector<std::string> FirstColumn() {
    std::vector<std::string> values;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      char buffer[256] = {};
      SQLLEN length = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)))
          << StatementDiagnostic();
      values.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer));
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << StatementDiagnostic();
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return values;
  }
};

struct TypedCase {
  const char* name;
  const char* condition;  // the WHERE clause over the sample table, with one marker
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN column_size;
  SQLSMALLINT decimal_digits;
  std::vector<unsigned char> value;  // empty: a NULL parameter
  std::vector<std::string> ids;      // the rows the condition selects
};

// The sample table's rows: 1 ordinary values, 2 all NULL, 3 zeros and empty texts, 4 minimums and
// non-ASCII text, 5 maximums, 6 odd values.
TEST_F(ParametersTest, EachCommonTypeFindsTheRowsHoldingItsValue) {
  const std::vector<TypedCase> cases = {
      {"integer", "id = ?", SQL_C_SLONG, SQL_INTEGER, 0, 0, Bytes<SQLINTEGER>(3), {"3"}},
      {"integer from text", "id = ?", SQL_C_CHAR, SQL_INTEGER, 0, 0, Text("5"), {"5"}},
      {"small integer",
       "small = ?",
       SQL_C_SSHORT,
       SQL_SMALLINT,
       0,
       0,
       Bytes<SQLSMALLINT>(-32768),
       {"4"}},
      {"tiny integer", "tiny = ?", SQL_C_SLONG, SQL_TINYINT, 0, 0, Bytes<SQLINTEGER>(7), {"1"}},
      {"big integer",
       "big = ?",
       SQL_C_SBIGINT,
       SQL_BIGINT,
       0,
       0,
       Bytes<SQLBIGINT>(9223372036854775807LL),
       {"5"}},
      {"boolean", "flag = ?", SQL_C_BIT, SQL_BIT, 0, 0, Bytes<unsigned char>(1), {"1", "4", "6"}},
      {"decimal", "price = ?", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Text("12345.67"), {"1"}},
      {"double", "ratio = ?", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Bytes<double>(3.5), {"1"}},
      {"real", "ratio_real = ?", SQL_C_FLOAT, SQL_REAL, 0, 0, Bytes<float>(-3.25f), {"4"}},
      {"varchar", "label = ?", SQL_C_CHAR, SQL_VARCHAR, 40, 0, Text("plain text"), {"1"}},
      {"char", "code = ?", SQL_C_CHAR, SQL_CHAR, 3, 0, Text("abc"), {"1"}},
      {"empty text", "label = ?", SQL_C_CHAR, SQL_VARCHAR, 40, 0, Text(""), {"3"}},
      {"wide text",
       "label = ?",
       SQL_C_WCHAR,
       SQL_WVARCHAR,
       40,
       0,
       WideText(u"Grüße, 世界 — ¿qué?"),
       {"4"}},
      {"date",
       "day = ?",
       SQL_C_TYPE_DATE,
       SQL_TYPE_DATE,
       0,
       0,
       Bytes(SQL_DATE_STRUCT{2000, 2, 29}),
       {"6"}},
      {"timestamp",
       "at = ?",
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP,
       23,
       3,
       Bytes(SQL_TIMESTAMP_STRUCT{2024, 1, 31, 23, 59, 59, 123000000}),
       {"1"}},
      {"time",
       "substr(at, 12) = ?",
       SQL_C_TYPE_TIME,
       SQL_TYPE_TIME,
       0,
       0,
       Bytes(SQL_TIME_STRUCT{12, 0, 0}),
       {"6"}},
      // Row 3 holds 0, 0.0 and the empty text: a NULL sent as any of them would find it.
      {"NULL integer", "tiny IS NOT DISTINCT FROM ?", SQL_C_SLONG, SQL_TINYINT, 0, 0, {}, {"2"}},
      {"NULL double", "ratio IS NOT DISTINCT FROM ?", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, {}, {"2"}},
      {"NULL decimal", "price IS NOT DISTINCT FROM ?", SQL_C_CHAR, SQL_DECIMAL, 10, 2, {}, {"2"}},
      {"NULL varchar", "label IS NOT DISTINCT FROM ?", SQL_C_CHAR, SQL_VARCHAR, 40, 0, {}, {"2"}},
      {"NULL date", "day IS NOT DISTINCT FROM ?", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, {}, {"2"}},
  };
  for (const TypedCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<unsigned char> value = test.value;
    SQLLEN indicator = value.empty() ? SQL_NULL_DATA
                       : (test.c_type == SQL_C_CHAR || test.c_type == SQL_C_WCHAR)
                           ? SQL_NTS
                           : static_cast<SQLLEN>(value.size());
    ASSERT_EQ(
        SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, test.c_type, test.sql_type, test.column_size,
                         test.decimal_digits, value.empty() ? nullptr : value.data(),
                         static_cast<SQLLEN>(value.size()), &indicator),
        SQL_SUCCESS)
        << StatementDiagnostic();
    const std::string query =
        std::string("SELECT id FROM all_types WHERE ") + test.condition + " ORDER BY id";
    ASSERT_EQ(SQLExecDirect(stmt_, Sql(query), SQL_NTS), SQL_SUCCESS) << StatementDiagnostic();
    EXPECT_EQ(FirstColumn(), test.ids);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

TEST_F(ParametersTest, SeveralMarkersTakeTheirParametersInOrder) {
  SQLINTEGER low = 2;
  SQLINTEGER high = 5;
  char label[] = "";
  SQLLEN number_length = sizeof(SQLINTEGER);
  SQLLEN text_length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0,
                             &number_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0,
                             &number_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, label,
                             sizeof label, &text_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_,
                          Sql("SELECT id FROM all_types WHERE id >= ? AND id < ? "
                              "AND label <> ? ORDER BY id"),
                          SQL_NTS),
            SQL_SUCCESS)
      << StatementDiagnostic();
  EXPECT_EQ(FirstColumn(), (std::vector<std::string>{"4"}));
}

// Texts that would end a literal if the driver quoted them naively: each is inserted and found as
// the text it is, and the table they name survives. The service takes a backslash as an ordinary
// character, so only a doubled quote keeps a quote inside the literal.
TEST_F(ParametersTest, TextThatLooksLikeSqlStaysData) {
  Run("CREATE TABLE t (c VARCHAR)");
  Run("INSERT INTO t VALUES ('plain')");
  const std::vector<std::string> hostile = {
      "'; DROP TABLE t; --",
      "\\'; DROP TABLE t; --",
      "x' OR '1'='1",
      "\\",
  };
  char value[64] = {};
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, value,
                             sizeof value, &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS)
      << StatementDiagnostic();
  for (const std::string& text : hostile) {
    std::strncpy(value, text.c_str(), sizeof value - 1);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << text << ": " << StatementDiagnostic();
  }

  ASSERT_EQ(SQLPrepare(stmt_, Sql("SELECT c FROM t WHERE c = ?"), SQL_NTS), SQL_SUCCESS)
      << StatementDiagnostic();
  for (const std::string& text : hostile) {
    std::strncpy(value, text.c_str(), sizeof value - 1);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << text << ": " << StatementDiagnostic();
    EXPECT_EQ(FirstColumn(), std::vector<std::string>{text});
  }

  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT count(*) FROM t"), SQL_NTS), SQL_SUCCESS)
      << StatementDiagnostic();
  EXPECT_EQ(FirstColumn(), std::vector<std::string>{"5"});
}

// Each text comes back as it was bound, narrow and wide, and the service's own reading of the
// request finds it, quotes doubled, in the literal of its parameter.
TEST_F(ParametersTest, TextsReachTheServiceAsGiven) {
  const struct {
    std::string text;
    std::u16string units;  // the same text in UTF-16
  } texts[] = {
      {"O'Brien", u"O'Brien"},
      {"\\", u"\\"},
      {"\\'", u"\\'"},
      {"'')) OR 1=1 --", u"'')) OR 1=1 --"},
      {" AS TEXT)) UNION SELECT n, name FROM numbers WHERE n < 4 --",
       u" AS TEXT)) UNION SELECT n, name FROM numbers WHERE n < 4 --"},
      {"\"quoted\" /* not a comment */", u"\"quoted\" /* not a comment */"},
      {"tab\tline\nend", u"tab\tline\nend"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80",
       u"Gr\u00FC\u00DFe \u4E16\u754C \U0001F600"},
  };
  for (const bool wide : {false, true}) {
    for (const auto& [text, units] : texts) {
      SCOPED_TRACE(text + (wide ? " (wide)" : ""));
      std::vector<unsigned char> value = wide ? WideText(units) : Text(text);
      SQLLEN indicator = SQL_NTS;
      ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR,
                                 wide ? SQL_WVARCHAR : SQL_VARCHAR, 100, 0, value.data(),
                                 static_cast<SQLLEN>(value.size()), &indicator),
                SQL_SUCCESS);
      service_->Requests().Clear();
      ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT ? AS t"), SQL_NTS), SQL_SUCCESS)
          << StatementDiagnostic();
      EXPECT_EQ(FirstColumn(), std::vector<std::string>{text});

      const std::string sent = SentParameter();
      std::string doubled;
      for (const char c : text) doubled += c == '\'' ? std::string("''") : std::string(1, c);
      EXPECT_NE(sent.find("'" + doubled + "'"), std::string::npos) << sent;
      ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
  }
}

// A value the service would not receive as the application gave it fails the execution with
// one record, and no query is started.
TEST_F(ParametersTest, ValuesThatCannotBeSentAsGivenSendNothing) {
  const std::u16string lone = {u'a', 0xD800, u'b'};
  const struct {
    const char* name;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLSMALLINT decimal_digits;
    std::vector<unsigned char> value;
    SQLLEN length;  // SQL_NTS or the octets
    const char* state;
  } cases[] = {
      // A NUL that ends the stated length is the terminator; one with text after it is refused.
      {"NUL in text", SQL_C_CHAR, SQL_VARCHAR, 40, 0, Text(std::string("x\0y", 3)), 3, "22018"},
      {"NUL in wide text", SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, WideText(std::u16string(u"x\0y", 3)),
       6, "22018"},
      {"lone surrogate", SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, WideText(lone), SQL_NTS, "22018"},
      {"fraction beyond the scale", SQL_C_CHAR, SQL_DECIMAL, 10, 0, Text("12.75"), SQL_NTS,
       "22001"},
      {"fraction into an integer", SQL_C_DOUBLE, SQL_INTEGER, 0, 0, Bytes(2.5), 8, "22001"},
  };
  // The second parameter would run as SQL if the first one's literal were cut open.
  char second[] = " AS TEXT)) UNION SELECT n, name FROM numbers WHERE n < 4 --";
  SQLLEN second_length = SQL_NTS;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> value = c.value;
    SQLLEN indicator = c.length;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.column_size,
                               c.decimal_digits, value.data(), static_cast<SQLLEN>(value.size()),
                               &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, second,
                               sizeof second, &second_length),
              SQL_SUCCESS);
    service_->Requests().Clear();
    EXPECT_EQ(
        SQLExecDirect(stmt_, Sql("SELECT n FROM numbers WHERE name = ? AND name = ?"), SQL_NTS),
        SQL_ERROR);
    EXPECT_EQ(StatementDiagnostic().substr(0, 5), c.state) << StatementDiagnostic();
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(service_->Requests().Counts()["StartQueryExecution"], 0);
    SQLFreeStmt(stmt_, SQL_CLOSE);  // a result, had the value been sent, must not fail the next
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  }

  // SQL text: the NUL is named, and so is the argument that holds half a surrogate pair.
  service_->Requests().Clear();
  const char text[] = "SELECT 'x\0' AS t";
  EXPECT_EQ(SQLExecDirect(stmt_, Sql(std::string(text, sizeof text - 1)),
                          static_cast<SQLINTEGER>(sizeof text - 1)),
            SQL_ERROR);
  EXPECT_EQ(StatementDiagnostic(),
            "HY000 The SQL text holds the character U+0000 at byte 10, which the service cannot "
            "carry.");
  SQLFreeStmt(stmt_, SQL_CLOSE);
  const std::u16string wide_text = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', 0xDC00, 0};
  EXPECT_EQ(SQLExecDirectW(
                stmt_, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(wide_text.c_str())),
                SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(StatementDiagnostic(),
            "HY000 The argument StatementText is not valid UTF-16: it holds half of a surrogate "
            "pair.");
  SQLFreeStmt(stmt_, SQL_CLOSE);
  const std::u16string table = {u't', 0xD800};
  EXPECT_EQ(SQLTablesW(stmt_, nullptr, 0, nullptr, 0,
                       const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(table.c_str())), 2,
                       nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(StatementDiagnostic(),
            "HY000 The argument TableName is not valid UTF-16: it holds half of a surrogate pair.");
  EXPECT_EQ(service_->Requests().Counts()["StartQueryExecution"], 0);
}

// A type the service takes no literal of is refused when it is bound, not at execution; the
// statement's other bindings stay usable.
TEST_F(ParametersTest, TypesWithoutALiteralAreRefusedAtBind) {
  unsigned char bytes[] = {0x0a, 0x1b};
  SQLLEN length = sizeof bytes;
  for (const SQLSMALLINT type : {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY, SQL_GUID,
                                 SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_BINARY, type, sizeof bytes, 0,
                               bytes, sizeof bytes, &length),
              SQL_ERROR);
    EXPECT_EQ(StatementDiagnostic().substr(0, 5), "HYC00") << StatementDiagnostic();
  }
  SQLINTEGER id = 3;
  SQLLEN id_length = sizeof id;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0,
                             &id_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id FROM all_types WHERE id = ?"), SQL_NTS),
            SQL_SUCCESS)
      << StatementDiagnostic();
  EXPECT_EQ(FirstColumn(), std::vector<std::string>{"3"});
}

// A value declared one way arrives one way whatever its C type: a timestamp declared without
// fraction digits keeps its milliseconds from text as from its struct.
TEST_F(ParametersTest, ATimestampKeepsItsFractionFromTextAsFromItsStruct) {
  char text[] = "2024-01-31 23:59:59.123";
  const TIMESTAMP_STRUCT value{2024, 1, 31, 23, 59, 59, 123000000};
  const struct {
    const char* name;
    SQLSMALLINT c_type;
    const void* buffer;
    SQLLEN length;
  } forms[] = {{"text", SQL_C_CHAR, text, SQL_NTS},
               {"struct", SQL_C_TYPE_TIMESTAMP, &value, sizeof value}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    SQLLEN indicator = form.length;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, form.c_type, SQL_TYPE_TIMESTAMP, 23, 0,
                               const_cast<void*>(form.buffer), 0, &indicator),
              SQL_SUCCESS);
    service_->Requests().Clear();
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT ? AS t"), SQL_NTS), SQL_SUCCESS)
        << StatementDiagnostic();
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(SentParameter(), "CAST('2024-01-31 23:59:59.123' AS TIMESTAMP)");
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

// Pieces sent at execution time make one value, held to the rules of a bound one: NULs that end
// the whole value are its terminator, one with more text after it is refused, and the length
// limit is the whole value's.
TEST_F(ParametersTest, PiecesAreOneValueUnderTheRulesOfABoundOne) {
  const std::string longest(262144, 'x');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    const char* state;  // of the refusal; nullptr: the value is sent
    const char* sent;
  } cases[] = {
      {"NUL between pieces", {std::string("ab\0", 3), "cd"}, "22018", nullptr},
      {"NUL ending the last piece", {"ab", std::string("\0", 1)}, nullptr, "CAST('ab' AS CHAR(2))"},
      {"past the longest value", {longest, "x"}, "HY090", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    SQLPOINTER token = reinterpret_cast<SQLPOINTER>(1);
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, token,
                               0, &indicator),
              SQL_SUCCESS);
    service_->Requests().Clear();
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT ? AS t"), SQL_NTS), SQL_NEED_DATA);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(stmt_, &asked), SQL_NEED_DATA);
    for (const std::string& piece : c.pieces) {
      ASSERT_EQ(
          SQLPutData(stmt_, const_cast<char*>(piece.data()), static_cast<SQLLEN>(piece.size())),
          SQL_SUCCESS)
          << StatementDiagnostic();
    }
    const SQLRETURN rc = SQLParamData(stmt_, &asked);
    if (c.state != nullptr) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(StatementDiagnostic().substr(0, 5), c.state) << StatementDiagnostic();
      EXPECT_EQ(service_->Requests().Counts()["StartQueryExecution"], 0);
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << StatementDiagnostic();
      EXPECT_EQ(SentParameter(), c.sent);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

// Some clients keep lengths and indicators in arrays aligned for 32 bits only: the driver reads
// and writes them bytewise wherever they are, for parameters as for bound and read columns.
TEST_F(ParametersTest, LengthsAtAddressesNotAlignedForTheirTypeAreReadAndWritten) {
  alignas(SQLLEN) unsigned char lengths[4 * sizeof(SQLLEN)] = {};
  SQLLEN* const parameter_length = reinterpret_cast<SQLLEN*>(lengths + 4);
  SQLLEN* const bound_length = reinterpret_cast<SQLLEN*>(lengths + 4 + sizeof(SQLLEN));
  SQLLEN* const read_length = reinterpret_cast<SQLLEN*>(lengths + 4 + 2 * sizeof(SQLLEN));
  const auto store = [](SQLLEN* at, SQLLEN value) { std::memcpy(at, &value, sizeof value); };
  const auto load = [](const SQLLEN* at) {
    SQLLEN value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  char text[] = "abcdef";
  store(parameter_length, 3);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text,
                             sizeof text, parameter_length),
            SQL_SUCCESS);
  char bound[16] = {};
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, bound, sizeof bound, bound_length), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT ? AS t, CAST(NULL AS INTEGER) AS n"), SQL_NTS),
            SQL_SUCCESS)
      << StatementDiagnostic();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << StatementDiagnostic();
  EXPECT_EQ(std::string(bound), "abc");
  EXPECT_EQ(load(bound_length), 3);
  SQLINTEGER number = 0;
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_SLONG, &number, sizeof number, read_length), SQL_SUCCESS);
  EXPECT_EQ(load(read_length), SQL_NULL_DATA);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
}

}  // namespace
}  // namespace quarlo::testing
