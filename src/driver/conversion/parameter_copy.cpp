// Filling a parameter cell from the application's bound buffer.

#include <sqlext.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"
#include "platform/utf16.h"

namespace cm = conversion_messages;

namespace {

const void* RequireBuffer(const ConversionContext& context) {
  if (context.buffer == nullptr) THROW_SQL_EXCEPTION(cm::kNullPointer, cm::kNullPointerState);
  return context.buffer;
}

// The octets the indicator gives, or -1 for text that ends at its terminator.
std::int64_t IndicatedLength(const ConversionContext& context) {
  if (context.lengthIndicator == nullptr || *context.lengthIndicator == SQL_NTS) return -1;
  if (*context.lengthIndicator < 0)
    THROW_SQL_EXCEPTION(cm::kInvalidLength, cm::kInvalidLengthState);
  return *context.lengthIndicator;
}

// Narrow characters and bytes are taken as they are.
std::string NarrowBytes(const ConversionContext& context) {
  const std::int64_t length = IndicatedLength(context);
  if (length == 0) return {};
  const auto* data = static_cast<const char*>(RequireBuffer(context));
  return length < 0 ? std::string(data) : std::string(data, static_cast<std::size_t>(length));
}

// A wide buffer holds UTF-16 units (the length counts octets); the cell holds UTF-8.
std::string WideCharacters(const ConversionContext& context) {
  const std::int64_t length = IndicatedLength(context);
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
  return quarlo::platform::Utf16ToUtf8(units);
}

struct ParameterCopier {
  const ConversionContext& context;

  template <typename Fixed>
  void operator()(Fixed& value) const {
    static_assert(std::is_trivially_copyable_v<Fixed>);
    std::memcpy(&value, RequireBuffer(context), sizeof value);
  }

  // TIME_STRUCT carries no fraction: the cell's own fraction stays as it is.
  void operator()(TimeValue& value) const {
    TIME_STRUCT time;
    std::memcpy(&time, RequireBuffer(context), sizeof time);
    value.hour = time.hour;
    value.minute = time.minute;
    value.second = time.second;
  }

  void operator()(std::string& value) const {
    Store(value,
          context.sourceType == SQL_C_WCHAR ? WideCharacters(context) : NarrowBytes(context));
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
  const bool defaultValue =
      context.lengthIndicator != nullptr && *context.lengthIndicator == SQL_DEFAULT_PARAM;
  if (!defaultValue) std::visit(ParameterCopier{context}, value);
  hasValue = true;
}
