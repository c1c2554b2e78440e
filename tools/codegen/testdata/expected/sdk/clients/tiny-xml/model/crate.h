#pragma once
// Generated from tinyxml.service.json; do not edit.
// The shape Crate, read from its own element and written as one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tiny-xml/model/lid.h"
#include "sdk/clients/tiny-xml/model/nothing.h"
#include "sdk/clients/tiny-xml/model/shade.h"
#include "sdk/clients/tiny-xml/model/tag.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyXml::Model {

class Crate {
 public:
  Crate() = default;
  explicit Crate(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children (or attributes) the element has; the others keep theirs.
  Crate& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Appends the element of that name, with the members that were set.
  void WriteXmlElement(std::string& out, const char* name) const;

  const std::string& GetName() const { return m_name; }
  bool NameHasBeenSet() const { return m_nameHasBeenSet; }
  void SetName(const std::string& value) {
    m_name = value;
    m_nameHasBeenSet = true;
  }
  void SetName(std::string&& value) {
    m_name = std::move(value);
    m_nameHasBeenSet = true;
  }

  int64_t GetSize() const { return m_size; }
  bool SizeHasBeenSet() const { return m_sizeHasBeenSet; }
  void SetSize(int64_t value) {
    m_size = value;
    m_sizeHasBeenSet = true;
  }

  bool GetOpen() const { return m_open; }
  bool OpenHasBeenSet() const { return m_openHasBeenSet; }
  void SetOpen(bool value) {
    m_open = value;
    m_openHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetPacked() const { return m_packed; }
  bool PackedHasBeenSet() const { return m_packedHasBeenSet; }
  void SetPacked(const Zyl::Utils::DateTime& value) {
    m_packed = value;
    m_packedHasBeenSet = true;
  }
  void SetPacked(Zyl::Utils::DateTime&& value) {
    m_packed = std::move(value);
    m_packedHasBeenSet = true;
  }

  Shade GetShade() const { return m_shade; }
  bool ShadeHasBeenSet() const { return m_shadeHasBeenSet; }
  void SetShade(Shade value) {
    m_shade = value;
    m_shadeHasBeenSet = true;
  }

  const Lid& GetLid() const { return m_lid; }
  bool LidHasBeenSet() const { return m_lidHasBeenSet; }
  void SetLid(const Lid& value) {
    m_lid = value;
    m_lidHasBeenSet = true;
  }
  void SetLid(Lid&& value) {
    m_lid = std::move(value);
    m_lidHasBeenSet = true;
  }

  const std::vector<Tag>& GetTags() const { return m_tags; }
  bool TagsHasBeenSet() const { return m_tagsHasBeenSet; }
  void SetTags(const std::vector<Tag>& value) {
    m_tags = value;
    m_tagsHasBeenSet = true;
  }
  void SetTags(std::vector<Tag>&& value) {
    m_tags = std::move(value);
    m_tagsHasBeenSet = true;
  }

  void AddTags(const Tag& value) {
    m_tags.push_back(value);
    m_tagsHasBeenSet = true;
  }
  void AddTags(Tag&& value) {
    m_tags.push_back(std::move(value));
    m_tagsHasBeenSet = true;
  }

  const std::vector<std::string>& GetLabels() const { return m_labels; }
  bool LabelsHasBeenSet() const { return m_labelsHasBeenSet; }
  void SetLabels(const std::vector<std::string>& value) {
    m_labels = value;
    m_labelsHasBeenSet = true;
  }
  void SetLabels(std::vector<std::string>&& value) {
    m_labels = std::move(value);
    m_labelsHasBeenSet = true;
  }

  void AddLabels(const std::string& value) {
    m_labels.push_back(value);
    m_labelsHasBeenSet = true;
  }
  void AddLabels(std::string&& value) {
    m_labels.push_back(std::move(value));
    m_labelsHasBeenSet = true;
  }

  const std::vector<Shade>& GetShades() const { return m_shades; }
  bool ShadesHasBeenSet() const { return m_shadesHasBeenSet; }
  void SetShades(const std::vector<Shade>& value) {
    m_shades = value;
    m_shadesHasBeenSet = true;
  }
  void SetShades(std::vector<Shade>&& value) {
    m_shades = std::move(value);
    m_shadesHasBeenSet = true;
  }

  void AddShades(Shade value) {
    m_shades.push_back(value);
    m_shadesHasBeenSet = true;
  }

  const Nothing& GetEmpty() const { return m_empty; }
  bool EmptyHasBeenSet() const { return m_emptyHasBeenSet; }
  void SetEmpty(const Nothing& value) {
    m_empty = value;
    m_emptyHasBeenSet = true;
  }
  void SetEmpty(Nothing&& value) {
    m_empty = std::move(value);
    m_emptyHasBeenSet = true;
  }

 private:
  std::string m_name{};
  bool m_nameHasBeenSet = false;
  int64_t m_size{};
  bool m_sizeHasBeenSet = false;
  bool m_open{};
  bool m_openHasBeenSet = false;
  Zyl::Utils::DateTime m_packed{};
  bool m_packedHasBeenSet = false;
  Shade m_shade{};
  bool m_shadeHasBeenSet = false;
  Lid m_lid{};
  bool m_lidHasBeenSet = false;
  std::vector<Tag> m_tags{};
  bool m_tagsHasBeenSet = false;
  std::vector<std::string> m_labels{};
  bool m_labelsHasBeenSet = false;
  std::vector<Shade> m_shades{};
  bool m_shadesHasBeenSet = false;
  Nothing m_empty{};
  bool m_emptyHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model
