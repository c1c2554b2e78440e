// Generated from tiny.service.json; do not edit.
// Name mapping of Color.

#include "sdk/clients/tiny/model/color.h"

#include "sdk/clients/tiny/model/json_members.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::Tiny::Model::ColorMapper {
namespace {
const int RED_HASH = Zyl::Utils::HashingUtils::HashString("RED");
const int DARK_BLUE_HASH = Zyl::Utils::HashingUtils::HashString("DARK-BLUE");
}  // namespace

Color GetColorForName(const std::string& name) {
  const int hashCode = Zyl::Utils::HashingUtils::HashString(name.c_str());
  if (hashCode == RED_HASH && name == "RED") return Color::RED;
  if (hashCode == DARK_BLUE_HASH && name == "DARK-BLUE") return Color::DARK_BLUE;
  return static_cast<Color>(JsonMembers::OverflowValue(hashCode, name, 2));
}

std::string GetNameForColor(Color enumValue) {
  switch (enumValue) {
    case Color::NOT_SET:
      return {};
    case Color::RED:
      return "RED";
    case Color::DARK_BLUE:
      return "DARK-BLUE";
    default:
      return JsonMembers::OverflowName(static_cast<int32_t>(enumValue));
  }
}

}  // namespace Zyl::Tiny::Model::ColorMapper
