#pragma once
// Where a response body goes when the request names no other place: a new in-memory stream.

#include <iostream>

namespace Zyl::Utils::Stream {

// A new DefaultUnderlyingStream made with Zyl::New; the caller owns it (Zyl::Delete).
std::iostream* MakeDefaultResponseStream();

}  // namespace Zyl::Utils::Stream
