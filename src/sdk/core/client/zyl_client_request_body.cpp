// The request-body stage of the pipeline: how a service request fills a fresh HTTP request
// before every attempt (headers, body with its length or chunking, md5, checksums, handlers,
// parameters, query string), and the check of the response checksums after it.

#include <sstream>

#include "sdk/core/client/checksum_hashes.h"
#include "sdk/core/client/request_compression.h"
#include "sdk/core/client/zyl_client.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::Client {
namespace {

// Turns a service request into the headers, body and digests of one HTTP request, and later judges
// the answer by hashes registered on that same request. BuildHttpRequest drives the outgoing half:
// it adds headers, picks and optionally compresses the body, hands it to AddContentBodyToRequest
// for framing, then calls AddChecksumToRequest. That last step also registers the response hashes
// that ResponseChecksumMatches reads, so one request object must serve both halves. Headers go
// first because the framing of a non-null body keeps a content-length or content-md5 already
// present.
constexpr char kZylClientRequestBodyTag[] = "ZYLClient";
constexpr char kContentLength[] = "content-length";
constexpr char kContentMd5[] = "content-md5";
constexpr char kChecksumHeaderPrefix[] = "x-qor-checksum-";

}  // namespace

void ZYLClient::BuildHttpRequest(const VeltroWebServiceRequest& request,
                                 const std::shared_ptr<Http::HttpRequest>& httpRequest) const {
  // The user agent is set again after the custom headers: no request header replaces it.
  AddHeadersToRequest(httpRequest, request.GetHeaders());
  AddHeadersToRequest(httpRequest, request.GetAdditionalCustomHeaders());

  // An event stream body is attached as it is: it skips compression, length measuring, the chunked
  // header and content-md5.
  if (request.IsEventStreamRequest()) {
    httpRequest->AddContentBody(request.GetBody());
  } else {
    std::shared_ptr<std::iostream> body = request.GetBody();
    const CompressionAlgorithm algorithm =
        request.GetSelectedCompressionAlgorithm(requestCompressionConfig_);
    // If compression fails, body still points to the original stream and no content-encoding is
    // added, so header and body stay in agreement.
    if (algorithm != CompressionAlgorithm::NONE) {
      CompressionOutcome compressed = RequestCompression::compress(body, algorithm);
      if (compressed.IsSuccess()) {
        body = compressed.GetResult();
        AppendHeaderValueToRequest(httpRequest, "content-encoding",
                                   GetCompressionAlgorithmId(algorithm));
      } else {
        ZYL_LOGSTREAM(Error, kZylClientRequestBodyTag, "Failed to compress request, submitting uncompressed");
      }
    }
    const bool chunked = request.IsStreaming() && request.IsChunked() && httpClient_ &&
                         httpClient_->SupportsChunkedTransferEncoding();
    // Gets the compressed stream when there is one, so a length measured there counts the bytes
    // sent, not the original size.
    AddContentBodyToRequest(httpRequest, body, request.ShouldComputeContentMd5(), chunked);
  }

  AddChecksumToRequest(httpRequest, request);

  httpRequest->SetDataReceivedEventHandler(request.GetDataReceivedEventHandler());
  httpRequest->SetDataSentEventHandler(request.GetDataSentEventHandler());
  httpRequest->SetContinueRequestHandler(request.GetContinueRequestHandler());
  httpRequest->SetServiceSpecificParameters(request.GetServiceSpecificParameters());
  // Changes the URI of the HTTP request in place, which is why each attempt needs a fresh request:
  // on a reused one the parameters would be added again.
  request.AddQueryStringParameters(httpRequest->GetUri());
}

