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
};

}  // namespace Zyl::TinyRest::Model
