#pragma once
// Generated from tinyrest.service.json; do not edit.
// The request of Put.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tinyrest/tiny_rest_request.h"
#include "sdk/core/client/answer_form.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class PutRequest : public TinyRestRequest {
 public:
  PutRequest() = default;

  const char* GetServiceRequestName() const override { return "Put"; }
  // The body members that were set, in declaration order; "{\n}\n" when none is.
  std::string SerializePayload() const override;
  // What a successful answer holds; one that holds less failed.
  const Zyl::Client::AnswerForm* GetAnswerForm() const override {
    static const Zyl::Client::AnswerForm form{
        Zyl::Client::AnswerBody::kJsonObject, {}, {}};
    return &form;
  }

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

  int32_t GetCount() const { return m_count; }
  bool CountHasBeenSet() const { return m_countHasBeenSet; }
  void SetCount(int32_t value) {
    m_count = value;
    m_countHasBeenSet = true;
  }

  const std::string& GetTrace() const { return m_trace; }
  bool TraceHasBeenSet() const { return m_traceHasBeenSet; }
  void SetTrace(const std::string& value) {
    m_trace = value;
    m_traceHasBeenSet = true;
  }
  void SetTrace(std::string&& value) {
    m_trace = std::move(value);
    m_traceHasBeenSet = true;
  }

 protected:
  // The members that were set, in declaration order; values as stored.
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;

 private:
  std::string m_name{};
  bool m_nameHasBeenSet = false;
  int32_t m_count{};
  bool m_countHasBeenSet = false;
  std::string m_trace{};
  bool m_traceHasBeenSet = false;
};

}  // namespace Zyl::TinyRest::Model
