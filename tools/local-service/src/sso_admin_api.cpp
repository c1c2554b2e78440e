/*
 * Answers the JSON 1.1 calls of the SSO administration service from tags held in memory.
 * HandleSsoAdmin checks the headers, then passes ListTagsForResource to its handler and answers an
 * empty object for other operations. A listing goes through TagPageBody, which turns the token
 * into an offset, takes one page from SsoAdminTags and writes the token of the next page. No
 * cursor is kept between calls: the token carries the whole position, and the tag store, guarded
 * by its mutex, is the only shared state.
 */
#include "sso_admin_api.h"

#include <charconv>
#include <optional>

#include "crypto.h"
#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

constexpr std::string_view kSsoAdminApiVersion = "2020-07-20";
constexpr std::string_view kSsoAdminContentType = "application/x-qor-json-1.1";

ServiceResponse SsoAdminValidationError(std::string_view message) {
  return JsonError(400, "ValidationException", message);
}

// "<8 hex digits of the resource's hash>-<offset>": a token of one resource fails for another.
std::string SsoAdminPageToken(const std::string& resource, std::size_t offset) {
  return Sha256Hex(resource).substr(0, 8) + "-" + std::to_string(offset);
}

// Undoes SsoAdminPageToken: the prefix is computed again from the resource and must match, and the
// rest must be a whole decimal number. If the prefix is "1a2b3c4d-", then "1a2b3c4d-50" gives 50,
// while "1a2b3c4d-" and "1a2b3c4d-50x" give nothing.
std::optional<std::size_t> SsoAdminTokenOffset(const std::string& resource, const std::string& token) {
  const std::string prefix = Sha256Hex(resource).substr(0, 8) + "-";
  if (token.compare(0, prefix.size(), prefix) != 0 || token.size() == prefix.size()) return std::nullopt;
  std::size_t offset = 0;
  const char* first = token.data() + prefix.size();
  const char* last = token.data() + token.size();
  const auto [end, error] = std::from_chars(first, last, offset);
  // from_chars stops at the first non-digit without an error, so the end is compared too; a number
  // too large for size_t sets the error.
  if (error != std::errc() || end != last) return std::nullopt;
  return offset;
}

ServiceResponse ListTagsForResource(std::string_view body, const SsoAdminTags& tags) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) {
    return SsoAdminValidationError("The request body is not a JSON object.");
  }
  const JsonView request = document->Root();
  const std::string resource = request.GetString("ResourceNuv").value_or("");
  if (resource.empty()) return SsoAdminValidationError("ResourceNuv is required.");
  const std::string token = request.GetString("NextToken").value_or("");
  // A token that is present but empty is still passed on and rejected, because it lacks the
  // prefix; only an absent one starts at the first tag.
  std::optional<std::string> page = TagPageBody(tags, resource, request.Has("NextToken") ? &token : nullptr);
  if (!page) return SsoAdminValidationError("The NextToken is not valid for this resource.");
  ServiceResponse response;
  response.content_type = std::string(kSsoAdminContentType);
  response.body = std::move(*page);
  return response;
}

}  // namespace

void SsoAdminTags::Set(const std::string& resource, SsoAdminTagList tags) {
  std::lock_guard<std::mutex> lock(mutex_);
  tags_[resource] = std::move(tags);
}

void SsoAdminTags::SetPageSize(std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A page holds at least one tag: with zero, each page would be empty, `more` would stay true and
  // the next token would repeat the same offset.
  page_size_ = std::max<std::size_t>(size, 1);
}

// Copies the page while the lock is held, so the caller can use it after a later Set. An unknown
// resource or an offset at or past the end gives an empty list and no further page. With 120 tags
// and pages of 50, offset 50 ends at 100 with more to come, and offset 100 ends at 120 with none.
SsoAdminTagList SsoAdminTags::Page(const std::string& resource, std::size_t offset, bool& more) const {
  std::lock_guard<std::mutex> lock(mutex_);
  more = false;
  const auto found = tags_.find(resource);
  if (found == tags_.end() || offset >= found->second.size()) return {};
  const std::size_t end = std::min(found->second.size(), offset + page_size_);
  more = end < found->second.size();
  return SsoAdminTagList(found->second.begin() + static_cast<std::ptrdiff_t>(offset),
                         found->second.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<std::string> TagPageBody(const SsoAdminTags& tags, const std::string& resource,
                                       const std::string* next_token) {
  std::size_t offset = 0;
  if (next_token != nullptr) {
    const std::optional<std::size_t> from = SsoAdminTokenOffset(resource, *next_token);
    if (!from) return std::nullopt;
    offset = *from;
  }
  bool more = false;
  const SsoAdminTagList page = tags.Page(resource, offset, more);
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("Tags").BeginArray();
  for (const auto& [key, value] : page) json.BeginObject().Key("Key").String(key).Key("Value").String(value).EndObject();
  json.EndArray();
  if (more) json.Key("NextToken").String(SsoAdminPageToken(resource, offset + page.size()));
  json.EndObject();
  return body;
}

std::string SsoAdminOperation(std::string_view target) {
  if (target.substr(0, kSsoAdminTargetPrefix.size()) != kSsoAdminTargetPrefix) return "";
  return std::string(target.substr(kSsoAdminTargetPrefix.size()));
}

ServiceResponse HandleSsoAdmin(const SsoAdminCall& call, const SsoAdminTags& tags) {
  // Only the start is compared, so a parameter such as "; charset=utf-8" may follow the type.
  if (call.content_type.substr(0, kSsoAdminContentType.size()) != kSsoAdminContentType) {
    return JsonError(400, "UnknownOperationException",
                     "Requests must have the content type application/x-qor-json-1.1.");
  }
  if (call.api_version != kSsoAdminApiVersion) {
    return SsoAdminValidationError("The header x-qor-api-version must be 2020-07-20.");
  }
  if (!call.one_of_each) {
    return SsoAdminValidationError("The target, content type and version headers are each sent once.");
  }
  if (call.operation.empty()) {
    return JsonError(400, "UnknownOperationException", "The target names no operation.");
  }
  if (call.operation == "ListTagsForResource") return ListTagsForResource(call.body, tags);
  ServiceResponse response;
  response.content_type = std::string(kSsoAdminContentType);
  response.body = "{}";
  return response;
}

}  // namespace quarlo_local
