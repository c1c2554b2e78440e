// Feeds arbitrary bytes to the rule-set parser and, when they parse, resolves a fixed request
// through the engine: neither may crash, leak or overflow the stack, whatever the document.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/endpoints_ruleset.h>
#include <zyl/sdkutils/partitions.h>
#include <zyl/sdkutils/sdkutils.h>

#include <cstddef>
#include <cstdint>

namespace {

// The only region listed is us-east-1, the same value the request below passes as Region, so a
// lookup of that region has an entry to find.
const char kPartitions[] = R"({"version":"1.1","partitions":[
  {"id":"zyl","outputs":{"name":"zyl","dnsSuffix":"zyl.test","supportsFIPS":true,"a":{"b":[1]}},
   "regions":{"us-east-1":{"description":"East"}}}]})";

// The static's initializer runs on the first call only: it sets up the library, then parses
// kPartitions. Later calls return the same pointer, which is never released because every input
// shares it.
zyl_partitions_config* Partitions() {
  static zyl_partitions_config* partitions = [] {
    zyl_sdkutils_library_init(zyl_default_allocator());
    return zyl_partitions_config_new_from_string(zyl_default_allocator(),
                                                 zyl_byte_cursor_from_c_str(kPartitions));
  }();
  return partitions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zyl_allocator* allocator = zyl_default_allocator();
  // Must stay ahead of the ruleset parse, since the first call is what initializes the library.
  zyl_partitions_config* partitions = Partitions();
  zyl_endpoints_ruleset* ruleset =
      zyl_endpoints_ruleset_new_from_string(allocator, zyl_byte_cursor_from_array(data, size));
  // Bytes that do not parse are an ordinary outcome; only the shared partitions exist by now, so
  // there is nothing to release.
  if (ruleset == nullptr) return 0;

  zyl_endpoints_rule_engine* engine = zyl_endpoints_rule_engine_new(allocator, ruleset, partitions);
  zyl_endpoints_request_context* context = zyl_endpoints_request_context_new(allocator);
  zyl_endpoints_request_context_add_string(allocator, context, zyl_byte_cursor_from_c_str("Region"),
                                           zyl_byte_cursor_from_c_str("us-east-1"));
  zyl_endpoints_request_context_add_boolean(allocator, context,
                                            zyl_byte_cursor_from_c_str("UseFIPS"), false);
  zyl_endpoints_resolved_endpoint* resolved = nullptr;
  // A failed resolve is accepted too, and an endpoint is released only after a zero result.
  if (zyl_endpoints_rule_engine_resolve(engine, context, &resolved) == 0) {
    zyl_endpoints_resolved_endpoint_release(resolved);
  }
  zyl_endpoints_request_context_release(context);
  // The engine goes before the ruleset it was built from.
  zyl_endpoints_rule_engine_release(engine);
  zyl_endpoints_ruleset_release(ruleset);
  return 0;
}
