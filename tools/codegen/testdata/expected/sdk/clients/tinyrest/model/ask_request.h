#pragma once
// Generated from tinyrest.service.json; do not edit.
// The request of Ask.

#include <string>

#include "sdk/clients/tinyrest/tiny_rest_request.h"
#include "sdk/core/client/answer_form.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class AskRequest : public TinyRestRequest {
 public:
  AskRequest() = default;

  const char* GetServiceRequestName() const override { return "Ask"; }
  // The body: a free-form JSON document, "{\n}\n" until one is set.
  std::string SerializePayload() const override;
  const Zyl::Utils::Json::JsonValue& GetDocument() const { return m_document; }
  void SetDocument(Zyl::Utils::Json::JsonValue document) { m_document = std::move(document); }
  // What a successful answer holds; one that holds less failed.
  const Zyl::Client::AnswerForm* GetAnswerForm() const override {
    static const Zyl::Client::AnswerForm form{
        Zyl::Client::AnswerBody::kJsonObject, {}, {}};
    return &form;
  }

 private:
  Zyl::Utils::Json::JsonValue m_document;
};

}  // namespace Zyl::TinyRest::Model
