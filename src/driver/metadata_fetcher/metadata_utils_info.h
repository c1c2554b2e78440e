#pragma once

// The answers of SQLGetInfo.

#include <sqltypes.h>

#include <string>
#include <variant>

class ConnectionSettings;

// Alternatives in index order: 16-bit unsigned, 16-bit signed, 32-bit unsigned, 32-bit signed,
// UTF-8 text. The caller copies the value into the application's buffer.
using InfoValue = std::variant<SQLUSMALLINT, SQLSMALLINT, SQLUINTEGER, SQLINTEGER, std::string>;

struct InfoRequest {
  SQLUSMALLINT infoType = 0;
  InfoValue infoValue;
};

// Sets the request's value and returns SQL_SUCCESS; an information type the driver does not
// answer throws SqlException "Invalid information type" (HY096) and leaves the value alone.
// The caller holds the connection's mutex; the settings are locked only while read.
SQLRETURN PassDriverAndDataSourceInfoToUser(InfoRequest& request,
                                            const ConnectionSettings& settings);

SQLRETURN PassDriverAndDataSourceUIntInfoToUser(InfoRequest& request);
SQLRETURN PassDriverAndDataSourceUSmallintInfoToUser(InfoRequest& request);
SQLRETURN PassDriverAndDataSourceStringInfoToUser(InfoRequest& request,
                                                  const ConnectionSettings& settings);
SQLRETURN PassDriverAndDataSourceIntInfoToUser(InfoRequest& request);
SQLRETURN PassDriverAndDataSourceSmallintInfoToUser(InfoRequest& request);
