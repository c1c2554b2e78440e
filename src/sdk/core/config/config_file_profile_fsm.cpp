/*
 * Turns the text of a config or credentials file into profiles, one line at a time. Properties
 * gather in a buffer for the section last opened, and the next header or the end of reading
 * flushes them into a stored profile or sso-session. The parser state decides how a line is
 * treated, and an empty section name marks a section to drop. Links from profiles to sso-sessions
 * are settled in one pass at the end. State, buffer and line number are members, so a second
 * stream would start from where the first one left them.
 */
#include "sdk/core/config/config_file_profile_fsm.h"

#include <cstring>

#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Config {

namespace {

constexpr const char* kConfigFileProfileFsmTag = "Zyl::Config::ConfigFileProfileFSM";
constexpr const char* kBlanks = " \t";
// Blanks and "]" are absent from this set, which is what ends an identifier inside a header.
constexpr const char* kIdentifierCharacters =
    "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr const char* kProfileKeyword = "profile";
constexpr const char* kSsoSessionKeyword = "sso-session";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// strchr also matches the terminating zero of the set, so '\0' has to be ruled out first.
bool IsIdentifierCharacter(char c) {
  return c != '\0' && std::strchr(kIdentifierCharacters, c) != nullptr;
}

// Returns a pointer into the table, so the table must outlive its use; null means the key has no
// setter.
template <typename Record>
const KeyBinding<Record>* FindBinding(const std::vector<KeyBinding<Record>>& table,
                                      const std::string& key) {
  for (const auto& binding : table) {
    if (key == binding.key) return &binding;
  }
  return nullptr;
}

// These keys have no setter in the table but are still used: FlushProfile reads them directly.
// Listing them here keeps them from being logged as unknown properties.
bool IsUntrackedKey(const std::string& key) {
  return key == kAccessKeyIdKey || key == kSecretAccessKeyKey || key == kSessionTokenKey ||
         key == kSsoSessionKey;
}

}  // namespace

ConfigFileProfileFSM::ConfigFileProfileFSM(bool useProfilePrefix)
    : m_useProfilePrefix(useProfilePrefix) {}

std::string ConfigFileProfileFSM::LineReference() const {
  return "line " + std::to_string(m_lineNumber);
}

// Each line passes through the same tests in order: cut the comment, drop short or blank lines,
// then try header, property and skipped section. A line that fits none of these stops the reading.
void ConfigFileProfileFSM::ParseStream(std::istream& stream) {
  std::string rawLine;
  while (std::getline(stream, rawLine)) {
    ++m_lineNumber;
    // getline leaves the carriage return of a CRLF file on the line; it would otherwise count as
    // an unexpected character after a header's bracket.
    if (!rawLine.empty() && rawLine.back() == '\r') rawLine.pop_back();
    // A comment character ends the line wherever it stands, inside a value too.
    const std::string line = rawLine.substr(0, rawLine.find_first_of("#;"));
    // The shortest useful property, "a=b", has three characters.
    if (line.size() < 3) continue;
    if (line.find_first_not_of(kBlanks) == std::string::npos) continue;

    if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) {
      // The finished section must be stored before ParseSectionDefinition overwrites the state and
      // name it is stored under.
      FlushSection(m_parserState, m_currentSectionName, m_currentProperties);
      // FlushSsoSession leaves the buffer filled, so without this its properties would leak into
      // the next section.
      m_currentProperties.clear();
      ParseSectionDefinition(line);
      continue;
    }
    const size_t equals = line.find('=');
    // The first equals sign splits the line, so "a = b=c" gives key "a" and value "b=c". A key
    // repeated within a section keeps its last value.
    if ((m_parserState == State::ProfileFound || m_parserState == State::SsoSessionFound) &&
        equals != std::string::npos) {
      m_currentProperties[Utils::StringUtils::Trim(std::string_view(line).substr(0, equals))] =
          Utils::StringUtils::Trim(std::string_view(line).substr(equals + 1));
      continue;
    }
    // Lines under a rejected header are ignored until the next header. Before the first header the
    // state is Start, so even a "key = value" line falls through to the failure below.
    if (m_parserState == State::Skip) continue;
    ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag, "Unexpected line in the zyl shared profile: " << LineReference());
    m_parserState = State::Failure;
    break;
  }
  // Stores the last section, which has no header after it. After a stray line the state is
  // Failure, so the section that was open is not stored.
  FlushSection(m_parserState, m_currentSectionName, m_currentProperties);
  // Has to wait until all sections are stored, because a profile may name an sso-session that
  // stands further down the file.
  ResolveSsoSessions();
  if (m_parserState == State::Failure) {
    ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag, "ZYL shared profile config parsing failed");
  }
}

