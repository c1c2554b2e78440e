/*
 * Turns ISO 8601 and RFC 822 text, clock readings and epoch milliseconds into a date-time value,
 * and writes such a value back as UTC text. A parser fills a `tm`, which becomes seconds since the
 * epoch; the broken-down UTC and local times are then derived from those seconds. The writers read
 * only the broken-down UTC time, so code that changes the timestamp must refresh the derived
 * fields as the initialisers do.
 */
#include <zyl/common/checked_math.h>
#include <zyl/common/clock.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <locale.h>

#include <cstring>

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsAlpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDateSpace(uint8_t c) { return zyl_isspace(c); }

// Does no checking: callers have already verified the digits and pass at most four, so the `int`
// cannot overflow.
int Digits(const uint8_t* text, size_t count) {
  int value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

void FillBrokenDown(zyl_date_time* dt) {
  zyl_gmtime(dt->timestamp, &dt->gmt_time);
  zyl_localtime(dt->timestamp, &dt->local_time);
}

// Year, month and day are read into `out`; a text may stop after a complete day field.
struct IsoReader {
  const uint8_t* text;
  size_t len;
  tm* out;

  // Reads `count` digits at `pos`; false when they are not all digits or the text is shorter.
  bool Field(size_t pos, size_t count, int* value) const {
    // The length is tested before any byte is read, and `value` keeps its old content when the
    // answer is false.
    if (pos + count > len) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!IsDigit(text[pos + i])) return false;
    }
    *value = Digits(text + pos, count);
    return true;
  }
};

// Accepts "2014-04-25" alone or with a time such as "T10:30:00Z". On failure `out` may already
// hold the date, so the caller clears it before trying another reader.
bool ReadIsoExtended(const uint8_t* text, size_t len, tm* out) {
  IsoReader r{text, len, out};
  int year = 0, month = 0, day = 0;
  if (!r.Field(0, 4, &year) || len < 5 || text[4] != '-') return false;
  if (!r.Field(5, 2, &month) || len < 8 || text[7] != '-') return false;
  // The day needs both digits: "2014-04-" and "2014-04-2" are not dates.
  if (!r.Field(8, 2, &day)) return false;
  // `tm` counts years from 1900 and months from 0, so "2014-04" is stored as 114 and 3.
  out->tm_year = year - 1900;
  out->tm_mon = month - 1;
  out->tm_mday = day;
  if (len == 10) return true;  // a date without a time
  // The day field has proved at least ten characters and a length of ten has returned, so index 10
  // exists.
  if (text[10] != 'T') return false;
  size_t pos = 11;
  int fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (!r.Field(pos, 2, &fields[i])) return false;
    pos += 2;
    // Hours and minutes may be followed by ":" or run straight into the next field.
    if (i < 2 && pos < len && text[pos] == ':') ++pos;
  }
  if (pos < len && text[pos] == '.') {
    ++pos;
    while (pos < len && IsDigit(text[pos])) ++pos;  // a fraction is read past, not kept
  }
  // The "Z" is required after a time; a numeric offset such as "+01:00" is refused.
  if (pos >= len || text[pos] != 'Z') return false;
  out->tm_hour = fields[0];
  out->tm_min = fields[1];
  out->tm_sec = fields[2];
  return true;
}

// Works by fixed positions: the date fills 0 to 7, "T" stands at 8 and the time fills 9 to 14, as
// in "20140425T103000Z".
bool ReadIsoBasic(const uint8_t* text, size_t len, tm* out) {
  IsoReader r{text, len, out};
  int year = 0, month = 0, day = 0;
  if (!r.Field(0, 4, &year) || !r.Field(4, 2, &month) || !r.Field(6, 2, &day)) return false;
  out->tm_year = year - 1900;
  out->tm_mon = month - 1;
  out->tm_mday = day;
  if (len == 8) return true;
  if (text[8] != 'T') return false;
  int hour = 0, minute = 0, second = 0;
  if (!r.Field(9, 2, &hour) || !r.Field(11, 2, &minute) || !r.Field(13, 2, &second)) return false;
  size_t pos = 15;
  int fraction = 0;
  // Three further digits are optional and only stepped over. Without them `pos` stays 15 and the
  // text is 16 long; with them it is 18 and the text is 19 long.
  if (r.Field(pos, 3, &fraction)) pos += 3;
  // "Z" must end the text.
  if (pos + 1 != len || text[pos] != 'Z') return false;
  out->tm_hour = hour;
  out->tm_min = minute;
  out->tm_sec = second;
  return true;
}

const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};

// Compares only the first three letters, in either case, so "Apr" and "april" both give 3. The
// result counts from 0 as `tm_mon` does, and -1 means no month.
int MonthOf(const uint8_t* word, size_t len) {
  if (len < 3) return -1;
  for (int i = 0; i < 12; ++i) {
    if (zyl_array_eq_c_str_ignore_case(word, 3, kMonths[i])) return i;
  }
  return -1;
}

