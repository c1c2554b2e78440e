// Date texts from responses and headers, read by the SDK's DateTime (its three scanners and the
// auto-detection) and by the runtime's zyl_date_time, in every form.
//
// Properties: a date that reads is written in the same form and that text reads back to the same
// second; the canonical ISO 8601 form "YYYY-MM-DDTHH:MM:SSZ" with fields in range gives the second
// that the proleptic Gregorian calendar says; the runtime writes no byte past the buffer it is
// given.

#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/date_time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "sdk/core/utils/date_time.h"

namespace {

using Zyl::Utils::DateFormat;
using Zyl::Utils::DateTime;

int64_t FloorSeconds(const DateTime& time) {
  const int64_t ticks = time.Ticks();
  int64_t seconds = ticks / DateTime::kTicksPerSecond;
  if (ticks % DateTime::kTicksPerSecond < 0) --seconds;
  return seconds;
}

// Days from 1970-01-01 to the date, proleptic Gregorian.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Digits(const std::string& text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The second "YYYY-MM-DDTHH:MM:SSZ" names, when the text is exactly that with fields in range.
bool CanonicalIsoSecond(const std::string& text, int64_t& seconds) {
  int year, month, day, hour, minute, second;
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != 'Z' || !Digits(text, 0, 4, year) ||
      !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) || !Digits(text, 11, 2, hour) ||
      !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return false;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
            hour * 3600 + minute * 60 + second;
  return true;
}

void CheckSdk(const std::string& text) {
  for (const DateFormat format :
       {DateFormat::RFC822, DateFormat::ISO_8601, DateFormat::ISO_8601_BASIC}) {
    const DateTime parsed(text, format);
    if (!parsed.WasParseSuccessful()) {
      FUZZ_CHECK(parsed.Ticks() == 0);
      continue;
    }
    if (format == DateFormat::ISO_8601) {
      int64_t expected;
      if (CanonicalIsoSecond(text, expected)) FUZZ_CHECK(FloorSeconds(parsed) == expected);
    }
    const std::string written = parsed.ToGmtString(format);
    // Years past 9999 have no four-digit form to read back.
    if (written.empty() || FloorSeconds(parsed) >= 253402300800 || FloorSeconds(parsed) < 0) {
      continue;
    }
    const DateTime again(written, format);
    if (!again.WasParseSuccessful() || FloorSeconds(again) != FloorSeconds(parsed)) {
      std::fprintf(stderr, "read back wrong: \"%s\"\n", written.c_str());
    }
    FUZZ_CHECK(again.WasParseSuccessful());
    FUZZ_CHECK(FloorSeconds(again) == FloorSeconds(parsed));
    FUZZ_CHECK(again.ToGmtString(format) == written);
  }
  // Auto-detection takes the first form that reads.
  const DateTime detected(text, DateFormat::AutoDetect);
  if (detected.WasParseSuccessful()) {
    bool some = false;
    for (const DateFormat format :
         {DateFormat::RFC822, DateFormat::ISO_8601, DateFormat::ISO_8601_BASIC}) {
      const DateTime one(text, format);
      if (one.WasParseSuccessful()) {
        FUZZ_CHECK(one == detected);
        some = true;
        break;
      }
    }
    FUZZ_CHECK(some);
  }
}

void CheckRuntime(const std::string& text) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(text.data(), text.size());
  for (const zyl_date_format format : {ZYL_DATE_FORMAT_RFC822, ZYL_DATE_FORMAT_ISO_8601,
                                       ZYL_DATE_FORMAT_ISO_8601_BASIC, ZYL_DATE_FORMAT_AUTO_DETECT}) {
    zyl_date_time parsed;
    if (zyl_date_time_init_from_str_cursor(&parsed, &cursor, format) != 0) continue;
    if (format == ZYL_DATE_FORMAT_AUTO_DETECT) continue;
    // Room for the text and the NUL the writer puts after it, and one byte less, on the heap.
    for (const bool short_buffer : {false, true}) {
      char probe[ZYL_DATE_TIME_STR_MAX_LEN];
      zyl_byte_buf sized = zyl_byte_buf_from_empty_array(probe, sizeof probe);
      FUZZ_CHECK(zyl_date_time_to_utc_time_str(&parsed, format, &sized) == 0);
      const size_t capacity = sized.len + (short_buffer ? 0 : 1);
      const auto storage = std::make_unique<uint8_t[]>(capacity);
      zyl_byte_buf exact = zyl_byte_buf_from_empty_array(storage.get(), capacity);
      const int written = zyl_date_time_to_utc_time_str(&parsed, format, &exact);
      FUZZ_CHECK((written == 0) == !short_buffer);
      if (short_buffer) continue;
      FUZZ_CHECK(std::memcmp(storage.get(), probe, sized.len) == 0);
      if (parsed.timestamp < 0 || parsed.timestamp >= 253402300800) continue;
      zyl_date_time again;
      const zyl_byte_cursor text_again = zyl_byte_cursor_from_buf(&exact);
      FUZZ_CHECK(zyl_date_time_init_from_str_cursor(&again, &text_again, format) == 0);
      FUZZ_CHECK(again.timestamp == parsed.timestamp);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);  // local readings stay reproducible
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSdk(text);
  CheckRuntime(text);
  return 0;
}
