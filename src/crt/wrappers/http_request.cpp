/*
 * Wraps one runtime HTTP message and turns its status codes into bools and optionals. The
 * constructor takes over a message that may be null, and the methods test for that before calling
 * the runtime, so a failed creation shows up as false, zero or an empty optional. A body travels
 * from a standard stream through a bridge object that the message reads, and the wrapper keeps
 * that bridge alive beside the message.
 */
#include "crt/wrappers/http_request.h"

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/input_stream.h"

namespace Zyl {
namespace Crt {
namespace Http {

HttpMessage::HttpMessage(zyl_allocator* allocator, zyl_http_message* message) noexcept
    : allocator_(allocator), message_(message) {}

HttpMessage::~HttpMessage() {
  // The message drops its reference on the body stream, then the bridge goes with the last owner.
  message_ = zyl_http_message_release(message_);
  bodyStream_.reset();
}

bool HttpMessage::AddHeader(const zyl_http_header& header) noexcept {
  return message_ != nullptr && zyl_http_message_add_header(message_, header) == 0;
}

std::optional<zyl_http_header> HttpMessage::GetHeader(size_t index) const noexcept {
  zyl_http_header header;
  if (message_ == nullptr || zyl_http_message_get_header(message_, &header, index) != 0) {
    return std::nullopt;
  }
  return header;
}

size_t HttpMessage::GetHeaderCount() const noexcept {
  return message_ != nullptr ? zyl_http_message_get_header_count(message_) : 0;
}

bool HttpMessage::SetBody(const std::shared_ptr<std::iostream>& body) noexcept {
  if (message_ == nullptr) return false;
  // The message lets go of the old stream before its bridge is dropped, so it is not left pointing
  // at a bridge whose last owner has gone. A null body stops after this step.
  zyl_http_message_set_body_stream(message_, nullptr);
  bodyStream_.reset();
  if (!body) return true;
  bodyStream_ = MakeShared<Io::StdIOStreamInputStream>(allocator_, body, allocator_);
  zyl_http_message_set_body_stream(message_, bodyStream_->GetUnderlyingStream());
  return true;
}

HttpRequest::HttpRequest(zyl_allocator* allocator)
    : HttpMessage(allocator, zyl_http_message_new_request(allocator)) {}

std::optional<zyl_byte_cursor> HttpRequest::GetPath() const noexcept {
  zyl_byte_cursor path;
  if (message_ == nullptr || zyl_http_message_get_request_path(message_, &path) != 0) {
    return std::nullopt;
  }
  return path;
}

bool HttpRequest::SetPath(zyl_byte_cursor path) noexcept {
  return message_ != nullptr && zyl_http_message_set_request_path(message_, path) == 0;
}

bool HttpRequest::SetMethod(zyl_byte_cursor method) noexcept {
  return message_ != nullptr && zyl_http_message_set_request_method(message_, method) == 0;
}

}  // namespace Http
}  // namespace Crt
}  // namespace Zyl
