/*
 * Checks that a protected secret comes back under its own purpose and key, and is refused once the
 * text, purpose or key file is wrong. ProtectSecret and UnprotectSecret share no object here: they
 * meet through the key file of the scope, which protecting makes on first use and unprotecting
 * reads again. The fixture therefore points the key folder variable at a temporary folder, and the
 * last test takes that variable away to look at the default paths.
 */
#include "support/scoped_environment_variable.h"
#include "platform/secret_protector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using quarlo::testing::ReadTextFile;
using quarlo::testing::TempDir;

// Sets a variable for the life of the object and puts the previous value back.
using ScopedVariable = quarlo::testing::ScopedEnvironmentVariable;

// GoogleTest builds a new fixture object for each test, so no test meets a key that another one
// made.
class SecretProtectorTest : public ::testing::Test {
 protected:
  // Must stay above folder_: members are built in this order, and folder_ takes its value from
  // this path.
  TempDir keys_;
  ScopedVariable folder_{kSecretKeyFolderVariable, keys_.path().c_str()};
};

// Uses lstat, so a link would be reported as itself and not as its target. The mask keeps the nine
// permission bits and drops the file type. If lstat fails, the zeroed struct gives 0 and the test
// goes on.
mode_t PermissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(SecretProtectorTest, SecretsComeBackUnchangedAndNeverShowInTheText) {
  const std::string secrets[] = {"hunter2", "a;b{c}d=e", "Grüße, 世界", std::string(700, 'x'),
                                 "p!"};  // "!": never in Base64
  for (const SecretScope scope : {SecretScope::kUser, SecretScope::kMachine}) {
    for (const std::string& secret : secrets) {
      const auto text = ProtectSecret(scope, "PWD", secret);
      ASSERT_TRUE(text) << secret;
      EXPECT_TRUE(IsProtectedSecretText(*text));
      EXPECT_EQ(text->find(secret), std::string::npos);
      // The text must fit where a blank, a line break or a semicolon would end a value.
      EXPECT_EQ(text->find_first_of(" \t\r\n;"), std::string::npos) << *text;
      EXPECT_EQ(UnprotectSecret("PWD", *text), secret);
      // Setting keys compare ignoring case, and so does the bound purpose.
      EXPECT_EQ(UnprotectSecret("pwd", *text), secret);
      // A fresh nonce each time.
      EXPECT_NE(ProtectSecret(scope, "PWD", secret), text);
    }
  }
  // The test itself writes no key file, so these were made by the calls above. The machine key may
  // be read by other accounts, the user key may not.
  EXPECT_EQ(PermissionsOf(SecretKeyFile(SecretScope::kUser)), 0600u);
  EXPECT_EQ(PermissionsOf(SecretKeyFile(SecretScope::kMachine)), 0644u);
  EXPECT_EQ(ReadTextFile(SecretKeyFile(SecretScope::kUser)).size(), 32u);
}

