/*
 * Loads small JSON rule sets into an endpoint rule engine, resolves them against parameter values
 * and compares the URL, error text, properties, headers, error code or log lines that come out.
 * Load has to succeed before anything is resolved, and a test may load again to replace the rules
 * it works on. Rules are tried in list order and the first that applies decides the outcome, so
 * the tests end their lists with a rule that tells by its URL which path was taken. The last test
 * leaves the engine aside and calls the template expansion directly, with LookUp supplying the
 * values.
 */
#include "crt/zyl-c-sdkutils/engine_test_fixture.h"

#include <map>
#include <string>

namespace {

using sdkutils_test::Cur;
using sdkutils_test::EndpointRule;
using sdkutils_test::Flag;
using sdkutils_test::Str;
using sdkutils_test::Text;

// The smallest parameter block with something to refer to: Region is optional and has no default,
// so a test can leave it unset.
const char* const kRegionParameter = R"({"Region":{"type":"string"}})";

class RuleEngineTest : public sdkutils_test::EngineTest {};

TEST_F(RuleEngineTest, AFailedRuleTakesItsAssignmentsWithIt) {
  // The first rule assigns a and then fails; the second sees no a and may assign it anew.
  ASSERT_TRUE(Load(kRegionParameter,
                   "[" +
                       EndpointRule(R"([{"fn":"isSet","argv":[{"ref":"Region"}],"assign":"a"},
                                       {"fn":"booleanEquals","argv":[true,false]}])",
                                    "first") +
                       "," +
                       EndpointRule(R"([{"fn":"not","argv":[{"fn":"isSet","argv":[{"ref":"a"}]}]},
                                       {"fn":"getAttr","argv":[["x"],"[0]"],"assign":"a"}])",
                                    "second-{a}") +
                       "," + EndpointRule("[]", "fallback") + "]"))
      << log.Joined();
  // Element [0] of ["x"] is "x", which fills {a} in the second rule's URL. Had the first rule's a
  // survived, not(isSet(a)) would be false and the answer would be "fallback".
  EXPECT_EQ(Outcome({Text("Region", "r")}), "second-x");
  // An unset parameter makes isSet false, so a fallback at the end of the list applies.
  EXPECT_EQ(Outcome(), "second-x");
}

TEST_F(RuleEngineTest, ATreeThatAppliesIsNeverLeft) {
  // The tree is entered when Region is set, whatever its value; only the rule inside it looks for
  // "a".
  ASSERT_TRUE(Load(kRegionParameter,
                   R"([{"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}],
                        "assign":"inTree"}],
                        "rules":[)" +
                       EndpointRule(R"([{"fn":"stringEquals","argv":[{"ref":"Region"},"a"]}])",
                                    "tree-{Region}") +
                       "]}," + EndpointRule("[]", "outside") + "]"));
  EXPECT_EQ(Outcome({Text("Region", "a")}), "tree-a");
  // Without Region the tree's own condition fails, so the tree is passed over and the next rule in
  // the outer list is tried.
  EXPECT_EQ(Outcome(), "outside");
  // With "b" the tree's condition holds but its only rule does not. The engine does not go back to
  // the outer list, so "outside" is never reached although it has no conditions.
  const sdkutils_test::Resolution exhausted = Resolve({Text("Region", "b")});
  EXPECT_EQ(exhausted.result, -1);
  EXPECT_EQ(exhausted.error, ZYL_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED);
  EXPECT_TRUE(log.Has("All rules have been exhausted."));
  EXPECT_TRUE(log.Has("Resolved endpoint with status -1"));
}

