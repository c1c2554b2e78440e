#pragma once
// The parser of the config and shared credentials files: bracketed section headers, then
// "key = value" lines. A config file names profiles "[profile NAME]" (or "[default]") and may hold
// "[sso-session NAME]" sections; a credentials file names them "[NAME]". Errors never throw: a bad
// header skips its section, a stray line stops the parse, and what was stored before stays.
// Log lines name line numbers and keys, never lines or values, since the files hold secrets.

#include <istream>
#include <map>
#include <string>

#include "sdk/core/config/profile.h"

namespace Zyl::Config {

class ConfigFileProfileFSM {
 public:
  // `useProfilePrefix`: true for a config file, false for a credentials file.
  explicit ConfigFileProfileFSM(bool useProfilePrefix);

  // Reads the stream to its end (or to the line that stops the parse); one stream per parser.
  void ParseStream(std::istream& stream);

  const std::map<std::string, Profile>& GetProfiles() const { return m_foundProfiles; }

  // The parser's states; their numbers appear in a log line.
  enum class State { Start = 0, ProfileFound = 1, SsoSessionFound = 2, Skip = 3, Failure = 4 };

 private:
  using Properties = std::map<std::string, std::string>;

  void ParseSectionDefinition(const std::string& line);
  // The run of identifier characters from `start`, which must end at a blank or "]"; "" with
  // `error` set otherwise. `end` is where the run stops.
  std::string ParseIdentifier(const std::string& line, size_t start, size_t& end,
                              std::string& error) const;
  void RejectSection(const std::string& message);
  void FlushSection(State state, const std::string& name, Properties& properties);
  void FlushProfile(const std::string& name, Properties& properties);
  void FlushSsoSession(const std::string& name, const Properties& properties);
  void ResolveSsoSessions();
  // "line N" for the line being read: log lines point at lines instead of quoting them.
  std::string LineReference() const;

  bool m_useProfilePrefix;
  std::map<std::string, Profile> m_foundProfiles;
  std::map<std::string, Profile::SsoSession> m_foundSsoSessions;

  State m_parserState = State::Start;
  std::string m_currentSectionName;
  Properties m_currentProperties;
  size_t m_lineNumber = 0;
};

}  // namespace Zyl::Config
