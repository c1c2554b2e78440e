#pragma once
// The runtime HTTP message behind a class: headers, path, method and a body read from a standard
// stream through a runtime input stream. The asymmetric signer hands SDK requests to the runtime
// signer in this form.

#include <zyl/http/request_response.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Io {
class StdIOStreamInputStream;
}

namespace Http {

class HttpMessage {
 public:
  virtual ~HttpMessage();
  HttpMessage(const HttpMessage&) = delete;
  HttpMessage& operator=(const HttpMessage&) = delete;

  bool AddHeader(const zyl_http_header& header) noexcept;
  // Empty when the index is not below the count.
  std::optional<zyl_http_header> GetHeader(size_t index) const noexcept;
  size_t GetHeaderCount() const noexcept;
  // The body is read through a runtime input stream over this stream; null removes the body.
  bool SetBody(const std::shared_ptr<std::iostream>& body) noexcept;

  zyl_http_message* GetUnderlyingMessage() const noexcept { return message_; }

 protected:
  // Takes over the message's reference; null when it could not be made.
  HttpMessage(zyl_allocator* allocator, zyl_http_message* message) noexcept;

  zyl_allocator* allocator_;
  zyl_http_message* message_;
  std::shared_ptr<Io::StdIOStreamInputStream> bodyStream_;
};

class HttpRequest : public HttpMessage {
 public:
  explicit HttpRequest(zyl_allocator* allocator = ApiAllocator());

  // Empty while the runtime has none.
  std::optional<zyl_byte_cursor> GetPath() const noexcept;
  bool SetPath(zyl_byte_cursor path) noexcept;
  bool SetMethod(zyl_byte_cursor method) noexcept;
};

}  // namespace Http
}  // namespace Crt
}  // namespace Zyl
