// Generated from tinyrest.service.json; do not edit.
// Reader of Spot.

#include "sdk/clients/tinyrest/model/spot.h"

#include "sdk/clients/tinyrest/model/json_accessor_members.h"

namespace Zyl::TinyRest::Model {

Spot::Spot(Zyl::Utils::Json::JsonView jsonValue) { *this = jsonValue; }

Spot& Spot::operator=(Zyl::Utils::Json::JsonView jsonValue) {
  if (const char* key = "Everywhere"; jsonValue.ValueExists(key)) {
    m_everywhereHasBeenSet = true;
  }
  if (const char* key = "Size"; jsonValue.ValueExists(key)) {
    m_size = JsonAccessors::Long(jsonValue, key);
    m_sizeHasBeenSet = true;
  }
  if (const char* key = "Open"; jsonValue.ValueExists(key)) {
    m_open = jsonValue.GetBool(key);
    m_openHasBeenSet = true;
  }
  if (const char* key = "Moods"; jsonValue.ValueExists(key)) {
    JsonAccessors::AppendElements(jsonValue.GetObject(key), m_moods, [](const JsonAccessors::JsonView& element) { return MoodMapper::GetMoodForName(element.AsString()); });
    m_moodsHasBeenSet = true;
  }
  if (const char* key = "Notes"; jsonValue.ValueExists(key)) {
    JsonAccessors::AddTextMembers(jsonValue.GetObject(key), m_notes);
    m_notesHasBeenSet = true;
  }
  if (const char* key = "Seen"; jsonValue.ValueExists(key)) {
    m_seen = Zyl::Utils::DateTime(jsonValue.GetDouble(key));
    m_seenHasBeenSet = true;
  }
  return *this;
}

}  // namespace Zyl::TinyRest::Model
