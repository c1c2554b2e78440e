#pragma once
// A connection's settings: texts under case-insensitive keys, guarded by one mutex. Filled from the
// built-in defaults, then the DSN entry, then the connection string (later sources win).
//
// An absent key and a key with an empty value mean the same to every reader.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// ASCII letters compared without regard to case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// A key keeps the letter case of its first insertion; later writes change only the value.
using SettingsMap = std::map<std::string, std::string, CaseInsensitiveLess>;

class ConnectionSettings {
 public:
  // Empty: no settings, no check text, ODBC version 0.
  ConnectionSettings() = default;
  // The defaults, then the DSN's pairs, then the connection string's.
  ConnectionSettings(const SettingsMap& connection_string, const SettingsMap& dsn);
  // Parses the text, reads the DSN its DSN key names (when it has one) and builds as above.
  // `direct` holds values given outside any text (SQLConnect's data source, user and password):
  // they are laid over the parsed string before the DSN is looked up, so no character of them is
  // ever read as connection-string syntax. Empty direct values are skipped. A protected secret
  // of the DSN that does not unprotect, and that the string does not replace, throws
  // SqlException HY000 (RefuseUnreadableSecrets).
  explicit ConnectionSettings(const std::string& connection_string,
                              const SettingsMap& direct = SettingsMap());
  ConnectionSettings(const ConnectionSettings& other);
  ConnectionSettings& operator=(const ConnectionSettings&) = delete;
  // Every value is wiped before its memory goes back, as by Clear, Set and ReplaceAll.
  ~ConnectionSettings();

  // The built-in defaults, each replacing a value already present.
  void SetDefaults();

  void Set(const std::string& key, const std::string& value);
  // A copy of the value; empty when the key is absent or empty.
  std::string GetValue(const std::string& key) const;
  // Takes no lock: the caller holds it or owns a private copy.
  bool IsValueEmpty(const std::string& key) const;
  // Takes the lock.
  bool IsValueEmpty(const char* key) const;
  // True only for the text "1".
  bool GetAsBool(const std::string& key) const;
  // The value as a decimal integer: 0 when absent or empty; 0 (and an error line) when characters
  // follow the number; std::invalid_argument "invalid stol argument" without digits;
  // std::out_of_range "stol argument out of range" outside the 32-bit range.
  int32_t GetAsInteger(const std::string& key) const;

  // The output connection string: key=value; for every key with a value, in key order. A value
  // holding ';', '{', '}' or blanks at either end is braced, with '}' written "}}", so the text
  // parses back to the same settings. Secrets (IsSecretSettingKey) are left out, wherever they
  // came from: the text goes back to the application, which may show or store it.
  std::string ToString() const;

  // MetadataRetrievalMethod=ProxyAPI (any letter case) sets QueryExternalCatalogs to "1".
  void UpgradeMetadataRetrievalMethod();

  // Lays every pair of `source` over these settings, logging each key (never its value).
  void Merge(const ConnectionSettings& source);

  // Removes every setting, defaults included; the check text and the ODBC version stay.
  void Clear();

  // Every key and value of `source` replaces these settings whole, in one step under the lock;
  // the check text and the ODBC version stay.
  void ReplaceAll(const ConnectionSettings& source);

  // A copy of the map, taken under the lock.
  SettingsMap GetAll() const;

  int64_t GetOdbcVersion() const;
  void SetOdbcVersion(int64_t version);

  void SetConnectionCheckText(const std::string& text);
  std::string GetConnectionCheckText() const;

  // The mutex, for callers that read several values as one (with IsValueEmpty(std::string)).
  std::mutex& Mutex() const { return mutex_; }

 private:
  void Build(const SettingsMap& connection_string, const SettingsMap& dsn);
  void SetUnlocked(const std::string& key, const std::string& value);
  void UpgradeMetadataRetrievalMethodUnlocked();

  mutable std::mutex mutex_;
  SettingsMap settings_;
  std::string connection_check_text_;
  int64_t odbc_version_ = 0;
};

// Merge as a free function: lays `source` over `target`.
inline void Merge(ConnectionSettings& target, const ConnectionSettings& source) {
  target.Merge(source);
}

// True for the keys whose values are never logged or echoed (PWD, UID, SessionToken, ...).
bool IsSecretSettingKey(const std::string& key);

// Parses a connection string; SqlException HY000 "Parsing error: ..." on a syntax error. The first
// occurrence of a key wins; DSN excludes FILEDSN and DRIVER (whichever comes first stays).
SettingsMap CreateAttrFromString(const std::string& text);
// True when the key must be dropped from the map being built (logs why).
bool IsDuplicated(const std::string& key, const SettingsMap& map);
// "Set attribute: <key> to value: <value>", the value redacted for secret keys.
void LogConnectionAttributes(const std::string& key, const std::string& value);
