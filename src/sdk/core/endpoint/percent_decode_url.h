#pragma once
// The URL text of a resolved endpoint with its percent escapes decoded before it is parsed.

#include <string>

namespace Zyl::Endpoint {

// "%XX" becomes its byte and "+" a space; a broken escape is copied as written, and one still
// open at the end of the text is dropped.
std::string PercentDecodeUrl(const std::string& text);

}  // namespace Zyl::Endpoint
