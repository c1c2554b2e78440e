#pragma once
// The built-in partitions document every endpoint provider hands to its rule engine.

#include <cstddef>

namespace Zyl::Endpoint {

// A static NUL-terminated JSON text.
const char* GetPartitionsJson();
// Its length without the NUL.
size_t GetPartitionsJsonSize();

}  // namespace Zyl::Endpoint
