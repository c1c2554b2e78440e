// The encrypted credentials cache files: the settings hash and key material against an independent
// script, the six-line text read back by an independent decryption, the miss rules, and the
// read-or-renew procedure against the local service's token service.

#include "driver/auth/credentials_file_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/auth/saml_credentials_provider.h"
#include "driver/auth/sign_in_test_support.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "platform/clock.h"
#include "platform/secret_protector.h"
#include "sdk/core/zyl_api.h"
#include "support/temp_dir.h"

namespace {

// Tests the cache at two levels: the hash, padding and JSON functions are called directly, and the
// whole read-or-renew path runs through a SAML provider that signs in at a local service. The
// settings hash links the parts, since it names the files and is handed to the checking script for
// decryption. That script runs as a child process, and its output is split into lines for
// comparison. In the provider cases a counter of requested assertions tells a cache hit (0) from a
// new sign-in (1).
constexpr char kCacheTestPrincipal[] = "nuv:qor:saml-provider/local-idp";
constexpr char kCacheTestSuffix[] = "_odbc_cachetest";

std::string CacheCheckScript() {
  // From the source tree itself: __FILE__ is relative to the build folder outside a unity batch.
  return std::filesystem::path(QUARLO_DRIVER_TESTS_SOURCE_DIR) / "auth" /
         "credentials_cache_check.py";
}

// The script's standard output; the test fails when it exits non-zero.
std::string RunCacheCheck(const std::vector<std::string>& arguments) {
  // Single quotes make the shell pass double quotes, backslashes and empty arguments through
  // unchanged. An argument must therefore hold no single quote itself.
  std::string command = "/usr/bin/python3 '" + CacheCheckScript() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // The empty text splits into one line, so a caller's check of the line count fails.
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[512];
  // Reads to the end before pclose, so the script cannot block on a full pipe. Appending by count
  // keeps zero bytes too.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  return output;
}

// Keeps what follows the last newline as a line of its own, even when empty: "a\nb" gives two
// lines, "a\n" gives "a" and "", and "" gives one empty line.
std::vector<std::string> CacheTextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(CredentialsCacheKey, HashAndKeyMaterialMatchAnIndependentComputation) {
  // No values at all, one empty value, one character, then nine values with a quote, a backslash,
  // UTF-8 bytes and an empty one in the middle.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"a"},
      {"my-dsn", "okta-user", "p\"ss\\w\xc3\xb6rd", "", "3600", "example.okta.test", "443",
       "0oa1app", "quarlo-app"},
  };
  // Indexed in step with the values, so it needs at least as many names as the longest list above,
  // which has nine.
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
  for (const auto& values : lists) {
    ConnectionSettings settings;
    std::vector<std::string> used;
    for (size_t i = 0; i < values.size(); ++i) {
      settings.Set(keys[i], values[i]);
      used.push_back(keys[i]);
    }
    std::vector<std::string> arguments = {"hash"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    const std::vector<std::string> expected = CacheTextLines(RunCacheCheck(arguments));
    // The hash comes first and the padded key material second; a closing newline adds an empty
    // third line, hence "at least".
    ASSERT_GE(expected.size(), 2u);
    const uint64_t hash = HashSettingValues(used, settings);
    EXPECT_EQ(std::to_string(hash), expected[0]);
    EXPECT_EQ(PadKeyMaterial(std::to_string(hash)), expected[1]);
  }
  // An absent key hashes as the empty value; the order of the keys counts.
  ConnectionSettings settings;
  settings.Set("a", "1");
  settings.Set("b", "2");
  ConnectionSettings emptied;
  emptied.Set("a", "1");
  emptied.Set("b", "");
  EXPECT_EQ(HashSettingValues({"a", "missing"}, settings), HashSettingValues({"a", "b"}, emptied));
  EXPECT_NE(HashSettingValues({"a", "b"}, settings), HashSettingValues({"b", "a"}, settings));

  // The digits repeat up to 64 characters: 21 copies of "123" make 63, and a final "1" fills the
  // last place. Text already longer, such as the 70 nines below, is left uncut.
  EXPECT_EQ(PadKeyMaterial("123"), std::string("123123123123123123123123123123123123123123123123"
                                               "1231231231231231"));
  EXPECT_EQ(PadKeyMaterial(std::string(70, '9')), std::string(70, '9'));
}

TEST(CredentialsCacheText, SixLinesAndTheMissRules) {
  // The clock stands still, so lifetimes counted from it are exact however slowly the test runs.
  quarlo::testing::SettableWallClock clock;
  clock.now = std::chrono::system_clock::from_time_t(1893553445);  // 2030-01-02T03:04:05Z
  const quarlo::platform::ScopedClockOverride installed(clock);
  const Zyl::Auth::ZYLCredentials credentials("AKID", "secret", "token",
                                              Zyl::Utils::DateTime(clock.now));
  EXPECT_EQ(CredentialsToJson(credentials),
            "{\n\t\"AccessKeyId\" : \"AKID\",\n\t\"SecretAccessKey\" : \"secret\",\n"
            "\t\"SessionToken\" : \"token\",\n\t\"Expiration\" : \"2030-01-02T03:04:05Z\"\n}");

  const auto textExpiringIn = [&](std::chrono::seconds left) {
    return CredentialsToJson(Zyl::Auth::ZYLCredentials("AKID", "secret", "token",
                                                       Zyl::Utils::DateTime(clock.now + left)));
  };
  // 121 seconds left is a hit and 119 is a miss, which puts the limit at about two minutes;
  // exactly 120 is not pinned down here.
  const CachedCredentialsResult hit =
      ExtractCredentialsFromFile(textExpiringIn(std::chrono::seconds(121)));
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.credentials.GetZYLAccessKeyId(), "AKID");
  EXPECT_EQ(hit.credentials.GetSessionToken(), "token");
  EXPECT_EQ(hit.credentials.GetExpiration(),
            Zyl::Utils::DateTime(clock.now + std::chrono::seconds(121)));

