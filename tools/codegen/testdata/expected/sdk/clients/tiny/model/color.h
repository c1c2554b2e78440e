#pragma once
// Generated from tiny.service.json; do not edit.
// The values of Color; a text the model does not know keeps its own value.

#include <cstdint>
#include <string>

namespace Zyl::Tiny::Model {

enum class Color : int32_t {
  NOT_SET,
  RED,
  DARK_BLUE
};

namespace ColorMapper {
Color GetColorForName(const std::string& name);
// NOT_SET gives the empty text.
std::string GetNameForColor(Color enumValue);
}  // namespace ColorMapper

}  // namespace Zyl::Tiny::Model
