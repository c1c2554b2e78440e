/*
 * Parses connection strings and holds a connection's settings as texts in one map guarded by a
 * mutex. CreateAttrFromString moves a Cursor over the text, reading a key and a value in turn, and
 * yields a map; the constructors hand such maps to Build, which layers them over kDefaults and
 * applies the metadata rule last. Methods with the Unlocked suffix expect the mutex to be held
 * already; it is not recursive, so a locking method must not call another one while it holds the
 * lock. Replaced and temporary values are wiped because they may be secrets.
 */
#include "driver/connection_settings.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "driver/dsn_entries.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/wiped_text.h"
#include "sdk/core/http/curl/endpoint_url.h"

namespace {

// The size must equal the number of rows: with fewer rows the array would end in null pointers,
// from which SetDefaults would construct strings. Numbers are kept as text because GetAsInteger
// parses them on reading.
constexpr std::array<std::pair<const char*, const char*>, 27> kDefaults = {{
    {"AuthenticationType", "IAM Credentials"},
    {"BrelkOutputEncOption", "NOT_SET"},
    {"Catalog", "ZylDataCatalog"},
    {"Schema", "default"},
    {"Workgroup", "primary"},
    {"RowsToFetchPerBlock", "10000"},
    {"BrelkResultBlockSize", "67108864"},
    {"UseMultipleBrelkThreads", "0"},
    {"timeout", "120"},
    {"sso_oidc_timeout", "120"},
    {"ReusedResultMaxAgeInMinutes", "60"},
    {"MinQueryExecutionPollingInterval", "100"},
    {"ConnectionTimeout", "0"},
    {"RequestTimeout", "10000"},
    {"MaxQueryExecutionPollingInterval", "60000"},
    {"QueryExecutionPollingIntervalMultiplier", "2"},
    {"MaxPollDuration", "1800000"},
    {"VerifySSL", "1"},
    {"UseSingleCatalogAndSchema", "0"},
    {"sso_oidc_cache", "1"},
    {"browser_azure_cache", "1"},
    {"okta_cache", "0"},
    {"StringColumnLength", "255"},
    {"ComplexTypeColumnLength", "65535"},
    {"UseQueryToListTables", "1"},
    {"UseWCharForStringTypes", "0"},
    {"JwtTipFileCache", "0"},
}};

// Both the log and ToString consult this list, so a key added here also disappears from the output
// connection string.
constexpr const char* kSecretKeys[] = {
    "PWD",       "ProxyPWD",           "client_secret",        "UID",
    "client_id", "web_identity_token", "BrelkOutputEncKMSKey", "SessionToken"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The scan position over the rest of a connection string.
struct Cursor {
  const char* position;
  size_t remaining;

  bool AtEnd() const { return remaining == 0; }
  // Peek and Advance need AtEnd to be false; neither checks it.
  char Peek() const { return *position; }
  void Advance() {
    ++position;
    --remaining;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Advance();
  }
};

void TrimTrailingBlanks(std::string& text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
}

// Consumes the text through the first '=' and keeps blanks inside the key: "UID =x" gives "UID"
// and leaves the cursor on 'x'. Meeting ';' or the end first throws. Leading blanks are the
// caller's to skip.
std::string ReadConnectionStringKey(Cursor& cursor) {
  std::string key;
  bool found_equals = false;
  while (!cursor.AtEnd()) {
    const char c = cursor.Peek();
    cursor.Advance();
    if (c == '=') {
      found_equals = true;
      break;
    }
    if (c == ';') break;
    key.push_back(c);
  }
  TrimTrailingBlanks(key);
  if (!found_equals) throw SqlException("Parsing error: key couldn't be found!", "HY000");
  return key;
}

// Hands each character of the value at the cursor to `put`; false when a brace is left open. A
// braced value ends at the first '}' that is not doubled; "}}" inside braces is one '}'.
template <class Put>
bool ScanConnectionStringValue(Cursor& cursor, Put&& put) {
  if (!cursor.AtEnd() && cursor.Peek() == '{') {
    cursor.Advance();
    while (!cursor.AtEnd()) {
      const char c = cursor.Peek();
      cursor.Advance();
      if (c == '}') {
        // For "}}" the second brace is consumed here and one '}' is put; a single '}' closes the
        // value, with the cursor just behind it.
        if (cursor.AtEnd() || cursor.Peek() != '}') return true;
        cursor.Advance();
      }
      put(c);
    }
    return false;
  }
  while (!cursor.AtEnd() && cursor.Peek() != ';') {
    put(cursor.Peek());
    cursor.Advance();
  }
  return true;
}

// Blanks around an unbraced value are dropped, those inside braces are kept: "{a;b}}c} ;" yields
// the five characters a;b}c and stops at the last ';'. The cursor is left at whatever follows the
// value, which the caller checks.
std::string ReadConnectionStringValue(Cursor& cursor) {
  cursor.SkipBlanks();
  const bool braced = !cursor.AtEnd() && cursor.Peek() == '{';
  // Measured first: a value that grew would release partial copies of a secret.
  Cursor measuring = cursor;
  size_t length = 0;
  ScanConnectionStringValue(measuring, [&length](char) { ++length; });
  std::string value;
  value.reserve(length);
  if (!ScanConnectionStringValue(cursor, [&value](char c) { value.push_back(c); })) {
    quarlo::platform::WipeText(value);
    throw SqlException("Parsing error: brace couldn't be found!", "HY000");
  }
  if (braced) {
    cursor.SkipBlanks();
  } else {
    TrimTrailingBlanks(value);
  }
  return value;
}

// The value must not be empty, since front and back are read; ToString skips empty values before
// it gets here.
bool NeedsBraces(const std::string& value) {
  if (value.find_first_of(";{}") != std::string::npos) return true;
  return IsBlank(value.front()) || IsBlank(value.back());
}

void AppendPair(std::string& out, const std::string& key, const std::string& value) {
  out += key;
  out += '=';
  if (NeedsBraces(value)) {
    out += '{';
    // Doubling '}' mirrors ScanConnectionStringValue: the value a}b is written {a}}b} and reads
    // back as a}b. An opening brace inside needs no doubling.
    for (const char c : value) {
      out += c;
      if (c == '}') out += '}';
    }
    out += '}';
  } else {
    out += value;
  }
  out += ';';
}

}  // namespace

// Keys of which neither sorts before the other are one key to the map, so "uid" finds "UID". The
// duplicate check and the layering of sources both rest on this.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool IsSecretSettingKey(const std::string& key) {
  for (const char* secret : kSecretKeys) {
    if (EqualsNoCase(key, secret)) return true;
  }
  return false;
}

