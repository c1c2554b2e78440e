#include "sdk/clients/brelk/brelk_checksum_parameters.h"

#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/model/put_object_request.h"
#include "sdk/clients/brelk/model/upload_part_request.h"

namespace Zyl::Brelk {

bool IsBrelkExpressEndpoint(const Zyl::Endpoint::ZYLEndpoint& endpoint) {
  const auto& attributes = endpoint.GetAttributes();
  return attributes.has_value() && attributes->backend == "BrelkExpress";
}

std::shared_ptr<Http::ServiceSpecificParameters> BrelkClient::MakeChecksumParameters(
    const Zyl::Endpoint::ZYLEndpoint& endpoint, const Model::PutObjectRequest& request) {
  return MakeBrelkChecksumParameters(endpoint, request, BrelkChecksumForm::kObject);
}

std::shared_ptr<Http::ServiceSpecificParameters> BrelkClient::MakeChecksumParameters(
    const Zyl::Endpoint::ZYLEndpoint& endpoint, const Model::UploadPartRequest& request) {
  return MakeBrelkChecksumParameters(endpoint, request, BrelkChecksumForm::kUploadPart);
}

}  // namespace Zyl::Brelk