// Gives two answers: the return value says whether the zone is understood, and `utc` whether the
// time can be read as UTC. An empty zone is understood but not UTC, which makes the caller use
// local time. "+0530" counts as UTC because the caller takes the offset off afterwards. A name
// such as "EST" is refused, and `utc` means nothing then.
bool ZoneNamesUtc(const char* zone, bool* utc) {
  const size_t len = std::strlen(zone);
  const auto* bytes = reinterpret_cast<const uint8_t*>(zone);
  if (len == 0) {
    *utc = false;
    return true;
  }
  *utc = true;
  if (len == 1 && zone[0] == 'Z') return true;
  if (len == 5 && (zone[0] == '+' || zone[0] == '-')) {
    for (size_t i = 1; i < 5; ++i) {
      if (!IsDigit(bytes[i])) return false;
    }
    return true;
  }
  if (len == 2 && zyl_array_eq_c_str_ignore_case(zone, 2, "ut")) return true;
  return len >= 3 && (zyl_array_eq_c_str_ignore_case(zone, 3, "utc") ||
                      zyl_array_eq_c_str_ignore_case(zone, 3, "gmt"));
}

// "[Weekday, ]day month year hh:mm:ss [zone]" with a blank before the zone.
bool ReadRfc822(const uint8_t* text, size_t len, zyl_date_time* dt, tm* out) {
  size_t pos = 0;
  // Moves the shared `pos` past matching characters and returns how many there were; callers save
  // `start` first to find the field again.
  auto run = [&](bool (*pred)(uint8_t)) {
    const size_t start = pos;
    while (pos < len && pred(text[pos])) ++pos;
    return pos - start;
  };
  // A weekday is optional and is skipped as a run of letters, without being compared with the
  // date.
  if (pos < len && IsAlpha(text[pos])) {
    run(IsAlpha);
    if (pos >= len || text[pos] != ',') return false;
    ++pos;
    if (pos >= len || !IsDateSpace(text[pos])) return false;
    ++pos;
  }
  size_t start = pos;
  const size_t day_digits = run(IsDigit);
  if (day_digits == 0 || day_digits > 2 || pos >= len || !IsDateSpace(text[pos])) return false;
  out->tm_mday = Digits(text + start, day_digits);
  ++pos;
  start = pos;
  const int month = MonthOf(text + start, run(IsAlpha));
  if (month < 0 || pos >= len || !IsDateSpace(text[pos])) return false;
  out->tm_mon = month;
  ++pos;
  start = pos;
  const size_t year_digits = run(IsDigit);
  if (pos >= len || !IsDateSpace(text[pos])) return false;
  if (year_digits == 4) {
    out->tm_year = Digits(text + start, 4) - 1900;
  } else if (year_digits == 2) {
    out->tm_year = Digits(text + start, 2) + 100;  // two-digit years are 2000 to 2099
  } else {
    return false;
  }
  ++pos;
  int* fields[3] = {&out->tm_hour, &out->tm_min, &out->tm_sec};
  for (int i = 0; i < 3; ++i) {
    start = pos;
    if (run(IsDigit) != 2 || pos >= len) return false;
    // Even the seconds need a blank after them, so a text that ends right after the seconds is
    // refused.
    if (i < 2 ? text[pos] != ':' : !IsDateSpace(text[pos])) return false;
    *fields[i] = Digits(text + start, 2);
    ++pos;
  }
  size_t zone_len = 0;
  while (pos < len) {
    const uint8_t c = text[pos++];
    // At most five characters are stored, enough for "+0530", so the closing NUL lands at index 5
    // at the latest.
    if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-') || zone_len == 5) return false;
    dt->tz[zone_len++] = static_cast<char>(c);
  }
  dt->tz[zone_len] = '\0';
  // The zone and the UTC flag go straight into `dt`, even when the zone is then refused; the
  // caller wipes `dt` in that case.
  return ZoneNamesUtc(dt->tz, &dt->utc_assumed);
}

// Created on first use and kept for the life of the process. With it "%a" and "%b" give English
// names whatever locale the process has set.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Appends after the existing content. `strftime_l` also needs room for a NUL, which `len` does not
// count: "2014-04-25" takes 11 free bytes and adds 10. The formats used here never give empty
// text, so a result of 0 can only mean too little room.
int WriteFormatted(const zyl_date_time* dt, const char* format, zyl_byte_buf* output) {
  const size_t room = output->capacity - output->len;
  if (room == 0) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  const size_t written = strftime_l(reinterpret_cast<char*>(output->buffer + output->len), room,
                                    format, &dt->gmt_time, CLocale());
  if (written == 0) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  output->len += written;
  return 0;
}

}  // namespace

