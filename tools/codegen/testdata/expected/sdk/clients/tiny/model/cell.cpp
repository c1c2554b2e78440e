// Generated from tiny.service.json; do not edit.
// Reader and writer of Cell.

#include "sdk/clients/tiny/model/cell.h"

#include "sdk/clients/tiny/model/json_members.h"

namespace Zyl::Tiny::Model {

Cell::Cell(Zyl::Utils::Json::JsonView jsonValue) { *this = jsonValue; }

Cell& Cell::operator=(Zyl::Utils::Json::JsonView jsonValue) {
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Text", "text")) {
    if (JsonMembers::ReadText(jsonValue, key, m_text)) m_textHasBeenSet = true;
  }
  return *this;
}

Zyl::Utils::Json::JsonValue Cell::Jsonize() const {
  JsonMembers::JsonValue payload;
  if (m_textHasBeenSet) payload.WithString("Text", m_text);
  return payload;
}

}  // namespace Zyl::Tiny::Model
