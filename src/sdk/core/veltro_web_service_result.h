#pragma once
// The raw result of a call: the parsed payload, the response headers (names in lower case) and the
// HTTP response code. The generated result classes read it. Kept to what they need until the
// request pipeline brings the full type.

#include <cstdint>
#include <utility>

#include "sdk/core/http/http_types.h"

namespace Zyl {

template <typename PayloadType>
class VeltroWebServiceResult {
 public:
  // The result of a failed call: empty payload, no response.
  VeltroWebServiceResult() = default;
  VeltroWebServiceResult(PayloadType&& payload, const Http::HeaderValueCollection& headers,
                         int32_t responseCode = 200)
      : payload_(std::move(payload)), headers_(headers), responseCode_(responseCode) {}

  const PayloadType& GetPayload() const { return payload_; }
  const Http::HeaderValueCollection& GetHeaderValueCollection() const { return headers_; }
  int32_t GetResponseCode() const { return responseCode_; }

 private:
  PayloadType payload_;
  Http::HeaderValueCollection headers_;
  int32_t responseCode_ = -1;
};

}  // namespace Zyl
