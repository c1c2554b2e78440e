/*
 * Puts a path into some state in a temporary directory (absent, a link, a FIFO, too wide a mode,
 * another owner), calls one of the owner-only file functions, and checks both the answer and what
 * is left on disk. The second check matters as much as the first, since a refusal must also leave
 * the existing content alone. The umask is process-wide, so tests that clear it put it back before
 * going on.
 */
#include "platform/owner_only_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/exclusive_file.h"
#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using quarlo::testing::ReadTextFile;
using quarlo::testing::TempDir;
using quarlo::testing::WriteTextFile;

// Uses lstat, so a link would report itself and not its target. The mask drops the file type bits,
// which lets the result be compared with plain values such as 0600.
mode_t Permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(OwnerOnlyFileTest, CreatesWithOwnerOnlyPermissionsWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 nothing is taken off the requested mode, so 0600 can come only from the
  // function itself. The old mask is restored before the ASSERT, which would leave the test early
  // on failure.
  const mode_t previous = umask(0);
  auto file = OpenOwnerOnlyFile(dir.File("secret"), WriteMode::kTruncate);
  umask(previous);
  ASSERT_TRUE(file);
  std::fputs("token", file.get());
  // Closing flushes the buffered text; the read below would otherwise find the file still empty.
  file.reset();
  EXPECT_EQ(Permissions(dir.File("secret")), 0600u);
  EXPECT_EQ(ReadTextFile(dir.File("secret")), "token");
}

TEST(OwnerOnlyFileTest, AppendKeepsAndTruncateReplaces) {
  TempDir dir;
  const auto path = dir.File("log");
  WriteTextFile(path, "one\n");
  // A file open to group or others would be refused, so the mode is set here and not left to the
  // umask.
  chmod(path.c_str(), 0600);
  // The temporary handle is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::fputs("two\n", OpenOwnerOnlyFile(path, WriteMode::kAppend).get());
  EXPECT_EQ(ReadTextFile(path), "one\ntwo\n");
  std::fputs("three\n", OpenOwnerOnlyFile(path, WriteMode::kTruncate).get());
  EXPECT_EQ(ReadTextFile(path), "three\n");
}

TEST(OwnerOnlyFileTest, RefusesSymbolicLinksAndNonRegularFiles) {
  TempDir dir;
  const auto target = dir.File("target");
  WriteTextFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);

  for (const char* name : {"link", "dangling"}) {
    // Cleared so that ELOOP can only have been set by the call under test.
    errno = 0;
    EXPECT_FALSE(OpenOwnerOnlyFile(dir.File(name), WriteMode::kTruncate)) << name;
    EXPECT_EQ(errno, ELOOP) << name;
    EXPECT_FALSE(OpenFileNoFollow(dir.File(name))) << name;
  }
  EXPECT_EQ(ReadTextFile(target), "keep");
  EXPECT_EQ(access(dir.File("missing").c_str(), F_OK), -1);  // nothing created through the link

  // A blocking write-only open of a FIFO waits for a reader, and this one has none, so the refusal
  // has to come without such a wait.
  EXPECT_FALSE(OpenOwnerOnlyFile(dir.File("fifo"), WriteMode::kAppend));
  EXPECT_FALSE(OpenOwnerOnlyFile(dir.path(), WriteMode::kAppend));
  EXPECT_FALSE(OpenFileNoFollow(dir.File("fifo")));
}

// A file found at the path may have been made, or opened up, by someone who reads it: it is written
// only when the open descriptor shows the user's own file closed to group and others.
TEST(OwnerOnlyFileTest, AFileOthersMayOpenOrAnotherUserOwnsIsNeverWritten) {
  // The first three rows differ from an acceptable file by mode alone. The last has the right
  // mode, 0600, so only its owner can be the reason for refusing it.
  const struct {
    const char* name;
    mode_t mode;
    bool another_owner;  // only root can give a file away
  } cases[] = {{"open", 0666, false},
               {"group-readable", 0640, false},
               {"others-readable", 0604, false},
               {"theirs", 0600, true}};
  for (const auto& c : cases) {
    if (c.another_owner && geteuid() != 0) continue;
    TempDir dir;
    const auto path = dir.File(c.name);
    WriteTextFile(path, "premade\n");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.another_owner) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    // These opens must come before the lock below, which narrows the user's own file to 0600 and
    // would let them succeed. The truncating mode also shows, through the content check further
    // down, that nothing is cut before the refusal.
    for (const WriteMode mode : {WriteMode::kAppend, WriteMode::kTruncate}) {
      errno = 0;
      EXPECT_FALSE(OpenOwnerOnlyFile(path, mode)) << c.name;
      EXPECT_EQ(errno, kNotOwnerOnly) << c.name;
    }
    // The cache lock narrows the user's own wide file, never someone else's.
    const ExclusiveFile lock(path);
    EXPECT_EQ(lock.IsOpen(), !c.another_owner) << c.name;
    EXPECT_EQ(ReadTextFile(path), "premade\n") << c.name;
    EXPECT_EQ(Permissions(path), c.another_owner ? c.mode : 0600u) << c.name;
  }
}

