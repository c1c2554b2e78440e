/*
 * Reads real files in a temporary directory and checks the returned bytes, the error codes and the
 * logged text. The fixture installs a recording logger before each test, so a failing call leaves
 * its message in the recorder, where the test compares it with the code from zyl_last_error.
 * Whole-file reads go through zyl_byte_buf_init_from_file, while the open, length and seek calls
 * work on a FILE. Buffers and strings made along the way belong to the test, which releases them
 * itself.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/file_io.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Logger that keeps formatted lines in memory. The logger field points to this object's own vtable
// and to the object itself, so a copy would still refer to the original and must not be made.
struct LineRecorder {
  static int Log(zyl_logger* logger, zyl_log_level, zyl_log_subject_t subject, const char* format,
                 ...) {
    // A longer message is cut to 511 characters by vsnprintf, so exact comparisons need paths that
    // keep the line below that.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    auto* self = static_cast<LineRecorder*>(logger->p_impl);
    self->lines.push_back(line);
    self->subjects.push_back(subject);
    return 0;
  }
  static zyl_log_level Level(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_ERROR; }
  static void CleanUp(zyl_logger*) {}

  zyl_logger_vtable vtable{Log, Level, CleanUp, nullptr};
  zyl_logger logger{&vtable, nullptr, this};
  std::vector<std::string> lines;
  std::vector<zyl_log_subject_t> subjects;
};

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_common_library_init(nullptr);
    zyl_logger_set(&recorder_.logger);
  }
  // The logger lives inside the fixture, so it has to be unregistered before recorder_ is
  // destroyed.
  void TearDown() override { zyl_logger_set(nullptr); }

  LineRecorder recorder_;
  quarlo::testing::TempDir dir_;
};

TEST_F(FileIoTest, WholeFilesAreReadWithATerminatingNul) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}}) {
    std::string contents(size, '\0');
    // The bytes run from 0 to 250 and start over, so the files of 1 and 5000 bytes contain NULs. A
    // reader that measured its result with strlen would fail here.
    for (size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i % 251);
    const std::string path = dir_.File("f" + std::to_string(size));
    quarlo::testing::WriteTextFile(path, contents);
    zyl_byte_buf buf;
    ASSERT_EQ(zyl_byte_buf_init_from_file(&buf, zyl_default_allocator(), path.c_str()), 0);
    ASSERT_EQ(buf.len, size);
    // Capacity must exceed the length, even for the empty file, because the terminating NUL sits
    // at index len and is not counted in it.
    ASSERT_GT(buf.capacity, size);
    EXPECT_EQ(buf.buffer[size], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.buffer), buf.len), contents);
    zyl_byte_buf_clean_up(&buf);
  }
}

TEST_F(FileIoTest, FilesWithoutAKnownLengthAreReadByGrowing) {
  // Kernel files report a size of 0 but have contents.
  zyl_byte_buf buf;
  ASSERT_EQ(zyl_byte_buf_init_from_file(&buf, zyl_default_allocator(), "/proc/self/status"), 0);
  EXPECT_GT(buf.len, 32u);
  EXPECT_EQ(buf.buffer[buf.len], 0);
  zyl_byte_buf_clean_up(&buf);
}

TEST_F(FileIoTest, MissingAndEmptyPathsFailWithTheirCodeAndLine) {
  const std::string missing = dir_.File("absent.txt");
  zyl_byte_buf buf;
  EXPECT_EQ(zyl_byte_buf_init_from_file(&buf, zyl_default_allocator(), missing.c_str()), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_INVALID_PATH);  // ENOENT's own code
  // A failed read resets the buffer, which is why buf may start uninitialised and be reused below
  // without a clean-up.
  EXPECT_EQ(buf.buffer, nullptr);
  EXPECT_EQ(buf.len, 0u);
  // One failure gives exactly one line.
  ASSERT_EQ(recorder_.lines.size(), 1u);
  EXPECT_EQ(recorder_.subjects[0], ZYL_LS_COMMON_IO);
  EXPECT_EQ(recorder_.lines[0],
            "static: Failed to open file. path:'" + missing + "' mode:'rb' errno:2 zyl-error:" +
                std::to_string(ZYL_ERROR_FILE_INVALID_PATH) + "(ZYL_ERROR_FILE_INVALID_PATH)");

  EXPECT_EQ(zyl_byte_buf_init_from_file(&buf, zyl_default_allocator(), ""), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_INVALID_PATH);
  EXPECT_EQ(recorder_.lines.back(), "static: Failed to open file. path is empty");

  zyl_string* path = zyl_string_new_from_c_str(zyl_default_allocator(), missing.c_str());
  // The path does not exist either, yet the error is the one for a bad argument: the mode is
  // checked before the file is opened.
  EXPECT_EQ(zyl_fopen(path, nullptr), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(recorder_.lines.back(), "static: Failed to open file. mode is empty");
  zyl_string_destroy(path);
}

TEST_F(FileIoTest, LengthAndSeekOnAnOpenFile) {
  const std::string file_path = dir_.File("ten");
  quarlo::testing::WriteTextFile(file_path, "0123456789");
  zyl_string* path = zyl_string_new_from_c_str(zyl_default_allocator(), file_path.c_str());
  zyl_string* mode = zyl_string_new_from_c_str(zyl_default_allocator(), "rb");
  FILE* file = zyl_fopen(path, mode);
  ASSERT_NE(file, nullptr);
  int64_t length = 0;
  EXPECT_EQ(zyl_file_get_length(file, &length), 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(zyl_fseek(file, 7, SEEK_SET), 0);
  // The digit at offset n is n itself, so reading '7' proves the position.
  EXPECT_EQ(std::fgetc(file), '7');
  // An offset before the start of the file is refused.
  EXPECT_EQ(zyl_fseek(file, -20, SEEK_SET), -1);
  std::fclose(file);
  EXPECT_EQ(zyl_file_get_length(nullptr, &length), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_FILE_HANDLE);
  zyl_string_destroy(path);
  zyl_string_destroy(mode);
}

}  // namespace
