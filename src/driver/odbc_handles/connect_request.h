#pragma once
// What SQLConnect, SQLDriverConnect, SQLBrowseConnect (and the dialog's connection test) hand to
// Connection::EstablishConnection.

#include <sql.h>

#include <cstdint>
#include <string>

#include "driver/connection_settings.h"
#include "platform/wiped_text.h"

struct ConnectRequest {
  enum Kind : int32_t { kPlainConnect = 0, kDriverConnect = 1, kBrowseConnect = 2 };

  ConnectRequest() = default;
  ConnectRequest(const ConnectRequest&) = delete;
  ConnectRequest& operator=(const ConnectRequest&) = delete;
  // The input texts hold the password and the other secrets.
  ~ConnectRequest() {
    quarlo::platform::WipeText(connectionString);
    quarlo::platform::WipeValues(directSettings);
  }

  int32_t kind = kPlainConnect;
  // The input connection string (UTF-8).
  std::string connectionString;
  // Values given outside any text (SQLConnect's DSN, UID and PWD), laid over the string's keys as
  // they are; empty values are skipped.
  SettingsMap directSettings;
  // SQLDriverConnect's DriverCompletion; 0 for the other kinds.
  SQLUSMALLINT completion = 0;
  // The prompt's parent window; null for the other kinds.
  SQLHWND window = nullptr;
  // Written by the connect: the browse answer or the complete settings text.
  std::string outConnectionString;
};