  // In turn: too close to expiry, empty, not JSON, no session token, and an unreadable date. The
  // row without a token expires a year after the fixed clock, so its expiry cannot be what makes
  // it a miss.
  const std::string misses[] = {
      textExpiringIn(std::chrono::seconds(119)),
      "",
      "not json",
      R"({"AccessKeyId":"a","SecretAccessKey":"b","Expiration":"2031-01-01T00:00:00Z"})",
      R"({"AccessKeyId":"a","SecretAccessKey":"b","SessionToken":"c","Expiration":"soon"})",
  };
  for (const std::string& text : misses)
    EXPECT_FALSE(ExtractCredentialsFromFile(text).found) << text;
}

TEST(CredentialsCacheText, ValuesThatJsonMustEscapeReadBack) {
  quarlo::testing::SettableWallClock clock;
  clock.now = std::chrono::system_clock::from_time_t(1893553445);
  const quarlo::platform::ScopedClockOverride installed(clock);
  // The trailing backslash would escape the closing quote if written raw, and raw line breaks or
  // control characters are not valid inside a JSON string.
  const std::string awkward[] = {"say \"hi\"", "C:\\keys\\", "line\nbreak\r\n\ttab",
                                 "\x01\x1f control", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"};
  for (const std::string& value : awkward) {
    // The prefixes "s" and "t" keep the three fields different, so a mix-up between them would
    // show.
    const Zyl::Auth::ZYLCredentials written(
        value, "s" + value, "t" + value, Zyl::Utils::DateTime(clock.now + std::chrono::hours(1)));
    const CachedCredentialsResult read = ExtractCredentialsFromFile(CredentialsToJson(written));
    ASSERT_TRUE(read.found) << value;
    EXPECT_EQ(read.credentials.GetZYLAccessKeyId(), value);
    EXPECT_EQ(read.credentials.GetZYLSecretKey(), "s" + value);
    EXPECT_EQ(read.credentials.GetSessionToken(), "t" + value);
  }
}

// A SAML kind with a file cache whose assertion comes from the local identity provider.
class CachingSamlProvider : public SamlCredentialsProvider {
 public:
  CachingSamlProvider(const ConnectionSettings& settings, std::string assertion)
      : SamlCredentialsProvider(settings), assertion_(std::move(assertion)) {}
  // Accepts everything, because the fixture's settings name no identity provider.
  void ValidateConnectionParameters(const ConnectionSettings&) const override {}
  // Only the user and password count here. Decrypted() and the file name check repeat this key
  // list, so all three must change together.
  uint64_t GeneratePluginHashCode(const ConnectionSettings& settings) override {
    return HashSettingValues({"UID", "PWD"}, settings);
  }
  // A base path without extension; the cases append ".cache", ".iv" and ".tag" to it.
  std::string GetCredentialsCacheFileName() override {
    return CacheFileBasePath(GeneratePluginHashCode(settings), kCacheTestSuffix);
  }
  // Stays 0 when the files answered, or when the call failed before it reached the sign-in.
  std::atomic<int> assertionsAsked{0};

 protected:
  std::string GetSamlAssertion() override {
    ++assertionsAsked;
    return assertion_;
  }

 private:
  std::string assertion_;
};

// Gives each case a running SDK, a local service and a signed assertion that its providers share.
// Teardown shuts the SDK down before the service it talks to stops.
class CredentialsFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::InitAPI(sdkOptions);
    service = std::make_unique<quarlo_local::LocalService>(quarlo_local::LocalServiceOptions());
    service->Start();
    // The role and the provider principal travel as one comma-separated value.
    assertion = service->IdentityProviderModule().IssueSamlResponse(
        {std::string("nuv:qor:role/analyst,") + kCacheTestPrincipal});
  }
  void TearDown() override {
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  // A different password changes the hash and so selects another set of files, while the rest
  // stays equal.
  ConnectionSettings Settings(const std::string& password = "pw") const {
    ConnectionSettings settings;
    settings.Set("ZylRegion", "us-east-1");
    settings.Set("StsEndpointOverride", service->BaseUrl());
    settings.Set("UID", "user");
    settings.Set("PWD", password);
    settings.Set("timeout", "120");
    return settings;
  }
  // The script gets the key file, the label and the hash rather than a finished key, so the
  // decryption does not lean on the driver's own result.
  std::string Decrypted(const std::string& base, const ConnectionSettings& settings) {
    return RunCacheCheck(
        {"decrypt", quarlo::platform::SecretKeyFile(quarlo::platform::SecretScope::kUser),
         kCredentialsCacheKeyLabel, std::to_string(HashSettingValues({"UID", "PWD"}, settings)),
         base, kCacheTestSuffix});
  }
  // Counts every entry, so a leftover lock or temporary file would show up as well.
  size_t FilesInProfile() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(profile.path())) {
      (void)entry;
      ++count;
    }
    return count;
  }

  quarlo::testing::SignInFolders folders;
  // Refers into `folders` and so must stay declared after it, as members are initialized in order
  // of declaration.
  const quarlo::testing::TempDir& profile = folders.profile;
  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
  std::string assertion;
};

