// Generated from tiny.service.json; do not edit.
// Reader and writer of Box.

#include "sdk/clients/tiny/model/box.h"

#include "sdk/clients/tiny/model/json_members.h"

namespace Zyl::Tiny::Model {

Box::Box(Zyl::Utils::Json::JsonView jsonValue) { *this = jsonValue; }

Box& Box::operator=(Zyl::Utils::Json::JsonView jsonValue) {
  if (const char* key = JsonMembers::PresentKey(jsonValue, "label")) {
    if (JsonMembers::ReadText(jsonValue, key, m_label)) m_labelHasBeenSet = true;
  }
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Size")) {
    if (JsonMembers::ReadLong(jsonValue, key, m_size)) m_sizeHasBeenSet = true;
  }
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Shade")) {
    if (JsonMembers::ReadEnum(jsonValue, key, m_shade, ColorMapper::GetColorForName)) m_shadeHasBeenSet = true;
  }
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Cells")) {
    if (JsonMembers::ReadList(jsonValue, key, m_cells, JsonMembers::ShapeElement<Cell>)) m_cellsHasBeenSet = true;
  }
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Tags")) {
    if (JsonMembers::ReadTextMap(jsonValue, key, m_tags)) m_tagsHasBeenSet = true;
  }
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Seen")) {
    if (JsonMembers::ReadTimestamp(jsonValue, key, m_seen)) m_seenHasBeenSet = true;
  }
  return *this;
}

Zyl::Utils::Json::JsonValue Box::Jsonize() const {
  JsonMembers::JsonValue payload;
  if (m_labelHasBeenSet) payload.WithString("label", m_label);
  if (m_sizeHasBeenSet) payload.WithInt64("Size", m_size);
  if (m_shadeHasBeenSet) payload.WithString("Shade", ColorMapper::GetNameForColor(m_shade));
  if (m_cellsHasBeenSet) payload.WithArray("Cells", JsonMembers::ShapeArray(m_cells));
  if (m_tagsHasBeenSet) payload.WithObject("Tags", JsonMembers::TextMapObject(m_tags));
  if (m_seenHasBeenSet) payload.WithDouble("Seen", JsonMembers::Seconds(m_seen));
  return payload;
}

}  // namespace Zyl::Tiny::Model
