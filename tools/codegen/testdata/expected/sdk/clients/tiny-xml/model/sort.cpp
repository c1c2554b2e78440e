// Generated from tinyxml.service.json; do not edit.
// Name mapping of Sort.

#include "sdk/clients/tiny-xml/model/sort.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyXml::Model::SortMapper {
namespace {
const int USER_HASH = Zyl::Utils::HashingUtils::HashString("User");
}  // namespace

Sort GetSortForName(const std::string& name) {
  const int hashCode = Zyl::Utils::HashingUtils::HashString(name.c_str());
  if (hashCode == USER_HASH && name == "User") return Sort::USER;
  return static_cast<Sort>(XmlMembers::OverflowValue(hashCode, name, 1));
}

}  // namespace Zyl::TinyXml::Model::SortMapper
