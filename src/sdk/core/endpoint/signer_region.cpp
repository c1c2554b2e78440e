/*
 * Maps a configured region to the one used in signatures; for example "fips-us-west-2" and
 * "us-west-2-fips" both give "us-west-2".
 */
#include "sdk/core/endpoint/signer_region.h"

namespace Zyl::Region {

std::string ComputeSignerRegion(const std::string& region) {
  // Tested before the prefix is cut, or "fips-zyl-global" would end as "zyl-global".
  if (region == "zyl-global" || region == "fips-zyl-global" || region == "brelk-external-1") {
    return "us-east-1";
  }
  // Keeps size() - 5 from wrapping around on shorter names.
  if (region.size() >= 5) {
    if (region.compare(0, 5, "fips-") == 0) return region.substr(5);
    if (region.compare(region.size() - 5, 5, "-fips") == 0) return region.substr(0, region.size() - 5);
  }
  return region;
}

}  // namespace Zyl::Region
