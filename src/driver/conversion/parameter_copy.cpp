// Filling a parameter cell from the application's bound buffer.

#include <sqlext.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "driver/common/application_value.h"
#include "driver/conversion/column.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/parameter_conversion.h"
#include "driver/zyl_logger.h"
#include "platform/utf16.h"

namespace cm = conversion_messages;

namespace {

const void* RequireBuffer(const ConversionContext& context) {
  if (context.buffer == nullptr) THROW_SQL_EXCEPTION(cm::kNullPointer, cm::kNullPointerState);
  return context.buffer;
}

// The octets the indicator gives, or -1 for text that ends at its terminator; `unit` is the
// octets of one character. A length past the longest value is more often SQL_NTS written into
// the low 32 bits of the length than a value: it is refused before a byte is read.
std::int64_t IndicatedLength(const ConversionContext& context, std::int64_t unit) {
  if (context.lengthIndicator == nullptr) return -1;
  const std::int64_t length = LoadApplicationValue(context.lengthIndicator);
  if (length == SQL_NTS) return -1;
  if (length < 0 || length > kLongestParameterText * unit)
    THROW_SQL_EXCEPTION(cm::kInvalidLength, cm::kInvalidLengthState);
  return length;
}

// Narrow characters and bytes are taken as they are.
std::string NarrowBytes(const ConversionContext& context) {
  const std::int64_t length = IndicatedLength(context, 1);
  if (length == 0) return {};
  const auto* data = static_cast<const char*>(RequireBuffer(context));
  return length < 0 ? std::string(data) : std::string(data, static_cast<std::size_t>(length));
}

// A wide buffer holds UTF-16 units (the length counts octets).
std::u16string WideUnits(const ConversionContext& context) {
  const std::int64_t length = IndicatedLength(context, sizeof(char16_t));
  if (length == 0) return {};
  if (length > 0 && length % 2 != 0) {
    THROW_SQL_EXCEPTION(cm::kInvalidLength, cm::kInvalidLengthState);
  }
  const auto* bytes = static_cast<const unsigned char*>(RequireBuffer(context));
  std::u16string units;
  // The application's buffer need not be aligned for char16_t, so units are read bytewise.
  for (std::size_t offset = 0;; offset += sizeof(char16_t)) {
    if (length >= 0 && offset >= static_cast<std::uint64_t>(length)) break;
    char16_t unit;
    std::memcpy(&unit, bytes + offset, sizeof unit);
    if (length < 0 && unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

[[noreturn]] void LoneSurrogate() {
  THROW_SQL_EXCEPTION(cm::kLoneSurrogate, cm::kInvalidCharacterValueState);
}

// Every surrogate must be half of a pair. A high one that ends the units may be completed by the
// next piece; whether it was is checked when the value is converted.
void RefuseLoneSurrogates(const std::u16string& units, bool continuesPair) {
  for (std::size_t i = continuesPair ? 1 : 0; i < units.size(); ++i) {
    if (IsLowSurrogate(units[i])) LoneSurrogate();
    if (!IsHighSurrogate(units[i]) || i + 1 == units.size()) continue;
    if (!IsLowSurrogate(units[i + 1])) LoneSurrogate();
    ++i;
  }
}

// What a lone high surrogate becomes in UTF-8 (U+FFFD).
constexpr std::size_t kReplacementLength = 3;

struct ParameterCopier {
  const ConversionContext& context;
  char16_t& pendingHighSurrogate;

  template <typename Fixed>
  void operator()(Fixed& value) const {
    static_assert(std::is_trivially_copyable_v<Fixed>);
    std::memcpy(&value, RequireBuffer(context), sizeof value);
  }

  // The binding's C type names the kind (the cell was built for it), whatever the application
  // left in interval_type.
  void operator()(SQL_INTERVAL_STRUCT& value) const {
    const SQLINTERVAL kind = value.interval_type;
    std::memcpy(&value, RequireBuffer(context), sizeof value);
    value.interval_type = kind;
  }

  // TIME_STRUCT carries no fraction: the cell's own fraction stays as it is.
  void operator()(TimeValue& value) const {
    TIME_STRUCT time;
    std::memcpy(&time, RequireBuffer(context), sizeof time);
    value.hour = time.hour;
    value.minute = time.minute;
    value.second = time.second;
  }

  // Text is kept as sent, NULs included: the whole value's terminators are dropped when it is
  // converted, so a NUL that ends one piece but not the value is refused as one inside a value.
  void operator()(std::string& value) const {
    if (context.sourceType != SQL_C_WCHAR) {
      pendingHighSurrogate = 0;
      Store(value, NarrowBytes(context));
      return;
    }
    std::u16string units = WideUnits(context);
    if (!context.appendToValue) pendingHighSurrogate = 0;
    if (units.empty()) {
      Store(value, {});
      return;
    }
    // A pair split between two pieces is joined: the stand-in for the high half is replaced.
    const bool continuesPair = pendingHighSurrogate != 0;
    if (continuesPair && !IsLowSurrogate(units.front())) LoneSurrogate();
    RefuseLoneSurrogates(units, continuesPair);
    if (continuesPair && value.size() >= kReplacementLength) {
      value.resize(value.size() - kReplacementLength);
      units.insert(units.begin(), pendingHighSurrogate);
    }
    pendingHighSurrogate = IsHighSurrogate(units.back()) ? units.back() : 0;
    Store(value, quarlo::platform::Utf16ToUtf8(units));
  }

  void operator()(ByteString& value) const { Store(value.bytes, NarrowBytes(context)); }

  // Only the driver itself fills decimal text: its buffer is a std::string.
  void operator()(DecimalText& value) const {
    value.text = *static_cast<const std::string*>(RequireBuffer(context));
  }

  void Store(std::string& target, std::string piece) const {
    if (context.appendToValue) {
      target += piece;
    } else {
      target = std::move(piece);
    }
  }
};

}  // namespace

void DataColumn::CopyFromBuffer(const ConversionContext& context) {
  if (value.valueless_by_exception()) throw std::bad_variant_access();
  const bool defaultValue = context.lengthIndicator != nullptr &&
                            LoadApplicationValue(context.lengthIndicator) == SQL_DEFAULT_PARAM;
  if (!defaultValue) std::visit(ParameterCopier{context, pendingHighSurrogate}, value);
  hasValue = true;
}
