#pragma once
// The ODBC installer's functions, taken from unixODBC's installer library at run time. The library
// is loaded once per process and each function is looked up once; the driver neither links it nor
// exports a symbol of these names.

#include <optional>
#include <string>

namespace quarlo::platform {

// Copies the value of `key` in the section `section` of `file` ("ODBC.INI": the user's and the
// system's DSNs) into `buffer`, or `default_text` when the key or section is missing, and returns
// the number of characters copied without the terminating NUL. Returns 0 and copies nothing when
// the installer library or the function cannot be bound, or the arguments are unusable.
int ReadOdbcProfileString(const char* section, const char* key, const char* default_text,
                          char* buffer, int buffer_size, const char* file);

// True when the installer's reader could be bound.
bool OdbcInstallerAvailable();

// What a call of the installer's write side gave: its own TRUE or FALSE, or no call at all because
// the library or the function is missing.
enum class InstallerOutcome { kFalse, kTrue, kUnavailable };

InstallerOutcome ValidOdbcDsn(const char* name);
// Creates the section `dsn` with Driver=`driver`, replacing a section of that name.
InstallerOutcome WriteOdbcDsnToIni(const char* dsn, const char* driver);
InstallerOutcome RemoveOdbcDsnFromIni(const char* dsn);
InstallerOutcome WriteOdbcProfileString(const char* section, const char* key, const char* value,
                                        const char* file);

// The file that receives the user's DSNs, as the installer itself names it (its ODBCINI, else
// .odbc.ini in the home folder of the password database's entry); the installer creates nothing
// when asked. Falls back on ODBCINI or the home folder when the installer cannot say; "" when
// neither is known.
std::string UserOdbcIniPath();

// Hands a message to the installer's error queue, where the caller of SQLConfigDataSource reads it
// with SQLInstallerError.
InstallerOutcome PostOdbcInstallerError(int code, const char* message);

// The installer's configuration mode (0 both, 1 user DSNs, 2 system DSNs); none when the function
// is missing.
inline constexpr int kOdbcSystemDsnMode = 2;
std::optional<int> OdbcConfigMode();

// The longest line the installer reads back whole (key, "=" and value). A longer one is cut when
// read, and past 1,000 characters of value the writer spills the rest into lines of its own.
inline constexpr int kOdbcIniLineLimit = 999;

}  // namespace quarlo::platform
