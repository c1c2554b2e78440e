#pragma once
// Number reading and printing in the "C" locale, whatever locale the host application chose with
// setlocale: a decimal point is always '.', never ','.

#include <ctime>
#include <string>

namespace quarlo::platform {

// strtod/strtof/strtold with the "C" locale; same contract as the standard functions.
double CStrToDouble(const char* text, char** end);
float CStrToFloat(const char* text, char** end);
long double CStrToLongDouble(const char* text, char** end);

// snprintf in the "C" locale, returning the whole text.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strftime in the "C" locale: English day and month names whatever LC_TIME says. Same contract as
// strftime (0 when the text and its NUL do not fit).
size_t CStrFTime(char* buffer, size_t size, const char* format, const std::tm& time);

}  // namespace quarlo::platform
