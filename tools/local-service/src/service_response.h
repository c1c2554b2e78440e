#pragma once
// An answer of the service before it goes on the wire, and the error forms of its two protocols:
// JSON ("__type" and "Message", the name also in "x-qorx-ErrorType") and object storage's XML.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "held_folder.h"
#include "signature.h"
#include "spool_file.h"

namespace quarlo_local {

inline constexpr std::string_view kJsonContentType = "application/x-qor-json-1.1";
inline constexpr std::string_view kStreamContentType = "application/json";

// A piece of a body: text, or a range of a file of a result.
struct BodyPiece {
  std::string_view text;
  const SpoolFile* file = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;

  uint64_t Size() const { return file != nullptr ? length : text.size(); }
};

struct ServiceResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  HeaderList headers;
  // A body served from a part of an open file instead of `body` (object storage).
  std::shared_ptr<const FileDescriptor> file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // A body sent as these pieces in order instead of `body`; `owner` keeps them alive.
  std::vector<BodyPiece> pieces;
  std::shared_ptr<const void> owner;
  // HEAD: only the headers, with the length the body would have.
  bool head_only = false;
  uint64_t head_length = 0;

  uint64_t BodyLength() const;
};

void AppendXmlEscaped(std::string& out, std::string_view text);

ServiceResponse JsonError(int status, std::string_view name, std::string_view message,
                          std::string_view content_type = kJsonContentType);

// `resource` is the key or bucket the error is about (may be empty).
ServiceResponse XmlError(int status, std::string_view code, std::string_view message,
                         std::string_view resource, std::string_view request_id);

}  // namespace quarlo_local
