#pragma once
// Generated from tinyxml.service.json; do not edit.
// The values of Shade; a text the model does not know keeps its own value.

#include <cstdint>
#include <string>

namespace Zyl::TinyXml::Model {

enum class Shade : int32_t {
  NOT_SET,
  LIGHT,
  DARK_BLUE
};

namespace ShadeMapper {
Shade GetShadeForName(const std::string& name);
// NOT_SET gives the empty text.
std::string GetNameForShade(Shade enumValue);
}  // namespace ShadeMapper

}  // namespace Zyl::TinyXml::Model
