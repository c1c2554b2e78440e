/*
 * Reads a shared profile file line by line into profiles and SSO sessions. ParseLines keeps one
 * section open: ParseSectionHeader sets state and sectionName, key lines collect in sectionKeys,
 * and CommitSection stores them when the next header or the end of the input comes. Sessions are
 * tied to profiles last, since a session may stand below the profile that names it. A bad header
 * only skips its section, whereas a stray line ends the reading with state Failure; sections
 * stored before it remain.
 */
#include "driver/auth/profile_file_parser.h"

#include <cstring>

#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace {

constexpr const char* kProfileParserTag = "Zyl::Config::ConfigFileProfileFSM";
constexpr const char* kProfileParserBlanks = " \t";
constexpr const char* kProfileIdentifierCharacters =
    "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr char kProfileHeaderKeyword[] = "profile";
// sizeof counts the closing NUL: 8 - 1 = 7.
constexpr size_t kProfileHeaderKeywordLength = sizeof kProfileHeaderKeyword - 1;
constexpr char kSsoSessionHeaderKeyword[] = "sso-session";

bool IsProfileBlank(char c) { return c == ' ' || c == '\t'; }

template <class Record>
const ProfileFieldBinding<Record>* FindProfileField(
    const std::vector<ProfileFieldBinding<Record>>& table, const std::string& key) {
  for (const auto& binding : table) {
    if (key == binding.key) return &binding;
  }
  return nullptr;
}

// CommitProfile builds credentials from the first three and AttachSsoSessions uses the last.
// Without this test they would be logged as unknown properties.
bool IsSpeciallyHandledProfileKey(const std::string& key) {
  return key == kProfileAccessKeyIdKey || key == kProfileSecretAccessKeyKey ||
         key == kProfileSessionTokenKey || key == kProfileSsoSessionKey;
}

// Null means the key is absent, which differs from present with an empty value. The pointer leads
// into the map and is valid only while the entry exists.
const std::string* FindProfileKey(const ProfileKeyValues& keys, const char* key) {
  const auto found = keys.find(key);
  return found == keys.end() ? nullptr : &found->second;
}

}  // namespace

std::string ReadProfileIdentifier(const std::string& text, size_t start, size_t& end,
                                  std::string& error) {
  // end is left at the first character after the identifier, from where the caller looks for the
  // closing bracket. For "[dev]" with start 1 it becomes 4 and "dev" is returned. A start of npos
  // reads nothing and yields "identifier is missing".
  end = start;
  // strchr also matches the terminating NUL, so a NUL in the text is excluded by its own test.
  while (end < text.size() && text[end] != '\0' &&
         std::strchr(kProfileIdentifierCharacters, text[end]) != nullptr) {
    ++end;
  }
  if (end == start) {
    error = "identifier is missing";
    return {};
  }
  if (end >= text.size() || !(IsProfileBlank(text[end]) || text[end] == ']')) {
    error = "a blank space character or closing bracket is expected after Identifier";
    return {};
  }
  return text.substr(start, end - start);
}

void ProfileFileParser::ParseLines(std::istream& stream) {
  std::string line;
  while (state != ParserState::Failure && std::getline(stream, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment character ends the line wherever it stands, inside a value too.
    line.erase(std::min(line.find_first_of("#;"), line.size()));
    // Three characters is the least a line needs, as in "a=b" or "[a]"; "a=" is skipped, while
    // "ab=" stores an empty value.
    if (line.size() < 3 || line.find_first_not_of(kProfileParserBlanks) == std::string::npos) {
      continue;
    }
    if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) {
      // Has to come before ParseSectionHeader, which overwrites state and sectionName. The keys
      // are cleared even if nothing was stored, so none pass into the next section.
      CommitSection(state, sectionName, sectionKeys);
      sectionKeys.clear();
      ParseSectionHeader(line);
      continue;
    }
    // The first equals sign splits the line: "a=b=c" gives the key "a" and the value "b=c".
    const size_t equals = line.find('=');
    if ((state == ParserState::ProfileFound || state == ParserState::SsoSessionFound) &&
        equals != std::string::npos) {
      // A key met again in another letter case keeps its first spelling and takes the new value.
      sectionKeys[Zyl::Utils::StringUtils::Trim(std::string_view(line).substr(0, equals))] =
          Zyl::Utils::StringUtils::Trim(std::string_view(line).substr(equals + 1));
      continue;
    }
    // The body of a rejected section is passed over without ending the reading. What gets past
    // this test is text before the first header, or a line without an equals sign inside an
    // accepted section.
    if (state == ParserState::UnknownSectionFound) continue;
    ZYL_LOGSTREAM(Error, kProfileParserTag,
                  "Unexpected line in the zyl shared profile: " << LineReference());
    state = ParserState::Failure;
  }
  // The last section has no header after it that would store it. After a Failure the open section
  // is dropped, since CommitSection stores nothing in that state.
  CommitSection(state, sectionName, sectionKeys);
  AttachSsoSessions();
  if (state == ParserState::Failure) {
    ZYL_LOGSTREAM(Error, kProfileParserTag, "ZYL shared profile config parsing failed");
  }
}

