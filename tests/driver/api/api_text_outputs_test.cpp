// Every call that hands text back, narrow and wide, into a buffer of four units: the text comes
// back cut with its terminator and full length, and the call warns with one 01004 record.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

#include "api_test_support.h"
#include "driver/api/api_layer.h"
#include "driver/odbc_handles/connected_statement_support.h"

namespace {

// Runs text-returning calls against buffers too small for their text and checks the cut, the
// terminator, the reported length and the warning. One table drives it all: each row pairs a call
// with the handle that must carry the warning and a lambda that reads the length the call
// reported. Rows share the two output buffers and the length variables, so they must run one at a
// time, with the checks made before the next row.
class ApiTextOutputsTest : public ConnectedStatementTest {};

TEST_F(ApiTextOutputsTest, ACutTextWarnsWith01004) {
  Connect();
  // Gives the column calls something to cut: the name has 12 characters and the type name 7, both
  // too long for four units. Only the column's description is read, not its data.
  Install({ResultColumn("first_column", "varchar")}, {});
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLHDBC dbc = connection_->GetHandle();
  // SQLGetDescField and SQLGetDescRec read record 1 of this descriptor, which describes the
  // installed column, and their warnings are recorded on it and not on the statement.
  Descriptor& ird = *stmt_->GetDescriptor(kDescriptorKindIrd);
  SQLHDESC desc = ird.GetHandle();
  SQLCHAR sql[] = "SELECT 1";
  SQLWCHAR wide_sql[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'1', 0};

  SQLCHAR narrow[4];
  SQLWCHAR wide[4];
  SQLSMALLINT small = 0;
  SQLINTEGER integer = 0;
  // Numeric output that SQLColAttribute takes beside its text buffer; the test does not read it.
  SQLLEN number = 0;
  constexpr SQLSMALLINT kUnits = 4;
  // Some wide calls take the buffer size in bytes and others in characters. With two-byte
  // characters this is 8; passing kUnits to a byte-sized call would leave room for two characters,
  // and the check of wide[3] would fail.
  constexpr SQLSMALLINT kWideBytes = 4 * sizeof(SQLWCHAR);
  const struct {
    const char* label;
    const DiagnosticManager* handle;
    bool wide;
    std::function<SQLRETURN()> call;
    // A lambda and not a value, because the length exists only after the call has run. It also
    // hides whether the call reports through a SQLSMALLINT or a SQLINTEGER.
    std::function<int64_t()> reported;
  } cases[] = {
      {"SQLGetCursorName", stmt_, false,
       [&] { return DriverGetCursorName(stmt, narrow, kUnits, &small); }, [&] { return small; }},
      {"SQLGetCursorNameW", stmt_, true,
       [&] { return DriverGetCursorName(stmt, wide, kUnits, &small); }, [&] { return small; }},
      {"SQLNativeSql", connection_, false,
       [&] { return DriverNativeSql(dbc, sql, SQL_NTS, narrow, kUnits, &integer); },
       [&] { return integer; }},
      {"SQLNativeSqlW", connection_, true,
       [&] { return DriverNativeSql(dbc, wide_sql, SQL_NTS, wide, kUnits, &integer); },
       [&] { return integer; }},
      {"SQLGetConnectAttr", connection_, false,
       [&] {
         return DriverGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, narrow, kUnits, &integer,
                                     false);
       },
       [&] { return integer; }},
      {"SQLGetConnectAttrW", connection_, true,
       [&] {
         return DriverGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, wide, kWideBytes, &integer,
                                     true);
       },
       [&] { return integer; }},
      {"SQLGetInfo", connection_, false,
       [&] { return DriverGetInfo(dbc, SQL_DRIVER_NAME, narrow, kUnits, &small, false); },
       [&] { return small; }},
      {"SQLGetInfoW", connection_, true,
       [&] { return DriverGetInfo(dbc, SQL_DRIVER_NAME, wide, kWideBytes, &small, true); },
       [&] { return small; }},
      {"SQLGetDescField", &ird, false,
       [&] { return DriverGetDescField(desc, 1, SQL_DESC_NAME, narrow, kUnits, &integer, false); },
       [&] { return integer; }},
      {"SQLGetDescFieldW", &ird, true,
       [&] { return DriverGetDescField(desc, 1, SQL_DESC_NAME, wide, kWideBytes, &integer, true); },
       [&] { return integer; }},
      {"SQLGetDescRec", &ird, false,
       [&] {
         return DriverGetDescRec(desc, 1, narrow, kUnits, &small, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
       },
       [&] { return small; }},
      {"SQLGetDescRecW", &ird, true,
       [&] {
         // The size here is in characters, unlike the wide SQLGetDescField case above, which reads
         // the same name with a size in bytes.
         return DriverGetDescRec(desc, 1, wide, kUnits, &small, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
       },
       [&] { return small; }},
      {"SQLColAttribute", stmt_, false,
       [&] {
         return DriverColAttribute(stmt, 1, SQL_DESC_NAME, narrow, kUnits, &small, &number, false);
       },
       [&] { return small; }},
      {"SQLColAttributeW", stmt_, true,
       [&] {
         // Asks for the type name where the narrow case asks for the column name, so two text
         // attributes are covered; "varchar" is still longer than the buffer.
         return DriverColAttribute(stmt, 1, SQL_DESC_TYPE_NAME, wide, kWideBytes, &small, &number,
                                   true);
       },
       [&] { return small; }},
      {"SQLDescribeCol", stmt_, false,
       [&] {
         return DriverDescribeCol(stmt, 1, narrow, kUnits, &small, nullptr, nullptr, nullptr,
                                  nullptr);
       },
       [&] { return small; }},
      {"SQLDescribeColW", stmt_, true,
       [&] {
         return DriverDescribeCol(stmt, 1, wide, kUnits, &small, nullptr, nullptr, nullptr,
                                  nullptr);
       },
       [&] { return small; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Refilled for every case, since text left by the previous one could otherwise satisfy the
    // checks below.
    std::fill(std::begin(narrow), std::end(narrow), SQLCHAR{'#'});
    std::fill(std::begin(wide), std::end(wide), SQLWCHAR{u'#'});
    EXPECT_EQ(c.call(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(RecordsOf(*c.handle), "01004 String data, right-truncated;");
    if (c.wide) {
      // Index 2 is the last place for text before the terminator. A '#' still there would mean the
      // text was cut shorter than the buffer allows.
      EXPECT_NE(wide[2], u'#');
      EXPECT_EQ(wide[3], 0) << "cut and terminated";
    } else {
      EXPECT_NE(narrow[2], '#');
      EXPECT_EQ(narrow[3], 0) << "cut and terminated";
    }
    // The texts differ in length, so only a lower bound is checked: a reported 4 or less could not
    // be the length of a text that did not fit.
    EXPECT_GT(c.reported(), 4) << "the full length";
  }
}

}  // namespace
