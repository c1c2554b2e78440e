#pragma once
// The raw body of an error response as the marshallers handle it: read whole, and cut before it
// goes into an error's message so a large body never travels with every copy of the error.

#include <cstddef>
#include <istream>
#include <string>

#include "sdk/core/client/core_errors.h"

namespace Zyl::Client {

constexpr size_t kMaxErrorBodyInMessage = 1024;

// The stream from its current position to its end.
std::string ReadErrorBody(std::istream& body);

// At most kMaxErrorBodyInMessage bytes, shortened further so no UTF-8 sequence is split.
std::string ClipErrorBody(const std::string& body);

constexpr size_t kMaxErrorBodyExcerpt = 160;

// What a message may quote of a body that is no error document: the lines of secret headers and
// the secret URL parameters emptied (a body may echo the request), blanks and line ends as one
// blank, every byte of no printable character as '?', at most kMaxErrorBodyExcerpt bytes ("..."
// where it was cut), so the message stays short, whole and one line. Empty for a blank body.
std::string ErrorBodyExcerpt(const std::string& body);

// "Failed to parse error payload: " and the excerpt, or the reason when it is empty.
std::string UnreadableErrorBodyMessage(const std::string& body);

// A parser's message on a body that does not parse quotes the body where it stopped: it goes into
// an error as an excerpt (printable, one short line, secrets emptied), so no byte of the body
// makes the message unreadable or cuts it.
std::string ParserMessageText(const std::string& parserMessage);

// An error document that names no message (none, or an empty one) leaves the error without text:
// its message becomes "The error body gives no message: " and the excerpt (or the reason), so no
// failure ever reads as an empty text.
void SayWhatCameBackWhereNoMessageIs(CoreError& error, const std::string& body);

}  // namespace Zyl::Client
