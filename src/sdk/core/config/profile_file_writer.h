#pragma once
// The text form in which profiles are written back: one section per profile in name order (its
// keys, credentials first, then the fixed key table), then one section per distinct sso-session.
// Pairs outside the key tables are not written. It reads back into the same fields.

#include <map>
#include <string>

#include "sdk/core/config/profile.h"

namespace Zyl::Config {

// `useProfilePrefix` writes config-file headers ("[profile NAME]"), else credentials-file ones.
std::string FormatProfiles(const std::map<std::string, Profile>& profiles, bool useProfilePrefix);

}  // namespace Zyl::Config
