#pragma once
// Generated from tinyrest.service.json; do not edit.
// The result of Fetch.

#include <iostream>
#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/stream/response_stream.h"

namespace Zyl::TinyRest::Model {

class FetchResult {
 public:
  FetchResult() = default;
  using UnparsedResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;
  FetchResult(UnparsedResult&& result);  // NOLINT: the operation's outcome converts
  FetchResult(FetchResult&& other) noexcept;
  FetchResult(const FetchResult&) = delete;
  FetchResult& operator=(const FetchResult&) = delete;
  // Takes over the body stream (releasing the one held before), then reads the headers.
  FetchResult& operator=(UnparsedResult&& result);
  // A result moved into itself is left alone.
  FetchResult& operator=(FetchResult&& other) noexcept;
  ~FetchResult() = default;

  // Where the body came from, for a failure found in it after the call: the endpoint (scheme,
  // host and port) the request went to and the answer's HTTP status.
  const std::string& GetAnswerEndpoint() const { return m_answerEndpoint; }
  Zyl::Http::HttpResponseCode GetAnswerStatus() const { return m_answerStatus; }

  // The body from its first byte, unread; an empty stream when the reply had none.
  std::iostream& GetPayload() const { return m_payload.GetUnderlyingStream(); }
  void SetPayload(Zyl::Utils::Stream::ResponseStream&& value) { m_payload = std::move(value); }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Zyl::Utils::Stream::ResponseStream m_payload;
  std::string m_requestId{};
  std::string m_answerEndpoint;
  Zyl::Http::HttpResponseCode m_answerStatus = Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE;
};

}  // namespace Zyl::TinyRest::Model
