/*
 * Copies uname's fixed character arrays into strings, so the result doesn't depend on the local
 * struct they came from.
 */
#include "platform/system_description.h"

#include <sys/utsname.h>

namespace quarlo::platform {

SystemDescription DescribeSystem() {
  SystemDescription description;
  struct utsname names {};
  if (::uname(&names) == 0) {
    description.systemName = names.sysname;
    description.release = names.release;
    description.machine = names.machine;
  }
  return description;
}

}  // namespace quarlo::platform
