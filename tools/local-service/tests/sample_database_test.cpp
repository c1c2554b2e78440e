/*
 * Checks that the values in the sample tables fit the sizes their columns declare. For each
 * database it lists the tables, turns each column's type text into a DeclaredSize through SizeOf,
 * reads the whole table with SELECT * and passes each value that is not NULL to Misfit. Columns
 * and values are matched by position, so the catalog and SELECT * must agree on column order.
 * Types without a declared limit are accepted as they are.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// What a catalog type text allows a value's text to hold.
struct DeclaredSize {
  // The kind decides which of the fields below are meaningful; kNone means that there is nothing
  // to check.
  enum Kind { kNone, kCharacters, kDecimal, kInteger } kind = kNone;
  std::size_t characters = 0;
  int precision = 0;
  int scale = 0;
  long long min = 0;
  long long max = 0;
};

// Parsing stops at the first character that is not a digit, so NumberIn("decimal(10,2)", 8) gives
// 10. Without digits at that place the result stays 0. The start index must not lie beyond the end
// of the text.
int NumberIn(const std::string& text, std::size_t from) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + text.size(), value);
  return value;
}

// For decimal(10,2) the parenthesis is at index 7, so the name is decimal, the precision is read
// from index 8 and the scale from after the comma. A varchar without a length, and types not named
// here, stay kNone.
DeclaredSize SizeOf(const std::string& type) {
  DeclaredSize size;
  const std::size_t open = type.find('(');
  // Without a parenthesis, open is npos and substr returns the whole text.
  const std::string name = type.substr(0, open);
  if ((name == "varchar" || name == "char") && open != std::string::npos) {
    size.kind = DeclaredSize::kCharacters;
    size.characters = static_cast<std::size_t>(NumberIn(type, open + 1));
  } else if (name == "decimal" && open != std::string::npos) {
    size.kind = DeclaredSize::kDecimal;
    size.precision = NumberIn(type, open + 1);
    const std::size_t comma = type.find(',', open);
    size.scale = comma == std::string::npos ? 0 : NumberIn(type, comma + 1);
  } else if (name == "tinyint" || name == "smallint" || name == "integer") {
    size.kind = DeclaredSize::kInteger;
    const int bits = name == "tinyint" ? 8 : name == "smallint" ? 16 : 32;
    // For tinyint, 8 bits give a maximum of 127 and a minimum of -128. The shift is done in long
    // long because 1 shifted by 31 does not fit a 32-bit int.
    size.max = (1LL << (bits - 1)) - 1;
    size.min = -size.max - 1;
  }
  return size;
}

std::size_t CodePoints(const std::string& utf8) {
  std::size_t count = 0;
  // Counts the bytes that do not continue a UTF-8 character. Continuation bytes have the top bits
  // 10, so the two bytes of "ü" count as one.
  for (const char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// Empty when the text fits, else why not.
std::string Misfit(const DeclaredSize& size, const std::string& text) {
  switch (size.kind) {
    case DeclaredSize::kCharacters:
      if (CodePoints(text) > size.characters) {
        return std::to_string(CodePoints(text)) + " characters";
      }
      return "";
    case DeclaredSize::kDecimal: {
      std::string digits = text.substr(text[0] == '-' ? 1 : 0);
      const std::size_t point = digits.find('.');
      std::string integer = digits.substr(0, point);
      const std::size_t fraction = point == std::string::npos ? 0 : digits.size() - point - 1;
      // Leading zeros take up no precision: 0.25 has no integer digits at all. When only zeros are
      // present, find_first_not_of returns npos and the whole text is erased.
      integer.erase(0, integer.find_first_not_of('0'));
      // For decimal(10,2) this allows 8 integer and 2 fraction digits, so 12345.67 fits with 5 and
      // 2.
      if (integer.size() > static_cast<std::size_t>(size.precision - size.scale) ||
          fraction > static_cast<std::size_t>(size.scale)) {
        return std::to_string(integer.size()) + " integer and " + std::to_string(fraction) +
               " fraction digits";
      }
      return "";
    }
    case DeclaredSize::kInteger: {
      long long value = 0;
      const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The end check refuses text with anything left after the number, such as 12x, which
      // from_chars alone would read as 12.
      if (failure != std::errc() || end != text.data() + text.size() || value < size.min ||
          value > size.max) {
        return "out of range";
      }
      return "";
    }
    case DeclaredSize::kNone:
      return "";
  }
  return "";
}

class SampleDatabaseTest : public ServiceTest {
 protected:
  // Every row of a query's result, the header row left out.
  std::vector<std::vector<std::string>> AllRows(const std::string& id) {
    std::vector<std::vector<std::string>> all;
    std::string token;
    do {
      const Reply page =
          Results(id, token.empty() ? std::string() : "\"NextToken\":" + Quoted(token));
      // A failed page marks the test as failed, which also ends the loop through HasFailure.
      EXPECT_EQ(page.status, 200) << page.body;
      const auto rows = Rows(page);
      // The token still belongs to the request just made, so it is empty only on the first page,
      // the one with the header row. It must be replaced after this line, not before.
      all.insert(all.end(), rows.begin() + (token.empty() && !rows.empty() ? 1 : 0), rows.end());
      token = page.Json().GetString("NextToken").value_or("");
    } while (!token.empty() && !::testing::Test::HasFailure());
    return all;
  }
};

// Clients size their buffers by the sizes the catalog declares (a VARCHAR(40) gets 40 characters
// and its terminator), so a sample value longer than its column is cut on their side.
TEST_F(SampleDatabaseTest, EverySampleValueFitsTheSizeItsColumnDeclares) {
  int checked_columns = 0;
  for (const std::string database : {"default", "shop"}) {
    const Reply tables = client->Call(
        "ListTableMetadata",
        "{\"CatalogName\":\"ZylDataCatalog\",\"DatabaseName\":" + Quoted(database) + "}");
    ASSERT_EQ(tables.status, 200) << tables.body;
    // Only one page of tables is read. If the sample outgrows it, this stops the test instead of
    // silently leaving tables unchecked.
    ASSERT_FALSE(tables.Json().Has("NextToken"));
    const auto table_list = tables.Json().GetArray("TableMetadataList");
    ASSERT_TRUE(table_list.has_value()) << tables.body;
    for (const JsonView& table : *table_list) {
      const std::string name = table.GetString("Name").value_or("");
      std::vector<DeclaredSize> sizes;
      std::vector<std::string> columns;
      const auto column_list = table.GetArray("Columns");
      ASSERT_TRUE(column_list.has_value()) << name;
      for (const JsonView& column : *column_list) {
        columns.push_back(column.GetString("Name").value_or("") + " " +
                          column.GetString("Type").value_or(""));
        sizes.push_back(SizeOf(column.GetString("Type").value_or("")));
        // Adds 1 for a column with a limit and 0 otherwise.
        checked_columns += sizes.back().kind != DeclaredSize::kNone;
      }
      // The table name is unqualified, so the database in the query's context decides which table
      // is read.
      const std::string id =
          client->RunQuery("SELECT * FROM \"" + name + "\"",
                           "\"QueryExecutionContext\":{\"Database\":" + Quoted(database) + "}");
      const auto rows = AllRows(id);
      for (std::size_t row = 0; row < rows.size(); ++row) {
        // The loop below indexes both vectors with the same column number, so they must have equal
        // length first.
        ASSERT_EQ(rows[row].size(), sizes.size()) << database << "." << name;
        for (std::size_t column = 0; column < sizes.size(); ++column) {
          // The text for NULL is no value of the column; an integer column would report it as out
          // of range.
          if (rows[row][column] == "<null>") continue;
          EXPECT_EQ(Misfit(sizes[column], rows[row][column]), "")
              << database << "." << name << " row " << row + 1 << ", " << columns[column] << ": "
              << rows[row][column];
        }
      }
    }
  }
  // The sizes were read at all: the sample declares lengths, precisions and integer widths.
  EXPECT_GE(checked_columns, 10);
}

}  // namespace
}  // namespace quarlo_local::testing
