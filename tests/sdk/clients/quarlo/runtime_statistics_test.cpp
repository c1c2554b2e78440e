// The query's runtime statistics: the timeline and rows, and the recursive stage tree with the
// plan of each stage, read in document order; a tree as deep as the JSON parser allows is read,
// copied and destroyed on a small thread stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "model_test_support.h"
#include "sdk/clients/quarlo/model/get_query_runtime_statistics_result.h"

namespace {

using Zyl::Quarlo::Model::GetQueryRuntimeStatisticsResult;
using Zyl::Quarlo::Model::QueryRuntimeStatistics;
using Zyl::Quarlo::Model::QueryStage;
using Zyl::Quarlo::Model::QueryStagePlanNode;

// A tree as "id(child,child)" in reading order.
std::string DescribeStages(const QueryStage& stage) {
  std::string text = std::to_string(stage.GetStageId()) + (stage.StateHasBeenSet() ? ":" + stage.GetState() : "");
  if (!stage.SubStagesHasBeenSet()) return text;
  text += "(";
  for (size_t i = 0; i < stage.GetSubStages().size(); ++i) {
    text += (i > 0 ? "," : "") + DescribeStages(stage.GetSubStages()[i]);
  }
  return text + ")";
}

std::string DescribePlan(const QueryStagePlanNode& node) {
  std::string text = node.GetName() + "#" + node.GetIdentifier();
  for (const std::string& source : node.GetRemoteSources()) text += "<" + source;
  if (!node.ChildrenHasBeenSet()) return text;
  text += "[";
  for (size_t i = 0; i < node.GetChildren().size(); ++i) {
    text += (i > 0 ? "," : "") + DescribePlan(node.GetChildren()[i]);
  }
  return text + "]";
}

TEST(QuarloRuntimeStatistics, StageTreesAndPlansReadInDocumentOrder) {
  const struct {
    const char* stage;
    const char* stages;
    const char* plan;
  } cases[] = {
      {R"({"StageId":1,"State":"FINISHED","SubStages":[{"StageId":2,"SubStages":[{"StageId":4},{"StageId":5}]},
          {"StageId":3,"SubStages":[{"StageId":6,"SubStages":[]}]}]})",
       "1:FINISHED(2(4,5),3(6()))", "#"},
      // Null counts as absent; a state that is no text stays unset; elements that are no objects
      // keep their positions with every default.
      {R"({"StageId":null,"State":5,"SubStages":[7,{"StageId":8},null]})", "0(0,8,0)", "#"},
      // Counts given as digit texts are read as numbers.
      {R"({"StageId":"12","QueryStagePlan":{"Name":"Output","Identifier":"0","RemoteSources":["a",null,3],
          "Children":[{"Name":"Join","Identifier":"1","Children":[{"Name":"Scan","Identifier":"2"}, "x"]}]}})",
       "12", "Output#0<a<<[Join#1[Scan#2,#]]"},
  };
  for (const auto& c : cases) {
    const QueryStage stage = Read<QueryStage>(c.stage);
    EXPECT_EQ(DescribeStages(stage), c.stages) << c.stage;
    EXPECT_EQ(DescribePlan(stage.GetQueryStagePlan()), c.plan) << c.stage;
  }
}

