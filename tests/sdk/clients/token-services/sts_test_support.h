#pragma once
// What the token-service tests share: a log sink that keeps every line, and an XML answer as the
// pipeline hands it to a result's reader.

#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/logging/formatted_log_system.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace quarlo::testing {

class StsCapturedLog : public Zyl::Utils::Logging::FormattedLogSystem {
 public:
  explicit StsCapturedLog(Zyl::Utils::Logging::LogLevel level) : FormattedLogSystem(level) {}

  void Flush() override {}
  void ProcessFormattedStatement(std::string statement) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(statement));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument> StsXmlAnswer(
    const std::string& xml) {
  return {Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(xml),
          Zyl::Http::HeaderValueCollection{}};
}

}  // namespace quarlo::testing