void ZYLClient::AddContentBodyToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const std::shared_ptr<std::iostream>& body,
                                        bool needsContentMd5, bool isChunked) const {
  httpRequest->AddContentBody(body);

  if (!body) {
    ZYL_LOGSTREAM(Trace, kZylClientRequestBodyTag, "No content body, content-length headers");
    const Http::HttpMethod method = httpRequest->GetMethod();
    // Without a body, POST and PUT state a length of 0; for other methods a content-length that
    // came in with the request's headers is removed.
    if (method == Http::HttpMethod::HTTP_POST || method == Http::HttpMethod::HTTP_PUT) {
      httpRequest->SetHeaderValue(kContentLength, "0");
    } else {
      httpRequest->DeleteHeader(kContentLength);
    }
  } else if (isChunked && !httpRequest->HasHeader(kContentLength)) {
    // Chunked framing is chosen only when no length is known; a content-length set by the caller
    // wins, and then neither header is touched here.
    httpRequest->SetHeaderValue("transfer-encoding", "chunked");
  } else if (!httpRequest->HasHeader(kContentLength)) {
    if (!httpClient_ || !httpClient_->SupportsChunkedTransferEncoding()) {
      ZYL_LOGSTREAM(Warn, kZylClientRequestBodyTag,
                    "This http client doesn't support transfer-encoding:chunked. "
                        << "The request may fail if it's not a seekable stream.");
    }
    ZYL_LOGSTREAM(Trace, kZylClientRequestBodyTag,
                  "Found body, but content-length has not been set, attempting to compute "
                  "content-length");
    // A stream read to its end by an earlier send still carries eof and fail: no seek works
    // until they are cleared.
    body->clear();
    // Measures by seeking: for a body of 11 bytes the end position is 11, the header becomes "11"
    // and the stream returns to its first byte for sending. An empty stream gives "0", and tellg
    // gives -1 when the stream cannot seek.
    body->seekg(0, std::ios_base::end);
    const std::streamoff length = body->tellg();
    // A failed seek sets the fail flag, which would make the rewind below fail too.
    body->clear();
    body->seekg(0, std::ios_base::beg);
    if (length >= 0) {
      httpRequest->SetHeaderValue(kContentLength, std::to_string(length));
    } else {
      // A length that cannot be measured is left out rather than sent wrong.
      ZYL_LOGSTREAM(Warn, kZylClientRequestBodyTag, "The body stream cannot be measured; content-length is not set.");
    }
  }

  if (needsContentMd5 && body && !httpRequest->HasHeader(kContentMd5)) {
    ZYL_LOGSTREAM(Trace, kZylClientRequestBodyTag,
                  "Found body, and content-md5 needs to be set"
                      << ", attempting to compute content-md5");
    const Utils::Crypto::HashResult digest =
        hash_ ? hash_->Calculate(*body) : Utils::Crypto::HashResult();
    // Hashing may read the stream to its end; the flags left by that would block later reads.
    body->clear();
    if (digest.IsSuccess()) {
      httpRequest->SetHeaderValue(kContentMd5,
                                  Utils::HashingUtils::Base64Encode(digest.GetResult()));
    }
  }
}