namespace {

// An endpoint written with a user name or password, or one the URL parser refuses (its user part
// cannot be told), never reaches the log on its way to the connect's refusal.
bool IsEndpointUnfitForLog(const std::string& key, const std::string& value) {
  const std::string suffix = "EndpointOverride";
  // The size test comes first so that the pointer to the key's tail never starts before the key
  // itself.
  const bool endpoint = EqualsNoCase(key, "idp_host") ||
                        (key.size() >= suffix.size() &&
                         strcasecmp(key.c_str() + key.size() - suffix.size(), suffix.c_str()) == 0);
  return endpoint && !value.empty() && !Zyl::Http::ReadEndpointUrl(value).usable;
}

}  // namespace

void LogConnectionAttributes(const std::string& key, const std::string& value) {
  if (IsSecretSettingKey(key) || IsEndpointUnfitForLog(key, value)) {
    LOG_MSG("Set attribute:", key, "to value: <redacted>");
  } else {
    LOG_MSG("Set attribute:", key, "to value:", value);
  }
}

// Lookups ignore case through the map's comparator. There is no early return, so each conflict
// gets its own log line. FILEDSN and DRIVER may stand together; only DSN conflicts with either of
// them.
bool IsDuplicated(const std::string& key, const SettingsMap& map) {
  bool refused = false;
  if (map.count(key) != 0) {
    LOG_MSG("key:", key, "is duplicated in the connection string.");
    refused = true;
  }
  const bool is_dsn = EqualsNoCase(key, "DSN");
  if ((is_dsn && map.count("FILEDSN") != 0) ||
      (EqualsNoCase(key, "FILEDSN") && map.count("DSN") != 0)) {
    LOG_MSG("DSN_NAME and DSN_FILE are included in the connection string.");
    refused = true;
  }
  if ((is_dsn && map.count("DRIVER") != 0) ||
      (EqualsNoCase(key, "DRIVER") && map.count("DSN") != 0)) {
    LOG_MSG("DSN_NAME and DRV_NAME are included in the connection string.");
    refused = true;
  }
  return refused;
}

