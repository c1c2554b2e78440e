/*
 * Tests the rule engine wrappers with a small rule set and partition list embedded as JSON. An
 * engine is built from both documents and resolves a request context into an outcome that is
 * either an endpoint or an error. The getters of the other kind return no value. Failures to build
 * are seen by converting the engine to bool, and an engine that failed still accepts Resolve but
 * gives no outcome.
 */
#include "crt/wrappers/endpoints_rule_engine.h"

#include <zyl/common/error.h>
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <string>

#include "crt/wrappers/api_allocator.h"

namespace {

using Zyl::Crt::ByteCursorFromCString;
using Zyl::Crt::Endpoints::RequestContext;
using Zyl::Crt::Endpoints::RuleEngine;

const char* const kPartitions =
    R"({"version":"1.1","partitions":[{"id":"zyl","outputs":{"dnsSuffix":"example"}}]})";

const char* const kRules = R"({"version":"1.0","parameters":{"Region":{"type":"string"}},
  "rules":[{"type":"error","conditions":[{"fn":"not","argv":[{"fn":"isSet","argv":[{"ref":"Region"}]}]}],
            "error":"Region is missing"},
           {"type":"endpoint","conditions":[],"endpoint":{"url":"https://{Region}.example"}}]})";

// Copies the bytes by pointer and length, since a cursor needs no terminating zero.
std::string Text(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

class EndpointWrappersTest : public ::testing::Test {
 protected:
  // Starts just this library, without an ApiHandle; it must be up before an engine parses its
  // documents.
  void SetUp() override { zyl_sdkutils_library_init(Zyl::Crt::ApiAllocator()); }
  void TearDown() override { zyl_sdkutils_library_clean_up(); }
};

TEST_F(EndpointWrappersTest, AnEngineNeedsBothDocuments) {
  EXPECT_TRUE(static_cast<bool>(
      RuleEngine(ByteCursorFromCString(kRules), ByteCursorFromCString(kPartitions))));
  // Whichever document fails, the other one is freed (the leak checker would see it).
  const RuleEngine bad_rules(ByteCursorFromCString("{}"), ByteCursorFromCString(kPartitions));
  EXPECT_FALSE(static_cast<bool>(bad_rules));
  const RuleEngine bad_partitions(ByteCursorFromCString(kRules), ByteCursorFromCString("[]"));
  EXPECT_FALSE(static_cast<bool>(bad_partitions));
  // Reads the last error raised, so it has to come before other calls that might fail; it belongs
  // to the partitions document "[]".
  EXPECT_EQ(Zyl::Crt::LastRuntimeError(), ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED);
  RequestContext context;
  // An invalid engine answers with no value, so callers can tell this from a rule that resolved to
  // an error.
  EXPECT_FALSE(bad_rules.Resolve(context).has_value());
}

TEST_F(EndpointWrappersTest, OutcomesAnswerForTheirKindOnly) {
  const RuleEngine engine(ByteCursorFromCString(kRules), ByteCursorFromCString(kPartitions));
  ASSERT_TRUE(static_cast<bool>(engine));

  RequestContext context;
  ASSERT_TRUE(context.AddString(ByteCursorFromCString("Region"), ByteCursorFromCString("eu")));
  auto endpoint = engine.Resolve(context);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_TRUE(endpoint->IsEndpoint());
  EXPECT_FALSE(endpoint->IsError());
  EXPECT_EQ(Text(*endpoint->GetUrl()), "https://eu.example");
  // The rule defines no properties, yet the getter still returns a value for an endpoint, with
  // empty text.
  EXPECT_EQ(Text(*endpoint->GetProperties()), "");
  const auto headers = endpoint->GetHeaders();
  ASSERT_TRUE(headers.has_value());
  // For an endpoint without headers the value is present and empty; for an error outcome, below,
  // it is absent.
  EXPECT_TRUE(headers->empty());
  EXPECT_FALSE(endpoint->GetError().has_value());

  RequestContext empty;
  auto error = engine.Resolve(empty);
  // A matching error rule is still a successful resolution, so an outcome exists.
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->IsError());
  EXPECT_EQ(Text(*error->GetError()), "Region is missing");
  EXPECT_FALSE(error->GetUrl().has_value());
  EXPECT_FALSE(error->GetHeaders().has_value());

  // Moving hands the result over; the source answers nothing.
  Zyl::Crt::Endpoints::ResolutionOutcome moved = std::move(*error);
  EXPECT_TRUE(moved.IsError());
  // The optional still holds an object, since only its content was moved; that is why calling
  // through it remains valid.
  EXPECT_FALSE(error->IsError());
  EXPECT_FALSE(error->GetError().has_value());
}

TEST(WrapperHelpersTest, ErrorsAndCursors) {
  zyl_reset_error();
  // With no error recorded the helper falls back to the unknown code, so a failure is never
  // reported as 0.
  EXPECT_EQ(Zyl::Crt::LastRuntimeErrorOrUnknown(), ZYL_ERROR_UNKNOWN);
  zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(Zyl::Crt::LastRuntimeErrorOrUnknown(), ZYL_ERROR_INVALID_ARGUMENT);
  // A null pointer becomes an empty cursor instead of being measured.
  EXPECT_EQ(ByteCursorFromCString(nullptr).len, 0u);
  // The length comes from the string object, so the zero byte inside counts: 3, where measuring a
  // C string would stop at 1.
  EXPECT_EQ(Zyl::Crt::ByteCursorFromStdString(std::string("a\0b", 3)).len, 3u);
  // No handle is created in this test, so wrappers can allocate without one.
  EXPECT_NE(Zyl::Crt::ApiAllocator(), nullptr);
}

}  // namespace
