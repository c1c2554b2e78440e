#pragma once
// The ODBC installer's profile reader (SQLGetPrivateProfileString), taken from unixODBC's installer
// library at run time. The library is looked up once per process; the driver neither links it nor
// exports a symbol of that name.

namespace quarlo::platform {

// Copies the value of `key` in the section `section` of `file` ("ODBC.INI": the user's and the
// system's DSNs) into `buffer`, or `default_text` when the key or section is missing, and returns
// the number of characters copied without the terminating NUL. Returns 0 and copies nothing when
// the installer library or the function cannot be bound, or the arguments are unusable.
int ReadOdbcProfileString(const char* section, const char* key, const char* default_text,
                          char* buffer, int buffer_size, const char* file);

// True when the installer's reader could be bound.
bool OdbcInstallerAvailable();

}  // namespace quarlo::platform
