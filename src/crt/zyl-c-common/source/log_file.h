#pragma once
// Opening the file of a runtime logger, shared by the file writer and the no-allocation logger.

#include <stdbool.h>
#include <stdio.h>

// A named file is opened owner-only for appending and never through a symbolic link (owned: the
// logger closes it); a file there that is not the user's own owner-only file is passed over for
// "<stem>.1<extension>" and on, created new. Otherwise `file` is used as it is. -1 with the error
// raised on failure.
int zyl_log_file_open(const char* filename, FILE* file, FILE** out, bool* owned);
