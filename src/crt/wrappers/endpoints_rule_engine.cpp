/*
 * Wraps endpoint resolution in three owning classes. A RuleEngine is built from a ruleset and a
 * partitions document, a RequestContext collects the named parameters, and Resolve combines the
 * two into a ResolutionOutcome that owns the runtime's result. Failures surface as false, an
 * absent optional or a false operator bool, and the methods check their handles for null before
 * using them.
 */
#include "crt/wrappers/endpoints_rule_engine.h"

#include <zyl/common/array_list.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/endpoints_ruleset.h>
#include <zyl/sdkutils/partitions.h>

#include <utility>

namespace Zyl {
namespace Crt {
namespace Endpoints {

// A failed creation leaves a null handle; the Add methods then return false and Resolve returns
// nothing.
RequestContext::RequestContext(zyl_allocator* allocator)
    : m_allocator(allocator), m_requestContext(zyl_endpoints_request_context_new(allocator)) {}

// The runtime's release call returns the value to store back, here and in the other destructors of
// this file.
RequestContext::~RequestContext() {
  m_requestContext = zyl_endpoints_request_context_release(m_requestContext);
}

// The null test comes first and short-circuits, so the runtime is not called without a context.
// False therefore covers both a missing context and a value the runtime refused.
bool RequestContext::AddString(zyl_byte_cursor name, zyl_byte_cursor value) {
  return m_requestContext != nullptr &&
         zyl_endpoints_request_context_add_string(m_allocator, m_requestContext, name, value) == 0;
}

bool RequestContext::AddBoolean(zyl_byte_cursor name, bool value) {
  return m_requestContext != nullptr &&
         zyl_endpoints_request_context_add_boolean(m_allocator, m_requestContext, name, value) == 0;
}

ResolutionOutcome::ResolutionOutcome(zyl_endpoints_resolved_endpoint* resolved)
    : m_resolvedEndpoint(resolved) {}

ResolutionOutcome::~ResolutionOutcome() {
  m_resolvedEndpoint = zyl_endpoints_resolved_endpoint_release(m_resolvedEndpoint);
}

// The source is left null, so exactly one object releases the result. A moved-from outcome is
// neither an endpoint nor an error, and its getters return nothing.
ResolutionOutcome::ResolutionOutcome(ResolutionOutcome&& other) noexcept
    : m_resolvedEndpoint(std::exchange(other.m_resolvedEndpoint, nullptr)) {}

ResolutionOutcome& ResolutionOutcome::operator=(ResolutionOutcome&& other) noexcept {
  // Without this test a self-move would release the result and then go on holding the released
  // pointer.
  if (this != &other) {
    zyl_endpoints_resolved_endpoint_release(m_resolvedEndpoint);
    m_resolvedEndpoint = std::exchange(other.m_resolvedEndpoint, nullptr);
  }
  return *this;
}

bool ResolutionOutcome::IsEndpoint() const {
  return m_resolvedEndpoint != nullptr &&
         zyl_endpoints_resolved_endpoint_get_type(m_resolvedEndpoint) ==
             ZYL_ENDPOINTS_RESOLVED_ENDPOINT;
}

bool ResolutionOutcome::IsError() const {
  return m_resolvedEndpoint != nullptr &&
         zyl_endpoints_resolved_endpoint_get_type(m_resolvedEndpoint) == ZYL_ENDPOINTS_RESOLVED_ERROR;
}

namespace {
using CursorGetter = int (*)(const zyl_endpoints_resolved_endpoint*, zyl_byte_cursor*);

// Shared by the three cursor getters, which differ only in the runtime function passed in. The
// getter's non-zero return, as for a result of the other kind, becomes an absent value, so a
// present but empty cursor stays distinct from a missing one.
std::optional<zyl_byte_cursor> GetCursor(const zyl_endpoints_resolved_endpoint* resolved,
                                         CursorGetter getter) {
  zyl_byte_cursor cursor{};
  if (resolved == nullptr || getter(resolved, &cursor) != 0) return std::nullopt;
  return cursor;
}
}  // namespace

std::optional<zyl_byte_cursor> ResolutionOutcome::GetUrl() const {
  return GetCursor(m_resolvedEndpoint, zyl_endpoints_resolved_endpoint_get_url);
}

std::optional<zyl_byte_cursor> ResolutionOutcome::GetProperties() const {
  return GetCursor(m_resolvedEndpoint, zyl_endpoints_resolved_endpoint_get_properties);
}

std::optional<zyl_byte_cursor> ResolutionOutcome::GetError() const {
  return GetCursor(m_resolvedEndpoint, zyl_endpoints_resolved_endpoint_get_error);
}

// Copies the header names into the map but not the values: the cursors still point at the
// runtime's strings, so the map must not be used after the outcome is destroyed. A header with two
// values gives one entry whose vector holds two cursors, in the list's order.
std::optional<std::map<std::string, std::vector<zyl_byte_cursor>>> ResolutionOutcome::GetHeaders()
    const {
  const zyl_hash_table* headers = nullptr;
  if (m_resolvedEndpoint == nullptr ||
      zyl_endpoints_resolved_endpoint_get_headers(m_resolvedEndpoint, &headers) != 0) {
    return std::nullopt;
  }
  std::map<std::string, std::vector<zyl_byte_cursor>> result;
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(headers); !zyl_hash_table_iter_done(&iter);
       zyl_hash_table_iter_next(&iter)) {
    const auto* name = static_cast<const zyl_string*>(iter.element.key);
    const auto* values = static_cast<const zyl_array_list*>(iter.element.value);
    std::vector<zyl_byte_cursor> cursors;
    cursors.reserve(zyl_array_list_length(values));
    for (size_t i = 0; i < zyl_array_list_length(values); ++i) {
      zyl_string* value = nullptr;
      // The list stores string pointers, so the element is copied out into a pointer variable,
      // whose address is passed.
      zyl_array_list_get_at(values, &value, i);
      cursors.push_back(zyl_byte_cursor_from_string(value));
    }
    // Built with the stored length, so the name is not cut at an embedded zero byte.
    result.emplace(std::string(zyl_string_c_str(name), name->len), std::move(cursors));
  }
  return result;
}

RuleEngine::RuleEngine(zyl_byte_cursor rulesetCursor, zyl_byte_cursor partitionsCursor,
                       zyl_allocator* allocator) {
  // Both are parsed whatever the first gave, so the last error belongs to the later failure.
  zyl_endpoints_ruleset* ruleset = zyl_endpoints_ruleset_new_from_string(allocator, rulesetCursor);
  zyl_partitions_config* partitions =
      zyl_partitions_config_new_from_string(allocator, partitionsCursor);
  // If either document failed to parse, the engine keeps its null default, which operator bool
  // reports. The releases below run on both paths, so a document that did parse is not leaked when
  // the other fails.
  if (ruleset != nullptr && partitions != nullptr) {
    m_ruleEngine = zyl_endpoints_rule_engine_new(allocator, ruleset, partitions);
  }
  // The engine holds its own references.
  zyl_endpoints_ruleset_release(ruleset);
  zyl_partitions_config_release(partitions);
}

RuleEngine::~RuleEngine() { m_ruleEngine = zyl_endpoints_rule_engine_release(m_ruleEngine); }

// A ruleset that ends in an error rule is still a successful resolution: it returns an outcome
// whose IsError is true. An absent value means that no result was produced at all, so callers need
// to check both.
std::optional<ResolutionOutcome> RuleEngine::Resolve(const RequestContext& context) const {
  zyl_endpoints_resolved_endpoint* resolved = nullptr;
  if (m_ruleEngine == nullptr || context.GetNativeHandle() == nullptr ||
      zyl_endpoints_rule_engine_resolve(m_ruleEngine, context.GetNativeHandle(), &resolved) != 0) {
    return std::nullopt;
  }
  // The outcome takes over the reference that the runtime wrote to resolved, so it is not released
  // here.
  return ResolutionOutcome(resolved);
}

}  // namespace Endpoints
}  // namespace Crt
}  // namespace Zyl
