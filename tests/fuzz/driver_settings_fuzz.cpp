// The files an administrator writes: the driver-level settings file and the DSN entries of
// odbc.ini, both taken from the input.
//
// Driver settings: writing one value and reading it back gives that value, and every other value
// that could be read before reads the same afterwards (a refused write changes nothing).
// DSNs: a connection through a DSN gives settings whose output text (the DSN's secrets left out)
// connects to the very same settings. A protected secret reads back as it was, and never once a
// byte of its stored text has changed.

#include <fuzzer/FuzzedDataProvider.h>
#include <odbcinst.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/driver_level_settings.h"
#include "driver/dsn_entries.h"
#include "driver/sql_exception.h"
#include "fuzz_check.h"
#include "platform/driver_settings_store.h"
#include "platform/secret_protector.h"

namespace {

std::string g_dir;

std::string File(const char* name) { return g_dir + "/" + name; }

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Every name a line of the file could define, and the driver's own names.
std::vector<std::string> CandidateNames(const std::string& contents) {
  std::vector<std::string> names = {"LogPath", "LogLevel", "UseZylLogger", "InstallPath"};
  size_t start = 0;
  while (start < contents.size() && names.size() < 64) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string line = contents.substr(start, end - start);
    const auto equals = line.find('=');
    if (equals != std::string::npos) names.push_back(Trimmed(line.substr(0, equals)));
    start = end + 1;
  }
  return names;
}

void CheckDriverSettings(const std::string& contents, const std::string& name,
                         const std::string& value) {
  const std::string path = File("driver.ini");
  WriteFile(path, contents);
  std::vector<std::string> names = CandidateNames(contents);
  names.push_back(name);
  std::map<std::string, std::string> before;
  for (const auto& n : names) {
    before[n] = quarlo::platform::ReadDriverSetting(n);
    const std::string level = GetDriverAttributeFromReg(n);
    FUZZ_CHECK(level == (before[n].size() <= 1023 ? before[n] : std::string()));
  }

  if (!quarlo::platform::WriteDriverSetting(name, value)) {
    FUZZ_CHECK(ReadFile(path) == contents);
    return;
  }
  const std::string written = Trimmed(name);
  FUZZ_CHECK(quarlo::platform::ReadDriverSetting(written) == value);
  for (const auto& [n, old] : before) {
    if (strcasecmp(Trimmed(n).c_str(), written.c_str()) == 0) continue;
    FUZZ_CHECK(quarlo::platform::ReadDriverSetting(n) == old);
  }
}

void CheckDsn(const std::string& contents, const std::string& dsn) {
  WriteFile(File("odbc.ini"), contents);
  // The installer keeps what it read until a write through it: this one drops that.
  SQLWritePrivateProfileString("scratch", "k", "v", File("scratch.ini").c_str());
  try {
    const ConnectionSettings settings("", SettingsMap{{"DSN", dsn}});
    const std::string text = settings.ToString();
    FUZZ_CHECK(ConnectionSettings(text).GetAll() == settings.GetAll());
  } catch (const SqlException&) {
    // Only a secret in the protected form that does not unprotect refuses the connect.
    FUZZ_CHECK(contents.find("~QDP1") != std::string::npos);
  }
  // Base64 text that decodes at all decodes to what encodes back to it.
  const std::string stored = ReadDsnValue(dsn, "PWD");
  const std::string password = DecodeBase64String(stored);
  if (!password.empty()) FUZZ_CHECK(EncodeBase64String(password) == stored);
}

void CheckProtectedSecret(const char* key, const std::string& secret, size_t position,
                          uint8_t change) {
  if (secret.empty()) return;
  auto text = quarlo::platform::ProtectSecret(quarlo::platform::SecretScope::kUser, key, secret);
  FUZZ_CHECK(text.has_value());
  if (change != 0) (*text)[position % text->size()] ^= static_cast<char>(change);
  WriteFile(File("odbc.ini"), std::string("[fuzz]\n") + key + "=" + *text + "\n");
  SQLWritePrivateProfileString("scratch", "k", "v", File("scratch.ini").c_str());
  const SettingsMap read = CreateAttrFromDSN("fuzz");
  const auto found = read.find(key);
  const bool same = found != read.end() && found->second == secret;
  FUZZ_CHECK(same == (change == 0));
}

// The first section name of an INI text: the DSN to connect to.
std::string FirstSection(const std::string& contents) {
  const auto open = contents.find('[');
  if (open == std::string::npos) return "fuzz";
  const auto close = contents.find(']', open);
  return close == std::string::npos ? "fuzz" : contents.substr(open + 1, close - open - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when possible: every write of the settings file is synced to its device.
  std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/quarlo-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  g_dir = pattern;
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  std::filesystem::create_directory(File("sys"));
  WriteFile(File("sys/odbc.ini"), "");
  WriteFile(File("sys/odbcinst.ini"), "");
  setenv("ODBCSYSINI", File("sys").c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", File("odbc.ini").c_str(), 1);
  setenv(quarlo::platform::kDriverSettingsPathVariable, File("driver.ini").c_str(), 1);
  std::filesystem::create_directory(File("keys"));
  setenv(quarlo::platform::kSecretKeyFolderVariable, File("keys").c_str(), 1);
  // The log is set up once, from the settings as they are now: off, whatever the inputs write.
  WriteFile(File("driver.ini"), "");
  Driver::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // One of the three per input: the DSN reads cost far more (the installer reads per key).
  const int kind = input.ConsumeIntegralInRange(0, 2);
  if (kind == 2) {
    static const char* const kSecretKeys[] = {"PWD", "ProxyPWD", "client_secret", "SessionToken",
                                              "web_identity_token"};
    const char* key = kSecretKeys[input.ConsumeIntegralInRange<size_t>(0, 4)];
    const size_t position = input.ConsumeIntegral<size_t>();
    const uint8_t change = input.ConsumeBool() ? input.ConsumeIntegral<uint8_t>() : 0;
    CheckProtectedSecret(key, input.ConsumeRemainingBytesAsString().substr(0, 256), position,
                         change);
    return 0;
  }
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string value = input.ConsumeRandomLengthString(256);
  const std::string contents = input.ConsumeRemainingBytesAsString();
  if (kind == 1) {
    CheckDsn(contents, FirstSection(contents));
  } else {
    CheckDriverSettings(contents, name, value);
  }
  return 0;
}
