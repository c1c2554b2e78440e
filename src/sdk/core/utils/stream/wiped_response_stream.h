#pragma once
// Where the body of an answer that carries a secret goes: an in-memory stream whose blocks are
// wiped as they go back; a JSON answer read from it is read as a secret too.

#include <iostream>

namespace Zyl::Utils::Stream {

// A new wiping string stream made with Zyl::New; the caller owns it (Zyl::Delete).
std::iostream* MakeWipedResponseStream();

}  // namespace Zyl::Utils::Stream
