#pragma once
#include <string>

namespace Zyl::Utils {

// Every non-empty dot-separated label is 1-63 letters, digits and inner '-', starting and ending
// with a letter or digit; empty labels are skipped, and at least one label must remain.
bool IsValidHost(const std::string& host);

}  // namespace Zyl::Utils
