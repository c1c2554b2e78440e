// The named-query, prepared-statement, session, calculation, notebook and capacity answers: small
// hand-written documents per family, each case one fault the readers could have.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "sdk/clients/quarlo/model/batch_get_named_query_result.h"
#include "sdk/clients/quarlo/model/batch_get_prepared_statement_result.h"
#include "sdk/clients/quarlo/model/create_prepared_statement_result.h"
#include "sdk/clients/quarlo/model/get_calculation_execution_result.h"
#include "sdk/clients/quarlo/model/get_capacity_reservation_result.h"
#include "sdk/clients/quarlo/model/get_notebook_metadata_result.h"
#include "sdk/clients/quarlo/model/get_session_result.h"
#include "sdk/clients/quarlo/model/list_application_dpu_sizes_result.h"
#include "sdk/clients/quarlo/model/list_executors_result.h"
#include "sdk/clients/quarlo/model/list_named_queries_result.h"
#include "sdk/clients/quarlo/model/list_sessions_result.h"

namespace {

namespace PeripheryModel = Zyl::Quarlo::Model;

// A batch answer has two lists, one of what was found and one of what was not. Each must come out
// with its own elements, at the positions the service gave them.
TEST(QuarloNamedQueriesAndStatements, BatchesKeepHitsAndMissesApartAndInOrder) {
  // The bare 7 stands between two objects on purpose. A reader that skipped it would return two
  // queries and move "b" to index 1, so the size of 3 and the check at index 2 would both fail.
  const PeripheryModel::BatchGetNamedQueryResult named(Answer(R"({
      "NamedQueries":[{"Name":"a","NamedQueryId":"1","QueryString":"SELECT 1"},7,{"Name":"b","WorkGroup":"w"}],
      "UnprocessedNamedQueryIds":[{"NamedQueryId":"9","ErrorCode":"INVALID_INPUT","ErrorMessage":"gone"}]})"));
  // ASSERT ends the test here when the size is wrong, because the indexing below would otherwise
  // run past the end of a short vector.
  ASSERT_EQ(named.GetNamedQueries().size(), 3u);
  EXPECT_EQ(named.GetNamedQueries()[0].GetQueryString(), "SELECT 1");
  EXPECT_FALSE(named.GetNamedQueries()[1].NameHasBeenSet());  // not an object: defaults, in its place
  EXPECT_EQ(named.GetNamedQueries()[2].GetWorkGroup(), "w");
  ASSERT_EQ(named.GetUnprocessedNamedQueryIds().size(), 1u);
  EXPECT_EQ(named.GetUnprocessedNamedQueryIds()[0].GetErrorMessage(), "gone");

  const PeripheryModel::BatchGetPreparedStatementResult statements(Answer(R"({
      "PreparedStatements":[{"StatementName":"s","LastModifiedTime":1700000000.5}],
      "UnprocessedPreparedStatementNames":[]})"));
  ASSERT_EQ(statements.GetPreparedStatements().size(), 1u);
  // Dates arrive as seconds with a fraction: 1700000000.5 s times 1000 is 1700000000500 ms. Half a
  // second is exact in a double, so no rounding enters the comparison.
  EXPECT_EQ(statements.GetPreparedStatements()[0].GetLastModifiedTime().Millis(), 1700000000500);
  EXPECT_TRUE(statements.GetUnprocessedPreparedStatementNames().empty());

  // A text list keeps its positions: elements of another type are empty texts.
  const PeripheryModel::ListNamedQueriesResult ids(Answer(R"({"NamedQueryIds":["a",5,null,"b"],"NextToken":"n"})"));
  // The number 5 and the null turn into empty texts at indexes 1 and 2, so "b" stays at index 3.
  // Callers that pair ids by position rely on this.
  EXPECT_EQ(ids.GetNamedQueryIds(), (std::vector<std::string>{"a", "", "", "b"}));
  EXPECT_EQ(ids.GetNextToken(), "n");

  // A result without members reads only its request id, whatever the payload holds.
  const PeripheryModel::CreatePreparedStatementResult created(
      Answer(R"({"StatementName":"s","RequestId":"body"})", {{"x-qorx-requestid", "header-id"}}));
  // The body holds a RequestId of its own with the value "body"; getting "header-id" proves that
  // the header is the source.
  EXPECT_EQ(created.GetRequestId(), "header-id");
}

// The fixture creates the overflow container before each test body and removes it afterwards. The
// near-miss loop below depends on it, since it asks for the text of enumeration values that have
// no enumerator.
class QuarloSessionsAndCalculations : public WithOverflowContainer {};

TEST_F(QuarloSessionsAndCalculations, EngineVersionsMapsAndEnumerationsReadByType) {
  // This document mixes right and wrong types: "b" is a number in a map of texts, and
  // SparkProperties is a text where a map belongs. The rest must still be read around them.
  const PeripheryModel::GetSessionResult session(Answer(R"({"SessionId":"s-1","EngineVersion":"PySpark engine version 3",
      "EngineConfiguration":{"MaxConcurrentDpus":20,"AdditionalConfigs":{"a":"x","b":5},"SparkProperties":"no map"},
      "SessionConfiguration":{"IdleTimeoutSeconds":6000000000},
      "Status":{"State":"IDLE","StateChangeReason":"ready","StartDateTime":1700000000},
      "Statistics":{"DpuExecutionInMillis":12}})"));
  EXPECT_EQ(session.GetEngineVersion(), "PySpark engine version 3");
  EXPECT_EQ(session.GetEngineConfiguration().GetMaxConcurrentDpus(), 20);
  // A map follows the same rule as a text list: the key of a wrongly typed value stays, with an
  // empty text, so "b" is present and not dropped.
  EXPECT_EQ(session.GetEngineConfiguration().GetAdditionalConfigs(),
            (std::map<std::string, std::string>{{"a", "x"}, {"b", ""}}));
  // When the whole member has the wrong type, its flag stays false, so a caller can tell this from
  // a map that was sent empty.
  EXPECT_FALSE(session.GetEngineConfiguration().SparkPropertiesHasBeenSet());
  // 6000000000 is above the 32-bit limit of 2147483647, so the member has to be read as 64 bits;
  // cut to 32 bits it would give 1705032704.
  EXPECT_EQ(session.GetSessionConfiguration().GetIdleTimeoutSeconds(), 6000000000);
  EXPECT_EQ(session.GetStatus().GetState(), PeripheryModel::SessionState::IDLE);
  EXPECT_EQ(session.GetStatus().GetStartDateTime().Seconds(), 1700000000);
  EXPECT_EQ(session.GetStatistics().GetDpuExecutionInMillis(), 12);

  // In a summary the engine version is an object; a text there, or an object where a text
  // belongs, leaves the member unset. "Status" that is no object sets nothing.
  const PeripheryModel::ListSessionsResult sessions(Answer(R"({"Sessions":[
      {"SessionId":"a","EngineVersion":{"SelectedEngineVersion":"AUTO","EffectiveEngineVersion":"PySpark 3"}},
      {"SessionId":"b","EngineVersion":"PySpark 3","Status":"IDLE"}]})"));
  // Both summaries must survive even though the second has two members of the wrong type: a bad
  // member costs only itself, not its element.
  ASSERT_EQ(sessions.GetSessions().size(), 2u);
  EXPECT_EQ(sessions.GetSessions()[0].GetEngineVersion().GetEffectiveEngineVersion(), "PySpark 3");
  EXPECT_FALSE(sessions.GetSessions()[1].EngineVersionHasBeenSet());
  EXPECT_FALSE(sessions.GetSessions()[1].StatusHasBeenSet());
  const PeripheryModel::GetSessionResult wrongType(Answer(R"({"EngineVersion":{"SelectedEngineVersion":"AUTO"}})"));
  EXPECT_EQ(wrongType.GetEngineVersion(), "");

