/*
 * Checks how a log line is laid out, at two levels. FormatInto calls the low-level function, which
 * writes into a buffer of fixed size, and the tests probe its limits to the character. The fixture
 * drives the default formatter through its vtable, which returns an allocated string of fitting
 * size and looks up the subject's name from its id. Dates and thread ids vary from run to run, so
 * lines are matched by pattern or compared at their ends.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/log_formatter.h>
#include <zyl/common/string.h>
#include <zyl/common/thread.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <regex>
#include <string>

namespace {

// Matches 20 characters, the date length that the room calculations below rely on.
const char kIsoDate[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

// Outcome of one FormatInto call. The text is left empty on failure, when the buffer need not hold
// a terminated string.
struct Line {
  int result;
  int error;
  std::string text;
  size_t amount_written;
};

Line FormatInto(size_t total_length, zyl_log_level level, const char* subject,
                zyl_date_format date_format, const char* format, ...) {
  // One byte more than the formatter is told about. It serves as a guard that must still hold 0x7f
  // afterwards.
  std::string buffer(total_length + 1, '\x7f');
  zyl_log_line_formatting_data data = {};
  // A length of zero goes together with a null buffer, so that case must be refused before
  // anything is written.
  data.log_line_buffer = total_length ? &buffer[0] : nullptr;
  data.total_length = total_length;
  data.level = level;
  data.subject_name = subject;
  data.format = format;
  data.date_format = date_format;
  data.allocator = zyl_default_allocator();
  // Makes sure the error stored in the result was raised by this call.
  zyl_reset_error();
  va_list args;
  va_start(args, format);
  const int result = zyl_format_standard_log_line(&data, args);
  va_end(args);
  EXPECT_EQ(buffer[total_length], '\x7f') << "wrote past the buffer";
  return {result, zyl_last_error(), result == 0 ? std::string(buffer.c_str()) : std::string(),
          data.amount_written};
}

// Has to run on the thread that formats the line, because the line carries the id of its caller.
// Eight digits and the NUL fill the array.
std::string CurrentThreadHex() {
  char hex[9];
  zyl_thread_id_to_hex(zyl_thread_current_thread_id(), hex, sizeof(hex));
  return hex;
}

TEST(StandardLogLineTest, ShapeOfTheLine) {
  const std::string tid = CurrentThreadHex();
  struct Case {
    zyl_log_level level;
    const char* subject;
    zyl_date_format date_format;
    std::string pattern;
  } cases[] = {
      {ZYL_LL_INFO, "dns", ZYL_DATE_FORMAT_ISO_8601,
       std::string(R"(\[INFO\] \[)") + kIsoDate + R"(\] \[)" + tid + R"(\] \[dns\] - x 7\n)"},
      // Without a subject name two blanks precede the dash.
      {ZYL_LL_TRACE, nullptr, ZYL_DATE_FORMAT_ISO_8601,
       std::string(R"(\[TRACE\] \[)") + kIsoDate + R"(\] \[)" + tid + R"(\]  - x 7\n)"},
      {ZYL_LL_ERROR, "io", ZYL_DATE_FORMAT_RFC822,
       R"(\[ERROR\] \[[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT\] \[)" + tid +
           R"(\] \[io\] - x 7\n)"},
      {ZYL_LL_NONE, "s", ZYL_DATE_FORMAT_ISO_8601_BASIC,
       R"(\[NONE\] \[\d{8}T\d{6}Z\] \[)" + tid + R"(\] \[s\] - x 7\n)"},
  };
  for (const Case& c : cases) {
    const Line line = FormatInto(512, c.level, c.subject, c.date_format, "x %d", 7);
    ASSERT_EQ(line.result, 0) << c.pattern;
    EXPECT_TRUE(std::regex_match(line.text, std::regex(c.pattern))) << line.text;
    // The count leaves out the terminating NUL.
    EXPECT_EQ(line.amount_written, line.text.size());
  }
}

TEST(StandardLogLineTest, RoomLimits) {
  // "[INFO] [" + 20-character date + "] [" + 8 digits + "] " + "[s]" + " - " is 47 characters.
  const size_t kPrefix = 47;
  // 60 - 47 - 2 leaves 11 characters. Prefix, message and line break make 59, and the NUL is the
  // sixtieth.
  const std::string fits(60 - kPrefix - 2, 'm');  // the line break and the NUL take the rest
  Line line = FormatInto(60, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "%s", fits.c_str());
  ASSERT_EQ(line.result, 0);
  EXPECT_EQ(line.text.size(), 59u);
  EXPECT_EQ(line.text.back(), '\n');
  EXPECT_EQ(line.amount_written, 59u);

  // A message is never cut: one character more fails the whole line.
  const std::string too_long = fits + "m";
  line = FormatInto(60, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "%s", too_long.c_str());
  EXPECT_EQ(line.result, -1);
  EXPECT_EQ(line.error, ZYL_ERROR_INVALID_ARGUMENT);

  // After the 8 characters of "[INFO] [" there are 12 left, too few for the date. A date that does
  // not fit fails the line, unlike a prefix that runs out of room later.
  line = FormatInto(20, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "%s", too_long.c_str());
  EXPECT_EQ(line.result, -1);
  EXPECT_EQ(line.error, ZYL_ERROR_INVALID_ARGUMENT);

  // A date that fills the room ends the line there, without a message or a line break, and the
  // count holds only real characters.
  line = FormatInto(8 + 20 + 1, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "lost");
  ASSERT_EQ(line.result, 0);
  EXPECT_TRUE(std::regex_match(line.text, std::regex(std::string(R"(\[INFO\] \[)") + kIsoDate)))
      << line.text;
  // 8 for the level part and 20 for the date; the NUL takes the 29th byte.
  EXPECT_EQ(line.amount_written, 28u);

  // A prefix cut inside the thread id keeps exactly the room's characters.
  line = FormatInto(35, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "lost");
  ASSERT_EQ(line.result, 0);
  // Level and date take 28 characters and "] [" takes 3, so three of the eight thread id digits
  // fit before the NUL.
  EXPECT_EQ(line.text.size(), 34u);
  EXPECT_EQ(line.amount_written, 34u);
}

TEST(StandardLogLineTest, BadRequests) {
  Line line = FormatInto(0, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_ISO_8601, "x");
  EXPECT_EQ(line.result, -1);
  EXPECT_EQ(line.error, ZYL_ERROR_INVALID_ARGUMENT);
  // 7 lies outside the known levels, so there is no label to write.
  line = FormatInto(100, static_cast<zyl_log_level>(7), "s", ZYL_DATE_FORMAT_ISO_8601, "x");
  EXPECT_EQ(line.result, -1);
  EXPECT_EQ(line.error, ZYL_ERROR_INVALID_ARGUMENT);
  // Auto-detection can only serve parsing; it names no layout to write a date in.
  line = FormatInto(100, ZYL_LL_INFO, "s", ZYL_DATE_FORMAT_AUTO_DETECT, "x");
  EXPECT_EQ(line.result, -1);
  EXPECT_EQ(line.error, ZYL_ERROR_INVALID_ARGUMENT);
}

class DefaultLogFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be initialised first, so that the subject ids used below have registered
    // names.
    zyl_common_library_init(nullptr);
    const zyl_log_formatter_standard_options options = {ZYL_DATE_FORMAT_ISO_8601};
    ASSERT_EQ(zyl_log_formatter_init_default(&formatter, zyl_default_allocator(), &options), 0);
  }
  void TearDown() override { formatter.vtable->clean_up(&formatter); }

  // Formats one line through the vtable and returns a copy. The formatter hands the string over to
  // the caller, so it is destroyed here.
  std::string Format(zyl_log_level level, zyl_log_subject_t subject, const char* format, ...) {
    zyl_string* line = nullptr;
    va_list args;
    va_start(args, format);
    const int result = formatter.vtable->format(&formatter, &line, level, subject, format, args);
    va_end(args);
    EXPECT_EQ(result, 0);
    if (line == nullptr) return "<none>";
    std::string text(zyl_string_c_str(line), line->len);
    // The length must be that of the text actually written, not of a larger estimate made before
    // formatting.
    EXPECT_EQ(line->len, std::strlen(zyl_string_c_str(line)));
    EXPECT_EQ(line->allocator, zyl_default_allocator());
    zyl_string_destroy(line);
    return text;
  }

  zyl_log_formatter formatter{};
};

TEST_F(DefaultLogFormatterTest, NamesTheSubjectAndSizesTheLine) {
  std::string text = Format(ZYL_LL_WARN, ZYL_LS_COMMON_TASK_SCHEDULER, "n=%d", 5);
  EXPECT_EQ(text.substr(0, 8), "[WARN] [");
  // Compared from the end because the thread id in front of it varies; the tail is 25 characters
  // long.
  EXPECT_EQ(text.substr(text.size() - 25), "] [task-scheduler] - n=5\n");

  // An id without a registered name still yields a line, with "Unknown" in place of the name.
  text = Format(ZYL_LL_INFO, 7 * 1024 + 999, "x");
  EXPECT_EQ(text.substr(text.size() - 16), "] [Unknown] - x\n");

  // A message far longer than any fixed buffer still comes out whole.
  const std::string long_message(20000, 'q');
  text = Format(ZYL_LL_DEBUG, ZYL_LS_COMMON_GENERAL, "%s|%s", long_message.c_str(), "end");
  // The end of the second argument is present, so nothing was cut after the 20000 characters of
  // the first.
  EXPECT_EQ(text.substr(text.size() - 5), "|end\n");
  EXPECT_NE(text.find("] [zyl-c-common] - qqq"), std::string::npos);
}

TEST(DefaultLogFormatterOptionsTest, RefusesNullOutputAndAutoDetect) {
  zyl_log_formatter formatter{};
  const zyl_log_formatter_standard_options automatic = {ZYL_DATE_FORMAT_AUTO_DETECT};
  zyl_reset_error();
  // Refused at initialisation, so a formatter that could not write any date is never set up. The
  // same variable can then be initialised again.
  EXPECT_EQ(zyl_log_formatter_init_default(&formatter, zyl_default_allocator(), &automatic), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);

  const zyl_log_formatter_standard_options rfc822 = {ZYL_DATE_FORMAT_RFC822};
  ASSERT_EQ(zyl_log_formatter_init_default(&formatter, zyl_default_allocator(), &rfc822), 0);
  // Not started with va_start, so it must not be read. That holds because the null output pointer
  // makes the call return first.
  va_list none{};
  EXPECT_EQ(formatter.vtable->format(&formatter, nullptr, ZYL_LL_INFO, 0, "x", none), -1);
  formatter.vtable->clean_up(&formatter);
}

}  // namespace
