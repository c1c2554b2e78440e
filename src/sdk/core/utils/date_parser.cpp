/*
 * Scans date texts with hand-written state machines, one character at a time. In each parser
 * state_ is the field being read, value and digits collect its number, and error_ ends the loop at
 * the first character that does not fit. Finish then accepts the text only if the scan stopped in
 * the zone state, and only after that are the collected zone characters interpreted. State is kept
 * in the object and never reset, so Parse may run once per parser.
 */
#include "sdk/core/utils/date_parser.h"

#include <cctype>
#include <cstring>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils {
namespace {

// Plain ASCII ranges, so the process locale cannot change what is accepted.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The C library's white space in the default locale; bytes above 127 never are.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first three letters decide, in any case; a shorter token matches nothing.
int LookUpName(std::string_view token, const char* const* names, int count) {
  if (token.size() < 3) return -1;
  for (int i = 0; i < count; ++i) {
    if (Lower(token[0]) == names[i][0] && Lower(token[1]) == names[i][1] &&
        Lower(token[2]) == names[i][2]) {
      return i;
    }
  }
  return -1;
}

constexpr const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The prefix must be lower case, since only the text is folded. A text shorter than the prefix
// fails at its terminating NUL, so nothing is read past it.
bool StartsWithCaseless(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (Lower(*text) != *prefix) return false;
  }
  return true;
}

// Accumulates up to `maxDigits` digits of one field; false when there would be more.
bool AddDigit(char c, int& value, int& digits, int maxDigits) {
  // Callers allow at most four digits, so value stays at or below 9999 and cannot overflow.
  if (digits == maxDigits) return false;
  value = value * 10 + (c - '0');
  ++digits;
  return true;
}

}  // namespace

// A tm_isdst of -1 is the C library's "not known", as none of the text forms states daylight
// saving time.
DateParser::DateParser(std::string_view toParse) : toParse_(toParse) { fields_.tm_isdst = -1; }

bool DateParser::CheckLength() {
  if (toParse_.size() > kMaxLength) {
    ZYL_LOG(Warn, "DateTime", "Incoming String to parse too long with length: %zu",
            toParse_.size());
    error_ = true;
    return false;
  }
  return true;
}

// A text that breaks off early fails here without any error_: "2002-10-02" ends while state_ is
// still 2.
void DateParser::Finish(int finalState) { parsed_ = !error_ && state_ == finalState; }

bool DateParser::AppendZone(char c) {
  // Leaves room for six characters and the NUL, just enough for "+05:30". The terminator is kept
  // up to date because the zone is later compared as a C string.
  if (zoneLength_ + 1 >= sizeof zone_) return false;
  zone_[zoneLength_++] = c;
  zone_[zoneLength_] = '\0';
  return true;
}

