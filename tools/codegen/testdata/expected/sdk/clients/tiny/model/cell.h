#pragma once
// Generated from tiny.service.json; do not edit.
// The shape Cell (PascalCase keys, else their lowerCamelCase twins).

#include <string>
#include <utility>

#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/json/json_view.h"

namespace Zyl::Tiny::Model {

class Cell {
 public:
  Cell() = default;
  explicit Cell(Zyl::Utils::Json::JsonView jsonValue);
  // Takes the members whose keys hold a value of their type; the others keep theirs.
  Cell& operator=(Zyl::Utils::Json::JsonView jsonValue);
  Zyl::Utils::Json::JsonValue Jsonize() const;


  const std::string& GetText() const { return m_text; }
  bool TextHasBeenSet() const { return m_textHasBeenSet; }
  void SetText(const std::string& value) {
    m_text = value;
    m_textHasBeenSet = true;
  }
  void SetText(std::string&& value) {
    m_text = std::move(value);
    m_textHasBeenSet = true;
  }

 private:
  std::string m_text{};
  bool m_textHasBeenSet = false;
};

}  // namespace Zyl::Tiny::Model
