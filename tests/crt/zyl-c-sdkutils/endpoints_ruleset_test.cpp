/*
 * Parses rule set documents and checks what the parser refuses, with which code and log line, and
 * what it makes of a document it accepts. Small helpers build the JSON text, so that a case spells
 * out little more than the part under test. Refused documents give null and leave nothing to
 * release, while an accepted rule set is reference counted and must be released by the test. The
 * last test looks for the edge of the nesting limit from both sides.
 */
#include <zyl/sdkutils/endpoints_ruleset.h>

#include "crt/zyl-c-sdkutils/sdkutils_test_fixture.h"

#include <string>

namespace {

using sdkutils_test::Cur;
using sdkutils_test::Str;

class RulesetParseTest : public sdkutils_test::SdkutilsTest {
 protected:
  // Gives a new rule set that the caller must release, or null on failure. The text may be a
  // temporary that is gone when the statement ends, so whatever the getters return later cannot
  // depend on it.
  zyl_endpoints_ruleset* Parse(const std::string& text) {
    return zyl_endpoints_ruleset_new_from_string(alloc, Cur(text));
  }
};

// Both arguments are raw JSON and go in unchecked, which lets a case pass the wrong kind of node.
// Doc("{}", "[]") gives {"version":"1.0","parameters":{},"rules":[]}.
std::string Doc(const std::string& parameters, const std::string& rules) {
  return R"({"version":"1.0","parameters":)" + parameters + R"(,"rules":)" + rules + "}";
}

// A minimal rule that the parser accepts, used as the innermost rule of the nested trees.
const char* const kEndpoint = R"({"type":"endpoint","conditions":[],"endpoint":{"url":"u"}})";

std::string Rules(const std::string& rule) { return "[" + rule + "]"; }

// One broken document with the error code and the log line it must produce; the name only labels
// failed checks.
struct ParseFailure {
  const char* name;
  std::string document;
  int error;
  const char* reason;
};

TEST_F(RulesetParseTest, FailuresGiveTheirCodeAndReason) {
  const int kParse = ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED;
  const std::string no_params = "{}";
  // The rows follow the document from the outside in: JSON, version, parameters, rules,
  // conditions, then the data of each rule type. Only the two version rows expect the unsupported
  // code; all others share the parse code, so there the log line is what tells the failures apart.
  // Two rows guard against loose matching: "endpoints" is not taken for "endpoint", and "isset" is
  // not taken for "isSet", although type names may be in any case.
  const ParseFailure cases[] = {
      {"not json", "{", kParse, "Failed to parse provided string as json."},
      {"no version", R"({"parameters":{},"rules":[]})",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET, "Failed to extract version."},
      {"numeric version", R"({"version":1,"parameters":{},"rules":[]})",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET, "Failed to extract version."},
      {"service id", R"({"version":"1","serviceId":5,"parameters":{},"rules":[]})", kParse,
       "Failed to extract serviceId."},
      {"no parameters", R"({"version":"1","rules":[]})", kParse, "Failed to extract parameters."},
      {"parameter type", Doc(R"({"A":{"type":"int"}})", "[]"), kParse,
       "Unexpected type for parameter."},
      {"no parameter type", Doc(R"({"A":{"required":true}})", "[]"), kParse,
       "Failed to extract parameter type."},
      {"documentation", Doc(R"({"A":{"type":"string","documentation":1}})", "[]"), kParse,
       "Failed to extract parameter documentation."},
      {"built-in", Doc(R"({"A":{"type":"string","builtIn":1}})", "[]"), kParse,
       "Unexpected type for built-in parameter field."},
      {"required", Doc(R"({"A":{"type":"string","required":"yes"}})", "[]"), kParse,
       "Unexpected type for required parameter field."},
      {"default of another type", Doc(R"({"A":{"type":"boolean","default":"true"}})", "[]"),
       kParse, "Unexpected type for default parameter value."},
      {"deprecated message", Doc(R"({"A":{"type":"string","deprecated":{"message":1}}})", "[]"),
       kParse, "Unexpected value for deprecated message."},
      {"deprecated since", Doc(R"({"A":{"type":"string","deprecated":{"since":false}}})", "[]"),
       kParse, "Unexpected value for deprecated since."},
      {"rules node", Doc(no_params, "{}"), kParse, "Unexpected type for rules node."},
      {"rule type missing", Doc(no_params, R"([{"conditions":[]}])"), kParse,
       "Failed to extract rule type."},
      {"rule type", Doc(no_params, R"([{"type":"endpoints","conditions":[]}])"), kParse,
       "Unexpected rule type."},
      {"conditions", Doc(no_params, R"([{"type":"endpoint","endpoint":{"url":"u"}}])"), kParse,
       "Conditions node missing."},
      {"function name case",
       Doc(no_params, R"([{"type":"error","error":"e","conditions":[{"fn":"isset","argv":[]}]}])"),
       kParse, "Could not map function name to function type: isset"},
      {"condition without fn",
       Doc(no_params, R"([{"type":"error","error":"e","conditions":[{"argv":[]}]}])"), kParse,
       "Node is not a function."},
      {"fn not text",
       Doc(no_params, R"([{"type":"error","error":"e","conditions":[{"fn":1,"argv":[]}]}])"),
       kParse, "Failed to extract fn name."},
      {"argv", Doc(no_params, R"([{"type":"error","error":"e","conditions":[{"fn":"not"}]}])"),
       kParse, "No argv or unexpected type."},
      {"null argument",
       Doc(no_params,
           R"([{"type":"error","error":"e","conditions":[{"fn":"not","argv":[null]}]}])"),
       kParse, "Failed to parse argv."},
      {"ref not text",
       Doc(no_params,
           R"([{"type":"error","error":"e","conditions":[{"fn":"not","argv":[{"ref":2}]}]}])"),
       kParse, "Failed to parse ref."},
      {"assign",
       Doc(no_params,
           R"([{"type":"error","error":"e","conditions":[{"fn":"not","argv":[true],"assign":1}]}])"),
       kParse, "Unexpected value for assign."},
      {"tree rules", Doc(no_params, R"([{"type":"tree","conditions":[],"rules":{}}])"), kParse,
       "Rules node is missing or unexpected type."},
      {"error rule", Doc(no_params, R"([{"type":"error","conditions":[]}])"), kParse,
       "Failed to extract error rule data."},
      {"endpoint rule", Doc(no_params, R"([{"type":"endpoint","conditions":[]}])"), kParse,
       "Failed to extract endpoint rule data."},
      {"url reference",
       Doc(no_params, R"([{"type":"endpoint","conditions":[],"endpoint":{"url":{"ref":1}}}])"),
       kParse, "Failed to parse reference."},
      {"header value",
       Doc(no_params,
           R"([{"type":"endpoint","conditions":[],"endpoint":{"url":"u","headers":{"h":"v"}}}])"),
       kParse, "Unexpected format for header value."},
      {"header element",
       Doc(no_params,
           R"([{"type":"endpoint","conditions":[],"endpoint":{"url":"u","headers":{"h":[null]}}}])"),
       kParse, "Unexpected format for header element."},
      {"rule documentation",
       Doc(no_params, R"([{"type":"error","error":"e","conditions":[],"documentation":[]}])"),
       kParse, "Failed to extract rule documentation."},
  };
  for (const auto& c : cases) {
    // Log and error code outlast a row, so both are cleared; otherwise a row could pass on what
    // the one before it left behind.
    log.Clear();
    zyl_reset_error();
    EXPECT_EQ(Parse(c.document), nullptr) << c.name;
    EXPECT_EQ(zyl_last_error(), c.error) << c.name;
    EXPECT_TRUE(log.Has(c.reason)) << c.name << "\n" << log.Joined();
  }
}

TEST_F(RulesetParseTest, AcceptsAnyVersionAndTypesInAnyCase) {
  // The version must be text, but its value is not held against a list, so "9.9" passes. The type
  // names "STRING", "Boolean" and "Endpoint" are written in three different ways to show that
  // their case does not matter.
  zyl_endpoints_ruleset* ruleset = Parse(
      R"({"version":"9.9","serviceId":"quarlo","parameters":{)"
      R"("Region":{"type":"STRING","builtIn":"ZYL::Region","required":true,"default":"x"},)"
      R"("UseFIPS":{"type":"Boolean","default":false,"deprecated":{"message":"m"}}},)"
      R"("rules":[{"type":"Endpoint","conditions":[],"endpoint":{"url":"u"}}]})");
  ASSERT_NE(ruleset, nullptr) << log.Joined();
  EXPECT_EQ(Str(zyl_endpoints_ruleset_get_version(ruleset)), "9.9");
  EXPECT_EQ(Str(zyl_endpoints_ruleset_get_service_id(ruleset)), "quarlo");

  // The parameter belongs to the rule set: it is not released here and is used only while the test
  // still holds the rule set.
  const zyl_endpoints_parameter* region = zyl_endpoints_ruleset_get_parameter(ruleset, Cur("Region"));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(zyl_endpoints_parameter_get_type(region), ZYL_ENDPOINTS_PARAMETER_STRING);
  EXPECT_EQ(Str(zyl_endpoints_parameter_get_built_in(region)), "ZYL::Region");
  EXPECT_TRUE(zyl_endpoints_parameter_get_is_required(region));
  zyl_byte_cursor text{};
  ASSERT_EQ(zyl_endpoints_parameter_get_default_string(region, &text), 0);
  EXPECT_EQ(Str(text), "x");

  const zyl_endpoints_parameter* fips = zyl_endpoints_ruleset_get_parameter(ruleset, Cur("UseFIPS"));
  ASSERT_NE(fips, nullptr);
  EXPECT_EQ(zyl_endpoints_parameter_get_type(fips), ZYL_ENDPOINTS_PARAMETER_BOOLEAN);
  // UseFIPS has no "required" field, and a parameter without one is optional.
  EXPECT_FALSE(zyl_endpoints_parameter_get_is_required(fips));
  // Starts as the opposite of the expected default, so the check fails if the getter reports
  // success without writing a value.
  bool flag = true;
  ASSERT_EQ(zyl_endpoints_parameter_get_default_boolean(fips, &flag), 0);
  EXPECT_FALSE(flag);
  // Asking for a default of the other type fails; the boolean false is not turned into text.
  EXPECT_EQ(zyl_endpoints_parameter_get_default_string(fips, &text), -1);
  // Parameter names match exactly.
  EXPECT_EQ(zyl_endpoints_ruleset_get_parameter(ruleset, Cur("region")), nullptr);

  // Acquire returns the same pointer and adds a reference. Two releases follow, one for this
  // reference and one for the reference that came from parsing.
  EXPECT_EQ(zyl_endpoints_ruleset_acquire(ruleset), ruleset);
  zyl_endpoints_ruleset_release(ruleset);
  zyl_endpoints_ruleset_release(ruleset);
  // Releasing null is allowed, which lets other tests release a result without checking it.
  zyl_endpoints_ruleset_release(nullptr);
}

std::string NestedTrees(int depth) {
  // Wraps the endpoint rule from the inside out, one tree for each step. A depth of 0 leaves the
  // bare endpoint rule, a depth of 2 gives a tree in a tree around it.
  std::string rule = kEndpoint;
  for (int i = 0; i < depth; ++i) rule = R"({"type":"tree","conditions":[],"rules":[)" + rule + "]}";
  return Doc("{}", Rules(rule));
}

std::string NestedNot(int depth) {
  // Builds the argument of the condition, which is itself a "not", so the document holds one call
  // more than the depth: a depth of 1 gives not(not(true)).
  std::string expr = "true";
  for (int i = 0; i < depth; ++i) expr = R"({"fn":"not","argv":[)" + expr + "]}";
  return Doc("{}", Rules(R"({"type":"error","error":"e","conditions":[{"fn":"not","argv":[)" +
                         expr + "]}]}"));
}

TEST_F(RulesetParseTest, NestingBeyondTheLimitIsRefused) {
  // The limit holds for each way to nest: trees within trees, function calls within arguments, and
  // 200 arrays within one another inside the argument of an error expression. All three must end
  // with the same code and log line.
  for (const std::string& document :
       {NestedTrees(ZYL_ENDPOINTS_MAX_NESTING_DEPTH), NestedNot(ZYL_ENDPOINTS_MAX_NESTING_DEPTH),
        std::string(R"({"version":"1","parameters":{},"rules":[)") +
            R"({"type":"error","conditions":[],"error":{"fn":"not","argv":[)" +
            std::string(200, '[') + std::string(200, ']') + "]}}]}"}) {
    log.Clear();
    zyl_reset_error();
    EXPECT_EQ(Parse(document), nullptr);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED);
    EXPECT_TRUE(log.Has("Rule set nesting is deeper than 64 levels.")) << log.Joined();
  }
  // Far deeper than any stack could take by recursion: the JSON reader stops it first.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Only the code is checked here, since the nesting message of the loop above belongs to a later
  // stage than reading the JSON. It is the same code as for any other text that cannot be read as
  // JSON.
  EXPECT_EQ(Parse(deep), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED);

  // One tree fewer than in the refused document above, so the two together pin down the exact
  // edge: a change of the limit check by one level breaks one of them.
  zyl_endpoints_ruleset* within = Parse(NestedTrees(ZYL_ENDPOINTS_MAX_NESTING_DEPTH - 1));
  EXPECT_NE(within, nullptr) << log.Joined();
  // Also reached when the parse failed, which is fine because release accepts null.
  zyl_endpoints_ruleset_release(within);
}

}  // namespace