// Clearing the name makes FlushSection drop the section, and Skip makes ParseStream pass over its
// lines. The line reference is appended directly, so a message must bring its own trailing space.
void ConfigFileProfileFSM::RejectSection(const std::string& message) {
  ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag, message << LineReference());
  m_currentSectionName.clear();
  m_parserState = State::Skip;
}

// The caller goes on reading the header from `end`. For "[my$name]" the run "my" stops at "$",
// which is neither blank nor "]", so the result is empty and `error` is set.
std::string ConfigFileProfileFSM::ParseIdentifier(const std::string& line, size_t start,
                                                  size_t& end, std::string& error) const {
  end = start;
  while (end < line.size() && IsIdentifierCharacter(line[end])) ++end;
  if (end == start) {
    error = "identifier is missing";
    return {};
  }
  if (end >= line.size() || !(IsBlank(line[end]) || line[end] == ']')) {
    error = "a blank space character or closing bracket is expected after Identifier";
    return {};
  }
  return line.substr(start, end - start);
}

// Reads a header from left to right and leaves either a found state with a name or Skip with an
// empty name. In a config file "[profile dev]" has the keyword at 1, the identifier at 9 and the
// bracket at 12, giving "dev". In a credentials file the same header is rejected: "profile" is
// taken as the name, and "d" stands where "]" is expected.
void ConfigFileProfileFSM::ParseSectionDefinition(const std::string& line) {
  size_t position = line.find_first_not_of(kBlanks);
  if (position == std::string::npos || line[position] != '[') {
    // This message already ends in "line:".
    ZYL_LOGSTREAM(
        Error, kConfigFileProfileFsmTag,
        "First non-blank space character of a section definition must be [, line:" << m_lineNumber);
    m_currentSectionName.clear();
    m_parserState = State::Skip;
    return;
  }
  const size_t nameBegin = line.find_first_not_of(kBlanks, position + 1);
  if (nameBegin == std::string::npos) {
    RejectSection("Unknown section found in the zyl config file: ");
    return;
  }
  size_t identifierStart = nameBegin;
  bool hasKeyword = false;
  // compare looks at no more than the characters left, so a short line simply fails to match.
  if (m_useProfilePrefix && line.compare(nameBegin, 7, kProfileKeyword) == 0) {
    const size_t afterKeyword = nameBegin + 7;
    if (afterKeyword >= line.size() || !IsBlank(line[afterKeyword])) {
      RejectSection("Expected a blank space after \"profile\" keyword: ");
      return;
    }
    hasKeyword = true;
    identifierStart = line.find_first_not_of(kBlanks, afterKeyword);
    // Keeps the start within the string, so ParseIdentifier sees an empty run and reports a
    // missing identifier.
    if (identifierStart == std::string::npos) identifierStart = line.size();
  }

  size_t end = 0;
  std::string error;
  std::string name = ParseIdentifier(line, identifierStart, end, error);
  if (name.empty()) {
    RejectSection("Failed to parse section identifier: " + error + " ");
    return;
  }
  // Lets "[default]" and "[sso-session NAME]" through without the keyword; a plain "[dev]" in a
  // config file is rejected.
  if (m_useProfilePrefix && !hasKeyword && name != "default" && name != kSsoSessionKeyword) {
    RejectSection(
        "In configuration files, the profile name must start with profile keyword (except "
        "default profile): ");
    return;
  }
  if (m_useProfilePrefix && name == kSsoSessionKeyword) {
    const size_t sessionStart = line.find_first_not_of(kBlanks, end);
    if (sessionStart == std::string::npos) {
      RejectSection("Expected a blank space after \"sso_session\" keyword: ");
      return;
    }
    // The keyword was read as an identifier first, so the session's own name is read by a second
    // call, which also moves `end` past it. "[sso-session corp]" gives "corp".
    name = ParseIdentifier(line, sessionStart, end, error);
    if (name.empty()) {
      RejectSection("Failed to parse section identifier: " + error + " ");
      return;
    }
    m_parserState = State::SsoSessionFound;
  } else {
    m_parserState = State::ProfileFound;
  }
  // State and name are set before the closing bracket has been checked; each rejection below
  // resets both.
  m_currentSectionName = name;

  const size_t closing = line.find_first_not_of(kBlanks, end);
  if (closing == std::string::npos) {
    RejectSection("Expected a non-blank space after section identifier (i.e. missing \"]\"): ");
    return;
  }
  if (line[closing] != ']') {
    RejectSection(
        "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
        "characters before \"]\"): ");
    return;
  }
  if (line.find_first_not_of(kBlanks, closing + 1) != std::string::npos) {
    RejectSection("Found unexpected characters after closing bracket of Section Identifier ");
    return;
  }
  // FlushSection depends on this pairing: a section to be stored has a found state and a name that
  // is not empty.
  if ((m_parserState != State::ProfileFound && m_parserState != State::SsoSessionFound) ||
      m_currentSectionName.empty()) {
    ZYL_LOGSTREAM(Fatal, kConfigFileProfileFsmTag,
                  "Unexpected parser state after attempting to parse section " << LineReference());
    m_currentSectionName.clear();
    m_parserState = State::Skip;
  }
}

