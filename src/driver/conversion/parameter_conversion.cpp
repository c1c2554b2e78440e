// The parameter direction of the value layer: the target cell's kind (from the parameter's SQL
// type) decides the conversion. Fixed-size targets are written by the value layer's own
// conversion into the C type of the same kind, so parameters and result columns share one set of
// range, parse and truncation rules; text and bytes targets are written here.

#include "driver/conversion/parameter_conversion.h"

#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "driver/common/application_value.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/data_types_utils.h"
#include "driver/conversion/interval_conversions.h"
#include "driver/conversion/parameter_text.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

constexpr const char* kRightTruncation = "String data, right truncated";
constexpr const char* kRightTruncationState = "22001";
constexpr const char* kFractionTruncation =
    "String data, right truncated: the value has more fraction digits than the parameter's "
    "declared scale.";

bool IsDefaultParameter(const ConversionContext& context) {
  return context.lengthIndicator != nullptr &&
         LoadApplicationValue(context.lengthIndicator) == SQL_DEFAULT_PARAM;
}

// All nine fraction digits, as a TIMESTAMP_STRUCT carries them.
constexpr std::int16_t kStructFractionDigits = 9;

// UTF-16 units of UTF-8 text: one per code point, two for those past U+FFFF (four-byte forms).
std::uint64_t Utf16Units(const std::string& text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// The whole text value as sent, bound or in pieces: the NULs that end it are terminators (some
// clients count one in the length); a NUL with text after it stays and is refused with the
// literal. The limit holds for the whole, not for each piece.
const DataColumn& WholeText(const DataColumn& parameter, const ConversionContext& context,
                            DataColumn& trimmed) {
  const auto* text = std::get_if<std::string>(&parameter.value);
  if (text == nullptr) return parameter;
  const bool wide = context.sourceType == SQL_C_WCHAR;
  const std::uint64_t length = wide ? Utf16Units(*text) : text->size();
  if (length > static_cast<std::uint64_t>(kLongestParameterText)) {
    THROW_SQL_EXCEPTION(cm::kInvalidLength, cm::kInvalidLengthState);
  }
  if (text->empty() || text->back() != '\0') return parameter;
  trimmed = parameter;
  auto& whole = std::get<std::string>(trimmed.value);
  whole.erase(whole.find_last_not_of('\0') + 1);
  return trimmed;
}

// The C type whose conversion writes a value of the target's kind.
template <typename Value>
constexpr std::int16_t CTypeOfKind() {
  if constexpr (std::is_same_v<Value, std::int8_t>) return SQL_C_STINYINT;
  if constexpr (std::is_same_v<Value, std::uint8_t>) return SQL_C_UTINYINT;
  if constexpr (std::is_same_v<Value, std::int16_t>) return SQL_C_SSHORT;
  if constexpr (std::is_same_v<Value, std::uint16_t>) return SQL_C_USHORT;
  if constexpr (std::is_same_v<Value, std::int32_t>) return SQL_C_SLONG;
  if constexpr (std::is_same_v<Value, std::uint32_t>) return SQL_C_ULONG;
  if constexpr (std::is_same_v<Value, std::int64_t>) return SQL_C_SBIGINT;
  if constexpr (std::is_same_v<Value, std::uint64_t>) return SQL_C_UBIGINT;
  if constexpr (std::is_same_v<Value, float>) return SQL_C_FLOAT;
  if constexpr (std::is_same_v<Value, double>) return SQL_C_DOUBLE;
  if constexpr (std::is_same_v<Value, BitValue>) return SQL_C_BIT;
  if constexpr (std::is_same_v<Value, SQL_NUMERIC_STRUCT>) return SQL_C_NUMERIC;
  if constexpr (std::is_same_v<Value, DATE_STRUCT>) return SQL_C_TYPE_DATE;
  if constexpr (std::is_same_v<Value, TIMESTAMP_STRUCT>) return SQL_C_TYPE_TIMESTAMP;
  if constexpr (std::is_same_v<Value, SQLGUID>) return SQL_C_GUID;
  return 0;
}

// The value layer's conversion of the parameter's value into `image`, the memory of a value of
// `cType`. It works on a copy of the binding; only a pending warning comes back.
void ConvertInto(const DataColumn& parameter, std::int16_t cType, void* image,
                 ConversionContext& context, std::int16_t precision) {
  ConversionContext into = context;
  into.targetType = cType;
  into.buffer = image;
  into.lengthIndicator = nullptr;
  into.precision = precision;
  into.fromServiceText = false;
  parameter.Convert(into);
  if (!into.warningPending) return;
  // An exact numeric parameter is sent with the digits it was declared with: a fraction that does
  // not fit would be dropped from the value the application gave.
  const bool exactNumeric =
      sql_types::IsSqlTypeOfClass(context.targetType, sql_types::TypeClass::kExactNumeric) ||
      sql_types::IsSqlTypeOfClass(context.targetType, sql_types::TypeClass::kInteger);
  if (exactNumeric && std::strcmp(into.warningState, cm::kFractionalTruncationState) == 0) {
    THROW_SQL_EXCEPTION(kFractionTruncation, kRightTruncationState);
  }
  context.SetWarning(into.warningMessage, into.warningState);
}

// UTF-8 text counts its characters; a byte that continues a sequence is not one.
std::uint64_t CharacterCount(const std::string& text) {
  std::uint64_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The declared length of a character parameter counts characters (bytes for a binary source);
// 0 declares none. Pieces sent at execution time are long data whose total the declaration need
// not know.
void VerifyConvertedData(const std::string& text, bool binarySource,
                         const ConversionContext& context) {
  if (context.appendToValue || context.bufferLength <= 0) return;
  const std::uint64_t length = binarySource ? text.size() : CharacterCount(text);
  if (length > static_cast<std::uint64_t>(context.bufferLength)) {
    LOG_MSG("Parameter length:", length, "Declared length:", context.bufferLength);
    THROW_SQL_EXCEPTION(kRightTruncation, kRightTruncationState);
  }
}

struct TextOf {
  const ConversionContext& context;

  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(const ByteString& value) const { return value.bytes; }
  std::string operator()(const DecimalText& value) const { return value.text; }
  std::string operator()(BitValue value) const { return value.value == 1 ? "1" : "0"; }
  template <typename Value>
  std::string operator()(const Value& value) const {
    std::string text;
    ToString(value, text, context);
    return text;
  }
};

// The memory image of a value, as a binary target holds it.
struct ImageOf {
  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(const ByteString& value) const { return value.bytes; }
  std::string operator()(const DecimalText& value) const { return value.text; }
  // Hours, minutes and seconds: the fraction has no place in TIME_STRUCT.
  std::string operator()(const TimeValue& value) const {
    const TIME_STRUCT time{value.hour, value.minute, value.second};
    return std::string(reinterpret_cast<const char*>(&time), sizeof time);
  }
  template <typename Value>
  std::string operator()(const Value& value) const {
    static_assert(std::is_trivially_copyable_v<Value>);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
};

struct IntoTarget {
  const DataColumn& parameter;
  ConversionContext& context;

  // A timestamp keeps the fraction whatever its source: as text it reads all nine digits its
  // struct would carry, never only the declared ones.
  void operator()(TIMESTAMP_STRUCT& value) const {
    ConvertInto(parameter, SQL_C_TYPE_TIMESTAMP, &value, context, kStructFractionDigits);
  }

  template <typename Fixed>
  void operator()(Fixed& value) const {
    static_assert(CTypeOfKind<Fixed>() != 0);
    ConvertInto(parameter, CTypeOfKind<Fixed>(), &value, context, context.precision);
    // A boolean is 0 or 1 whatever the source; a byte image is not checked on its way in.
    if constexpr (std::is_same_v<Fixed, BitValue>) CheckBooleanAndThrow(value.value, context);
  }

  void operator()(std::string& value) const { value = Text(); }
  void operator()(DecimalText& value) const { value.text = Text(); }
  void operator()(ByteString& value) const { value.bytes = std::visit(ImageOf{}, parameter.value); }

  // A time keeps its own fraction; from any other source it has none.
  void operator()(TimeValue& value) const {
    if (const auto* time = std::get_if<TimeValue>(&parameter.value)) {
      value = *time;
      return;
    }
    TIME_STRUCT time{};
    ConvertInto(parameter, SQL_C_TYPE_TIME, &time, context, context.precision);
    value = TimeValue{time.hour, time.minute, time.second, 0};
  }

  void operator()(SQL_INTERVAL_STRUCT& value) const {
    if (std::holds_alternative<std::uint64_t>(parameter.value)) {
      THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
    }
    // The binding declares no leading precision for intervals (its precision field stays 0):
    // the leading field is then not limited rather than limited to no digits at all.
    const std::int16_t leading = context.precision > 0 ? context.precision : -1;
    ConvertInto(parameter, IntervalTypeToCType(value.interval_type), &value, context, leading);
  }

  std::string Text() const {
    std::string text = std::visit(TextOf{context}, parameter.value);
    // A time as text is hours to seconds.
    if (std::holds_alternative<TimeValue>(parameter.value)) text.resize(8);
    VerifyConvertedData(text, std::holds_alternative<ByteString>(parameter.value), context);
    return text;
  }
};

}  // namespace

void ConvertParameterValue(const DataColumn& parameter, ConversionContext& context,
                           DataColumn& target) {
  if (parameter.value.valueless_by_exception()) throw std::bad_variant_access();
  // The last piece of wide text ended with the first half of a pair.
  if (parameter.pendingHighSurrogate != 0) {
    THROW_SQL_EXCEPTION(cm::kLoneSurrogate, cm::kInvalidCharacterValueState);
  }
  if (!IsDefaultParameter(context)) {
    // SQL_C_BIT holds 0 or 1; any other byte is no boolean to send.
    if (const auto* bit = std::get_if<BitValue>(&parameter.value)) {
      CheckBooleanAndThrow(bit->value, context);
    }
    DataColumn trimmed;
    std::visit(IntoTarget{WholeText(parameter, context, trimmed), context}, target.value);
  }
  target.hasValue = true;
}

std::string ParameterText(const ColumnValue& value, const ConversionContext& context) {
  return std::visit(TextOf{context}, value);
}
