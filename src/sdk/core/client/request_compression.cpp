/*
 * Answers every compression request with an error; the algorithm's id serves only to name it in
 * the log line and in the error message.
 */
#include "sdk/core/client/request_compression.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

std::string GetCompressionAlgorithmId(CompressionAlgorithm algorithm) {
  return algorithm == CompressionAlgorithm::GZIP ? "gzip" : "";
}

// The stream is never read, so after the failure the caller can still send it from where it stood.
CompressionOutcome RequestCompression::compress(const std::shared_ptr<std::iostream>& /*input*/,
                                                CompressionAlgorithm algorithm) {
  const std::string id = GetCompressionAlgorithmId(algorithm);
  ZYL_LOGSTREAM(Error, "RequestCompression",
                "Compress request requested in runtime without support: " << id);
  return CoreError(CoreErrors::INTERNAL_FAILURE, "", "Request compression is not supported: " + id,
                   false);
}

}  // namespace Zyl::Client
