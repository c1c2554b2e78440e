#include "sdk/core/client/retry_host.h"

#include <zyl/sdkutils/partitions.h>

#include "crt/wrappers/api_allocator.h"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/platform/host_check.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/json/json_view.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client {

std::string PartitionDnsSuffix(const std::string& region) {
  // The same choice as the partitions table of the rule engine: the partition listing the
  // region, else the one the region's shape implies, else the main partition.
  const Utils::Json::JsonValue document(
      std::string(Endpoint::GetPartitionsJson(), Endpoint::GetPartitionsJsonSize()));
  if (!document.WasParseSuccessful()) return "";
  const auto partitions = document.View().GetArray("partitions");
  const zyl_byte_cursor implied =
      zyl_endpoints_map_region_to_partition(Crt::ByteCursorFromStdString(region));
  std::string partitionId(reinterpret_cast<const char*>(implied.ptr), implied.len);
  if (partitionId.empty()) partitionId = "zyl";
  std::string byShape;
  for (size_t i = 0; i < partitions.GetLength(); ++i) {
    const Utils::Json::JsonView partition = partitions[i];
    const std::string suffix = partition.GetObject("outputs").GetString("dnsSuffix");
    if (partition.GetObject("regions").ValueExists(region)) return suffix;
    if (partition.GetString("id") == partitionId) byShape = suffix;
  }
  return byShape;
}

bool IsAcceptableRetryHost(const std::string& host, const Http::URI& callUri,
                           const std::string& region, bool endpointOverridden) {
  if (endpointOverridden || callUri.GetScheme() != Http::Scheme::HTTPS) return false;
  if (!Utils::IsValidHost(host)) return false;
  const std::string suffix = Utils::StringUtils::ToLower(PartitionDnsSuffix(region));
  if (suffix.empty()) return false;
  const std::string lowered = Utils::StringUtils::ToLower(host);
  // Below the suffix: at least one label in front of it.
  return lowered.size() > suffix.size() + 1 &&
         lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         lowered[lowered.size() - suffix.size() - 1] == '.';
}

}  // namespace Zyl::Client
