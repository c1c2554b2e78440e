#pragma once
// Generated from tinyrest.service.json; do not edit.
// The values of Mood; a text the model does not know keeps its own value.

#include <cstdint>
#include <string>

namespace Zyl::TinyRest::Model {

enum class Mood : int32_t {
  NOT_SET,
  CALM,
  LOUD
};

namespace MoodMapper {
Mood GetMoodForName(const std::string& name);
}  // namespace MoodMapper

}  // namespace Zyl::TinyRest::Model