SettingsMap CreateAttrFromString(const std::string& text) {
  LOG_MSG("Log enter.");
  SettingsMap map;
  Cursor cursor{text.data(), text.size()};
  try {
    while (true) {
      while (!cursor.AtEnd() && cursor.Peek() == ';') cursor.Advance();
      if (cursor.AtEnd()) break;
      cursor.SkipBlanks();
      if (cursor.AtEnd()) break;
      std::string key = ReadConnectionStringKey(cursor);
      std::string value = ReadConnectionStringValue(cursor);
      // An unbraced value stops at ';' or the end by itself, so this is false only when text
      // follows a closing brace, as in "PWD={a}b". Such a pair is neither logged nor stored before
      // the throw.
      const bool ends = cursor.AtEnd() || cursor.Peek() == ';';
      if (ends && !IsDuplicated(key, map)) {
        LogConnectionAttributes(key, value);
        map.emplace(std::move(key), std::move(value));
      }
      // A dropped value, or the bytes a moved one left behind.
      quarlo::platform::WipeText(value);
      if (!ends) throw SqlException("Parsing error: semicolon couldn't be found!", "HY000");
    }
  } catch (...) {
    // A text that fails to parse may still hold a password.
    quarlo::platform::WipeValues(map);
    throw;
  }
  return map;
}

ConnectionSettings::ConnectionSettings(const SettingsMap& connection_string,
                                       const SettingsMap& dsn) {
  Build(connection_string, dsn);
}

ConnectionSettings::ConnectionSettings(const std::string& connection_string,
                                       const SettingsMap& direct) {
  SettingsMap parsed = CreateAttrFromString(connection_string);
  // The copies made here hold the secrets too; wiped however the build ends.
  struct WipeOnExit {
    SettingsMap& map;
    ~WipeOnExit() { quarlo::platform::WipeValues(map); }
  } wipe_parsed{parsed};
  // Direct values replace those parsed from the string. Skipping empty ones matters: storing them
  // would erase a value the string did give.
  for (const auto& [key, value] : direct) {
    if (value.empty()) continue;
    LogConnectionAttributes(key, value);
    quarlo::platform::WipeText(parsed[key]);
    parsed[key] = value;
  }
  const auto dsn = parsed.find("DSN");
  if (dsn == parsed.end() || dsn->second.empty()) {
    Build(parsed, SettingsMap());
    return;
  }
  DsnEntry entry = ReadDsnEntry(dsn->second);
  WipeOnExit wipe_dsn{entry.values};
  RefuseUnreadableSecrets(dsn->second, entry, parsed);
  Build(parsed, entry.values);
}

ConnectionSettings::~ConnectionSettings() { quarlo::platform::WipeValues(settings_); }

void ConnectionSettings::Build(const SettingsMap& connection_string, const SettingsMap& dsn) {
  // Must run before the lock below, because SetDefaults takes the same mutex.
  SetDefaults();
  std::lock_guard<std::mutex> lock(mutex_);
  // Later writes win, and an empty value is written too: "timeout=;" in the connection string
  // replaces the default "120" with nothing, after which GetAsInteger returns 0.
  for (const auto& [key, value] : dsn) SetUnlocked(key, value);
  for (const auto& [key, value] : connection_string) SetUnlocked(key, value);
  UpgradeMetadataRetrievalMethodUnlocked();
}

ConnectionSettings::ConnectionSettings(const ConnectionSettings& other) {
  // Only the source is locked; no other thread can reach the object under construction yet.
  std::lock_guard<std::mutex> lock(other.mutex_);
  settings_ = other.settings_;
  connection_check_text_ = other.connection_check_text_;
  odbc_version_ = other.odbc_version_;
}

void ConnectionSettings::SetDefaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : kDefaults) SetUnlocked(key, value);
}

void ConnectionSettings::SetUnlocked(const std::string& key, const std::string& value) {
  std::string& stored = settings_[key];
  // The old value's block may be released by the assignment.
  quarlo::platform::WipeText(stored);
  stored = value;
}

void ConnectionSettings::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetUnlocked(key, value);
}

