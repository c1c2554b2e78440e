#pragma once
// The driver at its most talkative, and the access key ids its log must never show.

#include <regex>
#include <string>
#include <vector>

#include "support/odbc_config_fixture.h"

namespace quarlo::testing {

// Every driver line and the SDK's own lines at their highest level, into the fixture's directory.
inline void LogEverything(OdbcConfigFixture& config) {
  config.SetDriverSettings(
      {{"LogLevel", "6"}, {"LogPath", config.directory()}, {"UseZylLogger", "1"}});
}

// The lines of the text that show an access key id of the local service: its static keys, the
// sets it minted and its directory buckets' session keys.
inline std::vector<std::string> LinesWithKeyIds(const std::string& text) {
  static const std::regex kKeyId("Q(LOCAL|TEMP|EXPRESS)[0-9A-Fa-f]{6,}");
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (std::regex_search(line, kKeyId)) found.push_back(line);
    start = end + 1;
  }
  return found;
}

}  // namespace quarlo::testing