TEST(QuarloRuntimeStatistics, TheResultReadsItsPartsAndTheRequestId) {
  const GetQueryRuntimeStatisticsResult result(Answer(
      R"({"QueryRuntimeStatistics":{
            "Timeline":{"QueryQueueTimeInMillis":1,"ServicePreProcessingTimeInMillis":2,"QueryPlanningTimeInMillis":3,
                        "EngineExecutionTimeInMillis":4,"ServiceProcessingTimeInMillis":5,
                        "TotalExecutionTimeInMillis":6000000000},
            "Rows":{"InputRows":10,"InputBytes":20,"OutputBytes":30,"OutputRows":40},
            "OutputStage":{"StageId":0,"OutputBytes":1,"OutputRows":2,"InputBytes":3,"InputRows":4,
                           "ExecutionTime":5}}})",
      {{"x-qorx-requestid", "stats-1"}}));
  const QueryRuntimeStatistics& statistics = result.GetQueryRuntimeStatistics();
  EXPECT_EQ(statistics.GetTimeline().GetTotalExecutionTimeInMillis(), 6000000000);
  EXPECT_EQ(statistics.GetTimeline().GetQueryQueueTimeInMillis(), 1);
  EXPECT_EQ(statistics.GetRows().GetOutputRows(), 40);
  EXPECT_EQ(statistics.GetRows().GetInputBytes(), 20);
  ASSERT_TRUE(statistics.OutputStageHasBeenSet());
  EXPECT_EQ(statistics.GetOutputStage().GetInputRows(), 4);
  EXPECT_EQ(statistics.GetOutputStage().GetExecutionTime(), 5);
  EXPECT_FALSE(statistics.GetOutputStage().SubStagesHasBeenSet());
  EXPECT_EQ(result.GetRequestId(), "stats-1");
}

// A chain of `depth` stages, each the only sub-stage of the one above.
std::string StageChain(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"StageId":)" + std::to_string(i) + R"(,"SubStages":[)";
  for (int i = 0; i < depth; ++i) text += "]}";
  return R"({"QueryRuntimeStatistics":{"OutputStage":)" + text + "}}";
}

struct DeepTreeRun {
  int depth = 0;
  bool parsed = false;
  bool tooDeepRefused = false;
  int levelsRead = 0;
  int levelsCopied = 0;
};

int CountLevels(const QueryStage& top) {
  int levels = 0;
  for (const QueryStage* stage = &top; stage != nullptr;
       stage = stage->GetSubStages().empty() ? nullptr : &stage->GetSubStages()[0]) {
    ++levels;
  }
  return levels;
}

void* ReadDeepTree(void* argument) {
  auto* run = static_cast<DeepTreeRun*>(argument);
  // One stage more than the parser allows fails to parse, so the reader never sees it.
  run->tooDeepRefused = !JsonValue(StageChain(run->depth + 1)).WasParseSuccessful();
  JsonValue document(StageChain(run->depth));
  run->parsed = document.WasParseSuccessful();
  {
    const GetQueryRuntimeStatisticsResult result(ServiceResult(std::move(document), {}));
    run->levelsRead = CountLevels(result.GetQueryRuntimeStatistics().GetOutputStage());
    const GetQueryRuntimeStatisticsResult copy = result;  // NOLINT: the copy is what is tested
    run->levelsCopied = CountLevels(copy.GetQueryRuntimeStatistics().GetOutputStage());
  }
  return nullptr;
}

// A thread stack smaller than any host's default. Under clang's AddressSanitizer the red zones in
// unoptimised frames take about four times the stack of a plain build.
#if defined(__clang__)
#if __has_feature(address_sanitizer)
#define RUNTIME_STATISTICS_TEST_CLANG_ASAN
#endif
#endif
#ifdef RUNTIME_STATISTICS_TEST_CLANG_ASAN
constexpr size_t kSmallStackBytes = 4 * 512 * 1024;
#else
constexpr size_t kSmallStackBytes = 512 * 1024;
#endif

TEST(QuarloRuntimeStatistics, ATreeAtTheParsersNestingLimitFitsASmallStack) {
  // Two nesting levels per stage (its object and its sub-stage array) below the answer's two.
  int depth = 1;
  while (JsonValue(StageChain(depth + 1)).WasParseSuccessful()) ++depth;
  ASSERT_GT(depth, 100);
  DeepTreeRun run;
  run.depth = depth;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, ReadDeepTree, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(run.parsed);
  EXPECT_TRUE(run.tooDeepRefused);
  EXPECT_EQ(run.levelsRead, depth);
  EXPECT_EQ(run.levelsCopied, depth);
}

}  // namespace
