#pragma once
// Generated from tiny.service.json; do not edit.
// The request of PutBox.

#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tiny/model/box.h"
#include "sdk/clients/tiny/tiny_request.h"
#include "sdk/core/client/answer_form.h"

namespace Zyl::Tiny::Model {

class PutBoxRequest : public TinyRequest {
 public:
  PutBoxRequest();

  const char* GetServiceRequestName() const override { return "PutBox"; }
  // The members that were set, in declaration order; "{\n}\n" when none is.
  std::string SerializePayload() const override;
  // What a successful answer holds; one that holds less failed.
  const Zyl::Client::AnswerForm* GetAnswerForm() const override {
    static const Zyl::Client::AnswerForm form{
        Zyl::Client::AnswerBody::kJsonObject, {{"Count", Zyl::Client::AnswerValue::kNumber}}, {}};
    return &form;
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

  const Box& GetBox() const { return m_box; }
  bool BoxHasBeenSet() const { return m_boxHasBeenSet; }
  void SetBox(const Box& value) {
    m_box = value;
    m_boxHasBeenSet = true;
  }
  void SetBox(Box&& value) {
    m_box = std::move(value);
    m_boxHasBeenSet = true;
  }

  const std::vector<std::string>& GetNames() const { return m_names; }
  bool NamesHasBeenSet() const { return m_namesHasBeenSet; }
  void SetNames(const std::vector<std::string>& value) {
    m_names = value;
    m_namesHasBeenSet = true;
  }
  void SetNames(std::vector<std::string>&& value) {
    m_names = std::move(value);
    m_namesHasBeenSet = true;
  }

 protected:
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;

 private:
  std::string m_token{};
  bool m_tokenHasBeenSet = false;
  Box m_box{};
  bool m_boxHasBeenSet = false;
  std::vector<std::string> m_names{};
  bool m_namesHasBeenSet = false;
};

}  // namespace Zyl::Tiny::Model
