// Connection strings from applications: the parser either refuses the text with its "Parsing
// error" or gives settings whose output text parses back to the very same settings, less the
// secrets, which the output never carries; that text is then written into an application buffer
// of a fuzzed size, narrow and wide, never past its end.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "driver/connect_return_code.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "fuzz_check.h"

namespace {

// What the output text keeps: no empty value and no secret.
SettingsMap Echoed(SettingsMap map) {
  for (auto it = map.begin(); it != map.end();) {
    it = it->second.empty() || IsSecretSettingKey(it->first) ? map.erase(it) : ++it;
  }
  return map;
}

// Narrow output: the text, or its cut prefix, always NUL-terminated inside the buffer.
void WriteNarrow(const std::string& text, SQLSMALLINT size, const ConnectRequest& request) {
  const auto buffer = std::make_unique<SQLCHAR[]>(static_cast<size_t>(size));
  SQLSMALLINT length = -1;
  bool cut = false;
  try {
    HandleConnectReturnCode(SQL_SUCCESS, request, size == 0 ? nullptr : buffer.get(), size,
                            &length);
  } catch (const SqlException& warning) {
    FUZZ_CHECK(warning.GetSqlState() == "01004");
    cut = true;
  }
  FUZZ_CHECK(static_cast<size_t>(length) == std::min<size_t>(text.size(), 32767));
  FUZZ_CHECK(cut == (text.size() >= static_cast<size_t>(size)));
  if (size == 0) return;
  const size_t kept = std::min<size_t>(text.size(), static_cast<size_t>(size) - 1);
  FUZZ_CHECK(std::memcmp(buffer.get(), text.data(), kept) == 0 && buffer[kept] == 0);
}

// Wide output: text that is not UTF-8 is refused as a conversion error, never written in part.
void WriteWide(SQLSMALLINT size, const ConnectRequest& request) {
  const auto buffer = std::make_unique<SQLWCHAR[]>(static_cast<size_t>(size));
  SQLSMALLINT length = -1;
  try {
    HandleConnectReturnCode(SQL_SUCCESS, request, size == 0 ? nullptr : buffer.get(), size,
                            &length);
  } catch (const SqlException& warning) {
    FUZZ_CHECK(warning.GetSqlState() == "01004");
  } catch (const std::range_error&) {
    FUZZ_CHECK(length == -1);
    return;
  }
  FUZZ_CHECK(length >= 0);
  if (size > 0) {
    bool terminated = false;
    for (SQLSMALLINT i = 0; i < size && !terminated; ++i) terminated = buffer[i] == 0;
    FUZZ_CHECK(terminated);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No machine-wide driver settings: logging stays off whatever the host has installed.
  setenv("QUARLO_DRIVER_SETTINGS", "/nonexistent/quarlo-fuzz.ini", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto buffer_size = static_cast<SQLSMALLINT>(input.ConsumeIntegralInRange<int>(0, 300));
  const std::string text = input.ConsumeRemainingBytesAsString();

  SettingsMap parsed;
  try {
    parsed = CreateAttrFromString(text);
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::strncmp(error.what(), "Parsing error: ", 15) == 0);
    return 0;
  }
  const ConnectionSettings settings(parsed, SettingsMap());
  for (const auto& [key, value] : settings.GetAll()) {
    try {
      settings.GetAsInteger(key);
    } catch (const std::logic_error&) {
      // invalid_argument or out_of_range: the caller's error, with the key's name.
    }
  }

  // The text leaves out empty values, so a default that the string emptied comes back.
  ConnectRequest request;
  request.outConnectionString = settings.ToString();
  const ConnectionSettings expected(Echoed(parsed), SettingsMap());
  const ConnectionSettings reparsed(CreateAttrFromString(request.outConnectionString),
                                    SettingsMap());
  FUZZ_CHECK(reparsed.GetAll() == Echoed(expected.GetAll()));
  FUZZ_CHECK(reparsed.ToString() == expected.ToString());

  WriteNarrow(request.outConnectionString, buffer_size, request);
  WriteWide(buffer_size, request);
  return 0;
}
