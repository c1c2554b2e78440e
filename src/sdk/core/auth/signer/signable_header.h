#pragma once
// The header test the runtime signer asks about each header of a request: a header in the
// signer's skipped set (lower-case names) stays out of the signature.

#include <set>
#include <string>

struct zyl_byte_cursor;

namespace Zyl::Client {

// `userData` is the signer's skipped-header set (std::set<std::string>); the name is compared
// lower-cased and byte for byte. True when the header is to be signed.
bool IsSignableHeader(const zyl_byte_cursor* name, void* userData);

}  // namespace Zyl::Client
