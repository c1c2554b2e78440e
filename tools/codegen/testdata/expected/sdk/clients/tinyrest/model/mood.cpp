// Generated from tinyrest.service.json; do not edit.
// Name mapping of Mood.

#include "sdk/clients/tinyrest/model/mood.h"

#include "sdk/clients/tinyrest/model/json_members.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyRest::Model::MoodMapper {
namespace {
const int CALM_HASH = Zyl::Utils::HashingUtils::HashString("CALM");
const int LOUD_HASH = Zyl::Utils::HashingUtils::HashString("LOUD");
}  // namespace

Mood GetMoodForName(const std::string& name) {
  const int hashCode = Zyl::Utils::HashingUtils::HashString(name.c_str());
  if (hashCode == CALM_HASH && name == "CALM") return Mood::CALM;
  if (hashCode == LOUD_HASH && name == "LOUD") return Mood::LOUD;
  return static_cast<Mood>(JsonMembers::OverflowValue(hashCode, name, 2));
}

}  // namespace Zyl::TinyRest::Model::MoodMapper
