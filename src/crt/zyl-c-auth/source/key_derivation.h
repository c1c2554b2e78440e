#pragma once
// The pieces of the key derivation that tests reach directly.

#include <stddef.h>
#include <stdint.h>

// True when the 32-byte big-endian candidate exceeds the P-256 group order minus two. Looks at
// every byte whatever the value.
bool zyl_ecc_candidate_above_order_minus_two(const uint8_t* candidate);
