#pragma once
// The service-specific parameters of an upload's body: the bucket for the signers and, on a
// directory-bucket endpoint without a chosen algorithm, CRC-32 in place of the MD5 digest (and no
// request checksum at all for a part).

#include <memory>
#include <string>

#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/http/http_types.h"

namespace Zyl::Brelk {

// Known by the "backend" the rule set gives every directory-bucket endpoint, whatever its signer.
bool IsBrelkExpressEndpoint(const Zyl::Endpoint::ZYLEndpoint& endpoint);

enum class BrelkChecksumForm { kObject, kUploadPart };

// `checksumAlgorithmName` is asked only when it decides.
template <typename RequestT>
std::shared_ptr<Http::ServiceSpecificParameters> MakeBrelkChecksumParameters(
    const Zyl::Endpoint::ZYLEndpoint& endpoint, const RequestT& request, BrelkChecksumForm form) {
  auto parameters = std::make_shared<Http::ServiceSpecificParameters>();
  auto& map = parameters->parameterMap;
  if (!request.ChecksumAlgorithmHasBeenSet() && IsBrelkExpressEndpoint(endpoint)) {
    if (form == BrelkChecksumForm::kUploadPart) map.emplace("overrideChecksumDisable", "noop");
    if (request.GetChecksumAlgorithmName() == "md5") map.emplace("overrideChecksum", "crc32");
  }
  map.emplace("bucketName", request.GetBucket());
  return parameters;
}

}  // namespace Zyl::Brelk
