#pragma once
// Runs a command line through the system shell and collects its standard output.

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_string;

struct zyl_run_command_options {
  const char* command;
};

struct zyl_run_command_result {
  int ret_code;                // exit status, or 128 plus the signal that ended the command
  struct zyl_string* std_out;  // trimmed; null when the command printed only white space
  struct zyl_string* std_err;  // never filled: standard error goes where the caller's goes
};

ZYL_EXTERN_C_BEGIN

int zyl_run_command_result_init(struct zyl_allocator* allocator,
                                struct zyl_run_command_result* result);
// Strings are wiped before they are freed; a null result is ignored.
void zyl_run_command_result_cleanup(struct zyl_run_command_result* result);

// 0 once the command ran, whatever its exit status. A command that cannot be started (the shell
// cannot be started, or reports 126/127: not found or not executable) gives -1 with
// ZYL_ERROR_SYS_CALL_FAILURE, with `ret_code` holding the shell's status when there is one. A run
// stopped at the runner's limit (120 s) gives -1 with ZYL_ERROR_COMMAND_TIMED_OUT, one stopped
// past 1 MiB of output -1 with ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE; neither keeps any output.
int zyl_run_command(struct zyl_allocator* allocator, const struct zyl_run_command_options* options,
                    struct zyl_run_command_result* result);

ZYL_EXTERN_C_END
