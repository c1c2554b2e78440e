#pragma once
// The raw body of an error response as the marshallers handle it: read whole, and cut before it
// goes into an error's message so a large body never travels with every copy of the error.

#include <cstddef>
#include <istream>
#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/endpoint_text.h"

namespace Zyl::Client {

constexpr size_t kMaxErrorBodyInMessage = 1024;

// The stream from its current position to its end.
std::string ReadErrorBody(std::istream& body);

// At most kMaxErrorBodyInMessage bytes, shortened further so no UTF-8 sequence is split.
std::string ClipErrorBody(const std::string& body);

constexpr size_t kMaxErrorBodyExcerpt = Utils::kMaxEndpointText;
// An error's name or request id as an endpoint gave it is shorter still.
constexpr size_t kMaxEndpointName = 100;

// What a message may quote of a body that is no error document: the body as SafeEndpointText
// leaves it (secrets stripped, printable, one line, bounded with the cut said). Empty for a blank
// body.
std::string ErrorBodyExcerpt(const std::string& body);

// An error document's message as an error may carry it (SafeEndpointText): the body may echo what
// was sent, hold terminal escapes or run to kilobytes.
std::string ErrorDocumentText(const std::string& text);

// The error's name and request id, which the endpoint wrote too, made safe the same way.
void MakeEndpointNamesSafe(CoreError& error);

// "Failed to parse error payload: " and the excerpt, or the reason when it is empty.
std::string UnreadableErrorBodyMessage(const std::string& body);

// A parser's message on a body that does not parse quotes the body where it stopped: it goes into
// an error as an excerpt, so no byte of the body makes the message unreadable or cuts it.
std::string ParserMessageText(const std::string& parserMessage);

// An error document that names no message (none, or an empty one) leaves the error without text:
// its message becomes "The error body gives no message: " and the excerpt (or the reason), so no
// failure ever reads as an empty text.
void SayWhatCameBackWhereNoMessageIs(CoreError& error, const std::string& body);

}  // namespace Zyl::Client