// Nothing is stored before the first header or for a rejected one, whose name is empty. With a
// name still set, Failure reaches the default branch: "[dev]" followed by a stray line logs state
// 4 and drops that section's properties.
void ConfigFileProfileFSM::FlushSection(State state, const std::string& name,
                                        Properties& properties) {
  if (state == State::Start || name.empty()) return;
  switch (state) {
    case State::ProfileFound:
      FlushProfile(name, properties);
      return;
    case State::SsoSessionFound:
      FlushSsoSession(name, properties);
      return;
    default:
      ZYL_LOGSTREAM(Fatal, kConfigFileProfileFsmTag,
                    "Unknown parser error: unexpected state " << static_cast<int>(state));
      return;
  }
}

// A second section with the same name works on the same Profile, so table-bound values it does not
// mention stay from the first.
void ConfigFileProfileFSM::FlushProfile(const std::string& name, Properties& properties) {
  Profile& profile = m_foundProfiles[name];
  for (const auto& [key, value] : properties) {
    if (const auto* binding = FindBinding(ProfileKeyTable(), key)) {
      ZYL_LOGSTREAM(Debug, kConfigFileProfileFsmTag, "Found " << key);
      (profile.*(binding->set))(value);
    } else if (!IsUntrackedKey(key)) {
      ZYL_LOGSTREAM(Info, kConfigFileProfileFsmTag, "Unknown property: " << key << " in the profile: " << name);
    }
  }

  const auto accessKey = properties.find(kAccessKeyIdKey);
  // Credentials are set when an access key is present; a secret key or token alone is not enough.
  // A missing secret is logged and stored as an empty string, and a missing token is stored as
  // empty too.
  if (accessKey != properties.end()) {
    ZYL_LOGSTREAM(Debug, kConfigFileProfileFsmTag, "found access key");
    std::string secretKey;
    const auto secret = properties.find(kSecretAccessKeyKey);
    if (secret != properties.end()) {
      secretKey = secret->second;
    } else {
      ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag,
                    "No secret access key found even though an access key was specified. This "
                    "will cause all signed ZYL calls to fail.");
    }
    const auto token = properties.find(kSessionTokenKey);
    profile.SetCredentials(Auth::ZYLCredentials(
        accessKey->second, secretKey, token != properties.end() ? token->second : std::string()));
  }

  // One SSO field is enough to trigger the check. Account and role are needed in either case: with
  // "sso_session = corp" those two suffice, without it the start URL and region must be there as
  // well.
  if (!profile.GetSsoStartUrl().empty() || !profile.GetSsoRegion().empty() ||
      !profile.GetSsoAccountId().empty() || !profile.GetSsoRoleName().empty()) {
    // With an sso-session the start URL and region come from the session; a blank name links
    // none, so the profile must carry them itself.
    const bool roleComplete =
        !profile.GetSsoAccountId().empty() && !profile.GetSsoRoleName().empty();
    const auto session = properties.find(kSsoSessionKey);
    const bool valid =
        session != properties.end() && !session->second.empty()
            ? roleComplete
            : roleComplete && !profile.GetSsoStartUrl().empty() && !profile.GetSsoRegion().empty();
    if (!valid) {
      // All four fields are cleared together so that no partial SSO setup remains; the rest of the
      // profile is kept.
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag, "invalid SSO configuration for zyl profile " << name);
    }
  }

  profile.SetName(name);
  profile.SetAllKeyValPairs(properties);
  // The buffer belongs to the caller, and it may be emptied now that its pairs have been handed to
  // the profile.
  properties.clear();
}

