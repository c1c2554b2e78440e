/*
 * Recognises directory-bucket endpoints by their backend attribute; an endpoint without attributes
 * is not one.
 */
#include "sdk/clients/brelk/brelk_checksum_parameters.h"

namespace Zyl::Brelk {

bool IsBrelkExpressEndpoint(const Zyl::Endpoint::ZYLEndpoint& endpoint) {
  const auto& attributes = endpoint.GetAttributes();
  return attributes.has_value() && attributes->backend == "BrelkExpress";
}

}  // namespace Zyl::Brelk