void ProfileFileParser::RejectSection(const std::string& message, bool fatal) {
  if (fatal) {
    ZYL_LOGSTREAM(Fatal, kProfileParserTag, message << LineReference());
  } else {
    ZYL_LOGSTREAM(Error, kProfileParserTag, message << LineReference());
  }
  // The empty name makes the next CommitSection return at once, and the state makes ParseLines
  // skip the body. The fatal flag changes the log level only.
  sectionName.clear();
  state = ParserState::UnknownSectionFound;
}

void ProfileFileParser::ParseSectionHeader(const std::string& text) {
  const size_t open = text.find_first_not_of(kProfileParserBlanks);
  if (open == std::string::npos || text[open] != '[') {
    ZYL_LOGSTREAM(Error, kProfileParserTag,
                  "First non-blank space character of a section definition must be [, line:"
                      << lineNumber);
    sectionName.clear();
    state = ParserState::UnknownSectionFound;
    return;
  }
  size_t position = text.find_first_not_of(kProfileParserBlanks, open + 1);
  if (position == std::string::npos) {
    RejectSection("Unknown section found in the zyl config file: ");
    return;
  }
  if (text.compare(position, kProfileHeaderKeywordLength, kProfileHeaderKeyword) == 0) {
    const size_t after = position + kProfileHeaderKeywordLength;
    if (after >= text.size()) {
      RejectSection(
          "Invalid profile declaration. No characters were found following the keyword "
          "'profile': ");
      return;
    }
    if (text[after] == ']') {
      RejectSection(
          "Invalid profile declaration. The next character after 'profile' cannot be ']': ");
      return;
    }
    // [profiles] names a profile called profiles; only a blank makes "profile" the keyword.
    if (IsProfileBlank(text[after])) {
      useProfilePrefix = true;
      position = after;
    }
    // For "[profile dev]" the keyword starts at 1, the blank is at 8 and the name at 9. For
    // "[profiles]" position is still 1 and the whole word is read as the name.
    position = text.find_first_not_of(kProfileParserBlanks, position);
  }

  size_t end = position;
  std::string error;
  const std::string identifier = ReadProfileIdentifier(text, position, end, error);
  if (identifier.empty()) {
    RejectSection("Failed to parse section identifier: " + error + " ");
    return;
  }
  // While useProfilePrefix is unset, "sso-session" is read as an ordinary profile name. A
  // "[profile x]" header sets the flag, and this method does not clear it for later headers.
  const bool opensSession = useProfilePrefix && identifier == kSsoSessionHeaderKeyword;
  if (opensSession) {
    const size_t sessionStart = text.find_first_not_of(kProfileParserBlanks, end);
    if (sessionStart == std::string::npos) {
      RejectSection("Expected a blank space after \"sso_session\" keyword: ");
      return;
    }
    // end moves on to the end of the session name, so the bracket checks below serve both kinds of
    // header.
    const std::string session = ReadProfileIdentifier(text, sessionStart, end, error);
    if (session.empty()) {
      RejectSection("Failed to parse section identifier: " + error + " ");
      return;
    }
    state = ParserState::SsoSessionFound;
    sectionName = session;
  } else {
    state = ParserState::ProfileFound;
    sectionName = identifier;
  }

  // State and name are already set; a rejection from here on takes both back through
  // RejectSection.
  const size_t closing = text.find_first_not_of(kProfileParserBlanks, end);
  if (closing == std::string::npos) {
    RejectSection("Expected a non-blank space after section identifier (i.e. missing \"]\"): ");
    return;
  }
  if (text[closing] != ']') {
    RejectSection(
        "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
        "characters before \"]\"): ");
    return;
  }
  const size_t trailing = text.find_first_not_of(kProfileParserBlanks, closing + 1);
  if (trailing != std::string::npos && text[trailing] != '#' && text[trailing] != ';') {
    RejectSection("Found unexpected characters after closing bracket of Section Identifier ");
    return;
  }
  if (sectionName.empty()) {
    RejectSection("Unexpected parser state after attempting to parse section ", true);
  }
}

void ProfileFileParser::CommitSection(ParserState sectionState, const std::string& name,
                                      const ProfileKeyValues& keys) {
  // There is nothing to store before the first header or after a rejected one.
  if (sectionState == ParserState::Start || name.empty()) return;
  switch (sectionState) {
    case ParserState::ProfileFound:
      CommitProfile(name, keys);
      return;
    case ParserState::SsoSessionFound:
      CommitSsoSession(name, keys);
      return;
    default:
      ZYL_LOGSTREAM(Fatal, kProfileParserTag,
                    "Unknown parser error: unexpected state " << static_cast<int>(sectionState));
      return;
  }
}

