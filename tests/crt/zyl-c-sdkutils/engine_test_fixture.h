/*
 * Load pastes the parameters and rules into one document and stores the resulting engine in the
 * fixture, where it replaces the one before. Resolve then runs that engine on a list of context
 * values and copies the answer out of the library's objects, and Outcome reduces the answer to one
 * string for table tests. A successful Load has to come before either of them. The engine is
 * released before the base fixture shuts the library down.
 */
#pragma once
// Builds a rule engine from a rule-set text and a small partitions table, and resolves request
// contexts into plain values the tests compare.

#include <zyl/common/array_list.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/endpoints_ruleset.h>
#include <zyl/sdkutils/partitions.h>

#include "crt/zyl-c-sdkutils/sdkutils_test_fixture.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sdkutils_test {

// The second partition carries data for particular tests: a null member, a nested array under
// "a.b" and a false supportsFIPS. Only "us-east-1" is listed as a region, so other regions are
// found by their shape or through the main partition.
inline const char* TestPartitions() {
  return R"({"version":"1.1","partitions":[
    {"id":"zyl","outputs":{"name":"zyl","dnsSuffix":"main.example",
      "dualStackDnsSuffix":"ds.main.example","supportsFIPS":true,"supportsDualStack":true},
     "regions":{"us-east-1":{"description":"East"}}},
    {"id":"zyl-cn","outputs":{"name":"zyl-cn","dnsSuffix":"cn.example",
      "dualStackDnsSuffix":"ds.cn.example","supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":null,"a":{"b":["p","q"]}}}]})";
}

// Holds copies, so it stays valid after the library's endpoint is released. When result is not
// zero, only result and error are filled in. Otherwise is_error tells whether to read error_text
// or the URL, properties and headers.
struct Resolution {
  int result = 0;
  int error = 0;
  bool is_error = false;
  std::string url;
  std::string properties;
  std::string error_text;
  std::map<std::string, std::vector<std::string>> headers;
};

// is_string decides which of text and flag is passed to the engine; the other one is ignored.
struct ContextValue {
  std::string name;
  bool is_string;
  std::string text;
  bool flag;
};

inline ContextValue Text(std::string name, std::string value) {
  return {std::move(name), true, std::move(value), false};
}
inline ContextValue Flag(std::string name, bool value) { return {std::move(name), false, "", value}; }

class EngineTest : public SdkutilsTest {
 protected:
  // The engine goes first because it must not outlive the library that the base class cleans up.
  void TearDown() override {
    zyl_endpoints_rule_engine_release(engine_);
    SdkutilsTest::TearDown();
  }

  // Replaces the engine; false when the rule set does not parse.
  bool Load(const std::string& parameters, const std::string& rules) {
    zyl_endpoints_rule_engine_release(engine_);
    // A rule set that does not parse returns early, and without this line TearDown would release
    // the old engine a second time.
    engine_ = nullptr;
    const std::string text =
        R"({"version":"1.0","parameters":)" + parameters + R"(,"rules":)" + rules + "}";
    zyl_endpoints_ruleset* ruleset = zyl_endpoints_ruleset_new_from_string(alloc, Cur(text));
    if (ruleset == nullptr) return false;
    zyl_partitions_config* partitions =
        zyl_partitions_config_new_from_string(alloc, Cur(TestPartitions()));
    engine_ = zyl_endpoints_rule_engine_new(alloc, ruleset, partitions);
    // The engine is used long after these two references are dropped, so it has to keep what it
    // needs alive by itself.
    zyl_endpoints_ruleset_release(ruleset);
    zyl_partitions_config_release(partitions);
    return true;
  }

  // Builds a context from the values, runs the engine once and copies the answer. With no values
  // the engine sees an empty context.
  Resolution Resolve(const std::vector<ContextValue>& values = {}) {
    zyl_endpoints_request_context* context = zyl_endpoints_request_context_new(alloc);
    for (const auto& value : values) {
      if (value.is_string) {
        zyl_endpoints_request_context_add_string(alloc, context, Cur(value.name), Cur(value.text));
      } else {
        zyl_endpoints_request_context_add_boolean(alloc, context, Cur(value.name), value.flag);
      }
    }
    Resolution resolution;
    zyl_endpoints_resolved_endpoint* resolved = nullptr;
    // Without this, an error left by an earlier call could be taken for the result of this
    // resolution.
    zyl_reset_error();
    resolution.result = zyl_endpoints_rule_engine_resolve(engine_, context, &resolved);
    // Read right after the resolution, before the calls below can change the last error.
    resolution.error = zyl_last_error();
    zyl_endpoints_request_context_release(context);
    if (resolution.result != 0) return resolution;
    zyl_byte_cursor text{};
    if (zyl_endpoints_resolved_endpoint_get_type(resolved) == ZYL_ENDPOINTS_RESOLVED_ERROR) {
      resolution.is_error = true;
      zyl_endpoints_resolved_endpoint_get_error(resolved, &text);
      resolution.error_text = Str(text);
    } else {
      // The cursor refers to text outside this function, so it is copied with Str before the
      // endpoint is released below.
      zyl_endpoints_resolved_endpoint_get_url(resolved, &text);
      resolution.url = Str(text);
      zyl_endpoints_resolved_endpoint_get_properties(resolved, &text);
      resolution.properties = Str(text);
      const zyl_hash_table* headers = nullptr;
      zyl_endpoints_resolved_endpoint_get_headers(resolved, &headers);
      // A header can have several values, so each name maps to a list that keeps the order of the
      // library's array. The map sorts the names, which makes comparisons independent of the hash
      // table's order.
      for (zyl_hash_iter iter = zyl_hash_table_iter_begin(headers); !zyl_hash_table_iter_done(&iter);
           zyl_hash_table_iter_next(&iter)) {
        auto& list = resolution.headers[zyl_string_c_str(
            static_cast<const zyl_string*>(iter.element.key))];
        const auto* values_list = static_cast<const zyl_array_list*>(iter.element.value);
        for (size_t i = 0; i < zyl_array_list_length(values_list); ++i) {
          zyl_string* value = nullptr;
          zyl_array_list_get_at(values_list, &value, i);
          list.push_back(zyl_string_c_str(value));
        }
      }
    }
    zyl_endpoints_resolved_endpoint_release(resolved);
    return resolution;
  }

  // The URL of the resolution, or "<failed>" / "error: <text>".
  std::string Outcome(const std::vector<ContextValue>& values = {}) {
    const Resolution resolution = Resolve(values);
    if (resolution.result != 0) return "<failed>";
    if (resolution.is_error) return "error: " + resolution.error_text;
    return resolution.url;
  }

  // Owned by the fixture. It is null until the first Load and again after a Load whose rule set
  // did not parse.
  zyl_endpoints_rule_engine* engine_ = nullptr;
};

inline std::string EndpointRule(const std::string& conditions, const std::string& url) {
  return R"({"type":"endpoint","conditions":)" + conditions + R"(,"endpoint":{"url":")" + url +
         R"("}})";
}

}  // namespace sdkutils_test