TEST_F(CredentialsFileCacheTest, AMissSignsInAndWritesTheSetThatTheNextConnectionReads) {
  const ConnectionSettings settings = Settings();
  CachingSamlProvider first(settings, assertion);
  const Zyl::Auth::ZYLCredentials obtained = first.GetZYLCredentialsWithFileCache();
  EXPECT_EQ(first.assertionsAsked, 1);
  const std::string base = first.GetCredentialsCacheFileName();
  // rfind with position 0 matches only at the start, so this asks whether the path begins with the
  // profile folder.
  EXPECT_EQ(base.rfind(profile.path() + "/", 0), 0u) << base;

  for (const char* extension : {".cache", ".iv", ".tag"}) {
    struct stat info {};
    ASSERT_EQ(stat((base + extension).c_str(), &info), 0) << extension;
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << extension;
    if (std::string(extension) == ".iv") {
      EXPECT_EQ(info.st_size, 12);
    }
    if (std::string(extension) == ".tag") {
      EXPECT_EQ(info.st_size, 16);
    }
  }
  // The hash that names the files is not in their name.
  EXPECT_EQ(base.find(std::to_string(HashSettingValues({"UID", "PWD"}, settings))),
            std::string::npos);

  const std::vector<std::string> lines = CacheTextLines(Decrypted(base, settings));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "\t\"AccessKeyId\" : \"" + obtained.GetZYLAccessKeyId() + "\",");
  EXPECT_EQ(lines[2], "\t\"SecretAccessKey\" : \"" + obtained.GetZYLSecretKey() + "\",");
  EXPECT_EQ(lines[3], "\t\"SessionToken\" : \"" + obtained.GetSessionToken() + "\",");
  EXPECT_EQ(lines[4], "\t\"Expiration\" : \"" +
                          obtained.GetExpiration().ToGmtString("%Y-%m-%dT%H:%M:%SZ") + "\"");
  EXPECT_EQ(lines[5], "}");

  CachingSamlProvider second(settings, assertion);
  const Zyl::Auth::ZYLCredentials read = second.GetZYLCredentialsWithFileCache();
  EXPECT_EQ(second.assertionsAsked, 0);
  EXPECT_EQ(read.GetZYLAccessKeyId(), obtained.GetZYLAccessKeyId());
  EXPECT_EQ(read.GetZYLSecretKey(), obtained.GetZYLSecretKey());
  // The file holds whole seconds, so the milliseconds of the original expiration are cut off
  // before comparing.
  EXPECT_EQ(read.GetExpiration().Millis() / 1000, obtained.GetExpiration().Millis() / 1000);

  // Another password: another set of files; the first set stays as it was.
  CachingSamlProvider other(Settings("other"), assertion);
  other.GetZYLCredentialsWithFileCache();
  EXPECT_EQ(other.assertionsAsked, 1);
  EXPECT_NE(other.GetCredentialsCacheFileName(), base);
  // Two sets of three files, and nothing else left behind.
  EXPECT_EQ(FilesInProfile(), 6u);
}

