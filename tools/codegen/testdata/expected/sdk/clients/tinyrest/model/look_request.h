#pragma once
// Generated from tinyrest.service.json; do not edit.
// The request of Look.

#include <string>
#include <utility>

#include "sdk/clients/tinyrest/tiny_rest_request.h"
#include "sdk/core/client/answer_form.h"

namespace Zyl::TinyRest::Model {

class LookRequest : public TinyRestRequest {
 public:
  LookRequest() = default;

  const char* GetServiceRequestName() const override { return "Look"; }
  // No body.
  std::string SerializePayload() const override { return {}; }
  // The members that were set, in declaration order, URL-encoded.
  void AddQueryStringParameters(Zyl::Http::URI& uri) const override;
  // What a successful answer holds; one that holds less failed.
  const Zyl::Client::AnswerForm* GetAnswerForm() const override {
    static const Zyl::Client::AnswerForm form{
        Zyl::Client::AnswerBody::kJsonObject, {}, {}};
    return &form;
  }

  const std::string& GetId() const { return m_id; }
  bool IdHasBeenSet() const { return m_idHasBeenSet; }
  void SetId(const std::string& value) {
    m_id = value;
    m_idHasBeenSet = true;
  }
  void SetId(std::string&& value) {
    m_id = std::move(value);
    m_idHasBeenSet = true;
  }

  const std::string& GetToken() const { return m_token; }
  bool TokenHasBeenSet() const { return m_tokenHasBeenSet; }
  void SetToken(const std::string& value) {
    m_token = value;
    m_tokenHasBeenSet = true;
  }
  void SetToken(std::string&& value) {
    m_token = std::move(value);
    m_tokenHasBeenSet = true;
  }

 protected:
  // The members that were set, in declaration order; values as stored.
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;

 private:
  std::string m_id{};
  bool m_idHasBeenSet = false;
  std::string m_token{};
  bool m_tokenHasBeenSet = false;
};

}  // namespace Zyl::TinyRest::Model
