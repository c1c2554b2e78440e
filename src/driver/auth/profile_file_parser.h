#pragma once
// The line parser of one read of a shared config or credentials file: [NAME], [profile NAME] and
// (once a [profile NAME] header was seen, or for a reader that asks for the prefix)
// [sso-session NAME] headers, then "key = value" lines. A comment starts at the first "#" or ";"
// of a line, inside a value too; a line holding both brackets is a header. Nothing throws: a bad
// header skips its section, a stray line stops the parse and what was committed before stays.
// Log lines name line numbers and keys, never a line or a value: the files hold secrets.

#include <istream>
#include <map>
#include <string>

#include "driver/auth/zyl_profile_config.h"

// The numbers appear in one log line.
enum class ParserState { Start = 0, ProfileFound = 1, SsoSessionFound = 2, UnknownSectionFound = 3, Failure = 4 };

class ProfileFileParser {
 public:
  explicit ProfileFileParser(bool useProfilePrefix) : useProfilePrefix(useProfilePrefix) {}

  // Reads to the end of the stream or to the line that stops the parse; one stream per parser.
  void ParseLines(std::istream& stream);

  // Names compared exactly, with case; sessions live only inside the profiles they attach to.
  const std::map<std::string, ZylProfileConfig>& GetProfiles() const { return profiles; }
  ParserState GetState() const { return state; }

 private:
  void ParseSectionHeader(const std::string& text);
  // Leaves the section name empty and skips the lines up to the next header.
  void RejectSection(const std::string& message, bool fatal = false);
  void CommitSection(ParserState sectionState, const std::string& name, const ProfileKeyValues& keys);
  void CommitProfile(const std::string& name, const ProfileKeyValues& keys);
  void CommitSsoSession(const std::string& name, const ProfileKeyValues& keys);
  void AttachSsoSessions();
  std::string LineReference() const { return "line " + std::to_string(lineNumber); }

  bool useProfilePrefix;
  std::map<std::string, ZylProfileConfig> profiles;
  std::map<std::string, ZylProfileConfig::SsoSession> ssoSessions;
  ParserState state = ParserState::Start;
  std::string sectionName;
  ProfileKeyValues sectionKeys;
  size_t lineNumber = 0;
};

// The longest run of identifier characters from `start`, which must be followed by a blank or
// "]". Empty with `error` set otherwise; `end` is where the run stops.
std::string ReadProfileIdentifier(const std::string& text, size_t start, size_t& end,
                                  std::string& error);