TEST_F(CredentialsFileCacheTest, AChangedTagIsAMissAndIsRewritten) {
  const ConnectionSettings settings = Settings();
  CachingSamlProvider first(settings, assertion);
  first.GetZYLCredentialsWithFileCache();
  const std::string tagPath = first.GetCredentialsCacheFileName() + ".tag";
  std::string tag = quarlo::testing::ReadTextFile(tagPath);
  ASSERT_EQ(tag.size(), 16u);
  // Flips one bit and keeps the length at 16, so the miss must come from the content of the tag
  // and not from its size.
  tag[5] = static_cast<char>(tag[5] ^ 0x01);
  quarlo::testing::WriteTextFile(tagPath, tag);

  CachingSamlProvider second(settings, assertion);
  second.GetZYLCredentialsWithFileCache();
  EXPECT_EQ(second.assertionsAsked, 1);
  const std::string rewritten = quarlo::testing::ReadTextFile(tagPath);
  EXPECT_EQ(rewritten.size(), 16u);
  EXPECT_NE(rewritten, tag);
  CachingSamlProvider third(settings, assertion);
  third.GetZYLCredentialsWithFileCache();
  // The replaced set has to be readable too, not merely different from the changed one.
  EXPECT_EQ(third.assertionsAsked, 0);
}

TEST_F(CredentialsFileCacheTest, AFailedSignInLeavesTheFilesUnwrittenAndAPlantedLinkIsRefused) {
  const ConnectionSettings settings = Settings();
  CachingSamlProvider broken(settings, "not-an-assertion");
  EXPECT_THROW(broken.GetZYLCredentialsWithFileCache(), std::exception);
  const std::string base = broken.GetCredentialsCacheFileName();
  // file_size throws for an absent file, so this also shows that the failed run created the file
  // and left it empty.
  EXPECT_EQ(std::filesystem::file_size(base + ".cache"), 0u);

  quarlo::testing::TempDir elsewhere;
  const std::string target = elsewhere.File("target");
  quarlo::testing::WriteTextFile(target, "");
  // create_symlink fails on an existing name, so the file goes first. The settings are the same as
  // before, so the next provider uses this very path.
  std::filesystem::remove(base + ".iv");
  std::filesystem::create_symlink(target, base + ".iv");
  CachingSamlProvider linked(settings, assertion);
  try {
    linked.GetZYLCredentialsWithFileCache();
    ADD_FAILURE() << "a link was followed";
  } catch (const SqlException& error) {
    // ELOOP is the error open gives when it is told not to follow links and the last part of the
    // path is one.
    EXPECT_EQ(std::string(error.what()),
              "Couldn't open the file. Error code:" + std::to_string(ELOOP));
  }
  // The refusal comes before any assertion is requested, and the link's target is still empty.
  EXPECT_EQ(linked.assertionsAsked, 0);
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

}  // namespace
