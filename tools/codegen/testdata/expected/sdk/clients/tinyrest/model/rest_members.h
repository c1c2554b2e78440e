#pragma once
// Generated from tinyrest.service.json; do not edit.
// The header and query readers and writers that the REST model classes of this client share.
// Readers never fail: an absent header leaves the member as it was, and a value that does not
// convert gives the kind's defined value (leading digits, false, a date whose valid flag is false).

#include <cstdint>
#include <map>
#include <string>

#include "sdk/core/http/http_types.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::TinyRest::Model::RestMembers {

using Headers = Zyl::Http::HeaderValueCollection;
using TextMap = std::map<std::string, std::string>;

// Header values are used as received: neither decoded nor trimmed.
inline std::string HeaderText(const std::string& value) { return value; }
inline int32_t HeaderInteger(const std::string& value) {
  return Zyl::Utils::StringUtils::ConvertToInt32(value.c_str());
}
inline int64_t HeaderLong(const std::string& value) {
  return Zyl::Utils::StringUtils::ConvertToInt64(value.c_str());
}
inline bool HeaderBoolean(const std::string& value) {
  return Zyl::Utils::StringUtils::ConvertToBool(value.c_str());
}
inline Zyl::Utils::DateTime HeaderRfc822Date(const std::string& value) {
  return Zyl::Utils::DateTime(value, Zyl::Utils::DateFormat::RFC822);
}
inline Zyl::Utils::DateTime HeaderIso8601Date(const std::string& value) {
  return Zyl::Utils::DateTime(value, Zyl::Utils::DateFormat::ISO_8601);
}

// The transport keeps response header names in lower case, so one exact look-up finds a header.
template <typename Value, typename Convert>
bool ReadHeader(const Headers& headers, const char* name, Value& out, Convert convert) {
  const auto found = headers.find(name);
  if (found == headers.end()) return false;
  out = convert(found->second);
  return true;
}

// Every header whose name begins with the prefix, keyed by the rest of its name; a later header
// of the same key replaces an earlier one.
inline bool ReadHeaderMap(const Headers& headers, const std::string& prefix, TextMap& out) {
  bool found = false;
  for (auto header = headers.lower_bound(prefix);
       header != headers.end() && header->first.compare(0, prefix.size(), prefix) == 0; ++header) {
    out[header->first.substr(prefix.size())] = header->second;
    found = true;
  }
  return found;
}

// Request values go out as stored; numbers in the "C" locale's decimal form.
inline std::string TextValue(const std::string& value) { return value; }
inline std::string TextValue(int32_t value) { return std::to_string(value); }
inline std::string TextValue(int64_t value) { return std::to_string(value); }
inline std::string TextValue(bool value) { return value ? "true" : "false"; }
inline std::string Rfc822Value(const Zyl::Utils::DateTime& value) {
  return value.ToGmtString(Zyl::Utils::DateFormat::RFC822);
}
inline std::string Iso8601Value(const Zyl::Utils::DateTime& value) {
  return value.ToGmtString(Zyl::Utils::DateFormat::ISO_8601);
}

// Each entry as the header named by the prefix and its key.
inline void WriteHeaderMap(Headers& headers, const std::string& prefix, const TextMap& map) {
  for (const auto& [key, value] : map) headers.emplace(prefix + key, value);
}

// In key order, only the entries whose keys begin with the prefix and whose values are not empty.
inline void AddQueryMap(Zyl::Http::URI& uri, const std::string& prefix, const TextMap& map) {
  for (const auto& [key, value] : map) {
    if (key.compare(0, prefix.size(), prefix) == 0 && !value.empty()) {
      uri.AddQueryStringParameter(key.c_str(), value);
    }
  }
}

}  // namespace Zyl::TinyRest::Model::RestMembers
