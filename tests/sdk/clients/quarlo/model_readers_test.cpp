/*
 * Checks how the Quarlo model types read themselves from JSON. Read turns a text into one model
 * object, and the tests then look at two things for a member: its value and its HasBeenSet flag.
 * The flag is what separates a missing or unusable value from one that happens to equal the
 * default, such as empty text, false or zero. Other tests cover key spelling, number and date
 * conversion, lists and maps, nesting, and what copying or reading again does to values and flags.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "sdk/clients/quarlo/model/column_info.h"
#include "sdk/clients/quarlo/model/query_execution.h"
#include "sdk/clients/quarlo/model/result_set.h"
#include "sdk/clients/quarlo/model/result_set_metadata.h"
#include "sdk/clients/quarlo/model/row.h"
#include "sdk/clients/quarlo/model/table_metadata.h"
#include "sdk/clients/quarlo/model/work_group_configuration.h"
#include "sdk/clients/quarlo/model_test_support.h"

using namespace Zyl::Quarlo::Model;

namespace {

// Pairs the text with its flag because a NULL cell and an empty text both have "" as value: {"",
// false} is NULL, {"", true} is empty text. The comparison operator lets whole vectors be
// compared.
struct Cell {
  std::string text;
  bool set;
  bool operator==(const Cell& other) const { return text == other.text && set == other.set; }
};

std::vector<Cell> Cells(const std::string& rowJson) {
  std::vector<Cell> cells;
  // The row is a named local so that it outlives the loop, which may be walking data the row owns.
  const Row row = Read<Row>(rowJson);
  for (const Datum& datum : row.GetData()) {
    cells.push_back({datum.GetVarCharValue(), datum.VarCharValueHasBeenSet()});
  }
  return cells;
}

TEST(QuarloResultCells, TellNullFromEmptyText) {
  // The lower camelCase form of both keys is used here and the PascalCase form below, and the two
  // must read alike.
  EXPECT_EQ(Cells(R"({"data":[{"varCharValue":"1"},{}]})"),
            (std::vector<Cell>{{"1", true}, {"", false}}));
  EXPECT_EQ(Cells(R"({"Data":[{"VarCharValue":""}]})"), (std::vector<Cell>{{"", true}}));
  // Null, a value of another type, and elements that are not objects are all NULL cells; every
  // element keeps its column position.
  EXPECT_EQ(Cells(R"({"Data":[{"VarCharValue":null},{"VarCharValue":5},null,"x",7]})"),
            (std::vector<Cell>(5, Cell{"", false})));
}

TEST(QuarloResultSetShapes, PascalCaseWinsOverLowerCamelCase) {
  const ColumnInfo both = Read<ColumnInfo>(R"({"Name":"a","name":"b"})");
  EXPECT_EQ(both.GetName(), "a");
  // A PascalCase value of the wrong type still wins: the member stays unset.
  const ColumnInfo wrongType = Read<ColumnInfo>(R"({"Name":5,"name":"b"})");
  EXPECT_FALSE(wrongType.NameHasBeenSet());
  EXPECT_EQ(wrongType.GetName(), "");
  // Each member decides on its own.
  const ColumnInfo mixed = Read<ColumnInfo>(R"({"CatalogName":"c","schemaName":"s","Type":null,"type":"int"})");
  EXPECT_EQ(mixed.GetCatalogName(), "c");
  EXPECT_EQ(mixed.GetSchemaName(), "s");
  // Null is treated differently from a wrong type: "Type":null counts as absent, so the lower
  // camelCase "type" is used, whereas "Name":5 above blocks "name".
  EXPECT_EQ(mixed.GetType(), "int");
  EXPECT_TRUE(mixed.SchemaNameHasBeenSet());
  EXPECT_TRUE(mixed.TypeHasBeenSet());

  // The same rule holds for a list: a null PascalCase key gives way to the lower camelCase one. An
  // empty list does not, so the second document ends up set but with no columns.
  const ResultSetMetadata nullPascal =
      Read<ResultSetMetadata>(R"({"ColumnInfo":null,"columnInfo":[{"name":"x"}]})");
  // The size is asserted first because the next line indexes element 0.
  ASSERT_EQ(nullPascal.GetColumnInfo().size(), 1u);
  EXPECT_EQ(nullPascal.GetColumnInfo()[0].GetName(), "x");
  const ResultSetMetadata emptyPascal =
      Read<ResultSetMetadata>(R"({"ColumnInfo":[],"columnInfo":[{"name":"x"}]})");
  EXPECT_TRUE(emptyPascal.ColumnInfoHasBeenSet());
  EXPECT_TRUE(emptyPascal.GetColumnInfo().empty());

  // The other shapes read PascalCase keys only.
  const ResultSet lowerOnly = Read<ResultSet>(R"({"rows":[{}],"resultSetMetadata":{}})");
  EXPECT_FALSE(lowerOnly.RowsHasBeenSet());
  EXPECT_FALSE(lowerOnly.ResultSetMetadataHasBeenSet());
  EXPECT_FALSE(Read<TableMetadata>(R"({"name":"t"})").NameHasBeenSet());
}

// A member whose key holds a value of another JSON type reads as unset, whatever its type.
TEST(QuarloModelReaders, ValueOfAnotherTypeLeavesTheMemberUnset) {
  struct Case {
    const char* json;
    // Reads the JSON text and returns the flag of the member under test, which lets one table
    // cover members of different types.
    std::function<bool(const std::string&)> memberSet;
  };
  // Takes a pointer to a HasBeenSet method and returns a function that reads a ColumnInfo and
  // calls it. The pointer is captured by value, as the inner function is used after this call has
  // returned.
  const auto column = [](bool (ColumnInfo::*flag)() const) {
    return [flag](const std::string& json) { return (Read<ColumnInfo>(json).*flag)(); };
  };
  const auto table = [](bool (TableMetadata::*flag)() const) {
    return [flag](const std::string& json) { return (Read<TableMetadata>(json).*flag)(); };
  };
  const auto execution = [](bool (QueryExecution::*flag)() const) {
    return [flag](const std::string& json) { return (Read<QueryExecution>(json).*flag)(); };
  };
  // Looks one level down: Statistics itself is a proper object here, and only the member inside it
  // has the wrong type.
  const auto statistics = [](const std::string& json) {
    return Read<QueryExecution>(json).GetStatistics().DataScannedInBytesHasBeenSet();
  };
  // Near misses matter most: "10" in quotes is refused for Precision, and 1 or "true" for
  // CaseSensitive. DataScannedInBytes does accept a number in quotes, as a later test shows, but
  // not "12x", which is only partly one.
  const Case cases[] = {
      {R"({"Label":7})", column(&ColumnInfo::LabelHasBeenSet)},
      {R"({"Precision":"10"})", column(&ColumnInfo::PrecisionHasBeenSet)},
      {R"({"CaseSensitive":1})", column(&ColumnInfo::CaseSensitiveHasBeenSet)},
      {R"({"CaseSensitive":"true"})", column(&ColumnInfo::CaseSensitiveHasBeenSet)},
      {R"({"Nullable":2})", column(&ColumnInfo::NullableHasBeenSet)},
      {R"({"CreateTime":"1.5"})", table(&TableMetadata::CreateTimeHasBeenSet)},
      {R"({"Columns":{"Name":"x"}})", table(&TableMetadata::ColumnsHasBeenSet)},
      {R"({"Parameters":"a=1"})", table(&TableMetadata::ParametersHasBeenSet)},
      {R"({"Parameters":["a"]})", table(&TableMetadata::ParametersHasBeenSet)},
      {R"({"Status":["SUCCEEDED"]})", execution(&QueryExecution::StatusHasBeenSet)},
      {R"({"Status":"SUCCEEDED"})", execution(&QueryExecution::StatusHasBeenSet)},
      {R"({"Statistics":{"DataScannedInBytes":"12x"}})", statistics},
      {R"({"Statistics":{"DataScannedInBytes":true}})", statistics},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.memberSet(c.json)) << c.json;
}

// Each of these texts is valid JSON but holds no members, so reading must leave the flags false
// rather than fail.
TEST(QuarloModelReaders, NonObjectDocumentsKeepEveryDefault) {
  for (const char* json : {"{}", "[]", R"("text")", "3", "null"}) {
    const ColumnInfo column = Read<ColumnInfo>(json);
    EXPECT_FALSE(column.NameHasBeenSet()) << json;
    EXPECT_FALSE(column.PrecisionHasBeenSet()) << json;
    EXPECT_FALSE(column.NullableHasBeenSet()) << json;
  }
  // A document that does not parse views as nothing: no columns, flag false.
  JsonValue broken(std::string("{\"ColumnInfo\":["));
  EXPECT_FALSE(ResultSetMetadata(broken.View()).ColumnInfoHasBeenSet());
}

TEST(QuarloModelReaders, NumbersAreExactOrSaturated) {
  struct Case {
    const char* json;
    int32_t precision;
  };
  // Precision is a 32-bit member: 3000000000 lies above 2147483647 and stops at the limit instead
  // of wrapping to a negative number. Fractions are cut toward zero, so -2.9 gives -2, where
  // rounding down would give -3. A saturated value still counts as set.
  for (const Case& c : {Case{R"({"Precision":3000000000})", INT32_MAX},
                        Case{R"({"Precision":-3000000000})", INT32_MIN},
                        Case{R"({"Precision":2.9})", 2}, Case{R"({"Precision":-2.9})", -2}}) {
    const ColumnInfo column = Read<ColumnInfo>(c.json);
    EXPECT_TRUE(column.PrecisionHasBeenSet()) << c.json;
    EXPECT_EQ(column.GetPrecision(), c.precision) << c.json;
  }

  struct LongCase {
    const char* value;
    int64_t expected;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a reader that went through double
  // would return ...992. Numbers in quotes are accepted for this member, and one too large for 64
  // bits stops at INT64_MAX.
  for (const LongCase& c : {LongCase{"3000000000", 3000000000LL},
                            LongCase{"9007199254740993", 9007199254740993LL},
                            LongCase{"-9223372036854775808", INT64_MIN}, LongCase{"2.9", 2},
                            LongCase{R"("1024")", 1024}, LongCase{R"("-5")", -5},
                            LongCase{R"("99999999999999999999")", INT64_MAX}}) {
    const QueryExecution execution = Read<QueryExecution>(
        std::string(R"({"Statistics":{"DataScannedInBytes":)") + c.value + "}}");
    EXPECT_TRUE(execution.GetStatistics().DataScannedInBytesHasBeenSet()) << c.value;
    EXPECT_EQ(execution.GetStatistics().GetDataScannedInBytes(), c.expected) << c.value;
  }
  // Ten billion does not fit in 32 bits, so this checks that the cutoff is read at full width.
  EXPECT_EQ(Read<WorkGroupConfiguration>(R"({"BytesScannedCutoffPerQuery":10000000000})")
                .GetBytesScannedCutoffPerQuery(),
            10000000000LL);
}

TEST(QuarloModelReaders, DatesComeFromFractionalSecondsTruncatedToMilliseconds) {
  struct Case {
    const char* seconds;
    int64_t millis;
  };
  // Worked out, 1.9999 s is 1999.9 ms and becomes 1999, and 0.0005 s is half a millisecond and
  // becomes 0. The last case has no exact double, yet it must not slip to ...122.
  for (const Case& c : {Case{"1.5", 1500}, Case{"1.9999", 1999}, Case{"-1.5", -1500},
                        Case{"0.0005", 0}, Case{"0.9999", 999}, Case{"1700000000.123", 1700000000123}}) {
    const TableMetadata table =
        Read<TableMetadata>(std::string(R"({"CreateTime":)") + c.seconds + "}");
    EXPECT_TRUE(table.CreateTimeHasBeenSet()) << c.seconds;
    EXPECT_EQ(table.GetCreateTime().Millis(), c.millis) << c.seconds;
  }
  // A date that is absent has 0 milliseconds and reports a successful parse, so only the flag
  // tells it from a real date at the epoch.
  const TableMetadata absent = Read<TableMetadata>(R"({"CreateTime":0.9999})");
  EXPECT_FALSE(absent.LastAccessTimeHasBeenSet());
  EXPECT_EQ(absent.GetLastAccessTime().Millis(), 0);
  EXPECT_TRUE(absent.GetLastAccessTime().WasParseSuccessful());
}

TEST(QuarloModelReaders, ListsAndMapsTakeEveryElement) {
  // The number 1 is not text, but it becomes "" instead of being skipped, which keeps "b" at index
  // 2.
  const QueryExecution execution = Read<QueryExecution>(R"({"ExecutionParameters":["a",1,"b"]})");
  EXPECT_EQ(execution.GetExecutionParameters(), (std::vector<std::string>{"a", "", "b"}));

  const TableMetadata table = Read<TableMetadata>(
      R"({"Columns":[],"Parameters":{"b":"2","a":"1","n":5,"a":"later"}})");
  EXPECT_TRUE(table.ColumnsHasBeenSet());
  EXPECT_TRUE(table.GetColumns().empty());
  EXPECT_FALSE(table.PartitionKeysHasBeenSet());
  // For a repeated key the first value stays, so "a" is "1" and not "later". The non-text value of
  // "n" keeps its key with empty text.
  const std::map<std::string, std::string> expected{{"a", "1"}, {"b", "2"}, {"n", ""}};
  EXPECT_EQ(table.GetParameters(), expected);

  // An empty map is still a map that was sent, so the flag is true.
  const TableMetadata emptyMap = Read<TableMetadata>(R"({"Parameters":{}})");
  EXPECT_TRUE(emptyMap.ParametersHasBeenSet());
  EXPECT_TRUE(emptyMap.GetParameters().empty());
}

TEST(QuarloModelReaders, NestedShapesAreReadKeyByKey) {
  const QueryExecution execution =
      Read<QueryExecution>(R"({"ResultConfiguration":{"EncryptionConfiguration":{}}})");
  // An empty object marks its own member as set at each level, while the members inside it stay
  // unset.
  const ResultConfiguration& configuration = execution.GetResultConfiguration();
  EXPECT_TRUE(execution.ResultConfigurationHasBeenSet());
  EXPECT_TRUE(configuration.EncryptionConfigurationHasBeenSet());
  EXPECT_FALSE(configuration.GetEncryptionConfiguration().EncryptionOptionHasBeenSet());
  EXPECT_FALSE(configuration.GetEncryptionConfiguration().KmsKeyHasBeenSet());
  EXPECT_FALSE(configuration.OutputLocationHasBeenSet());
}

TEST(QuarloModelReaders, ReadingTheSameDocumentTwiceKeepsOneCopyOfItsRows) {
  JsonValue page = ParseJson(R"({"Rows":[{"Data":[{"VarCharValue":"1"}]},{"Data":[]}]})");
  ResultSet resultSet(page.View());
  // Assigning from the view a second time must replace the rows. Appending them would leave 4
  // instead of 2.
  resultSet = page.View();
  EXPECT_EQ(resultSet.GetRows().size(), 2u);
}

TEST(QuarloModelReaders, CopiesKeepTheirFlags) {
  // Both values equal the defaults, so a copy that lost its flags could not be told apart by its
  // values.
  ColumnInfo column = Read<ColumnInfo>(R"({"Name":"","CaseSensitive":false})");
  const ColumnInfo copy = column;
  EXPECT_TRUE(copy.NameHasBeenSet());
  EXPECT_TRUE(copy.CaseSensitiveHasBeenSet());
  EXPECT_FALSE(copy.LabelHasBeenSet());
  // Assigning a fresh object must clear the flags as well; otherwise the old name would still
  // count as set.
  column = ColumnInfo();
  EXPECT_FALSE(column.NameHasBeenSet());
}

}  // namespace
