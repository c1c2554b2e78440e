#pragma once
// Generated from tinyxml.service.json; do not edit.
// The values of Sort; a text the model does not know keeps its own value.

#include <cstdint>
#include <string>

namespace Zyl::TinyXml::Model {

enum class Sort : int32_t {
  NOT_SET,
  USER
};

namespace SortMapper {
Sort GetSortForName(const std::string& name);
}  // namespace SortMapper

}  // namespace Zyl::TinyXml::Model
