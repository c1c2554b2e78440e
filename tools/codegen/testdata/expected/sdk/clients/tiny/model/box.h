#pragma once
// Generated from tiny.service.json; do not edit.
// The shape Box.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tiny/model/cell.h"
#include "sdk/clients/tiny/model/color.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/json/json_view.h"

namespace Zyl::Tiny::Model {

class Box {
 public:
  Box() = default;
  explicit Box(Zyl::Utils::Json::JsonView jsonValue);
  // Takes the members whose keys hold a value of their type; the others keep theirs.
  Box& operator=(Zyl::Utils::Json::JsonView jsonValue);
  Zyl::Utils::Json::JsonValue Jsonize() const;


  const std::string& GetLabel() const { return m_label; }
  bool LabelHasBeenSet() const { return m_labelHasBeenSet; }
  void SetLabel(const std::string& value) {
    m_label = value;
    m_labelHasBeenSet = true;
  }
  void SetLabel(std::string&& value) {
    m_label = std::move(value);
    m_labelHasBeenSet = true;
  }

  int64_t GetSize() const { return m_size; }
  bool SizeHasBeenSet() const { return m_sizeHasBeenSet; }
  void SetSize(int64_t value) {
    m_size = value;
    m_sizeHasBeenSet = true;
  }

  Color GetShade() const { return m_shade; }
  bool ShadeHasBeenSet() const { return m_shadeHasBeenSet; }
  void SetShade(Color value) {
    m_shade = value;
    m_shadeHasBeenSet = true;
  }

  const std::vector<Cell>& GetCells() const { return m_cells; }
  bool CellsHasBeenSet() const { return m_cellsHasBeenSet; }
  void SetCells(const std::vector<Cell>& value) {
    m_cells = value;
    m_cellsHasBeenSet = true;
  }
  void SetCells(std::vector<Cell>&& value) {
    m_cells = std::move(value);
    m_cellsHasBeenSet = true;
  }

  const std::map<std::string, std::string>& GetTags() const { return m_tags; }
  bool TagsHasBeenSet() const { return m_tagsHasBeenSet; }
  void SetTags(const std::map<std::string, std::string>& value) {
    m_tags = value;
    m_tagsHasBeenSet = true;
  }
  void SetTags(std::map<std::string, std::string>&& value) {
    m_tags = std::move(value);
    m_tagsHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetSeen() const { return m_seen; }
  bool SeenHasBeenSet() const { return m_seenHasBeenSet; }
  void SetSeen(const Zyl::Utils::DateTime& value) {
    m_seen = value;
    m_seenHasBeenSet = true;
  }
  void SetSeen(Zyl::Utils::DateTime&& value) {
    m_seen = std::move(value);
    m_seenHasBeenSet = true;
  }

 private:
  std::string m_label{};
  bool m_labelHasBeenSet = false;
  int64_t m_size{};
  bool m_sizeHasBeenSet = false;
  Color m_shade{};
  bool m_shadeHasBeenSet = false;
  std::vector<Cell> m_cells{};
  bool m_cellsHasBeenSet = false;
  std::map<std::string, std::string> m_tags{};
  bool m_tagsHasBeenSet = false;
  Zyl::Utils::DateTime m_seen{};
  bool m_seenHasBeenSet = false;
};

}  // namespace Zyl::Tiny::Model
