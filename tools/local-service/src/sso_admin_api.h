#pragma once
// The SSO administration service on the service's port: JSON 1.1 calls named by
// "X-Qor-Target: DravExternalService.<Operation>", signed under "sso" with the service's keys or
// credentials it issued. ListTagsForResource answers the tags a test gave each resource, in pages
// joined by tokens bound to the resource; the other operations answer "{}" unless a test scripts
// their status, body and headers.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoAdminTargetPrefix = "DravExternalService.";
inline constexpr std::string_view kSsoAdminSigningName = "sso";

using SsoAdminTagList = std::vector<std::pair<std::string, std::string>>;

// The tags of each resource, in the order they are listed, and the size of a page.
class SsoAdminTags {
 public:
  void Set(const std::string& resource, SsoAdminTagList tags);
  void SetPageSize(std::size_t size);
  // The tags from `offset`, at most one page, and whether more follow.
  SsoAdminTagList Page(const std::string& resource, std::size_t offset, bool& more) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SsoAdminTagList> tags_;
  std::size_t page_size_ = 50;
};

// One page of a resource's tags, {"Tags":[{"Key","Value"}...]} with "NextToken" when more follow;
// nothing when `next_token` is not a token of this resource. The query API lists work-group tags
// the same way.
std::optional<std::string> TagPageBody(const SsoAdminTags& tags, const std::string& resource,
                                       const std::string* next_token);

// The operation a target header names for this service, or empty.
std::string SsoAdminOperation(std::string_view target);

struct SsoAdminCall {
  std::string operation;
  std::string content_type;
  std::string api_version;  // "x-qor-api-version"
  bool one_of_each = true;  // the target, content type and version each sent once
  std::string_view body;
};

ServiceResponse HandleSsoAdmin(const SsoAdminCall& call, const SsoAdminTags& tags);

}  // namespace quarlo_local
