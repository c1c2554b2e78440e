/*
 * Turns the raw text of a failed response into strings an error can carry. Excerpts, parser
 * messages, document messages, names and request ids go through SafeEndpointText, the names and
 * ids with the tighter kMaxEndpointName bound; ClipErrorBody only limits the length. Both fallback
 * texts rest on ExcerptOrReason, so a body with nothing to quote still yields a reason.
 */
#include "sdk/core/client/error_body.h"

#include <iterator>

#include "sdk/core/utils/endpoint_text.h"

namespace Zyl::Client {
std::string ReadErrorBody(std::istream& body) {
  // Stream buffer iterators skip no whitespace, so the bytes arrive unchanged. The stream is left
  // at its end, so a second call without a seek returns an empty string.
  return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

std::string ClipErrorBody(const std::string& body) {
  if (body.size() <= kMaxErrorBodyInMessage) return body;
  // body[cut] is the first byte dropped, and the size check above keeps that index in range. With
  // a two-byte character at bytes 1023 and 1024, body[1024] is a continuation byte, so cut steps
  // back to 1023 and the whole character goes.
  size_t cut = kMaxErrorBodyInMessage;
  // A continuation byte (10xxxxxx) at the cut belongs to a character that began before it.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut);
}

std::string ErrorBodyExcerpt(const std::string& body) { return Utils::SafeEndpointText(body); }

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
  return Utils::SafeEndpointText(parserMessage);
}

std::string ErrorDocumentText(const std::string& text) { return Utils::SafeEndpointText(text); }

void MakeEndpointNamesSafe(CoreError& error) {
  error.SetExceptionName(Utils::SafeEndpointText(error.GetExceptionName(), kMaxEndpointName));
  error.SetRequestId(Utils::SafeEndpointText(error.GetRequestId(), kMaxEndpointName));
}

void SayWhatCameBackWhereNoMessageIs(CoreError& error, const std::string& body) {
  if (error.GetMessage().empty()) {
    error.SetMessage("The error body gives no message: " + ExcerptOrReason(body));
  }
}

}  // namespace Zyl::Client
