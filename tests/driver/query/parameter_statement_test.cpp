// Bound parameters through SQLBindParameter and SQLExecute, as the query service receives them.

#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/executing_statement_support.h"
#include "driver/query/execution_parameters.h"

namespace {

using Texts = std::vector<std::string>;

// Runs the driver's bind and execute calls with ContructExecutionParameters installed as the
// service that writes the literals, then inspects what the test client recorded in sent. The
// services are replaced in the constructor, before SetUp connects and prepares, and put back in
// the destructor.
class ParameterStatementTest : public ExecutingStatementTest {
 protected:
  ParameterStatementTest() {
    // Starts from the current set so that the other services stay as they are and one entry is
    // replaced.
    ExecutionServices services = GetExecutionServices();
    services.constructExecutionParameters = ContructExecutionParameters;
    // Returns the set that was installed before, which the destructor needs.
    previousServices_ = SetExecutionServices(std::move(services));
  }
  ~ParameterStatementTest() override { SetExecutionServices(previousServices_); }

  void SetUp() override {
    Connect();
    // This statement has four markers, so a test that executes it binds four parameters; a test
    // with another query prepares again.
    ASSERT_EQ("ok", Outcome(DriverPrepare(Handle(), Text(kInsert), SQL_NTS)));
  }

  SQLHSTMT Handle() const { return stmt_->GetHandle(); }
  static SQLCHAR* Text(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
  }
  // The driver reads value and indicator at execution, not here, so both must outlive the call to
  // Execute. The buffer length is passed as 0, which leaves the column size as the limit on text.
  SQLRETURN Bind(SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                 SQLSMALLINT digits, const void* value, SQLLEN* indicator) {
    return DriverBindParameter(Handle(), number, SQL_PARAM_INPUT, cType, sqlType, columnSize,
                               digits, const_cast<void*>(value), 0, indicator);
  }
  SQLRETURN BindText(SQLUSMALLINT number, const char* text, SQLULEN columnSize = 30) {
    // The indicator is a member because its address is used after this helper returns; a local
    // variable would be gone by then.
    return Bind(number, SQL_C_CHAR, SQL_VARCHAR, columnSize, 0, text, &nts_);
  }
  SQLRETURN Execute() { return DriverExecute(Handle()); }

  static constexpr const char* kInsert = "INSERT INTO t VALUES (?, ?, ?, ?)";
  SQLLEN nts_ = SQL_NTS;
  ExecutionServices previousServices_;
};

TEST_F(ParameterStatementTest, ExecuteSendsOneLiteralPerMarker) {
  const SQLINTEGER answer = 42;
  const TIMESTAMP_STRUCT at{2024, 5, 1, 10, 20, 30, 123000000};
  // The indicator alone makes parameter 3 NULL; its buffer is null and its SQL type still picks
  // CAST(NULL AS DOUBLE).
  SQLLEN null = SQL_NULL_DATA;
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &answer, nullptr));
  ASSERT_EQ(SQL_SUCCESS, BindText(2, "O'Brien"));
  ASSERT_EQ(SQL_SUCCESS, Bind(3, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, nullptr, &null));
  ASSERT_EQ(SQL_SUCCESS, Bind(4, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &at, nullptr));
  ASSERT_EQ("ok", Outcome(Execute()));
  // The INSERT reaches the client as one request. The SELECT statements further down send two, a
  // description first.
  ASSERT_EQ(1u, client_->sent.size());
  EXPECT_EQ(client_->sent[0].query, kInsert) << "values never enter the query text";
  EXPECT_EQ(client_->sent[0].executionParameters,
            (Texts{"CAST(42 AS INTEGER)", "CAST('O''Brien' AS CHAR(7))", "CAST(NULL AS DOUBLE)",
                   "CAST('2024-05-01 10:20:30.123' AS TIMESTAMP)"}));
}

TEST_F(ParameterStatementTest, HostileTextStaysInsideItsLiteral) {
  const SQLINTEGER answer = 1;
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &answer, nullptr));
  ASSERT_EQ(SQL_SUCCESS, BindText(2, "'; DROP TABLE t; --"));
  ASSERT_EQ(SQL_SUCCESS, BindText(3, "\\'"));
  // The hardest case for quoting: the backslash stands right before the closing quote, which still
  // ends the literal because a backslash is an ordinary character to the service.
  ASSERT_EQ(SQL_SUCCESS, BindText(4, "\\"));
  ASSERT_EQ("ok", Outcome(Execute()));
  ASSERT_EQ(1u, client_->sent.size());
  EXPECT_EQ(client_->sent[0].executionParameters,
            (Texts{"CAST(1 AS INTEGER)", "CAST('''; DROP TABLE t; --' AS CHAR(19))",
                   "CAST('\\''' AS CHAR(2))", "CAST('\\' AS CHAR(1))"}));
}

