// Floating-point values read as text through the driver manager, against the local test service:
// the text is the shortest that reads back as the value itself, as the same value read as a
// number gives it, and no longer than the column's display size.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "local_service_test_base.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

// Made before the service and removed after it has stopped.
struct DataFolder {
  TempDir data_;
};

class FloatingTextTest : private DataFolder, public LocalServiceTest {
 protected:
  // A database whose REAL column makes the service report the type "real".
  FloatingTextTest() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(data_.File("default.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE reals (id INTEGER, r REAL);"
                           "INSERT INTO reals VALUES (1, 3.14), (2, -1.03145015e-16);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    quarlo_local::LocalServiceOptions options;
    options.data_folder = data_.path();
    StartService(options);
  }

  void Run(const std::string& query) {
    SQLCloseCursor(stmt_);
    ASSERT_EQ(
        SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS),
        SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  }
};

TEST_F(FloatingTextTest, TextsReadBackAsTheValuesTheServiceSent) {
  Connect();
  const struct {
    const char* query;
    bool real;
    const char* text;
  } cases[] = {
      {"SELECT CAST(123456789.123456789 AS DOUBLE)", false, "123456789.12345679"},
      {"SELECT CAST(0.1 AS DOUBLE) + CAST(0.2 AS DOUBLE)", false, "0.30000000000000004"},
      {"SELECT CAST(1.7976931348623157e308 AS DOUBLE)", false, "1.7976931348623157e+308"},
      {"SELECT r FROM reals WHERE id = 1", true, "3.14"},
      {"SELECT r FROM reals WHERE id = 2", true, "-1.03145015e-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string query = c.query;
    ASSERT_NO_FATAL_FAILURE(Run(query));
    char text[64] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, c.text);
    SQLLEN displaySize = 0;
    ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &displaySize),
              SQL_SUCCESS);
    EXPECT_LE(length, displaySize);
    SQLLEN type = 0;
    ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type),
              SQL_SUCCESS);
    EXPECT_EQ(type, c.real ? SQL_REAL : SQL_DOUBLE);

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
    if (c.real) {
      EXPECT_EQ(std::strtof(text, nullptr), static_cast<float>(number));
    } else {
      EXPECT_EQ(std::strtod(text, nullptr), number);
    }
  }
}

}  // namespace
}  // namespace quarlo::testing
