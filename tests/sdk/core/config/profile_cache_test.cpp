/*
 * Checks where the config and credentials paths and the profile name come from, how the profile
 * loader reads and writes its files, and how the process-wide cache answers look-ups built on that
 * loading. Loader tests work on files in a temporary directory and read outcomes back through
 * return values, captured log lines and permission bits. Cache tests go through ScopedConfigFiles:
 * files are written first, then LoadCache takes a snapshot, and later edits must not show through
 * it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/config/profile_config_loader.h"
#include "sdk/core/config_files_fixture.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/startup_steps.h"
#include "support/temp_dir.h"

namespace {

using Zyl::Config::Profile;
using Zyl::Config::ZYLConfigFileProfileConfigLoader;

// Matches by substring, so callers leave out any prefix the log puts before a message. One hit is
// enough and repeats are not noticed; an empty log gives false.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// lstat looks at the path itself and does not follow a symbolic link. The mask drops the file-type
// bits, so the result compares directly with values such as 0600.
mode_t Permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(ConfigFileLocations, EnvironmentThenTheZylDirectoryOfHome) {
  // The two path variables start out unset here, so the first answers can come only from HOME.
  Zyl::testing::ScopedEnvironment env({"ZYL_CONFIG_FILE", "ZYL_SHARED_CREDENTIALS_FILE"});
  env.Set("HOME", "/home/u");
  EXPECT_EQ(Zyl::Config::GetConfigFilePath(), "/home/u/.zyl/config");
  EXPECT_EQ(Zyl::Config::GetCredentialsFilePath(), "/home/u/.zyl/credentials");
  env.Set("ZYL_CONFIG_FILE", "");
  env.Set("ZYL_SHARED_CREDENTIALS_FILE", "");
  EXPECT_EQ(Zyl::Config::GetConfigFilePath(), "/home/u/.zyl/config") << "empty counts as unset";
  env.Set("ZYL_CONFIG_FILE", "/etc/zyl/config");
  env.Set("ZYL_SHARED_CREDENTIALS_FILE", "/run/keys");
  EXPECT_EQ(Zyl::Config::GetConfigFilePath(), "/etc/zyl/config");
  EXPECT_EQ(Zyl::Config::GetCredentialsFilePath(), "/run/keys");
}

TEST(ConfigFileLocations, DefaultProfileVariableWinsOverProfile) {
  const struct {
    const char* defaultProfile;
    const char* profile;
    const char* expected;
  } cases[] = {{"a", "b", "a"}, {nullptr, "b", "b"}, {"", "b", "b"}, {nullptr, nullptr, "default"}};
  // A null column leaves the variable unset, while "" sets it to an empty value: {"", "b"} must
  // fall through to "b" just as {nullptr, "b"} does. The environment object is made anew for each
  // row so that no value leaks into the next.
  for (const auto& c : cases) {
    Zyl::testing::ScopedEnvironment env({"ZYL_DEFAULT_PROFILE", "ZYL_PROFILE"});
    if (c.defaultProfile) env.Set("ZYL_DEFAULT_PROFILE", c.defaultProfile);
    if (c.profile) env.Set("ZYL_PROFILE", c.profile);
    EXPECT_EQ(Zyl::Config::GetConfiguredProfileName(), c.expected);
  }
}

TEST(ProfileConfigLoader, LoadSucceedsOnlyWithAProfile) {
  quarlo::testing::TempDir dir;
  const std::string path = dir.File("config");
  ZYLConfigFileProfileConfigLoader loader(path, true);
  Zyl::testing::ScopedCapturingLog log;

  // Nothing has written the file yet, so opening it fails and the load time keeps its initial zero
  // ticks.
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(Logged(log.Lines(), "Unable to open config file " + path + " for reading."));
  EXPECT_TRUE(Logged(log.Lines(), "Failed to reload configuration."));
  EXPECT_EQ(loader.GetLastLoadTime().Ticks(), 0);

  // This file opens and reads without trouble but holds no profile, which also counts as a failed
  // load.
  quarlo::testing::WriteTextFile(path, "# only a comment\n\n   \n");
  EXPECT_FALSE(loader.Load());

  // "stray" has no "=", so parsing stops inside profile c. Profiles a and b were complete by then
  // and are kept, which gives the size of 2 below; c is not.
  quarlo::testing::WriteTextFile(
      path, "[profile a]\nregion = 1\n[profile b]\nregion = 2\n[profile c]\nstray\n");
  EXPECT_TRUE(loader.Load()) << "a parse that failed half-way still serves what it read";
  EXPECT_EQ(loader.GetProfiles().size(), 2u);
  EXPECT_NE(loader.GetLastLoadTime().Ticks(), 0);
  EXPECT_TRUE(Logged(log.Lines(), "Successfully reloaded configuration."));

  // A failed load leaves no profiles behind.
  quarlo::testing::WriteTextFile(path, "");
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(loader.GetProfiles().empty());
}

TEST(ProfileConfigLoader, PersistedFilesAreOwnerOnlyAndReadBack) {
  quarlo::testing::TempDir dir;
  // Only the path is formed here; the first PersistProfiles has to create the directory, and its
  // mode is checked as well as the file's.
  const std::string zylDirectory = dir.File(".zyl");
  const std::string path = zylDirectory + "/credentials";
  Profile keys;
  keys.SetName("keys");
  keys.SetCredentials(Zyl::Auth::ZYLCredentials("AKID", "SECRET", "TOKEN"));
  keys.SetRegion("eu-west-1");
  // A key outside the credentials and region, set so that the read-back can show it was dropped:
  // GetValue answers "" for it.
  keys.SetAllKeyValPairs({{"web_identity_token_file", "/not/written"}});

  ZYLConfigFileProfileConfigLoader writer(path, false);
  {
    // Kept in its own block so that this capture ends before the second one further down begins.
    Zyl::testing::ScopedCapturingLog log;
    ASSERT_TRUE(writer.PersistProfiles({{"keys", keys}}));
    EXPECT_TRUE(Logged(log.Lines(), "Profiles written to config file " + path));
    EXPECT_FALSE(Logged(log.Lines(), "SECRET"));
    EXPECT_FALSE(Logged(log.Lines(), "TOKEN"));
  }
  EXPECT_EQ(Permissions(zylDirectory), 0700u);
  EXPECT_EQ(Permissions(path), 0600u);
  EXPECT_TRUE(writer.GetProfiles().empty()) << "persisting does not change the loader";

  // A file someone made readable for all is not left so.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(writer.PersistProfiles({{"keys", keys}}));
  EXPECT_EQ(Permissions(path), 0600u);

  ZYLConfigFileProfileConfigLoader reader(path, false);
  ASSERT_TRUE(reader.Load());
  const Profile& back = reader.GetProfiles().at("keys");
  EXPECT_EQ(back.GetCredentials().GetZYLSecretKey(), "SECRET");
  EXPECT_EQ(back.GetCredentials().GetSessionToken(), "TOKEN");
  EXPECT_EQ(back.GetRegion(), "eu-west-1");
  EXPECT_EQ(back.GetValue("web_identity_token_file"), "");

  Zyl::testing::ScopedCapturingLog log;
  // The parent of this path becomes a regular file on the next line, so opening anything beneath
  // it fails whatever rights the user running the test has.
  ZYLConfigFileProfileConfigLoader blocked(dir.File("config") + "/under-a-file", true);
  quarlo::testing::WriteTextFile(dir.File("config"), "");
  EXPECT_FALSE(blocked.PersistProfiles({{"keys", keys}}));
  EXPECT_TRUE(Logged(log.Lines(), "Unable to open config file " + dir.File("config") +
                                      "/under-a-file for "
                                      "writing."));
}

TEST(ProfileCache, AnswersFromTheConfigFileAsItWasAtStartUp) {
  // Clears the profile variables too, so the configured profile is "default" until the test sets
  // one.
  Zyl::testing::ScopedConfigFiles files;
  EXPECT_EQ(Zyl::Config::GetCachedConfigValue("default", "region"), "") << "no cache yet";
  files.LoadCache();
  // The cache now exists but has no such profile; the answer is a blank Profile, recognised by its
  // empty name, and not an error.
  const Profile none = Zyl::Config::GetCachedConfigProfile("default");
  EXPECT_EQ(none.GetName(), "");
  EXPECT_FALSE(none.IsSsoSessionSet());

  files.WriteConfig("[profile dev]\nregion = eu-west-1\ncsm_enabled = true\n");
  files.WriteCredentials(
      "[dev]\nzyl_access_key_id = AKID\nzyl_secret_access_key = S\n"
      "[creds-only]\nregion = x\n");
  files.LoadCache();
  // Fetched after the last LoadCache because that call cleans up the old manager before it builds
  // a new one.
  auto* cache = Zyl::Config::GetConfigAndCredentialsCacheManager();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetConfigProfile("dev").GetRegion(), "eu-west-1");
  EXPECT_EQ(cache->GetConfigValue("dev", "csm_enabled"), "true");
  EXPECT_EQ(cache->GetConfigValue("dev", "missing"), "");
  EXPECT_EQ(cache->GetConfigProfile("default").GetName(), "");
  // The credentials file is not what the look-ups read.
  EXPECT_TRUE(cache->GetConfigProfile("dev").GetCredentials().IsEmpty());
  EXPECT_EQ(cache->GetConfigValue("creds-only", "region"), "");

  // Set after the cache was built, yet the one-argument look-up follows it: the profile name is
  // worked out at each call, while the values come from the snapshot.
  files.Environment().Set("ZYL_PROFILE", "dev");
  EXPECT_EQ(Zyl::Config::GetCachedConfigValue("region"), "eu-west-1");

  files.WriteConfig("[profile dev]\nregion = us-west-2\n");
  EXPECT_EQ(cache->GetConfigProfile("dev").GetRegion(), "eu-west-1") << "edits are not seen";
}

TEST(ProfileCache, StartUpStepsBuildAndDropTheCache) {
  Zyl::testing::ScopedConfigFiles files;
  files.WriteConfig("[default]\nregion = ap-south-1\n");
  const Zyl::StartupSteps steps = Zyl::DefaultStartupSteps();
  // Runs just the cache step, in place of the fixture's LoadCache, to show that the start-up table
  // is wired to the same manager.
  steps.initConfigCache();
  EXPECT_EQ(Zyl::Config::GetCachedConfigValue("default", "region"), "ap-south-1");
  steps.cleanupConfigCache();
  // After the clean-up step the manager is null, and the free look-up function still answers "" as
  // it did before any cache was built.
  EXPECT_EQ(Zyl::Config::GetConfigAndCredentialsCacheManager(), nullptr);
  EXPECT_EQ(Zyl::Config::GetCachedConfigValue("default", "region"), "");
}

}  // namespace
