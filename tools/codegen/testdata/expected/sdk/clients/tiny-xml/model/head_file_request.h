#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of HeadFile.

#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/tiny_xml_request.h"
#include "sdk/core/client/answer_form.h"

namespace Zyl::TinyXml::Model {

class HeadFileRequest : public TinyXmlRequest {
 public:
  HeadFileRequest() = default;

  const char* GetServiceRequestName() const override { return "HeadFile"; }
  // No body.
  std::string SerializePayload() const override { return {}; }
  // What a successful answer holds; one that holds less failed.
  const Zyl::Client::AnswerForm* GetAnswerForm() const override {
    static const Zyl::Client::AnswerForm form{
        Zyl::Client::AnswerBody::kAny, {}, {"content-length"}};
    return &form;
  }

  const std::string& GetKey() const { return m_key; }
  bool KeyHasBeenSet() const { return m_keyHasBeenSet; }
  void SetKey(const std::string& value) {
    m_key = value;
    m_keyHasBeenSet = true;
  }
  void SetKey(std::string&& value) {
    m_key = std::move(value);
    m_keyHasBeenSet = true;
  }

 private:
  std::string m_key{};
  bool m_keyHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model
