#pragma once
#include <string>

namespace quarlo::platform {

// What uname reports: the system name and release ("Linux", "6.1.0-18-amd64") and the machine
// ("x86_64"). Empty texts when uname fails.
struct SystemDescription {
  std::string systemName;
  std::string release;
  std::string machine;
};

SystemDescription DescribeSystem();

}  // namespace quarlo::platform
