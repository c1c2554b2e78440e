#include "sdk/core/client/error_body.h"

#include <iterator>

namespace Zyl::Client {

std::string ReadErrorBody(std::istream& body) {
  return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

std::string ClipErrorBody(const std::string& body) {
  if (body.size() <= kMaxErrorBodyInMessage) return body;
  size_t cut = kMaxErrorBodyInMessage;
  // A continuation byte (10xxxxxx) at the cut belongs to a character that began before it.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut);
}

}  // namespace Zyl::Client
