#include "platform/c_locale.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace quarlo::platform {
namespace {

// Created once and kept for the life of the process: the functions below may run at any time,
// including from other libraries' destructors.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Switches the calling thread to the "C" locale for the life of the object.
class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(uselocale(CLocale())) {}
  ~ScopedCLocale() { uselocale(previous_); }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

size_t CStrFTime(char* buffer, size_t size, const char* format, const std::tm& time) {
  return strftime_l(buffer, size, format, &time, CLocale());
}

double CStrToDouble(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

float CStrToFloat(const char* text, char** end) { return strtof_l(text, end, CLocale()); }

long double CStrToLongDouble(const char* text, char** end) {
  return strtold_l(text, end, CLocale());
}

std::string CFormat(const char* format, ...) {
  ScopedCLocale c_locale;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return text;
}

}  // namespace quarlo::platform
