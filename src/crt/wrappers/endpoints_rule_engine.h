#pragma once
// Owned handles over the runtime's endpoint rule engine: the engine built once per endpoint
// provider, and the request context and result of one resolution. Cursors that the getters
// return point into the outcome and live only as long as it does.

#include <zyl/common/byte_buf.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;
struct zyl_endpoints_rule_engine;
struct zyl_endpoints_request_context;
struct zyl_endpoints_resolved_endpoint;

namespace Zyl {
namespace Crt {
namespace Endpoints {

class RequestContext {
 public:
  explicit RequestContext(zyl_allocator* allocator = ApiAllocator());
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  bool AddString(zyl_byte_cursor name, zyl_byte_cursor value);
  bool AddBoolean(zyl_byte_cursor name, bool value);

  zyl_endpoints_request_context* GetNativeHandle() const { return m_requestContext; }

 private:
  zyl_allocator* m_allocator;
  zyl_endpoints_request_context* m_requestContext;
};

class ResolutionOutcome {
 public:
  // Takes over the reference of a fresh result.
  explicit ResolutionOutcome(zyl_endpoints_resolved_endpoint* resolved);
  ~ResolutionOutcome();
  ResolutionOutcome(ResolutionOutcome&& other) noexcept;
  ResolutionOutcome& operator=(ResolutionOutcome&& other) noexcept;
  ResolutionOutcome(const ResolutionOutcome&) = delete;
  ResolutionOutcome& operator=(const ResolutionOutcome&) = delete;

  bool IsEndpoint() const;
  bool IsError() const;
  // Absent for a result of the other kind.
  std::optional<zyl_byte_cursor> GetUrl() const;
  std::optional<zyl_byte_cursor> GetProperties() const;
  std::optional<std::map<std::string, std::vector<zyl_byte_cursor>>> GetHeaders() const;
  std::optional<zyl_byte_cursor> GetError() const;

 private:
  zyl_endpoints_resolved_endpoint* m_resolvedEndpoint;
};

class RuleEngine {
 public:
  // Parses both documents; when either fails the engine is invalid (nothing is thrown) and the
  // runtime's last error says why.
  RuleEngine(zyl_byte_cursor rulesetCursor, zyl_byte_cursor partitionsCursor,
             zyl_allocator* allocator = ApiAllocator());
  ~RuleEngine();
  RuleEngine(const RuleEngine&) = delete;
  RuleEngine& operator=(const RuleEngine&) = delete;

  explicit operator bool() const { return m_ruleEngine != nullptr; }
  // Absent when the resolution fails; the runtime's last error then tells why.
  std::optional<ResolutionOutcome> Resolve(const RequestContext& context) const;

 private:
  zyl_endpoints_rule_engine* m_ruleEngine = nullptr;
};

}  // namespace Endpoints
}  // namespace Crt
}  // namespace Zyl
