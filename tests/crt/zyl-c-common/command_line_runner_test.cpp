/*
 * Runs real commands through the command runner and checks the collected output, the exit status
 * and the failure to start. A result is initialised, filled by one run and then cleaned up. The
 * commands use shell syntax and common Unix tools, so they need a POSIX system.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/command_line_runner.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandRunnerTest, OutputIsTrimmedAndTheExitStatusKept) {
  struct Case {
    const char* command;
    int ret_code;
    const char* std_out;  // null: nothing but white space
  };
  // The shell in the kill row ends itself with SIGTERM, number 15, which is reported as 128 + 15 =
  // 143. Trimming affects only the ends, so the newline inside "a\nb" stays.
  const Case cases[] = {
      {"printf '  hello\\n\\n'", 0, "hello"}, {"true", 0, nullptr},
      {"printf ' \\t\\n'", 0, nullptr},       {"echo partial; exit 3", 3, "partial"},
      {"kill -TERM $$", 128 + 15, nullptr},   {"printf 'a\\nb'; printf ' c\\n' >&2", 0, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    zyl_run_command_result result;
    ASSERT_EQ(zyl_run_command_result_init(zyl_default_allocator(), &result), 0);
    const zyl_run_command_options options{c.command};
    ASSERT_EQ(zyl_run_command(zyl_default_allocator(), &options, &result), 0);
    EXPECT_EQ(result.ret_code, c.ret_code);
    if (c.std_out == nullptr) {
      EXPECT_EQ(result.std_out, nullptr);
    } else {
      ASSERT_NE(result.std_out, nullptr);
      EXPECT_STREQ(zyl_string_c_str(result.std_out), c.std_out);
    }
    // This holds for the last row too, whose command writes to standard error: that text is not
    // handed back.
    EXPECT_EQ(result.std_err, nullptr);
    zyl_run_command_result_cleanup(&result);
  }
}

TEST(CommandRunnerTest, LongOutputIsCollectedWhole) {
  zyl_run_command_result result;
  ASSERT_EQ(zyl_run_command_result_init(zyl_default_allocator(), &result), 0);
  // The zero bytes are turned into x because a NUL would end the C string read below.
  const zyl_run_command_options options{"head -c 10000 /dev/zero | tr '\\0' x"};
  ASSERT_EQ(zyl_run_command(zyl_default_allocator(), &options, &result), 0);
  ASSERT_NE(result.std_out, nullptr);
  EXPECT_EQ(std::string(zyl_string_c_str(result.std_out)), std::string(10000, 'x'));
  zyl_run_command_result_cleanup(&result);
}

TEST(CommandRunnerTest, ACommandThatCannotStartIsAFailure) {
  // A missing program and a file that cannot be executed fail the call itself, whereas "exit 3"
  // above is a successful run with a non-zero ret_code.
  for (const char* command : {"/nonexistent/credential-program --json", "/dev/null"}) {
    SCOPED_TRACE(command);
    zyl_run_command_result result;
    ASSERT_EQ(zyl_run_command_result_init(zyl_default_allocator(), &result), 0);
    const zyl_run_command_options options{command};
    zyl_reset_error();
    EXPECT_EQ(zyl_run_command(zyl_default_allocator(), &options, &result), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SYS_CALL_FAILURE);
    EXPECT_EQ(result.std_out, nullptr);
    zyl_run_command_result_cleanup(&result);
  }
  zyl_run_command_result_cleanup(nullptr);
  EXPECT_EQ(zyl_run_command_result_init(nullptr, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST(CommandRunnerDeathTest, MissingArgumentsAreProgrammingErrors) {
  zyl_run_command_result result{};
  // The death test runs the call in a child process and matches what it prints to standard error,
  // so the message has to name the argument.
  EXPECT_DEATH(zyl_run_command(zyl_default_allocator(), nullptr, &result), ": options\n");
}

}  // namespace