  // Near-misses of an enumeration text are other values, kept by their text.
  for (const char* text : {"idle", "IDLE ", "IDL"}) {
    // The raw literal stops inside the State text, and the tail closes the text, the Status object
    // and the document. For "idle" the body is {"Status":{"State":"idle"}}.
    const PeripheryModel::GetSessionResult nearMiss(Answer(std::string(R"({"Status":{"State":")") + text + "\"}}"));
    EXPECT_NE(nearMiss.GetStatus().GetState(), PeripheryModel::SessionState::IDLE) << text;
    // The value is turned back into text to show that nothing was trimmed or changed in case:
    // "IDLE " must return with its trailing blank.
    EXPECT_EQ(PeripheryModel::SessionStateMapper::GetNameForSessionState(nearMiss.GetStatus().GetState()), text);
  }

  const PeripheryModel::GetCalculationExecutionResult calculation(Answer(R"({"CalculationExecutionId":"c-1",
      "Status":{"State":"COMPLETED","SubmissionDateTime":1700000000,"CompletionDateTime":1700000060},
      "Statistics":{"DpuExecutionInMillis":4000,"Progress":"done"},
      "Result":{"ResultBrelkUri":"brelk://r/out","ResultType":"application/json"}})"));
  EXPECT_EQ(calculation.GetStatus().GetState(), PeripheryModel::CalculationExecutionState::COMPLETED);
  // The difference, 1700000060 - 1700000000 = 60, checks both dates at once. Swapped members would
  // give -60, and one date read into both would give 0.
  EXPECT_EQ(calculation.GetStatus().GetCompletionDateTime().Seconds() -
                calculation.GetStatus().GetSubmissionDateTime().Seconds(),
            60);
  EXPECT_EQ(calculation.GetStatistics().GetProgress(), "done");
  EXPECT_EQ(calculation.GetResult().GetResultBrelkUri(), "brelk://r/out");
}

