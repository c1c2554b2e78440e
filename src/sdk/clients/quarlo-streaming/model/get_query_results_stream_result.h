#pragma once
// The result of GetQueryResultsStream: the response body, unread, as a stream the result owns,
// with the update count and the request id from the response headers. Move-only, as its stream.

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/stream/response_stream.h"

namespace Zyl::QuarloStreaming::Model {

class GetQueryResultsStreamResult {
 public:
  using UnparsedResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;

  GetQueryResultsStreamResult() = default;
  GetQueryResultsStreamResult(UnparsedResult&& result);  // NOLINT: the operation's outcome converts
  GetQueryResultsStreamResult(GetQueryResultsStreamResult&& other) noexcept;
  GetQueryResultsStreamResult(const GetQueryResultsStreamResult&) = delete;
  GetQueryResultsStreamResult& operator=(const GetQueryResultsStreamResult&) = delete;
  // Releases the stream held before; an absent header keeps its member as it was.
  GetQueryResultsStreamResult& operator=(UnparsedResult&& result);
  // Releases the stream held before; a result assigned to itself is left alone.
  GetQueryResultsStreamResult& operator=(GetQueryResultsStreamResult&& other) noexcept;
  ~GetQueryResultsStreamResult() = default;

  // The body from its first byte; a result without a body hands out an empty stream.
  std::iostream& GetPayload() const { return m_body.GetUnderlyingStream(); }

  // "x-qorx-quarlo-update-count": its leading decimal digits, 0 without any.
  int64_t GetUpdateCount() const { return m_updateCount; }
  void SetUpdateCount(int64_t value) { m_updateCount = value; }

  // "x-qorx-requestid".
  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(std::string value) { m_requestId = std::move(value); }

 private:
  Zyl::Utils::Stream::ResponseStream m_body;
  int64_t m_updateCount = 0;
  std::string m_requestId;
};

}  // namespace Zyl::QuarloStreaming::Model
