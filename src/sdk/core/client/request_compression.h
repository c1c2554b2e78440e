#pragma once
// Request-body compression. Operations choose an algorithm through their request; this build has
// no compressor, so a chosen algorithm fails and the body goes out as it is.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/outcome.h"

namespace Zyl::Client {

enum class CompressionAlgorithm : int32_t { NONE = 0, GZIP = 1 };

// "gzip" for GZIP, "" otherwise.
std::string GetCompressionAlgorithmId(CompressionAlgorithm algorithm);

using CompressionOutcome = Utils::Outcome<std::shared_ptr<std::iostream>, CoreError>;

class RequestCompression {
 public:
  // Always fails (logged under "RequestCompression"): the caller sends the body uncompressed.
  static CompressionOutcome compress(const std::shared_ptr<std::iostream>& input,
                                     CompressionAlgorithm algorithm);
};

}  // namespace Zyl::Client
