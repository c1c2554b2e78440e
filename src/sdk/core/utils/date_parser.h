#pragma once
// The scanners behind DateTime's three text forms. Each reads calendar fields and a zone from a
// borrowed text; DateTime turns the result into ticks.

#include <cstddef>
#include <ctime>
#include <string_view>

namespace Zyl::Utils {

class DateParser {
 public:
  explicit DateParser(std::string_view toParse);
  virtual ~DateParser() = default;
  DateParser(const DateParser&) = delete;
  DateParser& operator=(const DateParser&) = delete;

  virtual void Parse() = 0;

  bool WasParseSuccessful() const { return parsed_ && !error_; }
  // True when the text names UTC (or carries no zone where that is allowed).
  bool IsUtc() const { return utc_; }
  // True when the zone is a numeric offset; the seconds east of UTC are then in OffsetSeconds().
  bool HasOffset() const { return hasOffset_; }
  int OffsetSeconds() const { return offsetSeconds_; }
  std::tm& Fields() { return fields_; }

  static constexpr size_t kMaxLength = 100;

 protected:
  // Logs and fails a text that is longer than kMaxLength.
  bool CheckLength();
  void Finish(int finalState);
  bool AppendZone(char c);
  // ±hh, ±hhmm or ±hh:mm; false for anything else.
  bool ReadNumericOffset();

  std::string_view toParse_;
  bool error_ = false;
  bool parsed_ = false;
  std::tm fields_{};
  bool utc_ = true;
  char zone_[7] = {};
  size_t zoneLength_ = 0;
  int state_ = 0;
  bool hasOffset_ = false;
  int offsetSeconds_ = 0;
};

// "Wed, 02 Oct 2002 08:05:09 GMT"; a two-digit year is 20yy.
class RFC822DateParser final : public DateParser {
 public:
  using DateParser::DateParser;
  void Parse() override;

 private:
  void ReadZone();
};

// "2002-10-02T08:05:09Z", optionally with 3 to 9 fraction digits; a zone is required.
class ISO_8601DateParser final : public DateParser {
 public:
  using DateParser::DateParser;
  void Parse() override;
};

// "20021002T080509Z", optionally with exactly 3 fraction digits before the zone.
class ISO_8601BasicDateParser final : public DateParser {
 public:
  using DateParser::DateParser;
  void Parse() override;
};

}  // namespace Zyl::Utils
