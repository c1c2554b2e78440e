// The page reader of GetQueryResultsPage against the model's reader, over the same answer bodies:
// what it reads must read the same through the model, and what it leaves must be left whole.
#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/clients/quarlo/model_test_support.h"

using namespace Zyl::Quarlo::Model;

namespace {

std::string ThroughTheModel(const std::string& body) {
  return DescribeResultsPage(GetQueryResultsPageResult(GetQueryResultsResult(ServiceResult(JsonValue(body), {}))));
}

const char kMetadata[] =
    R"("ResultSetMetadata":{"ColumnInfo":[{"Name":"a","Type":"integer","Precision":10,"Nullable":"NULLABLE",)"
    R"("CaseSensitive":false,"Label":"a\"q"},{"Name":"b","Type":"varchar","Precision":2147483647}]})";

std::string Body(const std::string& rows, const std::string& rest = R"(,"NextToken":"t-1")") {
  return R"({"UpdateCount":0,"ResultSet":{"Rows":[)" + rows + "]," + kMetadata + "}" + rest + "}";
}

TEST(QuarloResultsPage, TheServicesFormReadsInPlaceAsTheModelReadsIt) {
  const std::string bodies[] = {
      // Header row, NULL, the empty text, and a page without token.
      Body(R"({"Data":[{"VarCharValue":"a"},{"VarCharValue":"b"}]},{"Data":[{"VarCharValue":"1"},{}]},)"
           R"({"Data":[{"VarCharValue":""},{"VarCharValue":"x"}]})"),
      Body(R"({"Data":[{"VarCharValue":"1"},{}]})", ""),
      // Escapes decode in place: quotes, backslash, solidus, control characters, BMP and astral.
      Body(R"({"Data":[{"VarCharValue":"q\"b\\s\/n\n\t\r\b\f"},{"VarCharValue":"\u00e9\u20ac\ud83d\ude00 é"}]})"),
      // Rows in another form amid compact ones, each read whole from its own start: an escape
      // after plain cells, blanks around the commas and inside a row.
      Body(R"({"Data":[{"VarCharValue":"a"},{"VarCharValue":"b\"c"},{}]},{"Data":[{},{"VarCharValue":"d"}]} ,)"
           R"({"Data": [{}]}, {"Data":[]},{"Data":[{"VarCharValue":"\u00e9"},{"VarCharValue":"e"}]})"),
      // Keys in another order, whitespace everywhere, a row without Data, rows of other widths.
      R"( { "NextToken" : "t" , "ResultSet" : { )" + std::string(kMetadata) +
          R"( , "Rows" : [ { } , { "Data" : [ ] } , { "Data" : [ { } , { "VarCharValue" : "v" } , { } ] } ] } ,)"
          R"( "UpdateCount" : -42 } )",
      // Another description after the one read before: read anew, not kept.
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"7"}]}],"ResultSetMetadata":{"ColumnInfo":)"
      R"([{"Name":"c","Type":"bigint","Precision":19}]}}})",
      // Statements without a result set: an update count alone, or nothing at all.
      R"({"UpdateCount":9223372036854775807})",
      R"({"ResultSet":{"Rows":[]}})",
      "{}",
  };
  // The fetcher reads each page into the room of the one before: nothing of that one may show.
  GetQueryResultsPageResult reused;
  for (const std::string& body : bodies) {
    GetQueryResultsPageResult page;
    ASSERT_TRUE(page.ReadBody(body)) << body;
    EXPECT_EQ(DescribeResultsPage(page), ThroughTheModel(body)) << body;
    ASSERT_TRUE(reused.ReadBody(body)) << body;
    EXPECT_EQ(DescribeResultsPage(reused), DescribeResultsPage(page)) << body;
  }
}

TEST(QuarloResultsPage, AnyOtherBodyIsLeftToTheModelsReader) {
  const std::string bodies[] = {
      // Spellings and values that the model reads in its own way.
      Body(R"({"Data":[{"varCharValue":"1"},{}]})"),
      Body(R"({"Data":[{"VarCharValue":null},{}]})"),
      Body(R"({"Data":[{"VarCharValue":5},{}]})"),
      Body(R"({"Data":[{"VarCharValue":"1","VarCharValue":"2"},{}]})"),
      Body(R"({"Data":[{"VarCharValue":"1","Other":"2"},{}]})"),
      Body(R"({"Data":[null,[],"x"]})"),
      Body(R"({"data":[{"VarCharValue":"1"}]})"),
      Body(R"({"Data":[{"VarCharValue":"1"}],"Data":[]})"),
      Body("", R"(,"NextToken":"t","NextToken":"u")"),
      Body("", R"(,"Extra":1)"),
      Body("", R"(,"NextToken":7)"),
      R"({"UpdateCount":1.5})",
      R"({"UpdateCount":"12"})",
      R"({"UpdateCount":9223372036854775808})",
      R"({"UpdateCount":1e3})",
      R"({"ResultSet":[]})",
      R"({"ResultSet":{"Rows":{}}})",
      R"([])",
      // The generic reader ends a text at a NUL.
      Body(R"({"Data":[{"VarCharValue":"a\u0000b"},{}]})"),
      std::string(R"({"NextToken":"a)") + '\0' + R"(b"})",
      // Not JSON, or more than one document.
      Body(R"({"Data":[{"VarCharValue":"1"},{})"),
      R"({"UpdateCount":0} {})",
      Body(R"({"Data":[{}]},)"),
      Body(R"({"Data":[{}]}, )"),
      Body(R"({"Data":[{}]},,{"Data":[{}]})"),
      Body(R"({"Data":[{}]}{"Data":[{}]})"),
      // The same after a row in another form, where the compact rows are taken up again.
      Body(R"({"Data": [{}]},{"Data":[{}]},)"),
      Body(R"({"Data": [{}]},{"Data":[{}]}{"Data":[{}]})"),
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"abc)",
      Body(R"({"Data":[{"VarCharValue":"a)" "\x1f" R"("}]})"),
      R"({"NextToken":"a)" "\x01" R"("})",
      R"({"NextToken":"\ud800"})",
      // A low surrogate without its high one, also behind an escaped backslash.
      R"({"NextToken":"a\udd84"})",
      R"({"NextToken":"\\ud83d\udd84"})",
      // Metadata nested deeper than any description, and far deeper (no stack is spent on it).
      R"({"ResultSet":{"ResultSetMetadata":{"X":)" + std::string(40, '[') + std::string(40, ']') + "}}}",
      R"({"ResultSet":{"ResultSetMetadata":{"X":)" + std::string(200000, '[') + "}}}",
  };
  const std::string read = Body(R"({"Data":[{"VarCharValue":"1"},{}]})");
  for (const std::string& body : bodies) {
    GetQueryResultsPageResult page;
    EXPECT_FALSE(page.ReadBody(body)) << body;
    // Left empty for the model's reader, also when it held a page before.
    EXPECT_EQ(DescribeResultsPage(page), DescribeResultsPage(GetQueryResultsPageResult())) << body;
    GetQueryResultsPageResult reused;
    ASSERT_TRUE(reused.ReadBody(read));
    EXPECT_FALSE(reused.ReadBody(body)) << body;
    EXPECT_EQ(DescribeResultsPage(reused), DescribeResultsPage(GetQueryResultsPageResult())) << body;
  }
}

}  // namespace
