#include "sdk/core/client/error_body.h"

#include <iterator>

#include "sdk/core/http/curl/redacted_log_text.h"

namespace Zyl::Client {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the UTF-8 sequence at `at` when it is one printable character; 0 for a control
// character (C0, DEL, C1), a surrogate, an overlong or cut sequence and a stray byte.
size_t PrintableCharacterLength(const std::string& text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080..U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = at + 2; i < at + length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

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

std::string ErrorBodyExcerpt(const std::string& body) {
  const std::string text = Http::RedactedHeaderText(ClipErrorBody(body));
  std::string excerpt;
  size_t at = 0;
  while (at < text.size()) {
    if (IsBlank(text[at])) {
      if (!excerpt.empty() && excerpt.back() != ' ') excerpt.push_back(' ');
      ++at;
      continue;
    }
    const size_t length = PrintableCharacterLength(text, at);
    const size_t taken = length == 0 ? 1 : length;
    if (excerpt.size() + taken > kMaxErrorBodyExcerpt) {
      excerpt += "...";
      return excerpt;
    }
    if (length == 0) {
      excerpt.push_back('?');
    } else {
      excerpt.append(text, at, length);
    }
    at += taken;
  }
  if (!excerpt.empty() && excerpt.back() == ' ') excerpt.pop_back();
  return excerpt;
}

namespace {

// The excerpt, or why there is none.
std::string ExcerptOrReason(const std::string& body) {
  const std::string excerpt = ErrorBodyExcerpt(body);
  if (!excerpt.empty()) return excerpt;
  return body.empty() ? std::string("the body is empty")
                      : "the body holds only blanks (" + std::to_string(body.size()) + " bytes)";
}

}  // namespace

std::string UnreadableErrorBodyMessage(const std::string& body) {
  return "Failed to parse error payload: " + ExcerptOrReason(body);
}

std::string ParserMessageText(const std::string& parserMessage) {
  return ErrorBodyExcerpt(parserMessage);
}

void SayWhatCameBackWhereNoMessageIs(CoreError& error, const std::string& body) {
  if (error.GetMessage().empty()) {
    error.SetMessage("The error body gives no message: " + ExcerptOrReason(body));
  }
}

}  // namespace Zyl::Client
