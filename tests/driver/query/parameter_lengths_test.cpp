// The stated length of a character or binary parameter is checked before a byte of the value is
// read: longer than a statement of the service holds, or than the buffer the application bound,
// is HY090 and nothing is sent.

#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/executing_statement_support.h"

namespace {

// The most characters a statement of the service holds.
constexpr SQLLEN kStatementLimit = 262144;
// SQL_NTS written into the low 32 bits of a 64-bit length.
constexpr SQLLEN kNtsIn32Bits = 0xFFFFFFFD;

class ParameterLengthsTest : public ExecutingStatementTest {
 protected:
  void SetUp() override {
    Connect();
    ASSERT_EQ("ok", Outcome(DriverPrepare(stmt_->GetHandle(), Text("SELECT ?"), SQL_NTS)));
  }
  static SQLCHAR* Text(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
  }
  static SQLSMALLINT SqlTypeOf(SQLSMALLINT cType) {
    return cType == SQL_C_WCHAR ? SQL_WVARCHAR : SQL_VARCHAR;
  }
};

TEST_F(ParameterLengthsTest, ALengthTheValueCannotHaveIsRefusedBeforeItIsRead) {
  // Large enough for every accepted row; a refused row states more than the value holds.
  std::vector<char> value(2 * kStatementLimit, 'a');
  const struct {
    const char* label;
    SQLSMALLINT cType;
    SQLLEN bufferLength;
    SQLLEN length;
    const char* outcome;
  } cases[] = {
      {"narrow, SQL_NTS in 32 bits", SQL_C_CHAR, 0, kNtsIn32Bits, "HY090"},
      {"wide, SQL_NTS in 32 bits", SQL_C_WCHAR, 0, kNtsIn32Bits, "HY090"},
      {"binary, SQL_NTS in 32 bits", SQL_C_BINARY, 0, kNtsIn32Bits, "HY090"},
      {"narrow, SQL_NTS in 32 bits with its buffer", SQL_C_CHAR, 16, kNtsIn32Bits, "HY090"},
      {"narrow, one past the statement", SQL_C_CHAR, 0, kStatementLimit + 1, "HY090"},
      {"wide, one character past the statement", SQL_C_WCHAR, 0, 2 * kStatementLimit + 2,
       "HY090"},
      {"binary, one past the statement", SQL_C_BINARY, 0, kStatementLimit + 1, "HY090"},
      {"narrow, past its buffer", SQL_C_CHAR, 4, 5, "HY090"},
      {"wide, past its buffer", SQL_C_WCHAR, 8, 10, "HY090"},
      {"binary, past its buffer", SQL_C_BINARY, 4, 5, "HY090"},
      {"narrow, the whole statement", SQL_C_CHAR, 0, kStatementLimit, "ok"},
      {"wide, the whole statement", SQL_C_WCHAR, 2 * kStatementLimit, 2 * kStatementLimit, "ok"},
      {"binary, its whole buffer", SQL_C_BINARY, 4, 4, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SQLLEN indicator = c.length;
    ASSERT_EQ(SQL_SUCCESS, DriverBindParameter(stmt_->GetHandle(), 1, SQL_PARAM_INPUT, c.cType,
                                               SqlTypeOf(c.cType), 0, 0, value.data(),
                                               c.bufferLength, &indicator));
    client_->sent.clear();
    const SQLRETURN rc = DriverExecute(stmt_->GetHandle());
    EXPECT_EQ(Outcome(rc), c.outcome);
    if (std::string(c.outcome) == "HY090") {
      EXPECT_EQ(Message(), "Invalid string or buffer length");
      EXPECT_TRUE(client_->sent.empty());
    } else {
      EXPECT_EQ(client_->sent.size(), 1u);
    }
    DriverCloseStatementResult(stmt_->GetHandle());
  }
}

// A piece sent at execution time is read by the same rule.
TEST_F(ParameterLengthsTest, APieceLongerThanAStatementIsRefused) {
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQL_SUCCESS, DriverBindParameter(stmt_->GetHandle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR,
                                             SQL_VARCHAR, 0, 0, reinterpret_cast<SQLPOINTER>(1),
                                             0, &atExecution));
  client_->sent.clear();
  ASSERT_EQ(SQL_NEED_DATA, DriverExecute(stmt_->GetHandle()));
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQL_NEED_DATA, DriverParamData(stmt_->GetHandle(), &token));
  char piece[] = "abc";
  EXPECT_EQ("HY090", Outcome(DriverPutData(stmt_->GetHandle(), piece, kNtsIn32Bits)));
  EXPECT_EQ(Message(), "Invalid string or buffer length");
  EXPECT_TRUE(client_->sent.empty()) << client_->sent.front().query;
}

}  // namespace
