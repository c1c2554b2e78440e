#pragma once

// The driver's version, as SQL_DRIVER_VER and the set-up dialog report it. The build reads it from
// this line too (the project's version, the library's file version, the packages' version), so
// this is the one place to change it.

#include <string_view>

inline constexpr std::string_view kInfoDriverVersion = "2.0.5.0";
