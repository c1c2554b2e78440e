/*
 * Linear, case-insensitive scans over the header lines in stored order.
 */
#include "support/recorded_request.h"

#include <strings.h>

namespace quarlo::testing {

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  // A header sent with an empty value gives the same result; HasHeader tells the two apart.
  return "";
}

}  // namespace quarlo::testing
