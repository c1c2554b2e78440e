#pragma once
#include <cstdint>
#include <string>

namespace Zyl::Http {

enum class Scheme : int32_t { HTTP = 0, HTTPS = 1 };

// "http" after trimming and lower-casing is HTTP; every other text is HTTPS.
Scheme ParseScheme(const std::string& text);

namespace SchemeMapper {
// The same rule as ParseScheme; a null text is HTTPS.
Scheme FromString(const char* text);
// HTTPS is "https"; every other value is "http".
const char* ToString(Scheme scheme);
}  // namespace SchemeMapper

}  // namespace Zyl::Http
