#pragma once
// Generated from tinyxml.service.json; do not edit.
// The result of GetFile.

#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/stream/response_stream.h"

namespace Zyl::TinyXml::Model {

class GetFileResult {
 public:
  GetFileResult() = default;
  using UnparsedResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;
  GetFileResult(UnparsedResult&& result);  // NOLINT: the operation's outcome converts
  GetFileResult(GetFileResult&& other) noexcept;
  GetFileResult(const GetFileResult&) = delete;
  GetFileResult& operator=(const GetFileResult&) = delete;
  // Takes over the body stream (releasing the one held before), then reads the headers.
  GetFileResult& operator=(UnparsedResult&& result);
  // A result moved into itself is left alone.
  GetFileResult& operator=(GetFileResult&& other) noexcept;
  ~GetFileResult() = default;

  // Where the body came from, for a failure found in it after the call: the endpoint (scheme,
  // host and port) the request went to and the answer's HTTP status.
  const std::string& GetAnswerEndpoint() const { return m_answerEndpoint; }
  Zyl::Http::HttpResponseCode GetAnswerStatus() const { return m_answerStatus; }

  // The body from its first byte, unread; an empty stream when the reply had none.
  std::iostream& GetBody() const { return m_body.GetUnderlyingStream(); }
  void SetBody(Zyl::Utils::Stream::ResponseStream&& value) { m_body = std::move(value); }

  int64_t GetLength() const { return m_length; }
  void SetLength(int64_t value) {
    m_length = value;
  }

  const Zyl::Utils::DateTime& GetModified() const { return m_modified; }
  void SetModified(const Zyl::Utils::DateTime& value) {
    m_modified = value;
  }
  void SetModified(Zyl::Utils::DateTime&& value) {
    m_modified = std::move(value);
  }

  const Zyl::Utils::DateTime& GetRetain() const { return m_retain; }
  void SetRetain(const Zyl::Utils::DateTime& value) {
    m_retain = value;
  }
  void SetRetain(Zyl::Utils::DateTime&& value) {
    m_retain = std::move(value);
  }

  bool GetDeleted() const { return m_deleted; }
  void SetDeleted(bool value) {
    m_deleted = value;
  }

  const std::map<std::string, std::string>& GetMeta() const { return m_meta; }
  void SetMeta(const std::map<std::string, std::string>& value) {
    m_meta = value;
  }
  void SetMeta(std::map<std::string, std::string>&& value) {
    m_meta = std::move(value);
  }

  void AddMeta(const std::string& key, const std::string& value) {
    m_meta[key] = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Zyl::Utils::Stream::ResponseStream m_body;
  int64_t m_length{};
  Zyl::Utils::DateTime m_modified{};
  Zyl::Utils::DateTime m_retain{};
  bool m_deleted{};
  std::map<std::string, std::string> m_meta{};
  std::string m_requestId{};
  std::string m_answerEndpoint;
  Zyl::Http::HttpResponseCode m_answerStatus = Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE;
};

}  // namespace Zyl::TinyXml::Model
