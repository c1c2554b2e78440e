// The loopback listener's request parser over arbitrary connections: it never crashes, answers
// with one of its three results, and takes a request only when it is the one form post it knows.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/auth/http/parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(request);
  Parser parser;
  const int result = parser.Parse(stream);
  FUZZ_CHECK(result == 0 || result == 1 || result == 2);
  FUZZ_CHECK((result == 2) == request.empty());
  FUZZ_CHECK((result == 0) == parser.IsFinished());
  if (result == 0) {
    const auto& headers = parser.Headers();
    const auto type = headers.find("Content-Type");
    const auto length = headers.find("Content-Length");
    FUZZ_CHECK(type != headers.end() && type->second == "application/x-www-form-urlencoded");
    FUZZ_CHECK(length != headers.end() && !length->second.empty() && length->second[0] != '0');
    FUZZ_CHECK(request.find("POST") != std::string::npos);
    for (const auto& [name, value] : parser.BodyParameters()) {
      FUZZ_CHECK(name.find('&') == std::string::npos && value.find('&') == std::string::npos);
    }
  }
  return 0;
}
