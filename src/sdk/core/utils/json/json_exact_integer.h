#pragma once
// Integers outside the 32-bit range keep their exact decimal text. The JSON library keeps only a
// double, so such a number lives in a raw node, whose text the library's printer writes as it is,
// with the double and the clamped 32-bit value kept beside it for the other reads. Only these
// helpers make raw nodes, so in the SDK's trees a raw node is always such a number.

#include <cstdint>

struct cJSON;

namespace Zyl::Utils::Json::ExactInteger {

bool IsExactInteger(const cJSON* node);
// A plain number or an exact integer.
bool IsNumber(const cJSON* node);

// A number node for the value: a plain one inside the 32-bit range, else an exact integer. Null
// when the library cannot allocate.
cJSON* Create(int64_t value);

// After a successful parse of text into root: every number whose literal has no fraction or
// exponent and lies outside the 32-bit range takes its literal as exact text.
void KeepParsedLiterals(const char* text, cJSON* root);

// The exact text read as a 64-bit integer (clamped), or the double truncated toward zero and
// clamped to the 64-bit range (NaN gives 0).
int64_t ToInt64(const cJSON* node);

}  // namespace Zyl::Utils::Json::ExactInteger
