/*
 * Follows log lines from the logger through formatter, channel and writer into a file, first part
 * by part and then as a whole. A line is an allocated string: a channel that accepts it takes it
 * over and destroys it after writing, while a refused line stays with the sender. The counting
 * allocator makes that ownership visible, since its live count must return to zero after clean-up.
 * The no-alloc logger does the same job with a fixed buffer and is checked for acquiring nothing
 * after its set-up.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/log_channel.h>
#include <zyl/common/log_formatter.h>
#include <zyl/common/log_writer.h>
#include <zyl/common/standard_logger.h>
#include <zyl/common/string.h>
#include <zyl/common/thread.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using quarlo::testing::ReadTextFile;
using quarlo::testing::TempDir;
using quarlo::testing::WriteTextFile;

// Counts the blocks it holds, so a lost or doubly released line shows.
struct LogPipelineAllocator {
  // live rises and falls with the blocks held, while acquired only rises and so reveals a block
  // that was taken and given back at once. Both are atomic because lines can be created on one
  // thread and released on another.
  static void* Acquire(zyl_allocator* self, size_t size) {
    ++static_cast<LogPipelineAllocator*>(self->impl)->live;
    ++static_cast<LogPipelineAllocator*>(self->impl)->acquired;
    return zyl_default_allocator()->mem_acquire(zyl_default_allocator(), size);
  }
  static void Release(zyl_allocator* self, void* block) {
    --static_cast<LogPipelineAllocator*>(self->impl)->live;
    zyl_default_allocator()->mem_release(zyl_default_allocator(), block);
  }
  zyl_allocator allocator{Acquire, Release, nullptr, nullptr, this};
  std::atomic<int> live{0};
  std::atomic<int> acquired{0};
};

// Keeps every line it is given, with the thread that wrote it. Not thread-safe on purpose: the
// channel must serialise it.
struct RecordingWriter {
  static int Write(zyl_log_writer* writer, const zyl_string* line) {
    auto* self = static_cast<RecordingWriter*>(writer->impl);
    // Built with the stored length, because the line is destroyed by the channel after this call
    // and must be copied.
    self->lines.emplace_back(zyl_string_c_str(line), line->len);
    self->threads.push_back(zyl_thread_current_thread_id());
    return 0;
  }
  static void CleanUp(zyl_log_writer*) {}

  zyl_log_writer_vtable vtable{Write, CleanUp};
  zyl_log_writer writer{&vtable, nullptr, this};
  std::vector<std::string> lines;
  std::vector<zyl_thread_id_t> threads;
};

zyl_string* NewLine(zyl_allocator* allocator, const std::string& text) {
  return zyl_string_new_from_c_str(allocator, text.c_str());
}

// Splits at line breaks and drops them, so expected endings are written without "\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LogFileWriterTest, WritesToNamedOwnerOnlyFilesAndReportsFailures) {
  TempDir dir;
  const std::string path = dir.File("runtime.log");
  WriteTextFile(path, "earlier\n");
  // Restricted to the owner so that the writer accepts this existing file. One that is open to
  // others is passed over, as the next test shows.
  chmod(path.c_str(), 0600);
  zyl_log_writer writer{};
  zyl_log_writer_file_options options = {path.c_str(), nullptr};
  ASSERT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), 0);
  zyl_string* line = NewLine(zyl_default_allocator(), "one line\n");
  EXPECT_EQ(writer.vtable->write(&writer, line), 0);
  zyl_string_destroy(line);
  writer.vtable->clean_up(&writer);  // closes the file it opened
  // The earlier text is kept: the writer appends.
  EXPECT_EQ(ReadTextFile(path), "earlier\none line\n");

  const std::string fresh = dir.File("fresh.log");
  options.filename = fresh.c_str();
  ASSERT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), 0);
  // Nothing was written, yet the file exists afterwards, so it is created during initialisation.
  writer.vtable->clean_up(&writer);
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted at the path is never followed.
  const std::string link = dir.File("link.log");
  // The target is a file the writer accepted above, so the link alone is the reason for the
  // refusal.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  options.filename = link.c_str();
  zyl_reset_error();
  EXPECT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_OPEN_FAILURE);
  EXPECT_EQ(ReadTextFile(path), "earlier\none line\n");

  const std::string missing_dir = dir.File("no/such/dir.log");
  options.filename = missing_dir.c_str();
  EXPECT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), -1);
  // A missing directory has its own code, different from that of a file that exists but is not
  // opened.
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_INVALID_PATH);

  // With neither a name nor an open file there is nothing to write to.
  options = {nullptr, nullptr};
  EXPECT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);

  // A file that cannot be written: the caller's file stays open after clean-up.
  FILE* read_only = std::fopen(path.c_str(), "r");
  ASSERT_NE(read_only, nullptr);
  options = {nullptr, read_only};
  // Initialisation accepts the read-only stream. The failure appears when the first line is
  // written.
  ASSERT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), 0);
  line = NewLine(zyl_default_allocator(), "refused\n");
  zyl_reset_error();
  EXPECT_EQ(writer.vtable->write(&writer, line), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_WRITE_FAILURE);
  zyl_string_destroy(line);
  writer.vtable->clean_up(&writer);
  EXPECT_EQ(std::fclose(read_only), 0);
}

// In a folder others may write, a file made there first, open to them, never receives a line: the
// writer takes a new file beside it.
TEST(LogFileWriterTest, AFileOthersMayReadIsPassedOverForANewOne) {
  TempDir dir;
  const std::string premade = dir.File("runtime.log");
  WriteTextFile(premade, "");
  // Set separately, because the process umask may have removed permissions when the file was
  // created.
  ASSERT_EQ(chmod(premade.c_str(), 0666), 0);
  zyl_log_writer writer{};
  zyl_log_writer_file_options options = {premade.c_str(), nullptr};
  ASSERT_EQ(zyl_log_writer_init_file(&writer, zyl_default_allocator(), &options), 0);
  zyl_string* line = NewLine(zyl_default_allocator(), "access key line\n");
  EXPECT_EQ(writer.vtable->write(&writer, line), 0);
  zyl_string_destroy(line);
  writer.vtable->clean_up(&writer);
  EXPECT_EQ(ReadTextFile(premade), "");
  // The number goes before the extension, so runtime.log becomes runtime.1.log.
  EXPECT_EQ(ReadTextFile(dir.File("runtime.1.log")), "access key line\n");
}

TEST(LogChannelTest, ForegroundSerialisesConcurrentSenders) {
  LogPipelineAllocator counting;
  RecordingWriter recording;
  zyl_log_channel channel{};
  ASSERT_EQ(zyl_log_channel_init_foreground(&channel, &counting.allocator, &recording.writer), 0);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i) + "\n";
        // On success the channel owns the line, so the sender does not destroy it.
        EXPECT_EQ(channel.vtable->send(&channel, NewLine(&counting.allocator, text)), 0);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  channel.vtable->clean_up(&channel);
  // Four senders with 200 lines each. The recorder's vectors have no lock, so the total is right
  // only if the channel lets one sender write at a time.
  EXPECT_EQ(recording.lines.size(), 800u);
  EXPECT_EQ(counting.live, 0);  // every line destroyed once written
}

TEST(LogChannelTest, BackgroundWritesEveryLineInOrderOnItsOwnThread) {
  LogPipelineAllocator counting;
  RecordingWriter recording;
  zyl_log_channel channel{};
  ASSERT_EQ(zyl_log_channel_init_background(&channel, &counting.allocator, &recording.writer), 0);
  for (int i = 0; i < 1000; ++i) {
    // A single sender makes the expected order well defined.
    ASSERT_EQ(channel.vtable->send(&channel, NewLine(&counting.allocator, std::to_string(i))), 0);
  }
  channel.vtable->clean_up(&channel);  // writes what is still queued before the thread ends
  // The recorder may be read without a lock from here on, because the clean-up above has ended the
  // writing thread.
  ASSERT_EQ(recording.lines.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(recording.lines[i], std::to_string(i));
  for (zyl_thread_id_t id : recording.threads) {
    // No line may be written on the sending thread, not even those left over for clean-up.
    EXPECT_NE(id, zyl_thread_current_thread_id());
  }
  EXPECT_EQ(counting.live, 0);
}

TEST(PipelineLoggerTest, StandardLoggerWritesLinesAtItsLevel) {
  zyl_common_library_init(nullptr);
  TempDir dir;
  const std::string path = dir.File("pipeline.log");
  LogPipelineAllocator counting;
  zyl_logger logger{};
  const zyl_logger_standard_options options = {ZYL_LL_INFO, path.c_str(), nullptr};
  ASSERT_EQ(zyl_logger_init_standard(&logger, &counting.allocator, &options), 0);
  zyl_logger_set(&logger);
  ZYL_LOGF_INFO(ZYL_LS_COMMON_THREAD, "id=%p: first %d", static_cast<void*>(&logger), 1);
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_THREAD, "filtered");
  // The level holds for the logger as a whole, so an arbitrary subject id gives the same answer.
  EXPECT_EQ(logger.vtable->get_log_level(&logger, 12345), ZYL_LL_INFO);
  // The level can be changed while the logger is in use: the debug line before this call is
  // dropped and the one after it is written.
  EXPECT_EQ(logger.vtable->set_log_level(&logger, ZYL_LL_DEBUG), 0);
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_TEST, "second");
  // Unregistered before clean-up, so that no log macro can reach a logger that has been torn down.
  zyl_logger_set(nullptr);
  logger.vtable->clean_up(&logger);
  EXPECT_EQ(counting.live, 0);

  // Read after clean-up, when all lines have reached the file.
  const std::vector<std::string> lines = Lines(ReadTextFile(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 8), "[INFO] [");
  EXPECT_NE(lines[0].find("] [thread] - id=0x"), std::string::npos) << lines[0];
  EXPECT_TRUE(EndsWith(lines[0], " first 1"));
  EXPECT_EQ(lines[1].substr(0, 9), "[DEBUG] [");
  EXPECT_TRUE(EndsWith(lines[1], "] [test] - second"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string missing = dir.File("no/such/dir.log");
  const zyl_logger_standard_options bad = {ZYL_LL_INFO, missing.c_str(), nullptr};
  EXPECT_EQ(zyl_logger_init_standard(&logger, &counting.allocator, &bad), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_INVALID_PATH);
  // The file could not be opened, so the parts that had been set up before must have been released
  // again.
  EXPECT_EQ(counting.live, 0);
}

// A channel that refuses every line, leaving it with the sender.
struct RefusingChannel {
  static int Send(zyl_log_channel*, zyl_string*) { return -1; }
  static void CleanUp(zyl_log_channel*) {}
  zyl_log_channel_vtable vtable{Send, CleanUp};
  zyl_log_channel channel{&vtable, nullptr, nullptr, nullptr};
};

TEST(PipelineLoggerTest, ExternalPartsStayTheCallersAndRefusedLinesAreFreed) {
  LogPipelineAllocator counting;
  zyl_log_formatter formatter{};
  const zyl_log_formatter_standard_options format_options = {ZYL_DATE_FORMAT_ISO_8601};
  ASSERT_EQ(zyl_log_formatter_init_default(&formatter, &counting.allocator, &format_options), 0);
  RecordingWriter recording;
  RefusingChannel refusing;
  zyl_logger logger{};
  // Builds a logger from parts it does not own. They have to outlive it, and the caller cleans
  // them up.
  ASSERT_EQ(zyl_logger_init_from_external(&logger, &counting.allocator, &formatter,
                                          &refusing.channel, &recording.writer, ZYL_LL_TRACE),
            0);
  // The channel's refusal reaches the caller as -1. The logger made the line, so it must destroy
  // it in this case.
  EXPECT_EQ(logger.vtable->log(&logger, ZYL_LL_INFO, 0, "dropped %s", "line"), -1);
  EXPECT_EQ(counting.live, 2);  // the formatter's state and the logger's; the line is gone
  logger.vtable->clean_up(&logger);
  EXPECT_EQ(counting.live, 1);  // the formatter is still the caller's
  formatter.vtable->clean_up(&formatter);
  EXPECT_EQ(counting.live, 0);
}

TEST(NoAllocLoggerTest, WritesWholeLinesWithoutAllocating) {
  zyl_common_library_init(nullptr);
  TempDir dir;
  const std::string path = dir.File("noalloc.log");
  LogPipelineAllocator counting;
  zyl_logger logger{};
  const zyl_logger_standard_options options = {ZYL_LL_WARN, path.c_str(), nullptr};
  ASSERT_EQ(zyl_logger_init_noalloc(&logger, &counting.allocator, &options), 0);
  // Taken after initialisation, which may allocate. The comparison further down then covers the
  // logging calls alone.
  const int acquired = counting.acquired;
  zyl_logger_set(&logger);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) ZYL_LOGF_WARN(ZYL_LS_COMMON_BUS, "t%d n%d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ZYL_LOGF_INFO(ZYL_LS_COMMON_BUS, "filtered");
  // A line that does not fit the fixed buffer is refused whole.
  const std::string huge(9000, 'h');
  zyl_reset_error();
  EXPECT_EQ(logger.vtable->log(&logger, ZYL_LL_ERROR, 12345, "%s", huge.c_str()), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // Also shows that the logger still works after a refused line. The message has no line break of
  // its own, as the formatter adds it.
  EXPECT_EQ(logger.vtable->log(&logger, ZYL_LL_ERROR, 12345, "unregistered"), 0);
  EXPECT_EQ(counting.acquired, acquired);
  zyl_logger_set(nullptr);
  logger.vtable->clean_up(&logger);
  // Clean-up clears the structure, so a later call through it would meet a null vtable.
  EXPECT_EQ(logger.vtable, nullptr);
  EXPECT_EQ(counting.live, 0);

  const std::vector<std::string> lines = Lines(ReadTextFile(path));
  // 4 threads with 50 lines each, plus the unregistered one. Neither the filtered line nor any
  // part of the oversized one may appear.
  ASSERT_EQ(lines.size(), 201u);
  // The order among the threads is not fixed, so only the shape is checked. Two lines written into
  // each other would break it.
  for (size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(lines[i].substr(0, 8), "[WARN] [") << lines[i];
    EXPECT_NE(lines[i].find("] [bus] - t"), std::string::npos) << lines[i];
  }
  // Last in the file because it was logged after the threads had been joined.
  EXPECT_TRUE(EndsWith(lines[200], "] [Unknown] - unregistered"));
}

TEST(NoAllocLoggerTest, CallersFileStaysOpenAndWriteFailuresAreReported) {
  TempDir dir;
  const std::string path = dir.File("ro.log");
  WriteTextFile(path, "");
  FILE* read_only = std::fopen(path.c_str(), "r");
  ASSERT_NE(read_only, nullptr);
  zyl_logger logger{};
  const zyl_logger_standard_options options = {ZYL_LL_TRACE, nullptr, read_only};
  ASSERT_EQ(zyl_logger_init_noalloc(&logger, zyl_default_allocator(), &options), 0);
  zyl_reset_error();
  // The write error is returned by the same call, so a line is not left in a stream buffer to fail
  // later unnoticed.
  EXPECT_EQ(logger.vtable->log(&logger, ZYL_LL_INFO, 0, "x"), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_WRITE_FAILURE);
  logger.vtable->clean_up(&logger);
  EXPECT_EQ(std::fclose(read_only), 0);  // not closed by the logger
}

}  // namespace