void ProfileFileParser::CommitProfile(const std::string& name, const ProfileKeyValues& keys) {
  // A second section of the same name continues the same profile.
  ZylProfileConfig& profile = profiles[name];
  for (const auto& [key, value] : keys) {
    if (const auto* binding = FindProfileField(ZylProfileFieldTable(), key)) {
      ZYL_LOGSTREAM(Debug, kProfileParserTag, "Found " << key);
      (profile.*(binding->set))(value);
    } else if (!IsSpeciallyHandledProfileKey(key)) {
      ZYL_LOGSTREAM(Info, kProfileParserTag,
                    "Unknown property: " << key << " in the profile: " << name);
    }
  }

  // All three are looked up in this section's keys, so an ID and its secret must share a section.
  // A secret without an ID sets nothing. The credentials are marked as never expiring, so they are
  // not renewed for age.
  if (const std::string* accessKeyId = FindProfileKey(keys, kProfileAccessKeyIdKey)) {
    ZYL_LOGSTREAM(Debug, kProfileParserTag, "found access key");
    const std::string* secret = FindProfileKey(keys, kProfileSecretAccessKeyKey);
    if (secret == nullptr) {
      ZYL_LOGSTREAM(Error, kProfileParserTag,
                    "No secret access key found even though an access key was specified. This "
                    "will cause all signed ZYL calls to fail.");
    }
    const std::string* token = FindProfileKey(keys, kProfileSessionTokenKey);
    profile.SetCredentials(Zyl::Auth::ZYLCredentials(
        *accessKeyId, secret != nullptr ? *secret : std::string(),
        token != nullptr ? *token : std::string(), Zyl::Auth::ZYLCredentials::NeverExpires()));
  }

  if (!profile.GetSsoStartUrl().empty() || !profile.GetSsoRegion().empty() ||
      !profile.GetSsoAccountId().empty() || !profile.GetSsoRoleName().empty()) {
    // With an sso-session the start URL and region may come from the session.
    const bool roleComplete =
        !profile.GetSsoAccountId().empty() && !profile.GetSsoRoleName().empty();
    // Account ID and role name alone pass when the section names an sso_session; without one, a
    // missing region is enough to fail.
    const bool valid = FindProfileKey(keys, kProfileSsoSessionKey) != nullptr
                           ? roleComplete
                           : roleComplete && !profile.GetSsoStartUrl().empty() &&
                                 !profile.GetSsoRegion().empty();
    if (!valid) {
      // All four are blanked so that no half-filled SSO setup remains; the profile's other fields
      // stay as set.
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      ZYL_LOGSTREAM(Error, kProfileParserTag, "invalid SSO configuration for zyl profile " << name);
    }
  }

  profile.SetName(name);
  profile.SetKeyValues(keys);
}

void ProfileFileParser::CommitSsoSession(const std::string& name, const ProfileKeyValues& keys) {
  ZylProfileConfig::SsoSession& session = ssoSessions[name];
  for (const auto& [key, value] : keys) {
    if (const auto* binding = FindProfileField(ZylSsoSessionFieldTable(), key)) {
      ZYL_LOGSTREAM(Debug, kProfileParserTag, "Found sso-session property " << key);
      (session.*(binding->set))(value);
    } else {
      ZYL_LOGSTREAM(Info, kProfileParserTag,
                    "Unknown property: " << key << " in the sso-session: " << name);
    }
  }
  session.SetName(name);
  session.SetKeyValues(keys);
}

void ProfileFileParser::AttachSsoSessions() {
  for (auto& [name, profile] : profiles) {
    const std::string sessionName = profile.GetValue(kProfileSsoSessionKey);
    if (sessionName.empty()) continue;
    const auto found = ssoSessions.find(sessionName);
    if (found == ssoSessions.end()) {
      ZYL_LOGSTREAM(Error, kProfileParserTag,
                    "ZYL profile has reference to a missing sso_session: " << sessionName);
      // The loop goes on, so the remaining profiles still get their sessions.
      state = ParserState::Failure;
      continue;
    }
    const ZylProfileConfig::SsoSession& session = found->second;
    // An empty side does not conflict: a region in the session with none in the profile passes,
    // two different regions do not.
    const auto conflicts = [](const std::string& a, const std::string& b) {
      return !a.empty() && !b.empty() && a != b;
    };
    if (conflicts(session.GetSsoRegion(), profile.GetSsoRegion()) ||
        conflicts(session.GetSsoStartUrl(), profile.GetSsoStartUrl())) {
      ZYL_LOGSTREAM(Error, kProfileParserTag,
                    "SSO profile has a start url or region conflict with sso session");
      // Unlike a missing session, a conflict leaves state alone; the profile just gets no session.
      continue;
    }
    profile.SetSsoSession(session);
  }
}
