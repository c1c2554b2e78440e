#pragma once

namespace quarlo::platform {

// The status a crypto call of this layer returns: 0 for success, otherwise the first code on
// OpenSSL's error queue, or -1 when the library left none (a tag that does not verify, a call in
// the wrong state). The queue is cleared either way so that codes never leak into a later call.
long TakeOpenSslStatus();

}  // namespace quarlo::platform
