// A failure whose code is no SQLSTATE (an error name put in its place) still reaches the
// application as one record with a five-character SQLSTATE, written into exactly six characters.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <array>
#include <string>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/statement_test_support.h"
#include "driver/sql_exception.h"

namespace {

class DiagnosticStateTest : public StatementTest {};

TEST_F(DiagnosticStateTest, SqlStateIsAlwaysFiveCharactersAndANul) {
  for (const char* code : {"AccessDenied", "unknown", "hy000", "", "HY0000"}) {
    const SQLRETURN rc = Call([&](Statement&) -> SQLRETURN {
      throw SqlException("[VeltroQuarlo][BrelkClientError]: denied", code);
    });
    EXPECT_EQ(rc, SQL_ERROR);
    ASSERT_EQ(Outcome(rc), "HY000") << code;
    EXPECT_EQ(Message(), "[VeltroQuarlo][BrelkClientError]: denied");

    // Canaries after the six characters the application reserved.
    std::array<SQLCHAR, 12> narrow;
    narrow.fill('#');
    SQLINTEGER native = 0;
    SQLCHAR message[128];
    EXPECT_EQ(DriverGetDiagRec(SQL_HANDLE_STMT, stmt_->GetHandle(), 1, narrow.data(), &native,
                               message, sizeof message, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(narrow.data()), 6),
              std::string("HY000\0", 6));
    EXPECT_EQ(narrow[6], '#');
    std::array<SQLWCHAR, 12> wide;
    wide.fill(u'#');
    SQLWCHAR wideMessage[128];
    EXPECT_EQ(DriverGetDiagRec(SQL_HANDLE_STMT, stmt_->GetHandle(), 1, wide.data(), &native,
                               wideMessage, 128, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::vector<SQLWCHAR>(wide.begin(), wide.begin() + 6),
              (std::vector<SQLWCHAR>{'H', 'Y', '0', '0', '0', 0}));
    EXPECT_EQ(wide[6], u'#');
  }
}

}  // namespace