void ZYLClient::AddChecksumToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                     const VeltroWebServiceRequest& request) const {
  // The request's own name is lower-cased, so "CRC32" becomes "crc32" and its header
  // "x-qor-checksum-crc32". An override replaces this name altogether.
  std::string algorithm = Utils::StringUtils::ToLower(request.GetChecksumAlgorithmName());
  bool disabled = false;
  if (const auto parameters = request.GetServiceSpecificParameters()) {
    const auto& map = parameters->parameterMap;
    // Taken as given: an override is not lower-cased.
    if (const auto found = map.find("overrideChecksum"); found != map.end()) {
      algorithm = found->second;
    }
    // Only the presence of the key counts, not its value. It beats an override, but leaves the
    // response validation below in force.
    disabled = map.find("overrideChecksumDisable") != map.end();
  }

  if (!disabled && !algorithm.empty()) {
    // This digest travels in content-md5 rather than under the checksum prefix, and an empty
    // digest sets no header.
    if (algorithm == "md5") {
      const Utils::ByteBuffer digest =
          Utils::HashingUtils::CalculateMD5(*GetBodyOrEmptyStream(request));
      if (digest.GetLength() > 0) {
        httpRequest->SetHeaderValue(kContentMd5, Utils::HashingUtils::Base64Encode(digest));
      }
    } else if (std::shared_ptr<Utils::Crypto::Hash> hash = CreateChecksumHash(algorithm)) {
      if (request.IsStreaming() && request.IsChunked() && httpClient_ &&
          httpClient_->SupportsChunkedTransferEncoding()) {
        // The signer and the transport compute it while the chunked body goes out.
        httpRequest->SetRequestHash({algorithm, hash});
      } else {
        // A body sent whole carries its checksum as a header, computed before the send.
        const Utils::Crypto::HashResult digest = hash->Calculate(*GetBodyOrEmptyStream(request));
        // A failed digest does not stop the call; the request goes out without the checksum
        // header.
        if (digest.IsSuccess()) {
          httpRequest->SetHeaderValue(kChecksumHeaderPrefix + algorithm,
                                      Utils::HashingUtils::Base64Encode(digest.GetResult()));
        }
      }
    } else {
      ZYL_LOGSTREAM(Warn, kZylClientRequestBodyTag, "Checksum algorithm: " << algorithm << "is not supported by SDK.");
    }
  }

  // Independent of the request checksum: response hashes are registered even when that one is
  // disabled or has no algorithm.
  if (!request.ShouldValidateResponseChecksum()) return;
  for (const std::string& name : request.GetResponseChecksumAlgorithmNames()) {
    const std::string lowered = Utils::StringUtils::ToLower(name);
    if (std::shared_ptr<Utils::Crypto::Hash> hash = CreateChecksumHash(lowered)) {
      // The lower-cased name is stored with the hash because ResponseChecksumMatches builds the
      // response header's name from it.
      httpRequest->AddResponseValidationHash(lowered, hash);
    } else {
      ZYL_LOGSTREAM(Warn, kZylClientRequestBodyTag,
                    "Checksum algorithm: " << lowered
                                           << " is not supported in validating response body yet.");
    }
  }
}

// Never returns null, so callers may dereference the result directly; a missing body is hashed as
// zero bytes. The temporary pointer keeps the stream alive until the hashing expression ends.
std::shared_ptr<std::iostream> ZYLClient::GetBodyOrEmptyStream(
    const VeltroWebServiceRequest& request) {
  if (std::shared_ptr<std::iostream> body = request.GetBody()) return body;
  return std::make_shared<std::stringstream>("");
}

// Feeds no data itself: the registered hashes must have taken in the response body before this
// call. A response with none of the expected headers passes, and mismatch is written only when the
// result is false.
bool ZYLClient::ResponseChecksumMatches(const Http::HttpRequest& httpRequest,
                                        const Http::HttpResponse& response,
                                        CoreError& mismatch) const {
  for (const Http::ChecksumHash& hash : httpRequest.GetResponseValidationHashes()) {
    const std::string header = kChecksumHeaderPrefix + hash.first;
    // With crc32 and sha256 registered in that order and only "x-qor-checksum-sha256" in the
    // response, crc32 is skipped and sha256 decides.
    if (!response.HasHeader(header.c_str())) continue;
    // Only the first checksum the response carries, in registration order, is checked.
    const Utils::Crypto::HashResult digest = hash.second->GetHash();
    // The comparison is between Base64 texts and must be exact; a digest that could not be
    // computed counts as a mismatch.
    if (digest.IsSuccess() &&
        response.GetHeader(header) == Utils::HashingUtils::Base64Encode(digest.GetResult())) {
      return true;
    }
    // Marked not retryable, and given the response's headers and code so that the caller sees
    // which answer was rejected.
    mismatch = CoreError(CoreErrors::VALIDATION, "", "Response checksums mismatch", false);
    mismatch.SetResponseHeaders(response.GetHeaders());
    mismatch.SetResponseCode(response.GetResponseCode());
    mismatch.SetRemoteHostIpAddress(httpRequest.GetResolvedRemoteHost());
    ZYL_LOGSTREAM(Error, kZylClientRequestBodyTag, mismatch);
    return false;
  }
  return true;
}

}  // namespace Zyl::Client
