// Generated from tinyxml.service.json; do not edit.
// Name mapping of Shade.

#include "sdk/clients/tiny-xml/model/shade.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyXml::Model::ShadeMapper {
namespace {
const int LIGHT_HASH = Zyl::Utils::HashingUtils::HashString("LIGHT");
const int DARK_BLUE_HASH = Zyl::Utils::HashingUtils::HashString("dark:blue");
}  // namespace

Shade GetShadeForName(const std::string& name) {
  const int hashCode = Zyl::Utils::HashingUtils::HashString(name.c_str());
  if (hashCode == LIGHT_HASH && name == "LIGHT") return Shade::LIGHT;
  if (hashCode == DARK_BLUE_HASH && name == "dark:blue") return Shade::DARK_BLUE;
  return static_cast<Shade>(XmlMembers::OverflowValue(hashCode, name, 2));
}

std::string GetNameForShade(Shade enumValue) {
  switch (enumValue) {
    case Shade::NOT_SET:
      return {};
    case Shade::LIGHT:
      return "LIGHT";
    case Shade::DARK_BLUE:
      return "dark:blue";
    default:
      return XmlMembers::OverflowName(static_cast<int32_t>(enumValue));
  }
}

}  // namespace Zyl::TinyXml::Model::ShadeMapper