bool DateParser::ReadNumericOffset() {
  if (zoneLength_ < 3 || (zone_[0] != '+' && zone_[0] != '-')) return false;
  const char* d = zone_ + 1;
  const size_t n = zoneLength_ - 1;
  for (size_t i = 0; i < n; ++i) {
    // A colon passes only as the third of five characters after the sign, as in "+05:30".
    if (!IsDigit(d[i]) && !(n == 5 && i == 2 && d[i] == ':')) return false;
  }
  if (n != 2 && n != 4 && n != 5) return false;
  const int hours = (d[0] - '0') * 10 + (d[1] - '0');
  // Minutes are the last two characters, which serves both long forms: "+0530" and "+05:30" each
  // give 5 * 3600 + 30 * 60 = 19800.
  const int minutes = n == 2 ? 0 : (d[n - 2] - '0') * 10 + (d[n - 1] - '0');
  // Rejects five plain digits, which the loop above lets through.
  if (n == 5 && d[2] != ':') return false;
  if (n == 4 && d[2] == ':') return false;
  if (hours > 23 || minutes > 59) return false;
  offsetSeconds_ = (zone_[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  hasOffset_ = true;
  return true;
}

void RFC822DateParser::Parse() {
  if (!CheckLength()) return;
  size_t tokenStart = 0;
  int value = 0;
  int digits = 0;
  for (size_t i = 0; i < toParse_.size() && !error_; ++i) {
    const char c = toParse_[i];
    switch (state_) {
      case 0:  // day name
        // Letters are only passed over; the name is cut out of the text from tokenStart once its
        // end is seen.
        if (IsLetter(c)) break;
        if (c == ',' && (fields_.tm_wday = LookUpName(toParse_.substr(tokenStart, i - tokenStart),
                                                      kDays, 7)) >= 0) {
          state_ = 1;
        } else {
          error_ = true;
        }
        break;
      case 1:
        if (IsSpace(c)) {
          state_ = 2;
        } else {
          error_ = true;
        }
        break;
      case 2:  // day of month
        if (IsDigit(c)) {
          error_ = !AddDigit(c, value, digits, 2);
        } else if (IsSpace(c) && digits > 0) {
          fields_.tm_mday = value;
          value = digits = 0;
          // The month name begins right after this space; state 3 measures its token from here.
          tokenStart = i + 1;
          state_ = 3;
        } else {
          error_ = true;
        }
        break;
      case 3:  // month name
        if (IsLetter(c)) break;
        if (IsSpace(c) && (fields_.tm_mon = LookUpName(toParse_.substr(tokenStart, i - tokenStart),
                                                       kMonths, 12)) >= 0) {
          state_ = 4;
        } else {
          error_ = true;
        }
        break;
      case 4:  // year of four digits, or two for 2000-2099
        if (IsDigit(c)) {
          error_ = !AddDigit(c, value, digits, 4);
        } else if (IsSpace(c) && (digits == 4 || digits == 2)) {
          // tm_year counts from 1900: "2002" gives 102, and so does "02" through 2 + 100.
          fields_.tm_year = digits == 4 ? value - 1900 : value + 100;
          value = digits = 0;
          state_ = 5;
        } else {
          error_ = true;
        }
        break;
      // The three states share this code: a colon moves from hours to minutes to seconds, and only
      // white space after the seconds leads on to the zone.
      case 5:  // hours, minutes, seconds
      case 6:
      case 7:
        if (IsDigit(c)) {
          error_ = !AddDigit(c, value, digits, 2);
        } else if (digits == 2 && state_ < 7 && c == ':') {
          (state_ == 5 ? fields_.tm_hour : fields_.tm_min) = value;
          value = digits = 0;
          ++state_;
        } else if (digits == 2 && state_ == 7 && IsSpace(c)) {
          fields_.tm_sec = value;
          state_ = 8;
        } else {
          error_ = true;
        }
        break;
      case 8:  // zone
        // Five characters are the limit, enough for "+0000". A text that ends right after the
        // space has an empty zone and still counts as parsed.
        if (zoneLength_ == 5 || !(IsLetter(c) || IsDigit(c) || c == '+' || c == '-')) {
          error_ = true;
        } else {
          AppendZone(c);
        }
        break;
    }
  }
  Finish(8);
  if (parsed_) ReadZone();
}

void RFC822DateParser::ReadZone() {
  // An empty zone keeps the default of UTC. A numeric offset returns here with utc_ still true, so
  // users must ask HasOffset before IsUtc.
  if (zoneLength_ == 0 || ReadNumericOffset()) return;
  // Reached by names and by odd forms such as "+000", whose three digits are no valid offset. A
  // name such as "EST" sets utc_ to false, and DateTime then takes the fields as local time.
  utc_ = zoneLength_ >= 3 &&
         (std::strncmp(zone_, "+000", 4) == 0 || std::strncmp(zone_, "-000", 4) == 0 ||
          StartsWithCaseless(zone_, "gmt") || StartsWithCaseless(zone_, "utc") ||
          StartsWithCaseless(zone_, "uct") || zone_[0] == 'Z');
}

namespace {

// After the zone of an ISO text has been read: "Z" is UTC, a numeric offset is applied, and any
// other zone cannot be placed in time.
void ReadIsoZone(const char* zone, bool& utc, bool& error, bool numericOffset) {
  if (std::strcmp(zone, "Z") == 0) return;
  utc = false;
  if (!numericOffset) error = true;
}

}  // namespace

// The three tables run in parallel, indexed by state_: where a field goes, which character ends it
// and how many digits it must have. Each field is stored when its end character arrives, so the
// "T" in "2002-10-02T08" stores day 2.
void ISO_8601DateParser::Parse() {
  if (!CheckLength()) return;
  int value = 0;
  int digits = 0;
  int* const targets[] = {&fields_.tm_year, &fields_.tm_mon, &fields_.tm_mday,
                          &fields_.tm_hour, &fields_.tm_min, &fields_.tm_sec};
  constexpr char kEnds[] = {'-', '-', 'T', ':', ':'};
  constexpr int kWidths[] = {4, 2, 2, 2, 2, 2};
  for (size_t i = 0; i < toParse_.size() && !error_; ++i) {
    const char c = toParse_[i];
    if (state_ <= 5) {
      const bool fieldDone = digits == kWidths[state_];
      if (IsDigit(c)) {
        error_ = !AddDigit(c, value, digits, kWidths[state_]);
        continue;
      }
      const bool zoneSign = c == '+' || c == '-' || c == 'Z';
      // kEnds has no entry for the seconds, so state 5 is tested apart: a point starts the
      // fraction, and a sign or "Z" starts the zone.
      if (!fieldDone || (state_ < 5 && c != kEnds[state_]) ||
          (state_ == 5 && c != '.' && !zoneSign)) {
        error_ = true;
        continue;
      }
      *targets[state_] = state_ == 0 ? value - 1900 : state_ == 1 ? value - 1 : value;
      value = digits = 0;
      // The character that ends the seconds is itself the first of the zone and must be kept.
      if (state_ == 5 && zoneSign) {
        AppendZone(c);
        state_ = 7;
      } else {
        ++state_;
      }
    } else if (state_ == 6) {  // fraction: validated, not kept
      if (IsDigit(c)) {
        // Here digits only counts; the tenth digit is the error.
        error_ = digits++ == 9;
      } else if ((c == '+' || c == '-' || c == 'Z') && digits >= 3) {
        AppendZone(c);
        state_ = 7;
      } else {
        error_ = true;
      }
    } else {  // zone
      // A "Z" followed by more characters passes this test but is refused by ReadIsoZone.
      error_ = !((IsDigit(c) || c == ':') && AppendZone(c));
    }
  }
  Finish(7);
  if (parsed_) ReadIsoZone(zone_, utc_, error_, ReadNumericOffset());
  // ReadIsoZone can set error_ after Finish has already set parsed_, so the success is taken back.
  if (error_) parsed_ = false;
}

// There are no separators between most fields, so a field is stored as soon as its width is
// reached. The day is the exception: it waits for the "T" that must follow it.
void ISO_8601BasicDateParser::Parse() {
  if (!CheckLength()) return;
  int value = 0;
  int digits = 0;
  int* const targets[] = {&fields_.tm_year, &fields_.tm_mon, &fields_.tm_mday,
                          &fields_.tm_hour, &fields_.tm_min, &fields_.tm_sec};
  constexpr int kWidths[] = {4, 2, 2, 2, 2, 2};
  for (size_t i = 0; i < toParse_.size() && !error_; ++i) {
    const char c = toParse_[i];
    const bool zoneSign = c == '+' || c == '-' || c == 'Z';
    if (state_ <= 5) {
      if (state_ == 2 && digits == 2) {  // the day ends with "T"
        if (c == 'T') {
          fields_.tm_mday = value;
          value = digits = 0;
          state_ = 3;
        } else {
          error_ = true;
        }
        continue;
      }
      if (!IsDigit(c)) {
        error_ = true;
        continue;
      }
      // The result can be ignored: a full field has been stored and reset, or caught by the day
      // branch above, so there is room for this digit.
      AddDigit(c, value, digits, kWidths[state_]);
      if (digits == kWidths[state_] && state_ != 2) {
        *targets[state_] = state_ == 0 ? value - 1900 : state_ == 1 ? value - 1 : value;
        value = digits = 0;
        ++state_;
      }
    } else if (state_ == 6) {  // after the seconds: a zone, or exactly three fraction digits
      // The fraction follows the seconds without a point, so "080509123Z" passes, while one or two
      // extra digits do not.
      if (zoneSign && (digits == 0 || digits == 3)) {
        AppendZone(c);
        state_ = 7;
      } else if (IsDigit(c) && digits < 3) {
        ++digits;
      } else {
        error_ = true;
      }
    } else {  // zone
      error_ = !((IsDigit(c) || c == ':') && AppendZone(c));
    }
  }
  Finish(7);
  if (parsed_) ReadIsoZone(zone_, utc_, error_, ReadNumericOffset());
  if (error_) parsed_ = false;
}

}  // namespace Zyl::Utils