TEST_F(RuleEngineTest, OnlyRequiredParametersGetTheirDefaults) {
  ASSERT_TRUE(Load(R"({"Req":{"type":"string","required":true,"default":"dr"},
                       "Opt":{"type":"string","default":"do"},
                       "Flag":{"type":"boolean","required":true,"default":true}})",
                   "[" + EndpointRule(R"([{"fn":"isSet","argv":[{"ref":"Opt"}]}])", "opt-set") +
                       "," +
                       EndpointRule(R"([{"fn":"booleanEquals","argv":[{"ref":"Flag"},true]}])",
                                    "{Req}") +
                       "]"));
  // Opt is optional, so its default "do" is not filled in and isSet(Opt) is false. Flag is
  // required and takes its default true, so the second rule applies and {Req} expands to the
  // default "dr".
  EXPECT_EQ(Outcome(), "dr");
  EXPECT_EQ(Outcome({Text("Req", "given"), Flag("Flag", true)}), "given");
  // Once the caller passes Opt, the first rule applies and wins, even though the second would hold
  // as well.
  EXPECT_EQ(Outcome({Text("Opt", "x")}), "opt-set");

  // Replaces the rule set with one whose required parameter has no default to fall back on.
  ASSERT_TRUE(Load(R"({"Req":{"type":"string","required":true}})", "[" + EndpointRule("[]", "u") + "]"));
  const sdkutils_test::Resolution missing = Resolve();
  EXPECT_EQ(missing.result, -1);
  // The failure has a code of its own, apart from the one for rules that fail: the only rule here
  // has no conditions and would otherwise have given "u".
  EXPECT_EQ(missing.error, ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
  EXPECT_TRUE(log.Has("No value or default for required parameter."));
}