// One document for each remaining family. The interest lies in members whose names repeat at
// different levels or whose type differs from that of their namesakes elsewhere.
TEST(QuarloNotebooksAndCapacity, NotebooksReservationsExecutorsAndDpuSizes) {
  const PeripheryModel::GetNotebookMetadataResult notebook(Answer(R"({"NotebookMetadata":{"NotebookId":"n-1","Name":"nb",
      "Type":"IPYNB","CreationTime":1700000000}})"));
  EXPECT_EQ(notebook.GetNotebookMetadata().GetType(), PeripheryModel::NotebookType::IPYNB);
  EXPECT_EQ(notebook.GetNotebookMetadata().GetCreationTime().Seconds(), 1700000000);

  const PeripheryModel::GetCapacityReservationResult reservation(Answer(R"({"CapacityReservation":{"Name":"r",
      "Status":"ACTIVE","TargetDpus":24,"AllocatedDpus":"24",
      "LastAllocation":{"Status":"SUCCEEDED","RequestTime":1700000000}}})"));
  // The named result stays in scope to the end of the test, so the reference taken from it remains
  // valid for all the checks below.
  const PeripheryModel::CapacityReservation& capacity = reservation.GetCapacityReservation();
  EXPECT_EQ(capacity.GetStatus(), PeripheryModel::CapacityReservationStatus::ACTIVE);
  EXPECT_EQ(capacity.GetTargetDpus(), 24);
  // Status occurs twice in the document, with a different enumeration at each level. ACTIVE
  // belongs to the reservation and SUCCEEDED to its last allocation, so a mix-up of the two levels
  // would show.
  EXPECT_EQ(capacity.GetLastAllocation().GetStatus(), PeripheryModel::CapacityAllocationStatus::SUCCEEDED);

  // Executors' times are integers of milliseconds, not dates.
  const PeripheryModel::ListExecutorsResult executors(Answer(R"({"SessionId":"s","ExecutorsSummary":[
      {"ExecutorId":"e-1","ExecutorType":"WORKER","StartDateTime":1700000000123,"ExecutorState":"REGISTERED",
       "ExecutorSize":4}]})"));
  ASSERT_EQ(executors.GetExecutorsSummary().size(), 1u);
  // The number is compared as it stands, without Seconds() or Millis(). Treated as a date in
  // seconds it would be multiplied by 1000, and in 32 bits it would not fit.
  EXPECT_EQ(executors.GetExecutorsSummary()[0].GetStartDateTime(), 1700000000123);
  EXPECT_EQ(executors.GetExecutorsSummary()[0].GetExecutorType(), PeripheryModel::ExecutorType::WORKER);
  // The document gives no termination time, and the flag says so; a bare zero could not be told
  // from a time that was sent.
  EXPECT_FALSE(executors.GetExecutorsSummary()[0].TerminationDateTimeHasBeenSet());

  // A list that is present but empty must give an empty vector and no placeholder element.
  const PeripheryModel::ListApplicationDPUSizesResult empty(Answer(R"({"ApplicationDPUSizes":[]})"));
  EXPECT_TRUE(empty.GetApplicationDPUSizes().empty());
  const PeripheryModel::ListApplicationDPUSizesResult sizes(
      Answer(R"({"ApplicationDPUSizes":[{"ApplicationRuntimeId":"spark","SupportedDPUSizes":[1,"x",4]}]})"));
  ASSERT_EQ(sizes.GetApplicationDPUSizes().size(), 1u);
  // The text "x" becomes 0 at index 1 and 4 stays at index 2, the numeric counterpart of the empty
  // text in a text list.
  EXPECT_EQ(sizes.GetApplicationDPUSizes()[0].GetSupportedDPUSizes(), (std::vector<int32_t>{1, 0, 4}));
}

}  // namespace
