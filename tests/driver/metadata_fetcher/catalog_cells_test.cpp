/*
 * Checks the setters that fill single cells of catalog rows from an SQL type code. A test takes
 * cells that already claim to hold a value, runs the setters on them and reads each result back as
 * NULL, a number or a text. Since the cells start out non-NULL, a setter that merely skips a type
 * it has no value for fails here. The expected values stand in tables with one row per SQL type.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "driver/conversion/column.h"
#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"

namespace {

// The cell as a row of the catalog result holds it: NULL, a number or a text.
using CatalogCell = std::variant<std::monostate, int64_t, std::string>;

// The flag is looked at before the variant, so a value left under a NULL cell is ignored. Both
// integer widths widen to int64_t, which lets the tables of expected values leave the width out.
CatalogCell Read(const DataColumn& cell) {
  if (!cell.hasValue) return std::monostate{};
  if (const auto* text = std::get_if<std::string>(&cell.value)) return *text;
  if (const auto* n = std::get_if<int16_t>(&cell.value)) return int64_t{*n};
  if (const auto* n = std::get_if<int32_t>(&cell.value)) return int64_t{*n};
  // ADD_FAILURE is used because the fatal gtest macros cannot stand in a function that returns a
  // value. The test goes on and sees NULL.
  ADD_FAILURE() << "unexpected alternative " << cell.value.index();
  return std::monostate{};
}

// A cell built as the row builders build it, holding a stale value from an earlier row.
DataColumn StaleCell(SQLSMALLINT cellType) {
  DataColumn cell;
  BuildDataColumn(cell, cellType, false);
  // The flag is raised by hand, so the expected NULLs can only come from a setter that clears it.
  cell.hasValue = true;
  return cell;
}

const CatalogCell kNull = std::monostate{};
CatalogCell N(int64_t n) { return n; }
CatalogCell T(const char* text) { return std::string(text); }

// The scale 2 and the length 255 go in for every type, and the type decides whether they reach the
// cell. SQL_DECIMAL shows the 2, while SQL_INTEGER gives 0 and SQL_TYPE_TIMESTAMP gives 3 whatever
// scale is passed.
TEST(CatalogCells, ColumnsRowCells) {
  const struct {
    SQLSMALLINT type;
    CatalogCell decimalDigits, radix, charOctetLength;
  } cases[] = {
      {SQL_DECIMAL, N(2), N(10), kNull},    {SQL_INTEGER, N(0), N(10), kNull},
      {SQL_BIGINT, N(0), N(10), kNull},     {SQL_DOUBLE, kNull, N(2), kNull},
      {SQL_REAL, kNull, N(2), kNull},       {SQL_TYPE_TIMESTAMP, N(3), kNull, kNull},
      {SQL_TYPE_DATE, kNull, kNull, kNull}, {SQL_VARCHAR, kNull, kNull, N(255)},
      {SQL_WCHAR, kNull, kNull, N(255)},    {SQL_BIT, kNull, kNull, kNull},
      {SQL_VARBINARY, kNull, kNull, kNull},
  };
  for (const auto& c : cases) {
    DataColumn digits = StaleCell(SQL_SMALLINT), radix = StaleCell(SQL_SMALLINT),
               octets = StaleCell(SQL_INTEGER);
    SetDecimalDigits(digits, c.type, 2);
    SetNumPrecRadix(radix, c.type);
    SetCharOctetLength(octets, c.type, 255);
    EXPECT_EQ(Read(digits), c.decimalDigits) << c.type;
    EXPECT_EQ(Read(radix), c.radix) << c.type;
    EXPECT_EQ(Read(octets), c.charOctetLength) << c.type;
    // Also holds for the types whose digits are NULL: clearing a cell must leave its 16-bit
    // alternative in place.
    EXPECT_EQ(digits.value.index(), size_t{kInt16Value}) << c.type;
  }
}

// The last argument, the verbose type, decides whether there is a subcode at all. One cell serves
// all three calls, so the last one has to clear the 3 that the call before it left behind.
TEST(CatalogCells, DatetimeSubcodeOnlyForVerboseDatetime) {
  DataColumn cell = StaleCell(SQL_SMALLINT);
  SetDatetimeSubcode(cell, SQL_TYPE_TIME, SQL_DATETIME);
  EXPECT_EQ(Read(cell), N(2));
  SetDatetimeSubcode(cell, SQL_TYPE_TIMESTAMP, SQL_DATETIME);
  EXPECT_EQ(Read(cell), N(3));
  SetDatetimeSubcode(cell, SQL_TYPE_TIME, SQL_TYPE_TIME);
  EXPECT_EQ(Read(cell), kNull);
}

TEST(CatalogCells, TypeInfoRowCells) {
  const struct {
    SQLSMALLINT type;
    CatalogCell prefix, suffix, createParams, unsignedAttribute, minimumScale, maximumScale;
  } cases[] = {
      {SQL_VARCHAR, T("'"), T("'"), T("length"), kNull, kNull, kNull},
      {SQL_WLONGVARCHAR, T("'"), T("'"), T("length"), kNull, kNull, kNull},
      {SQL_VARBINARY, T("0x'"), kNull, T("length"), kNull, kNull, kNull},
      {SQL_BINARY, kNull, kNull, kNull, kNull, kNull, kNull},
      {SQL_DECIMAL, kNull, kNull, kNull, N(0), N(0), N(38)},
      {SQL_TINYINT, kNull, kNull, kNull, N(0), N(0), N(0)},
      {SQL_DOUBLE, kNull, kNull, kNull, N(0), kNull, kNull},
      {SQL_TYPE_TIMESTAMP, kNull, kNull, kNull, kNull, N(3), N(3)},
      {SQL_BIT, kNull, kNull, kNull, kNull, kNull, kNull},
  };
  for (const auto& c : cases) {
    DataColumn prefix = StaleCell(SQL_CHAR), suffix = StaleCell(SQL_CHAR),
               params = StaleCell(SQL_CHAR), unsignedCell = StaleCell(SQL_SMALLINT),
               minimum = StaleCell(SQL_SMALLINT), maximum = StaleCell(SQL_SMALLINT);
    SetLiteralPrefix(prefix, c.type);
    SetLiteralSuffix(suffix, c.type);
    SetCreateParams(params, c.type);
    SetUnsignedAttribute(unsignedCell, c.type);
    SetMinimumScale(minimum, c.type);
    SetMaximumScale(maximum, c.type);
    // The type code is printed with a failure, as it is what identifies the row of the table.
    EXPECT_EQ(Read(prefix), c.prefix) << c.type;
    EXPECT_EQ(Read(suffix), c.suffix) << c.type;
    EXPECT_EQ(Read(params), c.createParams) << c.type;
    EXPECT_EQ(Read(unsignedCell), c.unsignedAttribute) << c.type;
    EXPECT_EQ(Read(minimum), c.minimumScale) << c.type;
    EXPECT_EQ(Read(maximum), c.maximumScale) << c.type;
  }
}

}  // namespace