TEST_F(SecretProtectorTest, AlteredMovedOrForeignTextDoesNotUnprotect) {
  const std::string text = *ProtectSecret(SecretScope::kUser, "PWD", "hunter2");
  std::string flipped = text;
  // Picks a letter that is sure to differ: 'A' becomes 'B', and whatever else stands there becomes
  // 'A'.
  flipped[text.size() / 2] = flipped[text.size() / 2] == 'A' ? 'B' : 'A';
  std::string other_scope = text;
  // Index 5 is the scope letter: in "~QDP1U" the U follows five characters. The rest of the text
  // stays as it was made for the user scope.
  other_scope[5] = 'M';
  const struct {
    const char* name;
    std::string purpose;
    std::string text;
  } cases[] = {
      {"another key", "ProxyPWD", text},
      {"a changed character", "PWD", flipped},
      {"the other scope's letter", "PWD", other_scope},
      {"cut short", "PWD", text.substr(0, text.size() - 4)},
      {"an unknown scope letter", "PWD", "~QDP1X" + text.substr(6)},
      {"Base64 of the password", "PWD", "aHVudGVyMg=="},
      {"the prefix alone", "PWD", "~QDP1U"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(UnprotectSecret(c.purpose, c.text)) << c.name;
  }
  EXPECT_FALSE(IsProtectedSecretText("aHVudGVyMg=="));
  EXPECT_FALSE(IsProtectedSecretText(""));
}

TEST_F(SecretProtectorTest, AnotherKeyOrAnUntrustedKeyFileReadsNothing) {
  const std::string text = *ProtectSecret(SecretScope::kUser, "PWD", "hunter2");
  const std::string key_file = SecretKeyFile(SecretScope::kUser);
  const std::string key = ReadTextFile(key_file);

  // The key made readable by others is no user key any more.
  ASSERT_EQ(chmod(key_file.c_str(), 0644), 0);
  EXPECT_FALSE(UnprotectSecret("PWD", text));
  ASSERT_EQ(chmod(key_file.c_str(), 0600), 0);
  // The same text reads again once the mode is back, so it was the mode that caused the refusal.
  EXPECT_EQ(UnprotectSecret("PWD", text), "hunter2");

  // Another user's key (another folder) cannot read it.
  TempDir other;
  {
    // Lives for this block alone; the steps below need the first folder again.
    ScopedVariable elsewhere(kSecretKeyFolderVariable, other.path().c_str());
    EXPECT_FALSE(UnprotectSecret("PWD", text));
  }

  // A link in place of the key is never followed, for reading or for making a key.
  ASSERT_EQ(rename(key_file.c_str(), keys_.File("moved").c_str()), 0);
  // The target is the genuine key with its mode still 0600, so being a link is the one thing wrong
  // with it.
  ASSERT_EQ(symlink(keys_.File("moved").c_str(), key_file.c_str()), 0);
  EXPECT_FALSE(UnprotectSecret("PWD", text));
  EXPECT_FALSE(ProtectSecret(SecretScope::kUser, "PWD", "x"));
  // Unchanged bytes show that the failed ProtectSecret did not write a new key through the link.
  EXPECT_EQ(ReadTextFile(keys_.File("moved")), key);
}

TEST(SecretKeyFileTest, UserKeyFollowsTheConfigFolderAndMachineKeyLivesInEtc) {
  TempDir home;
  // The folder variable must be out of force, since the paths below come from HOME and
  // XDG_CONFIG_HOME.
  ScopedVariable no_folder(kSecretKeyFolderVariable, nullptr);
  ScopedVariable home_variable("HOME", home.path().c_str());
  {
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(SecretKeyFile(SecretScope::kUser),
              home.path() + "/.config/veltro-quarlo/dsn-protection-user.key");
  }
  {
    // A relative path counts as unset, as the XDG base directory rules demand, so the result is
    // the same as above.
    ScopedVariable config("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(SecretKeyFile(SecretScope::kUser),
              home.path() + "/.config/veltro-quarlo/dsn-protection-user.key");
  }
  ScopedVariable config("XDG_CONFIG_HOME", home.File("conf").c_str());
  EXPECT_EQ(SecretKeyFile(SecretScope::kUser),
            home.File("conf") + "/veltro-quarlo/dsn-protection-user.key");
  // Just the path is compared, so the test needs no rights in /etc.
  EXPECT_EQ(SecretKeyFile(SecretScope::kMachine), "/etc/veltro-quarlo/dsn-protection-machine.key");

  // The user's key and its folders are made owner-only.
  const auto text = ProtectSecret(SecretScope::kUser, "PWD", "hunter2");
  ASSERT_TRUE(text);
  // The test did not make these folders; ProtectSecret made both on the way to the key file.
  EXPECT_EQ(PermissionsOf(home.File("conf")), 0700u);
  EXPECT_EQ(PermissionsOf(home.File("conf") + "/veltro-quarlo"), 0700u);
  EXPECT_EQ(PermissionsOf(SecretKeyFile(SecretScope::kUser)), 0600u);
  EXPECT_EQ(UnprotectSecret("PWD", *text), "hunter2");
}

}  // namespace
}  // namespace quarlo::platform
