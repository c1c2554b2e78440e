#pragma once
// The raw body of an error response as the marshallers handle it: read whole, and cut before it
// goes into an error's message so a large body never travels with every copy of the error.

#include <cstddef>
#include <istream>
#include <string>

namespace Zyl::Client {

constexpr size_t kMaxErrorBodyInMessage = 1024;

// The stream from its current position to its end.
std::string ReadErrorBody(std::istream& body);

// At most kMaxErrorBodyInMessage bytes, shortened further so no UTF-8 sequence is split.
std::string ClipErrorBody(const std::string& body);

}  // namespace Zyl::Client
