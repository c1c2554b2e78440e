#pragma once
#include <string>

namespace Zyl::Http {

enum class Scheme { HTTP = 0, HTTPS = 1 };

// "http" after trimming and lower-casing is HTTP; every other text is HTTPS.
Scheme ParseScheme(const std::string& text);

}  // namespace Zyl::Http
