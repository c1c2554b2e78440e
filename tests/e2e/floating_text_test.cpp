// Floating-point values read as text through the driver manager, against the local test service:
// the text is the shortest that reads back as the value itself, as the same value read as a
// number gives it, and no longer than the column's display size.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class FloatingTextTest : public LocalServiceTest {
 protected:
  void Run(const std::string& query) {
    SQLCloseCursor(stmt_);
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                            SQL_NTS),
              SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  }
};

TEST_F(FloatingTextTest, TextsReadBackAsTheValuesTheServiceSent) {
  Connect();
  const struct {
    const char* expression;
    const char* text;
  } cases[] = {
      {"CAST(123456789.123456789 AS DOUBLE)", "123456789.12345679"},
      {"CAST(0.1 AS DOUBLE) + CAST(0.2 AS DOUBLE)", "0.30000000000000004"},
      {"CAST(1.7976931348623157e308 AS DOUBLE)", "1.7976931348623157e+308"},
      {"CAST(3.14 AS REAL)", "3.14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string query = std::string("SELECT ") + c.expression;
    ASSERT_NO_FATAL_FAILURE(Run(query));
    char text[64] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, c.text);
    SQLLEN displaySize = 0;
    ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &displaySize),
              SQL_SUCCESS);
    EXPECT_LE(length, displaySize);

    SQLWCHAR wide[64] = {};
    ASSERT_NO_FATAL_FAILURE(Run(query));
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS);
    std::string units;
    for (int i = 0; wide[i] != 0; ++i) units += static_cast<char>(wide[i]);
    EXPECT_EQ(units, c.text);

    // The round trip: the text is the number the application reads as one.
    double number = 0;
    ASSERT_NO_FATAL_FAILURE(Run(query));
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_DOUBLE, &number, 0, &length), SQL_SUCCESS);
    if (std::string(c.expression).find("REAL") != std::string::npos) {
      EXPECT_EQ(std::strtof(text, nullptr), static_cast<float>(number));
    } else {
      EXPECT_EQ(std::strtod(text, nullptr), number);
    }
  }
}

}  // namespace
}  // namespace quarlo::testing
