#pragma once
// Fixed-width integers written most significant byte first, as wire formats want them.

#include <cstdint>
#include <string>

namespace Zyl::Utils {

// Appends exactly eight bytes to `bytes`.
void AppendBigEndian64(std::string& bytes, uint64_t value);

}  // namespace Zyl::Utils
