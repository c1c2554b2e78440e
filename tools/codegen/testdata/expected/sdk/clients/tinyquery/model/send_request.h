#pragma once
// Generated from tinyquery.service.json; do not edit.
// The request of Send.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/wiped_text.h"
#include "sdk/clients/tinyquery/model/pair.h"
#include "sdk/clients/tinyquery/tiny_query_request.h"

namespace Zyl::TinyQuery::Model {

class SendRequest : public TinyQueryRequest {
 public:
  SendRequest() = default;
  SendRequest(const SendRequest&) = default;
  SendRequest(SendRequest&&) = default;
  SendRequest& operator=(const SendRequest&) = default;
  SendRequest& operator=(SendRequest&&) = default;
  // Its secrets are wiped, a short one in place too.
  ~SendRequest() override { quarlo::platform::WipeText(m_code); }

  const char* GetServiceRequestName() const override { return "Send"; }
  // "Action=Send&", the set members in declaration order, then "Version=2024-02-02".
  std::string SerializePayload() const override;
  // When Code is set.
  bool BodyCarriesSecret() const override;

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

  const std::string& GetCode() const { return m_code; }
  bool CodeHasBeenSet() const { return m_codeHasBeenSet; }
  void SetCode(const std::string& value) {
    m_code = value;
    m_codeHasBeenSet = true;
  }
  void SetCode(std::string&& value) {
    m_code = std::move(value);
    m_codeHasBeenSet = true;
  }

  const std::vector<Pair>& GetPairs() const { return m_pairs; }
  bool PairsHasBeenSet() const { return m_pairsHasBeenSet; }
  void SetPairs(const std::vector<Pair>& value) {
    m_pairs = value;
    m_pairsHasBeenSet = true;
  }
  void SetPairs(std::vector<Pair>&& value) {
    m_pairs = std::move(value);
    m_pairsHasBeenSet = true;
  }

  void AddPairs(const Pair& value) {
    m_pairs.push_back(value);
    m_pairsHasBeenSet = true;
  }
  void AddPairs(Pair&& value) {
    m_pairs.push_back(std::move(value));
    m_pairsHasBeenSet = true;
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

  int32_t GetSeconds() const { return m_seconds; }
  bool SecondsHasBeenSet() const { return m_secondsHasBeenSet; }
  void SetSeconds(int32_t value) {
    m_seconds = value;
    m_secondsHasBeenSet = true;
  }

 private:
  std::string m_name{};
  bool m_nameHasBeenSet = false;
  std::string m_code{};
  bool m_codeHasBeenSet = false;
  std::vector<Pair> m_pairs{};
  bool m_pairsHasBeenSet = false;
  std::vector<std::string> m_labels{};
  bool m_labelsHasBeenSet = false;
  int32_t m_seconds{};
  bool m_secondsHasBeenSet = false;
};

}  // namespace Zyl::TinyQuery::Model