extern "C" {

// Splits the count into whole seconds and a remainder from 0 to 999: 1500 gives a timestamp of 1
// and 500 milliseconds.
void zyl_date_time_init_epoch_millis(zyl_date_time* dt, uint64_t ms_since_epoch) {
  dt->milliseconds = static_cast<uint16_t>(ms_since_epoch % 1000);
  dt->timestamp = static_cast<int64_t>(ms_since_epoch / 1000);
  FillBrokenDown(dt);
}

void zyl_date_time_init_now(zyl_date_time* dt) {
  uint64_t nanos = 0;
  zyl_sys_clock_get_ticks(&nanos);
  zyl_date_time_init_epoch_millis(
      dt, zyl_timestamp_convert(nanos, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_MILLIS, nullptr));
}

// Auto-detection tries extended ISO, then basic ISO, then RFC 822, and the first reader to succeed
// wins. After any failure `dt` is all zero and an error is raised.
int zyl_date_time_init_from_str_cursor(zyl_date_time* dt, const zyl_byte_cursor* date_str_cursor,
                                       zyl_date_format fmt) {
  std::memset(static_cast<void*>(dt), 0, sizeof(*dt));
  if (date_str_cursor->len > ZYL_DATE_TIME_STR_MAX_LEN) {
    return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  }
  const uint8_t* text = date_str_cursor->ptr;
  const size_t len = date_str_cursor->len;
  tm parsed{};
  bool read = false;
  bool rfc822 = false;
  if (len > 0) {
    if (fmt == ZYL_DATE_FORMAT_ISO_8601 || fmt == ZYL_DATE_FORMAT_AUTO_DETECT) {
      read = ReadIsoExtended(text, len, &parsed);
    }
    if (!read && (fmt == ZYL_DATE_FORMAT_ISO_8601_BASIC || fmt == ZYL_DATE_FORMAT_AUTO_DETECT)) {
      // The reader before may have left a date behind, and fields the next one does not set must
      // be zero.
      parsed = tm{};
      read = ReadIsoBasic(text, len, &parsed);
    }
    if (read) {
      // An accepted ISO text either ends its time in "Z" or has no time, which then means midnight
      // UTC.
      dt->utc_assumed = true;
    } else if (fmt == ZYL_DATE_FORMAT_RFC822 || fmt == ZYL_DATE_FORMAT_AUTO_DETECT) {
      parsed = tm{};
      read = rfc822 = ReadRfc822(text, len, dt, &parsed);
    }
  }
  if (!read) {
    std::memset(static_cast<void*>(dt), 0, sizeof(*dt));
    return zyl_raise_error(ZYL_ERROR_INVALID_DATE_STR);
  }
  int64_t offset = 0;
  if (rfc822 && dt->utc_assumed && (dt->tz[0] == '+' || dt->tz[0] == '-')) {
    const auto* zone = reinterpret_cast<const uint8_t*>(dt->tz);
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds. The offset is subtracted below, since
    // 10:00 at +0530 is 04:30 in UTC.
    offset = Digits(zone + 1, 2) * 3600 + Digits(zone + 3, 2) * 60;
    if (dt->tz[0] == '-') offset = -offset;
  }
  // A negative value lets `mktime` work out for itself whether daylight saving time applies.
  parsed.tm_isdst = -1;
  const int64_t seconds = (dt->utc_assumed || offset != 0) ? zyl_timegm(&parsed)
                                                           : static_cast<int64_t>(mktime(&parsed));
  dt->timestamp = seconds - offset;
  dt->milliseconds = 0;
  FillBrokenDown(dt);
  return 0;
}

// The literal "GMT" and "Z" hold because the fields come from the UTC time. Auto-detection names
// no output form and is refused as an invalid argument.
int zyl_date_time_to_utc_time_str(const zyl_date_time* dt, zyl_date_format fmt,
                                  zyl_byte_buf* output_buf) {
  switch (fmt) {
    case ZYL_DATE_FORMAT_RFC822:
      return WriteFormatted(dt, "%a, %d %b %Y %H:%M:%S GMT", output_buf);
    case ZYL_DATE_FORMAT_ISO_8601:
      return WriteFormatted(dt, "%Y-%m-%dT%H:%M:%SZ", output_buf);
    case ZYL_DATE_FORMAT_ISO_8601_BASIC:
      return WriteFormatted(dt, "%Y%m%dT%H%M%SZ", output_buf);
    default:
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
}

// Writes the date alone, under the same rules for room and format as the full form.
int zyl_date_time_to_utc_time_short_str(const zyl_date_time* dt, zyl_date_format fmt,
                                        zyl_byte_buf* output_buf) {
  switch (fmt) {
    case ZYL_DATE_FORMAT_RFC822:
      return WriteFormatted(dt, "%a, %d %b %Y", output_buf);
    case ZYL_DATE_FORMAT_ISO_8601:
      return WriteFormatted(dt, "%Y-%m-%d", output_buf);
    case ZYL_DATE_FORMAT_ISO_8601_BASIC:
      return WriteFormatted(dt, "%Y%m%d", output_buf);
    default:
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
}

double zyl_date_time_as_epoch_secs(const zyl_date_time* dt) {
  return static_cast<double>(dt->timestamp) + static_cast<double>(dt->milliseconds) / 1000.0;
}

uint64_t zyl_date_time_as_millis(const zyl_date_time* dt) {
  uint64_t millis = 0;
  // A product that does not fit in 64 bits becomes the largest value instead of wrapping round to
  // a small one.
  if (__builtin_mul_overflow(static_cast<uint64_t>(dt->timestamp), uint64_t{1000}, &millis)) {
    millis = UINT64_MAX;
  }
  return zyl_add_size_saturating(millis, dt->milliseconds);
}

}  // extern "C"
