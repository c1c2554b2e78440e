#pragma once
// Generated from tinyxml.service.json; do not edit.
// The values of Mode; a text the model does not know keeps its own value.

#include <cstdint>
#include <string>

namespace Zyl::TinyXml::Model {

enum class Mode : int32_t {
  NOT_SET,
  ON
};

namespace ModeMapper {
// NOT_SET gives the empty text.
std::string GetNameForMode(Mode enumValue);
}  // namespace ModeMapper

}  // namespace Zyl::TinyXml::Model