TEST_F(RuleEngineTest, ResolutionFailuresSayWhy) {
  // Each of these rule sets loads without complaint and fails only when it is resolved, so
  // argument kinds, argument counts, placeholders and name clashes are matters for resolution, not
  // for parsing. In the shadowing row the assigned name is that of a parameter, which shows that
  // parameters and assigned values share one set of names.
  const struct {
    const char* name;
    std::string rules;
    int error;
    // Null when the case is checked by its error code alone, as for the empty rule list.
    const char* reason;
  } cases[] = {
      {"shadowing",
       "[" + EndpointRule(R"([{"fn":"isSet","argv":[{"ref":"Region"}],"assign":"Region"}])", "u") +
           "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Assigned variable shadows existing one."},
      {"unknown placeholder", "[" + EndpointRule("[]", "https://{x}") + "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Templated value does not exist: x"},
      {"placeholder of a boolean", "[" + EndpointRule("[]", "{Flag}") + "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
       "Unexpected type: must be string if pathing is not provided"},
      {"lone closing brace", "[" + EndpointRule("[]", "a}b{Region}") + "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Unmatched or unescaped closing curly."},
      {"argument kind", "[" + EndpointRule(R"([{"fn":"not","argv":["text"]}])", "u") + "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Unexpected arg type actual: 2 expected 3."},
      {"argument count", "[" + EndpointRule(R"([{"fn":"not","argv":[true,true]}])", "u") + "]",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Failed to resolve args for not."},
      {"url not text", R"([{"type":"endpoint","conditions":[],"endpoint":{"url":{"ref":"Flag"}}}])",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Failed to resolve templated url."},
      {"header not text",
       R"([{"type":"endpoint","conditions":[],"endpoint":{"url":"u","headers":{"h":[true]}}}])",
       ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Failed to resolve header expr."},
      {"no rules", "[]", ZYL_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET, nullptr},
  };
  for (const auto& c : cases) {
    // Drops the lines of the row before, so that a reason found below was logged by this row.
    log.Clear();
    ASSERT_TRUE(Load(R"({"Region":{"type":"string"},"Flag":{"type":"boolean"}})", c.rules))
        << c.name << "\n" << log.Joined();
    // Both parameters are given in every row, so no failure can come from an unset value.
    const sdkutils_test::Resolution resolution = Resolve({Text("Region", "r"), Flag("Flag", true)});
    EXPECT_EQ(resolution.result, -1) << c.name;
    EXPECT_EQ(resolution.error, c.error) << c.name;
    if (c.reason != nullptr) {
      EXPECT_TRUE(log.Has(c.reason)) << c.name << "\n" << log.Joined();
    }
  }
}

TEST_F(RuleEngineTest, EndpointsCarryTemplatedPropertiesAndHeadersErrorsTheirText) {
  // The three rules cover an error text taken from a reference, an error text built from a
  // template, and an endpoint whose URL, properties and headers all hold placeholders. The
  // endpoint has no conditions and comes last, so it takes any region but "bad" and "worse".
  ASSERT_TRUE(Load(kRegionParameter, R"([
    {"type":"error","conditions":[{"fn":"stringEquals","argv":[{"ref":"Region"},"bad"]}],
     "error":{"ref":"Region"}},
    {"type":"error","conditions":[{"fn":"stringEquals","argv":[{"ref":"Region"},"worse"]}],
     "error":"Invalid region: {Region}"},
    {"type":"endpoint","conditions":[],"endpoint":{"url":"https://svc.{Region}.example",
     "properties":{"authSchemes":[{"name":"sigv4","signingRegion":"{Region}"}],"n":1},
     "headers":{"x-a":["one","{Region}"],"x-b":[]}}}])"));
  EXPECT_EQ(Outcome({Text("Region", "bad")}), "error: bad");
  EXPECT_EQ(Outcome({Text("Region", "worse")}), "error: Invalid region: worse");
  const sdkutils_test::Resolution resolution = Resolve({Text("Region", "eu-west-1")});
  ASSERT_EQ(resolution.result, 0) << log.Joined();
  EXPECT_EQ(resolution.url, "https://svc.eu-west-1.example");
  // Properties come back as JSON text: the placeholder deep inside the array is expanded, while
  // the braces of the JSON itself and the bare number 1 stay as they were.
  EXPECT_EQ(resolution.properties,
            R"({"authSchemes":[{"name":"sigv4","signingRegion":"eu-west-1"}],"n":1})");
  // A header with an empty list keeps its name and has no values; it is not dropped.
  const std::map<std::string, std::vector<std::string>> headers = {{"x-a", {"one", "eu-west-1"}},
                                                                   {"x-b", {}}};
  EXPECT_EQ(resolution.headers, headers);
  EXPECT_TRUE(log.Has("Resolved endpoint with status 0"));
}

TEST_F(RuleEngineTest, ALaterContextValueReplacesTheEarlierAndTheResultKindIsChecked) {
  ASSERT_TRUE(Load(kRegionParameter, "[" + EndpointRule("[]", "{Region}") + "]"));
  // The values are given in list order and the later one wins; a repeated name is not an error.
  EXPECT_EQ(Outcome({Text("Region", "first"), Text("Region", "second")}), "second");

  // From here the test calls the library itself, because it needs the resolved object in hand to
  // ask it for the wrong kind of result. The engine is still the one loaded at the top of the
  // test.
  zyl_endpoints_request_context* context = zyl_endpoints_request_context_new(alloc);
  zyl_endpoints_request_context_add_string(alloc, context, Cur("Region"), Cur("r"));
  zyl_endpoints_resolved_endpoint* resolved = nullptr;
  // The steps below need a resolved object, so the test stops here if there is none.
  ASSERT_EQ(zyl_endpoints_rule_engine_resolve(engine_, context, &resolved), 0);
  zyl_byte_cursor text{};
  zyl_reset_error();
  // The rule gave an endpoint, so asking for an error text is refused with a code and not answered
  // with an empty text.
  EXPECT_EQ(zyl_endpoints_resolved_endpoint_get_error(resolved, &text), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // The test holds one reference to each object and gives both back.
  zyl_endpoints_resolved_endpoint_release(resolved);
  zyl_endpoints_request_context_release(context);
}

TEST_F(RuleEngineTest, DeepTreesResolveWithoutRecursion) {
  std::string rule = EndpointRule("[]", "deep");
  // Each pass puts one more tree around the rule, up to the deepest nesting the parser accepts. No
  // tree has conditions, so each one applies and the walk must reach the endpoint in the middle.
  for (int i = 0; i < ZYL_ENDPOINTS_MAX_NESTING_DEPTH - 1; ++i) {
    rule = R"({"type":"tree","conditions":[],"rules":[)" + rule + "]}";
  }
  ASSERT_TRUE(Load("{}", "[" + rule + "]")) << log.Joined();
  EXPECT_EQ(Outcome(), "deep");
}

// ---- templates --------------------------------------------------------------------------------

int LookUp(zyl_byte_cursor name, void* user_data, zyl_owning_cursor* out) {
  // The user data is the test's map of values. The result points into the string stored there,
  // with no owned string beside it, so the map must stay alive and unchanged while the expansion
  // runs. An unknown name gives -1, which makes the whole expansion fail, as in the "{missing}"
  // row.
  const auto* values = static_cast<const std::map<std::string, std::string>*>(user_data);
  const auto found = values->find(Str(name));
  if (found == values->end()) return -1;
  out->cur = zyl_byte_cursor_from_array(found->second.data(), found->second.size());
  out->string = nullptr;
  return 0;
}

TEST_F(RuleEngineTest, TemplatesExpandPlaceholdersWithTheirEscapes) {
  // Q holds plain quotes on purpose: the last row shows that a value is inserted as it is, without
  // JSON escaping, even when the template is JSON.
  const std::map<std::string, std::string> values = {{"R", "eu"}, {"Q", "say \"x\""}};
  const struct {
    const char* templated;
    // In JSON mode only braces inside quoted text are processed. In {"a":"}}{{","b":{}} the
    // doubled braces in the text become "}{", while the empty object after "b" and the outer
    // braces are copied.
    bool is_json;
    const char* expected;  // null: the expansion fails
  } cases[] = {
      {"a{{b}}c", false, "a{b}}c"},  // the tail after the last "{" is copied unchanged
      {"a}}b{R}", false, "a}beu"},
      {"{R}.{R}", false, "eu.eu"},
      {"", false, ""},
      {"plain", false, "plain"},
      {"a}b{R}", false, nullptr},
      {"{R", false, nullptr},
      {"{missing}", false, nullptr},
      {R"({"authSchemes":[{"name":"sigv4","signingRegion":"{R}"}]})", true,
       R"({"authSchemes":[{"name":"sigv4","signingRegion":"eu"}]})"},
      {R"({"a":"}}{{","b":{}})", true, R"({"a":"}{","b":{}})"},
      {"a}b", false, "a}b"},  // no "{": nothing is processed
      {R"({"a":"\"{R}"})", true, R"({"a":"\"eu"})"},  // an escaped quote does not end the text
      {R"({"a":"{Q}","b":"{R}"})", true, R"({"a":"say "x"","b":"eu"})"},
  };
  for (const auto& c : cases) {
    zyl_byte_buf out;
    // The callback takes a plain void pointer, hence the const_cast; LookUp turns it back into a
    // pointer to const and only reads.
    const int result = zyl_byte_buf_init_from_resolved_templated_string(
        alloc, &out, Cur(c.templated), LookUp, const_cast<std::map<std::string, std::string>*>(&values),
        c.is_json);
    // Only a successful expansion hands over a buffer to read and clean up; after a failure the
    // test leaves out alone.
    if (c.expected == nullptr) {
      EXPECT_EQ(result, -1) << c.templated;
      EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
      continue;
    }
    ASSERT_EQ(result, 0) << c.templated;
    EXPECT_EQ(Str(zyl_byte_cursor_from_buf(&out)), c.expected) << c.templated;
    zyl_byte_buf_clean_up(&out);
  }
}

}  // namespace