TEST_F(ParameterStatementTest, TextBeyondItsColumnSizeIsNotSent) {
  const SQLINTEGER answer = 1;
  // Fills the other markers with valid values, so the fourth alone decides the outcome.
  for (SQLUSMALLINT i = 1; i <= 3; ++i) {
    ASSERT_EQ(SQL_SUCCESS, Bind(i, SQL_C_SLONG, SQL_INTEGER, 0, 0, &answer, nullptr));
  }
  // Six characters against a column size of 5: the execution fails as a whole, and no shortened
  // text is sent.
  ASSERT_EQ(SQL_SUCCESS, BindText(4, "abcdef", 5));
  EXPECT_EQ("22001", Outcome(Execute()));
  EXPECT_EQ("String data, right truncated", Message());
  EXPECT_TRUE(client_->sent.empty());

  // Long data sent in pieces is not held to the declared size.
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  // For data sent at execution the bound pointer is a token that DriverParamData hands back to the
  // application, so the address matters and not the 4 stored there.
  int token = 4;
  ASSERT_EQ(SQL_SUCCESS, Bind(4, SQL_C_CHAR, SQL_VARCHAR, 5, 0, &token, &atExecution));
  // The calls must come in this order: Execute asks for data, the first DriverParamData opens the
  // parameter, DriverPutData appends each piece, and the next DriverParamData closes it and runs
  // the statement.
  ASSERT_EQ(SQL_NEED_DATA, Execute());
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(SQL_NEED_DATA, DriverParamData(Handle(), &asked));
  ASSERT_EQ("ok", Outcome(DriverPutData(Handle(), const_cast<char*>("abc"), 3)));
  ASSERT_EQ("ok", Outcome(DriverPutData(Handle(), const_cast<char*>("def"), 3)));
  ASSERT_EQ("ok", Outcome(DriverParamData(Handle(), &asked)));
  // One request in total, so the refused attempt above added none.
  ASSERT_EQ(1u, client_->sent.size());
  // Both pieces are joined in order, and the six characters pass although the column size is 5.
  EXPECT_EQ(client_->sent[0].executionParameters.back(), "CAST('abcdef' AS CHAR(6))");
}

// Column size 0 declares no precision; the declared size still limits a value when given.
TEST_F(ParameterStatementTest, DecimalWithoutColumnSizeTakesItsValuesPrecision) {
  const SQLINTEGER answer = 42;
  const double half = 2.5;
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_CHAR, SQL_DECIMAL, 0, 3, "12.345", &nts_));
  ASSERT_EQ(SQL_SUCCESS, Bind(2, SQL_C_SLONG, SQL_NUMERIC, 0, 0, &answer, nullptr));
  ASSERT_EQ(SQL_SUCCESS, Bind(3, SQL_C_DOUBLE, SQL_DECIMAL, 0, 1, &half, nullptr));
  // A value of 38 digits must come through digit for digit, which a detour through double would
  // not allow.
  ASSERT_EQ(SQL_SUCCESS, Bind(4, SQL_C_CHAR, SQL_DECIMAL, 0, 0,
                              "12345678901234567890123456789012345678", &nts_));
  ASSERT_EQ("ok", Outcome(Execute()));
  ASSERT_EQ(1u, client_->sent.size());
  EXPECT_EQ(client_->sent[0].executionParameters,
            (Texts{"DECIMAL '12.345'", "DECIMAL '42'", "DECIMAL '2.5'",
                   "DECIMAL '12345678901234567890123456789012345678'"}));

  // Precision 4 with scale 3 leaves one digit before the point, and 12.345 needs two. The other
  // three bindings and the prepared statement stay in use.
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_CHAR, SQL_DECIMAL, 4, 3, "12.345", &nts_));
  EXPECT_EQ("22003", Outcome(Execute()));
  // Still the request of the first execution; the refused one sent nothing.
  EXPECT_EQ(1u, client_->sent.size());
}

// Rewrites that write an argument twice, or drop it, send its value once per marker of the text
// sent; the application still binds one parameter per marker it wrote.
TEST_F(ParameterStatementTest, ValuesFollowTheMarkersOfTheTranslatedText) {
  const SQLINTEGER first = 7;
  const SQLINTEGER second = 8;
  const std::string seven = "CAST(7 AS INTEGER)";
  const std::string eight = "CAST(8 AS INTEGER)";
  const struct {
    const char* query;
    // Markers in the query as the application wrote it, which can differ from the number of values
    // sent.
    uint64_t parameters;
    Texts sent;
  } cases[] = {
      {"SELECT {fn DAYOFWEEK(?)}", 1, {seven, seven}},
      {"SELECT {fn PI(?)}, ?", 2, {eight}},
      {"SELECT {fn UCASE(?)}, ?", 2, {seven, eight}},
  };
  // Bound once and kept across the prepares in the loop. The first query has a single marker, and
  // the spare second binding does no harm.
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &first, nullptr));
  ASSERT_EQ(SQL_SUCCESS, Bind(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, &second, nullptr));
  for (const auto& c : cases) {
    // Drops the requests of the previous row, so that indexes 0 and 1 below belong to this query.
    client_->sent.clear();
    ASSERT_EQ("ok", Outcome(DriverPrepare(Handle(), Text(c.query), SQL_NTS))) << c.query;
    ASSERT_EQ("ok", Outcome(Execute())) << c.query;
    // The description comes first and the execution second.
    ASSERT_EQ(2u, client_->sent.size()) << c.query;
    const QueryContext& described = client_->sent[0];
    const QueryContext& executed = client_->sent[1];
    EXPECT_EQ(executed.parameters, c.parameters) << c.query;
    EXPECT_EQ(executed.executionParameters, c.sent) << c.query;
    // One value per marker the service reads, for the description as for the execution.
    const auto markers =
        static_cast<size_t>(std::count(executed.query.begin(), executed.query.end(), '?'));
    // For DAYOFWEEK the text sent has two markers and the value 7 goes out twice; for PI the
    // argument is gone and 8 alone is sent. Counting '?' works because these queries have none
    // inside a quoted string.
    EXPECT_EQ(markers, c.sent.size()) << executed.query;
    // The description carries the text NULL for each marker in place of the bound values.
    EXPECT_EQ(described.executionParameters, Texts(markers, "NULL")) << c.query;
  }
}

}  // namespace
