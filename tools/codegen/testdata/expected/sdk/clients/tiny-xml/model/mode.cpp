// Generated from tinyxml.service.json; do not edit.
// Name mapping of Mode.

#include "sdk/clients/tiny-xml/model/mode.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model::ModeMapper {
std::string GetNameForMode(Mode enumValue) {
  switch (enumValue) {
    case Mode::NOT_SET:
      return {};
    case Mode::ON:
      return "ON";
    default:
      return XmlMembers::OverflowName(static_cast<int32_t>(enumValue));
  }
}

}  // namespace Zyl::TinyXml::Model::ModeMapper
