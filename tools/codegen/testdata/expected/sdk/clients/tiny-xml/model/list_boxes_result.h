#pragma once
// Generated from tinyxml.service.json; do not edit.
// The result of ListBoxes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tiny-xml/model/box.h"
#include "sdk/clients/tiny-xml/model/sort.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyXml::Model {

class ListBoxesResult {
 public:
  ListBoxesResult() = default;
  ListBoxesResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  ListBoxesResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  const std::vector<Box>& GetBoxes() const { return m_boxes; }
  void SetBoxes(const std::vector<Box>& value) {
    m_boxes = value;
  }
  void SetBoxes(std::vector<Box>&& value) {
    m_boxes = std::move(value);
  }

  void AddBoxes(const Box& value) {
    m_boxes.push_back(value);
  }
  void AddBoxes(Box&& value) {
    m_boxes.push_back(std::move(value));
  }

  int32_t GetCount() const { return m_count; }
  void SetCount(int32_t value) {
    m_count = value;
  }

  Sort GetCharged() const { return m_charged; }
  void SetCharged(Sort value) {
    m_charged = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  std::vector<Box> m_boxes{};
  int32_t m_count{};
  Sort m_charged{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyXml::Model