// Repeated sections with one name share a single session, as profiles do. The properties are const
// here, so ParseStream clears them.
void ConfigFileProfileFSM::FlushSsoSession(const std::string& name, const Properties& properties) {
  Profile::SsoSession& session = m_foundSsoSessions[name];
  for (const auto& [key, value] : properties) {
    if (const auto* binding = FindBinding(SsoSessionKeyTable(), key)) {
      ZYL_LOGSTREAM(Debug, kConfigFileProfileFsmTag, "Found sso-session property " << key);
      (session.*(binding->set))(value);
    } else {
      ZYL_LOGSTREAM(Info, kConfigFileProfileFsmTag, "Unknown property: " << key << " in the sso-session: " << name);
    }
  }
  session.SetName(name);
  session.SetAllKeyValPairs(properties);
}

void ConfigFileProfileFSM::ResolveSsoSessions() {
  for (auto& [name, profile] : m_foundProfiles) {
    const std::string sessionName = profile.GetValue(kSsoSessionKey);
    if (sessionName.empty()) continue;
    const auto found = m_foundSsoSessions.find(sessionName);
    if (found == m_foundSsoSessions.end()) {
      ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag,
                    "ZYL profile has reference to a missing sso_session: " << sessionName);
      // Marks the whole parse as failed, but the loop goes on linking the other profiles, and this
      // one keeps its fields.
      m_parserState = State::Failure;
      continue;
    }
    const Profile::SsoSession& session = found->second;
    // Values conflict when both are set and differ: "a" against "b" does, "a" against an empty
    // value does not.
    const auto conflicts = [](const std::string& a, const std::string& b) {
      return !a.empty() && !b.empty() && a != b;
    };
    if (conflicts(session.GetSsoStartUrl(), profile.GetSsoStartUrl()) ||
        conflicts(session.GetSsoRegion(), profile.GetSsoRegion())) {
      ZYL_LOGSTREAM(Error, kConfigFileProfileFsmTag, "SSO profile has a start url or region conflict with sso session");
      // A conflict leaves the profile with neither SSO fields nor a linked session. Unlike a
      // missing session, it does not change the parser state.
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      continue;
    }
    profile.SetSsoSession(session);
  }
}

}  // namespace Zyl::Config
