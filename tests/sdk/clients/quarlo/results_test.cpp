/*
 * Checks how the query service's JSON answers become typed results. Each test parses a literal
 * document, wraps it with optional headers and builds a result from it, then looks at the values
 * and at the HasBeenSet flags. A member that the document lacks keeps its default and a false
 * flag, while the request id is taken from the headers and not from the body. The paging test
 * assigns several answers to one result object, so there the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/quarlo/model/batch_get_query_execution_result.h"
#include "sdk/clients/quarlo/model/get_query_execution_result.h"
#include "sdk/clients/quarlo/model/get_query_results_result.h"
#include "sdk/clients/quarlo/model/get_table_metadata_result.h"
#include "sdk/clients/quarlo/model/get_work_group_result.h"
#include "sdk/clients/quarlo/model/list_data_catalogs_result.h"
#include "sdk/clients/quarlo/model/list_tags_for_resource_result.h"
#include "sdk/clients/quarlo/model/stop_query_execution_result.h"
#include "sdk/clients/quarlo/model_test_support.h"

using namespace Zyl::Quarlo::Model;

namespace {

// A short answer as seen while a query is polled: the few members present are read, and everything
// absent must still be reachable through the getters.
TEST(QuarloQueryExecutionResults, PollingAnswerReadsAsStated) {
  const GetQueryExecutionResult result(Answer(
      R"({"QueryExecution":{"QueryExecutionId":"q-1","Status":{"State":"SUCCEEDED","SubmissionDateTime":2.5}}})"));
  const QueryExecution& execution = result.GetQueryExecution();
  EXPECT_TRUE(execution.QueryExecutionIdHasBeenSet());
  EXPECT_EQ(execution.GetQueryExecutionId(), "q-1");
  const QueryExecutionStatus& status = execution.GetStatus();
  EXPECT_TRUE(status.StateHasBeenSet());
  EXPECT_EQ(status.GetState(), QueryExecutionState::SUCCEEDED);
  EXPECT_TRUE(status.SubmissionDateTimeHasBeenSet());
  // 2.5 seconds become 2500 milliseconds, so the fraction of the number is kept.
  EXPECT_EQ(status.GetSubmissionDateTime().Millis(), 2500);
  EXPECT_FALSE(status.CompletionDateTimeHasBeenSet());
  // A missing date reads as 0 ms, which is also a valid moment, the epoch. Only the flag above
  // tells the two apart.
  EXPECT_EQ(status.GetCompletionDateTime().Millis(), 0);
  // The document has no Statistics, yet the getter can still be called and gives an object with
  // nothing set. Callers may therefore go down the levels without testing each one first.
  const QueryExecutionStatistics& statistics = execution.GetStatistics();
  EXPECT_FALSE(execution.StatisticsHasBeenSet());
  EXPECT_FALSE(statistics.EngineExecutionTimeInMillisHasBeenSet());
  EXPECT_FALSE(statistics.DataScannedInBytesHasBeenSet());
  EXPECT_FALSE(statistics.ResultReuseInformationHasBeenSet());
  // Answer was called without headers, so the request id is empty.
  EXPECT_EQ(result.GetRequestId(), "");
}

// The deeper levels are read here: encryption inside the result configuration, reuse information
// inside the statistics, and the error inside the status.
TEST(QuarloQueryExecutionResults, FailedQueryCarriesItsDetails) {
  const GetQueryExecutionResult result(Answer(R"({"QueryExecution":{
      "StatementType":"DML","SubstatementType":"SELECT","WorkGroup":"wg",
      "ResultConfiguration":{"OutputLocation":"brelk://b/o/","EncryptionConfiguration":{"EncryptionOption":"CSE_KMS","KmsKey":"k"}},
      "Statistics":{"DataScannedInBytes":"1024","ResultReuseInformation":{"ReusedPreviousResult":true}},
      "Status":{"State":"FAILED","StateChangeReason":"bad","CompletionDateTime":1.9999,
                "QuarloError":{"ErrorCategory":2,"ErrorType":1006,"Retryable":false,"ErrorMessage":"line 1"}}}})"));
  const QueryExecution& execution = result.GetQueryExecution();
  EXPECT_EQ(execution.GetStatementType(), StatementType::DML);
  EXPECT_EQ(execution.GetSubstatementType(), "SELECT");
  EXPECT_EQ(execution.GetResultConfiguration().GetOutputLocation(), "brelk://b/o/");
  EXPECT_EQ(execution.GetResultConfiguration().GetEncryptionConfiguration().GetEncryptionOption(),
            EncryptionOption::CSE_KMS);
  // The document holds this count as the text "1024" and not as a number; it must read as the
  // number all the same.
  EXPECT_EQ(execution.GetStatistics().GetDataScannedInBytes(), 1024);
  EXPECT_TRUE(execution.GetStatistics().GetResultReuseInformation().GetReusedPreviousResult());
  const QueryExecutionStatus& status = execution.GetStatus();
  EXPECT_EQ(status.GetState(), QueryExecutionState::FAILED);
  EXPECT_EQ(status.GetStateChangeReason(), "bad");
  // 1.9999 s is 1999.9 ms, and the part below a millisecond is cut off; rounding would give 2000.
  EXPECT_EQ(status.GetCompletionDateTime().Millis(), 1999);
  EXPECT_EQ(status.GetQuarloError().GetErrorType(), 1006);
  EXPECT_EQ(status.GetQuarloError().GetErrorCategory(), 2);
  // The document states false, so the flag is what shows that the member was found.
  EXPECT_TRUE(status.GetQuarloError().RetryableHasBeenSet());
  EXPECT_EQ(status.GetQuarloError().GetErrorMessage(), "line 1");
}

TEST(QuarloResults, RequestIdComesFromTheHeaderInAnyCase) {
  // HTTP header names do not depend on case, so all three spellings must lead to the same value.
  for (const char* name : {"x-qorx-requestid", "X-Qorx-RequestId", "X-QORX-REQUESTID"}) {
    EXPECT_EQ(GetQueryExecutionResult(Answer("{}", {{name, "r-1"}})).GetRequestId(), "r-1") << name;
  }
  // A header with a similar name is no substitute: the id stays empty.
  EXPECT_EQ(GetQueryExecutionResult(Answer("{}", {{"x-qorx-id", "r-1"}})).GetRequestId(), "");
  // A result that carries only the request id ignores the payload.
  EXPECT_EQ(StopQueryExecutionResult(Answer(R"({"RequestId":"body"})", {{"x-qorx-requestid", "r-2"}}))
                .GetRequestId(),
            "r-2");
}

TEST(QuarloQueryResultsPages, ReadExactlyOnePage) {
  // 3000000000 is above the 32-bit signed limit of 2147483647, so the update count needs 64 bits.
  GetQueryResultsResult page(Answer(R"({"UpdateCount":3000000000,"NextToken":"t","ResultSet":{
      "ResultSetMetadata":{"ColumnInfo":[{"Name":"n","Type":"integer","Nullable":"NULLABLE","Precision":10}]},
      "Rows":[{"Data":[{"VarCharValue":"n"}]},{"Data":[{"VarCharValue":"1"}]}]}})",
                                    {{"x-qorx-requestid", "r-1"}}));
  EXPECT_EQ(page.GetUpdateCount(), 3000000000LL);
  EXPECT_EQ(page.GetNextToken(), "t");
  ASSERT_EQ(page.GetResultSet().GetRows().size(), 2u);
  // at(0) throws on an empty list, which fails the test instead of reading past the end. The
  // reference may point into the page, so it is used only before the page is assigned again below.
  const ColumnInfo& column = page.GetResultSet().GetResultSetMetadata().GetColumnInfo().at(0);
  EXPECT_EQ(column.GetNullable(), ColumnNullable::NULLABLE);
  EXPECT_EQ(column.GetPrecision(), 10);

  // The fetcher keeps one result and reads every page into it: nothing of the earlier page stays.
  page = Answer(R"({"UpdateCount":2.9,"ResultSet":{"Rows":[{"Data":[{}]}]}})");
  // A fractional count is cut, not rounded: 2.9 gives 2.
  EXPECT_EQ(page.GetUpdateCount(), 2);
  EXPECT_EQ(page.GetNextToken(), "");
  // The second answer came without headers, so the id "r-1" of the first page must be gone as
  // well.
  EXPECT_EQ(page.GetRequestId(), "");
  ASSERT_EQ(page.GetResultSet().GetRows().size(), 1u);
  // A cell without VarCharValue stands for NULL; the unset flag keeps it distinct from a cell that
  // holds the empty text.
  EXPECT_FALSE(page.GetResultSet().GetRows()[0].GetData().at(0).VarCharValueHasBeenSet());
  // The flags have to be reset along with the values: the first page had metadata and this one has
  // none.
  EXPECT_FALSE(page.GetResultSet().ResultSetMetadataHasBeenSet());

  // The lowerCamelCase twins are not read at this level.
  page = Answer(R"({"updateCount":5,"resultSet":{"Rows":[{}]},"nextToken":"t"})");
  // The page before had a count of 2 and one row, so these checks show both that the other
  // spelling is ignored and that the old values were cleared.
  EXPECT_EQ(page.GetUpdateCount(), 0);
  EXPECT_FALSE(page.GetResultSet().RowsHasBeenSet());
  EXPECT_EQ(page.GetNextToken(), "");
}

TEST(QuarloCatalogResults, ReadTheListsInServiceOrder) {
  // "b" comes before "a" on purpose, so a reader that sorted the catalogs by name would fail.
  const ListDataCatalogsResult catalogs(Answer(
      R"({"DataCatalogsSummary":[{"CatalogName":"b","Type":"RUNLET"},{"CatalogName":"a","Type":"HIVE"}]})"));
  ASSERT_EQ(catalogs.GetDataCatalogsSummary().size(), 2u);
  EXPECT_EQ(catalogs.GetDataCatalogsSummary()[0].GetCatalogName(), "b");
  EXPECT_EQ(catalogs.GetDataCatalogsSummary()[1].GetType(), DataCatalogType::HIVE);
  EXPECT_EQ(catalogs.GetNextToken(), "");

  const GetTableMetadataResult table(Answer(R"({"TableMetadata":{"Name":"orders","TableType":"EXTERNAL_TABLE",
      "Columns":[{"Name":"id","Type":"bigint"},{"Name":"note","Type":"varchar","Comment":"c"}],
      "PartitionKeys":[{"Name":"day","Type":"date"}],"Parameters":{"classification":"csv"}}})"));
  // Columns and partition keys are separate lists of similar elements; "day" must turn up only
  // among the partition keys, leaving two columns.
  const TableMetadata& metadata = table.GetTableMetadata();
  EXPECT_EQ(metadata.GetName(), "orders");
  ASSERT_EQ(metadata.GetColumns().size(), 2u);
  EXPECT_EQ(metadata.GetColumns()[1].GetType(), "varchar");
  EXPECT_EQ(metadata.GetColumns()[1].GetComment(), "c");
  ASSERT_EQ(metadata.GetPartitionKeys().size(), 1u);
  EXPECT_EQ(metadata.GetPartitionKeys()[0].GetName(), "day");
  // at() throws when the key is missing, so a lost parameter fails the test.
  EXPECT_EQ(metadata.GetParameters().at("classification"), "csv");

  const ListTagsForResourceResult tags(
      Answer(R"({"Tags":[{"Key":"app","Value":"nuv:app/1"}],"NextToken":"more"})"));
  ASSERT_EQ(tags.GetTags().size(), 1u);
  EXPECT_EQ(tags.GetTags()[0].GetValue(), "nuv:app/1");
  EXPECT_EQ(tags.GetNextToken(), "more");

  const BatchGetQueryExecutionResult batch(Answer(R"({"QueryExecutions":[],"UnprocessedQueryExecutionIds":[
      {"QueryExecutionId":"q-2","ErrorCode":"E","ErrorMessage":"gone"},{"QueryExecutionId":"q-3"}]})"));
  EXPECT_TRUE(batch.GetQueryExecutions().empty());
  ASSERT_EQ(batch.GetUnprocessedQueryExecutionIds().size(), 2u);
  // The second entry has only an id, without a code or message, and must still be kept as an
  // element.
  EXPECT_EQ(batch.GetUnprocessedQueryExecutionIds()[1].GetQueryExecutionId(), "q-3");
}

TEST(QuarloWorkGroupResults, GiveTheEffectiveEngineVersion) {
  const GetWorkGroupResult result(Answer(R"({"WorkGroup":{"Name":"primary","State":"DISABLED","CreationTime":1.5,
      "Configuration":{"EnforceWorkGroupConfiguration":false,"BytesScannedCutoffPerQuery":10000000000,
        "EngineVersion":{"SelectedEngineVersion":"AUTO","EffectiveEngineVersion":"Engine 3"},
        "OrvaneConfiguration":{"EnableOrvane":true,"OrvaneInstanceNuv":"nuv:i"}}}})"));
  const WorkGroup& workGroup = result.GetWorkGroup();
  EXPECT_EQ(workGroup.GetState(), WorkGroupState::DISABLED);
  EXPECT_EQ(workGroup.GetCreationTime().Millis(), 1500);
  const WorkGroupConfiguration& configuration = workGroup.GetConfiguration();
  // SelectedEngineVersion is "AUTO" beside it, so a reader that mixed up the two members would
  // return "AUTO" here.
  EXPECT_EQ(configuration.GetEngineVersion().GetEffectiveEngineVersion(), "Engine 3");
  // A stated false gives a true flag and the value false, while RequesterPaysEnabled, which is not
  // in the document, leaves its flag false.
  EXPECT_TRUE(configuration.EnforceWorkGroupConfigurationHasBeenSet());
  EXPECT_FALSE(configuration.GetEnforceWorkGroupConfiguration());
  EXPECT_FALSE(configuration.RequesterPaysEnabledHasBeenSet());
  // Cut to 32 bits, 10000000000 would come out as 1410065408, so this checks that the limit is
  // kept in 64 bits.
  EXPECT_EQ(configuration.GetBytesScannedCutoffPerQuery(), 10000000000LL);
  EXPECT_EQ(configuration.GetOrvaneConfiguration().GetOrvaneInstanceNuv(), "nuv:i");
  EXPECT_FALSE(workGroup.DescriptionHasBeenSet());

  // An empty Configuration object is accepted without inventing an engine version, and a work
  // group without a State reports NOT_SET.
  const GetWorkGroupResult noEngine(Answer(R"({"WorkGroup":{"Configuration":{}}})"));
  EXPECT_FALSE(noEngine.GetWorkGroup().GetConfiguration().EngineVersionHasBeenSet());
  EXPECT_EQ(noEngine.GetWorkGroup().GetState(), WorkGroupState::NOT_SET);
}

}  // namespace