TEST(OwnerOnlyFileTest, ALogFileThatFailsTheCheckIsPassedOverForANewName) {
  TempDir dir;
  const auto premade = dir.File("run.log");
  WriteTextFile(premade, "");
  ASSERT_EQ(chmod(premade.c_str(), 0666), 0);
  // The next name is taken too: a passed-over file is replaced by a new one only, whoever made it.
  WriteTextFile(dir.File("run.1.log"), "");
  ASSERT_EQ(chmod(dir.File("run.1.log").c_str(), 0600), 0);
  // Passes over run.log for its mode 0666, then run.1.log because it exists, although it is the
  // user's own and 0600, and creates run.2.log. The number goes before the extension.
  auto log = OpenOwnerOnlyLog(premade);
  ASSERT_TRUE(log);
  std::fputs("line\n", log.get());
  log.reset();
  EXPECT_EQ(ReadTextFile(premade), "");
  EXPECT_EQ(ReadTextFile(dir.File("run.1.log")), "");
  EXPECT_EQ(ReadTextFile(dir.File("run.2.log")), "line\n");
  EXPECT_EQ(Permissions(dir.File("run.2.log")), 0600u);

  // The user's own log is appended to; a name without an extension is numbered at its end.
  std::fputs("more\n", OpenOwnerOnlyLog(dir.File("run.2.log")).get());
  EXPECT_EQ(ReadTextFile(dir.File("run.2.log")), "line\nmore\n");
  const auto bare = dir.File("trace");
  WriteTextFile(bare, "");
  ASSERT_EQ(chmod(bare.c_str(), 0644), 0);
  unsigned used = 0;
  // The caller may supply the naming: 0 stands for the path itself, and later numbers give
  // "trace-1", "trace-2" and so on.
  const auto numbered = [&bare](unsigned n) { return n ? bare + "-" + std::to_string(n) : bare; };
  EXPECT_TRUE(OpenOwnerOnlyLog(numbered, &used));
  // Number 0 was refused for its mode 0644 and "trace-1" was free, so the number reported back is
  // 1.
  EXPECT_EQ(used, 1u);
  // The overload taking a path numbers with a dot, so it makes "trace.1" and does not meet the
  // "trace-1" created above.
  EXPECT_TRUE(OpenOwnerOnlyLog(bare));
  EXPECT_EQ(Permissions(dir.File("trace.1")), 0600u);
}

TEST(OwnerOnlyFileTest, ReplaceWritesOwnerOnlyNeverWidensAndRefusesLinks) {
  TempDir dir;
  const auto path = dir.File("credentials");
  const mode_t previous = umask(0);
  ASSERT_TRUE(ReplaceOwnerOnlyFile(path, "first"));
  umask(previous);
  EXPECT_EQ(Permissions(path), 0600u);
  EXPECT_EQ(ReadTextFile(path), "first");

  // A wider file is narrowed; a narrower one stays as narrow.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(ReplaceOwnerOnlyFile(path, "second"));
  EXPECT_EQ(Permissions(path), 0600u);
  chmod(path.c_str(), 0400);
  // Mode 0400 denies writing even to an owner who is not root, yet the replacement succeeds and
  // the new content keeps that mode.
  ASSERT_TRUE(ReplaceOwnerOnlyFile(path, "third"));
  EXPECT_EQ(Permissions(path), 0400u);
  chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadTextFile(path), "third");

  const auto target = dir.File("target");
  WriteTextFile(target, "kept");
  ASSERT_EQ(symlink(target.c_str(), dir.File("link").c_str()), 0);
  errno = 0;
  EXPECT_FALSE(ReplaceOwnerOnlyFile(dir.File("link"), "nope"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadTextFile(target), "kept");
  // The parent directory does not exist, which is reported as a failure.
  EXPECT_FALSE(ReplaceOwnerOnlyFile(dir.File("missing-dir/file"), "nope"));
}

TEST(OwnerOnlyFileTest, EnsureDirectoryCreatesOwnerOnlyAndRefusesLinks) {
  TempDir dir;
  EXPECT_TRUE(EnsureOwnerOnlyDirectory(dir.File("logs")));
  EXPECT_EQ(Permissions(dir.File("logs")), 0700u);
  // A directory that is already there and owner-only counts as success, so the call can be
  // repeated.
  EXPECT_TRUE(EnsureOwnerOnlyDirectory(dir.File("logs")));
  ASSERT_EQ(symlink(dir.File("logs").c_str(), dir.File("linked").c_str()), 0);
  // The link is refused even though the directory it points to was accepted just above.
  EXPECT_FALSE(EnsureOwnerOnlyDirectory(dir.File("linked")));
  WriteTextFile(dir.File("plain"), "");
  EXPECT_FALSE(EnsureOwnerOnlyDirectory(dir.File("plain")));
}

TEST(OwnerOnlyFileTest, CreateOnceNeverReplacesNorFollowsWhatIsThere) {
  TempDir dir;
  const mode_t previous = umask(0);
  EXPECT_EQ(CreateFileOnce(dir.File("key"), "first", 0600), CreateOnceResult::kCreated);
  // Even with a umask of 0, a request for 0777 ends as 0644: the execute bits go, as do the write
  // bits of group and others.
  EXPECT_EQ(CreateFileOnce(dir.File("open"), "x", 0777), CreateOnceResult::kCreated);
  umask(previous);
  EXPECT_EQ(Permissions(dir.File("key")), 0600u);
  EXPECT_EQ(Permissions(dir.File("open")), 0644u);  // never writable by others

  EXPECT_EQ(CreateFileOnce(dir.File("key"), "second", 0600), CreateOnceResult::kExists);
  EXPECT_EQ(ReadTextFile(dir.File("key")), "first");
  // A link at the name, even a dangling one, is left alone and its target is not made.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(CreateFileOnce(dir.File("link"), "planted", 0600), CreateOnceResult::kExists);
  EXPECT_NE(access(dir.File("target").c_str(), F_OK), 0);
  // A missing parent gives kFailed and not kExists, so a caller can tell an error from a name
  // already taken.
  EXPECT_EQ(CreateFileOnce(dir.File("missing/key"), "x", 0600), CreateOnceResult::kFailed);
}

}  // namespace
}  // namespace quarlo::platform
