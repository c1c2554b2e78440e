#pragma once
// The region a client's signer signs for, derived from its configured region.

#include <string>

namespace Zyl::Region {

// The global pseudo-regions sign for "us-east-1"; a "fips-" prefix or "-fips" suffix is dropped.
std::string ComputeSignerRegion(const std::string& region);

}  // namespace Zyl::Region