std::string ConnectionSettings::GetValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = settings_.find(key);
  return found == settings_.end() ? std::string() : found->second;
}

bool ConnectionSettings::IsValueEmpty(const std::string& key) const {
  const auto found = settings_.find(key);
  return found == settings_.end() || found->second.empty();
}

// A string literal selects this overload, so code already holding Mutex() must pass a std::string
// or it would lock twice. The explicit conversion below picks the overload that takes no lock.
bool ConnectionSettings::IsValueEmpty(const char* key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsValueEmpty(std::string(key));
}

bool ConnectionSettings::GetAsBool(const std::string& key) const { return GetValue(key) == "1"; }

int32_t ConnectionSettings::GetAsInteger(const std::string& key) const {
  const std::string value = GetValue(key);
  if (value.empty()) return 0;
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  const size_t digits_start = i;
  // Saturates far above the 32-bit range, so any number of digits is judged without overflow.
  int64_t magnitude = 0;
  constexpr int64_t kCap = int64_t{1} << 40;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    // Digits past the cap are skipped: a run of twenty nines stops at thirteen, 9999999999999,
    // which is still far outside the 32-bit range and fits easily in 64 bits.
    if (magnitude < kCap) magnitude = magnitude * 10 + (value[i] - '0');
    ++i;
  }
  if (i == digits_start) throw std::invalid_argument("invalid stol argument");
  const int64_t number = negative ? -magnitude : magnitude;
  // Judged before trailing characters, so "99999999999x" throws while "12x" logs an error and
  // gives 0. A trailing blank counts as a trailing character as well.
  if (number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stol argument out of range");
  }
  if (i != value.size()) {
    LOG_ERROR("Can't convert string to integer:", value);
    return 0;
  }
  return static_cast<int32_t>(number);
}

std::string ConnectionSettings::ToString() const {
  // Formatting works on a private copy, so the lock is held only while copying. The copy contains
  // the secrets too, hence the wipe before returning.
  SettingsMap copy = GetAll();
  std::string out;
  for (const auto& [key, value] : copy) {
    if (value.empty() || IsSecretSettingKey(key)) continue;
    AppendPair(out, key, value);
  }
  quarlo::platform::WipeValues(copy);
  return out;
}

void ConnectionSettings::UpgradeMetadataRetrievalMethod() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpgradeMetadataRetrievalMethodUnlocked();
}

// Build calls this after all sources are laid down, so it sees the final method and overrides a
// QueryExternalCatalogs from any of them. Set and Merge don't rerun it; after those,
// UpgradeMetadataRetrievalMethod has to be called.
void ConnectionSettings::UpgradeMetadataRetrievalMethodUnlocked() {
  const auto method = settings_.find("MetadataRetrievalMethod");
  if (method != settings_.end() && EqualsNoCase(method->second, "ProxyAPI")) {
    SetUnlocked("QueryExternalCatalogs", "1");
  }
}

void ConnectionSettings::Merge(const ConnectionSettings& source) {
  // The pairs are copied and the source's lock released before this object's is taken. Two objects
  // merging into each other therefore cannot deadlock, nor can one merged into itself.
  SettingsMap pairs;
  {
    std::lock_guard<std::mutex> lock(source.mutex_);
    pairs = source.settings_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : pairs) {
    LOG_MSG("Override parameter", key);
    SetUnlocked(key, value);
  }
  quarlo::platform::WipeValues(pairs);
}

void ConnectionSettings::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  quarlo::platform::WipeValues(settings_);
}

void ConnectionSettings::ReplaceAll(const ConnectionSettings& source) {
  // Copied before locking, so the two mutexes are never held together and replacing an object with
  // itself does not block.
  SettingsMap pairs = source.GetAll();
  std::lock_guard<std::mutex> lock(mutex_);
  quarlo::platform::WipeValues(settings_);
  // The old values are wiped first, as the assignment may free their memory.
  settings_ = std::move(pairs);
}

SettingsMap ConnectionSettings::GetAll() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

int64_t ConnectionSettings::GetOdbcVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return odbc_version_;
}

void ConnectionSettings::SetOdbcVersion(int64_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  odbc_version_ = version;
}

void ConnectionSettings::SetConnectionCheckText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  connection_check_text_ = text;
}

std::string ConnectionSettings::GetConnectionCheckText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_check_text_;
}
