// The conversion dispatch: the pair (cell alternative, target C type) decides the conversion;
// fixed-size targets go through a zeroed temporary and reach the application's buffer only when
// the conversion succeeded.

#include "driver/conversion/converter.h"

#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "driver/common/application_value.h"
#include "driver/conversion/character_conversions.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/data_types_utils.h"
#include "driver/conversion/date_time_conversions.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/interval_conversions.h"
#include "driver/conversion/numeric_conversions.h"
#include "driver/conversion/parameter_text.h"
#include "driver/conversion/timestamp_text_reader.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

// SQL_C_BIT: one octet, 0 or 1; kept apart from SQL_C_UTINYINT.
struct BitTarget {
  // The wrapper makes kIntegral false for this target, so ConvertPair picks its bit branches and
  // not the integer ones.
  std::uint8_t value;
};

template <typename T>
constexpr bool kIntegral = std::is_integral_v<T>;
template <typename T>
constexpr bool kFloating = std::is_floating_point_v<T>;

// Ends the branches that have no conversion. The pair is known at compile time but refused only
// when the function runs, so every combination of alternative and target compiles and the choosers
// need no gaps.
[[noreturn]] void RefusePair() { THROW_SQL_EXCEPTION(cm::kNotSupported, cm::kNotSupportedState); }

// Below 0 is out of a bit's range, however little.
[[noreturn]] void RefuseBelowBitRange() {
  THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
}

// Picks the reader by the origin of the text. The return value is constant and both calls in
// ConvertPair discard it; results travel through target and context.
template <typename Integral>
std::int16_t TextToIntegral(const std::string& text, Integral& target, ConversionContext& context) {
  if (context.fromServiceText) {
    StringToIntegralProxy(text, target, context);
  } else {
    StringToIntegralProxyUnsafe(text, target, context);
  }
  return 0;
}

// Values of one kind into values of another, for the fixed-size targets.
template <typename Target, typename Source>
void ConvertPair(const Source& source, Target& target, ConversionContext& context) {
  // The first branch that fits wins, so the order matters. Numeric to numeric and interval to
  // interval stand ahead of the equal-type assignment because equal C types can still differ in
  // precision, scale or interval fields.
  if constexpr (std::is_same_v<Source, ByteString>) {
    // The bytes are the target's memory image and must have exactly its size.
    if (source.bytes.size() != sizeof(Target)) {
      LOG_MSG("Binary size:", source.bytes.size(), "Type size:", sizeof(Target));
      // Four bytes fill an SQL_C_SLONG exactly as they stand, with no change of byte order; three
      // or five end here, reported under the out-of-range state.
      THROW_SQL_EXCEPTION("Binary size doesn't match type size.", cm::kOutOfRangeState);
    }
    std::memcpy(&target, source.bytes.data(), sizeof(Target));
  } else if constexpr (std::is_same_v<Source, SQL_NUMERIC_STRUCT> &&
                       std::is_same_v<Target, SQL_NUMERIC_STRUCT>) {
    // A source of precision 10 and scale 2 is copied when the context asks for 10 and 2. When it
    // asks for 10 and 1, the value is rebuilt from its decimal text by FillNumericStruct, which
    // takes the wanted form from context.
    if (source.precision == context.precision &&
        static_cast<SQLSCHAR>(source.scale) == context.scale) {
      target = source;
    } else {
      DecimalNumber number(NumericStructToString(source));
      FillNumericStruct(number, context, target);
    }
  } else if constexpr (std::is_same_v<Source, SQL_INTERVAL_STRUCT> &&
                       std::is_same_v<Target, SQL_INTERVAL_STRUCT>) {
    ConvertIntervalToInterval(source, target, context);
  } else if constexpr (std::is_same_v<Source, Target>) {
    // DeliverFixed copies equal types itself, so this assignment runs only for the bit branch
    // below, when an std::int8_t source is converted into the std::int8_t intermediate.
    target = source;
  } else if constexpr (kIntegral<Source> || kFloating<Source>) {
    using Wide = std::conditional_t<
        kFloating<Source>, Source,
        std::conditional_t<std::is_signed_v<Source>, std::int64_t, std::uint64_t>>;
    if constexpr (std::is_same_v<Target, SQL_NUMERIC_STRUCT>) {
      if constexpr (kFloating<Source>) {
        FloatingToNumeric(source, target, context);
      } else {
        // Wide carries an integer in 64 bits with its own signedness, so an std::uint64_t above
        // the signed maximum keeps its value.
        IntegralToNumeric(static_cast<Wide>(source), target, context);
      }
    } else if constexpr (std::is_same_v<Target, BitTarget>) {
      if constexpr (std::is_signed_v<Source>) {
        // std::is_signed_v holds for float and double too. The test looks at the source before any
        // narrowing, so -0.5 is refused here and can't be cut to 0 first.
        if (source < 0) RefuseBelowBitRange();
      }
      // Goes through a signed octet and then checks for 0 or 1: an integer 2 fits std::int8_t but
      // is refused by CheckBooleanAndThrow. The later cast to std::uint8_t can't hide a negative
      // value, since it would become 128 or more.
      std::int8_t value = 0;
      ConvertPair(source, value, context);
      CheckBooleanAndThrow(static_cast<std::uint8_t>(value), context);
      target.value = static_cast<std::uint8_t>(value);
    } else if constexpr (kIntegral<Target>) {
      if constexpr (kFloating<Source>) {
        FloatingToIntegral(static_cast<double>(source), target, context);
      } else {
        // Gets no context, so this road can't leave a warning: it either returns a value or
        // throws.
        IntegralToIntegral(source, target);
      }
    } else if constexpr (std::is_same_v<Target, float> && std::is_same_v<Source, double>) {
      DoubleToFloat(source, target);
    } else if constexpr (kFloating<Target>) {
      // Widens float to double or turns an integer into a floating type. Integers beyond the
      // target's exact range are rounded without a warning: 16777217 becomes 16777216 as a float.
      target = static_cast<Target>(source);
    } else if constexpr (std::is_same_v<Target, SQL_INTERVAL_STRUCT>) {
      ConvertFromArithmeticTypesToInterval(static_cast<Wide>(source), target, context);
    } else {
      // Numbers have no date, time, timestamp or GUID form here.
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, std::string>) {
    if constexpr (std::is_same_v<Target, SQL_NUMERIC_STRUCT>) {
      StringToNumericStruct(source, target, context);
    } else if constexpr (std::is_same_v<Target, BitTarget>) {
      // The sign is examined in the text itself, because a value such as -0.3 would lose it once
      // reduced to a whole number.
      if (IsBelowZeroNumberText(source)) RefuseBelowBitRange();
      std::int8_t value = 0;
      TextToIntegral(source, value, context);
      CheckBooleanAndThrow(static_cast<std::uint8_t>(value), context);
      target.value = static_cast<std::uint8_t>(value);
    } else if constexpr (kIntegral<Target>) {
      TextToIntegral(source, target, context);
    } else if constexpr (kFloating<Target>) {
      TextToFloating(source, target, context);
    } else if constexpr (std::is_same_v<Target, DATE_STRUCT>) {
      ConvertFromStringToDate(source, target, context);
    } else if constexpr (std::is_same_v<Target, TIME_STRUCT>) {
      ConvertFromStringToTime(source, target, context);
    } else if constexpr (std::is_same_v<Target, TIMESTAMP_STRUCT>) {
      RetrieveTimestampData(source, target, context);
    } else if constexpr (std::is_same_v<Target, SQLGUID>) {
      ConvertFromStringToGuid(source, target);
    } else if constexpr (std::is_same_v<Target, SQL_INTERVAL_STRUCT>) {
      ConvertTextToInterval(source, target, context);
    } else {
      // Text has a branch above for each fixed-size target that ChooseDelivery names, so this one
      // matters only when a new target type is added there.
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, DecimalText>) {
    if constexpr (std::is_same_v<Target, SQL_NUMERIC_STRUCT>) {
      StringToNumericStruct(source.text, target, context);
    } else if constexpr (std::is_same_v<Target, BitTarget>) {
      if (IsBelowZeroNumberText(source.text)) RefuseBelowBitRange();
      std::int8_t value = 0;
      DecimalTextToIntegral(source.text, value, context);
      CheckBooleanAndThrow(static_cast<std::uint8_t>(value), context);
      target.value = static_cast<std::uint8_t>(value);
    } else if constexpr (kIntegral<Target>) {
      // Decimal text has an integer reader of its own and, unlike std::string, does not depend on
      // fromServiceText.
      DecimalTextToIntegral(source.text, target, context);
    } else if constexpr (kFloating<Target>) {
      TextToFloating(source.text, target, context);
    } else if constexpr (std::is_same_v<Target, SQL_INTERVAL_STRUCT>) {
      // The interval conversion takes a number, so the text is first read into a double.
      double value = 0;
      StringToFloatConvert(source.text, value);
      ConvertFromArithmeticTypesToInterval(value, target, context);
    } else {
      // Dates, times, timestamps and GUIDs end here: decimal text is a number, though it is stored
      // as characters.
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, SQL_NUMERIC_STRUCT>) {
    if constexpr (std::is_same_v<Target, BitTarget>) {
      // Any value the signed 8-bit type holds above 0; not 0 gives 1.
      bool nonzero = false;
      // In SQL_NUMERIC_STRUCT a sign of 0 means negative and 1 positive. Looking for a magnitude
      // octet that is not 0 lets a negative zero through as plain 0, while -0.5, stored as 5 with
      // scale 1, is refused.
      for (const SQLCHAR byte : source.val) nonzero = nonzero || byte != 0;
      if (source.sign == 0 && nonzero) RefuseBelowBitRange();
      std::int8_t value = 0;
      NumericToIntegral(source, value, context);
      // CheckBooleanAndThrow is not called on this road: a numeric 7 delivers 1, where an integer
      // 7 is refused.
      target.value = value != 0 ? 1 : 0;
    } else if constexpr (kIntegral<Target>) {
      NumericToIntegral(source, target, context);
    } else if constexpr (kFloating<Target>) {
      NumericToFloating(source, target);
    } else {
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, BitValue>) {
    if constexpr (std::is_same_v<Target, SQL_NUMERIC_STRUCT>) {
      // A boolean is one digit, whatever the binding's precision and scale say.
      context.precision = 1;
      // Both fields are overwritten in the caller's context, not in a copy, so a context used
      // again still holds precision 1 and scale 0.
      context.scale = 0;
      IntegralToNumeric(std::int64_t{source.value}, target, context);
    } else if constexpr (std::is_same_v<Target, BitTarget>) {
      target.value = source.value;
    } else if constexpr (kIntegral<Target> || kFloating<Target>) {
      target = static_cast<Target>(source.value);
    } else if constexpr (std::is_same_v<Target, SQL_INTERVAL_STRUCT>) {
      ConvertFromArithmeticTypesToInterval(std::int64_t{source.value}, target, context);
    } else {
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, TimeValue>) {
    if constexpr (std::is_same_v<Target, TIME_STRUCT>) {
      // The structure has no fraction: a time that had one is truncated, as a timestamp's is.
      const TIMESTAMP_STRUCT stamp{0, 0, 0, source.hour, source.minute, source.second,
                                   source.fraction};
      // The zero date exists only to fill the structure; TIME_STRUCT has no place for it.
      TimestampToTime(stamp, target, context);
    } else if constexpr (std::is_same_v<Target, TIMESTAMP_STRUCT>) {
      TimeToTimestamp(source, target);
    } else {
      RefusePair();
    }
  } else if constexpr (std::is_same_v<Source, DATE_STRUCT> &&
                       std::is_same_v<Target, TIMESTAMP_STRUCT>) {
    DateToTimestamp(source, target);
  } else if constexpr (std::is_same_v<Source, TIMESTAMP_STRUCT> &&
                       std::is_same_v<Target, DATE_STRUCT>) {
    TimestampToDate(source, target, context);
  } else if constexpr (std::is_same_v<Source, TIMESTAMP_STRUCT> &&
                       std::is_same_v<Target, TIME_STRUCT>) {
    TimestampToTime(source, target, context);
  } else {
    // Among the pairs that end here are a date read as a time, and dates, timestamps, GUIDs or
    // intervals read as numbers.
    RefusePair();
  }
}

// A target that takes the value's own memory image: nothing to convert, nothing to fail.
template <typename Target, typename Source>
constexpr bool kSameImage = (std::is_same_v<Source, Target> &&
                             !std::is_same_v<Source, SQL_NUMERIC_STRUCT> &&
                             !std::is_same_v<Source, SQL_INTERVAL_STRUCT>) ||
                            (std::is_same_v<Source, BitValue> && std::is_same_v<Target, BitTarget>);

// Writes one fixed-size value and its length. The size comes from the C type and bufferLength is
// not consulted, so the application's buffer must have room for sizeof(Target). A null buffer
// skips only the copy: the conversion still runs and the length is still reported. The result is 1
// whenever a warning is pending, including one set before the call.
template <typename Target, typename Source>
std::int16_t DeliverFixed(const Source& source, ConversionContext& context) {
  if constexpr (kSameImage<Target, Source>) {
    // BitValue and BitTarget are different types, so the equal size that the plain copy relies on
    // is checked at compile time.
    static_assert(sizeof(Source) == sizeof(Target) && std::is_trivially_copyable_v<Source>);
    if (context.buffer != nullptr) std::memcpy(context.buffer, &source, sizeof(Target));
    if (context.lengthIndicator != nullptr) {
      StoreApplicationValue(context.lengthIndicator, static_cast<std::int64_t>(sizeof(Target)));
    }
    return context.warningPending ? 1 : 0;
  } else {
    // Starts at zero so that members a conversion leaves alone reach the application as 0 and not
    // as stack contents.
    Target temporary{};
    // Stored ahead of the conversion, so the length is already there when ConvertPair throws; the
    // buffer is then still untouched.
    if (context.lengthIndicator != nullptr) {
      StoreApplicationValue(context.lengthIndicator, static_cast<std::int64_t>(sizeof(Target)));
    }
    ConvertPair(source, temporary, context);
    if (context.buffer != nullptr) std::memcpy(context.buffer, &temporary, sizeof(Target));
    // Stored again because ConvertPair receives context, and with it the indicator pointer; the
    // size of the target has to be the final value.
    if (context.lengthIndicator != nullptr) {
      StoreApplicationValue(context.lengthIndicator, static_cast<std::int64_t>(sizeof(Target)));
    }
    return context.warningPending ? 1 : 0;
  }
}

// The memory image of a value for SQL_C_BINARY.
template <typename Source>
std::string ImageOf(const Source& source) {
  if constexpr (std::is_same_v<Source, DecimalText>) {
    return DecimalTextImage(source.text);
  } else if constexpr (std::is_same_v<Source, TimeValue>) {
    // Gives the same image as a TIME_STRUCT target would hold, so the fraction is left out.
    const TIME_STRUCT time{source.hour, source.minute, source.second};
    return std::string(reinterpret_cast<const char*>(&time), sizeof time);
  } else {
    // The raw octets of the object in the machine's own byte order: an std::int32_t of 1 becomes
    // 01 00 00 00 on a little-endian machine. Types that own memory must not get here, since their
    // image would hold pointers.
    static_assert(std::is_trivially_copyable_v<Source>);
    return std::string(reinterpret_cast<const char*>(&source), sizeof source);
  }
}

// The text of a value for the character targets.
template <typename Source>
std::string TextOf(const Source& source, const ConversionContext& context) {
  if constexpr (std::is_same_v<Source, BitValue>) {
    return source.value == 1 ? "1" : "0";
  } else if constexpr (std::is_same_v<Source, SQL_INTERVAL_STRUCT>) {
    return CharacterText(source, context);
  } else if constexpr (std::is_same_v<Source, TimeValue> ||
                       std::is_same_v<Source, TIMESTAMP_STRUCT>) {
    // The milliseconds (a timestamp's when it has a fraction), and the further digits of the
    // service's fraction when it has them.
    std::string text;
    ToString(source, text, context);
    // The fraction counts billionths of a second and ToString has written its first three digits.
    // For 123456700 the text ends in .123 and the remainder is 456700.
    if (const SQLUINTEGER below = source.fraction % 1000000; below != 0) {
      // Adding 1000000 and dropping the first character keeps leading zeros: a remainder of 45
      // becomes 1000045 and then 000045.
      std::string digits = std::to_string(1000000 + below).substr(1);
      // Removes trailing zeros, so 456700 adds 4567 and the text ends in .1234567. The remainder
      // is not 0 here, so at least one digit stays.
      digits.erase(digits.find_last_not_of('0') + 1);
      text += digits;
    }
    return text;
  } else {
    std::string text;
    ToString(source, text, context);
    return text;
  }
}

// Text and byte strings go straight to the part-wise deliveries, bytes becoming hexadecimal text
// for a character target. Other sources are first turned into their complete text or memory image.
// DeliverNarrowCharacters also calls this for SQL_C_CHAR, which is why wide is read from the
// context and not assumed.
template <typename Source>
std::int16_t DeliverCharacterOrBinary(const Source& source, ConversionContext& context) {
  const bool wide = context.targetType == SQL_C_WCHAR;
  if constexpr (std::is_same_v<Source, std::string>) {
    if (context.targetType == SQL_C_BINARY) return DeliverBinaryParts(source, context);
    return DeliverCharacterParts(source, wide, context);
  } else if constexpr (std::is_same_v<Source, ByteString>) {
    if (context.targetType == SQL_C_BINARY) return DeliverBinaryParts(source.bytes, context);
    return DeliverHexTextParts(source.bytes, wide, context);
  } else if constexpr (std::is_same_v<Source, DecimalText>) {
    if (context.targetType == SQL_C_BINARY) return DeliverValueImage(ImageOf(source), context);
    return DeliverValueText(source.text, wide, context);
  } else {
    if (context.targetType == SQL_C_BINARY) return DeliverValueImage(ImageOf(source), context);
    return DeliverValueText(TextOf(source, context), wide, context);
  }
}

// SQL_C_CHAR, the target text columns are read into most: text and decimal text without the
// choices of the other character and binary targets.
template <typename Source>
std::int16_t DeliverNarrowCharacters(const Source& source, ConversionContext& context) {
  if constexpr (std::is_same_v<Source, std::string>) {
    return DeliverNarrowCharacterParts(source, context);
  } else if constexpr (std::is_same_v<Source, DecimalText>) {
    const std::string& text = source.text;
    // A first part with room for the whole text and its terminator: what DeliverValueText does
    // then, without its cases.
    if (context.buffer != nullptr && context.partsOffset == 0 &&
        context.bufferLength > static_cast<std::int64_t>(text.size())) {
      // The strict comparison keeps one octet for the terminator: "12.50" has 5 octets and takes
      // this road from a bufferLength of 6 up, while a length of 5 leaves it to DeliverValueText.
      std::memcpy(context.buffer, text.data(), text.size());
      static_cast<char*>(context.buffer)[text.size()] = '\0';
      if (context.lengthIndicator != nullptr) {
        // Reports the octets of the text without the terminator, so 5 for "12.50".
        StoreApplicationValue(context.lengthIndicator, static_cast<std::int64_t>(text.size()));
      }
      return 0;
    }
    return DeliverValueText(text, false, context);
  } else {
    return DeliverCharacterOrBinary(source, context);
  }
}

// Tags for the deliveries that are not a fixed-size target.
struct NarrowCharacterTarget {};
// Covers both SQL_C_WCHAR and SQL_C_BINARY, so the delivery behind it still reads targetType at
// run time to tell them apart.
struct CharacterOrBinaryTarget {};
struct RefusedTarget {};

// Resolves the target at compile time, so each pair of source and target becomes one plain
// function with a common signature, whose address the choosers can hand out.
template <typename Source, typename Target>
std::int16_t Deliver(const Source& source, ConversionContext& context) {
  if constexpr (std::is_same_v<Target, NarrowCharacterTarget>) {
    return DeliverNarrowCharacters(source, context);
  } else if constexpr (std::is_same_v<Target, CharacterOrBinaryTarget>) {
    return DeliverCharacterOrBinary(source, context);
  } else if constexpr (std::is_same_v<Target, RefusedTarget>) {
    (void)source;
    (void)context;
    RefusePair();
  } else {
    return DeliverFixed<Target>(source, context);
  }
}

// The delivery of a value taken as it is (parameters, tests).
template <typename Source, typename Target>
struct ValueDelivery {
  using Function = std::int16_t (*)(const Source&, ConversionContext&);
  static constexpr Function kFunction = &Deliver<Source, Target>;
};

// Out of line, so that a read of a cell checks the kept logger's flag and nothing more.
[[gnu::noinline]] void LogCellRead(std::int16_t targetType) {
  QUARLO_LOG_AS_("Dispatch", "target_type:", targetType);
}

// The delivery of a cell whose alternative the chooser has seen; its log line carries the name
// of the per-call dispatch, as every read of a cell wrote before the converter was kept.
template <typename Source, typename Target>
struct CellDelivery {
  using Function = CellConverter;
  // The result of std::get_if is dereferenced without a test, which is why a converter may only be
  // given cells that hold the alternative it was chosen for; for another alternative the pointer
  // would be null.
  static std::int16_t Run(const ColumnValue& value, ConversionContext& context) {
    // Until a log statement has found the driver's logger, the logged road finds it.
    const Logger* logger = driver_log::g_driver_logger.load(std::memory_order_acquire);
    if (logger == nullptr || logger->IsEnabled()) return LoggedRun(value, context);
    return Deliver<Source, Target>(*std::get_if<Source>(&value), context);
  }
  [[gnu::noinline]] static std::int16_t LoggedRun(const ColumnValue& value,
                                                  ConversionContext& context) {
    LogCellRead(context.targetType);
    return Deliver<Source, Target>(*std::get_if<Source>(&value), context);
  }
  static constexpr Function kFunction = &Run;
};

// The target type decides the delivery; `Make` says which form of it is handed back.
template <typename Source, template <typename, typename> class Make>
typename Make<Source, RefusedTarget>::Function ChooseDelivery(std::int16_t targetType) {
  // Only picks a function pointer; nothing is converted or refused yet. The older ODBC codes
  // SQL_C_DATE, SQL_C_TIME and SQL_C_TIMESTAMP share a case with their SQL_C_TYPE_ successors.
  switch (targetType) {
    case SQL_C_CHAR:
      return Make<Source, NarrowCharacterTarget>::kFunction;
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
      return Make<Source, CharacterOrBinaryTarget>::kFunction;
    case SQL_C_NUMERIC:
      return Make<Source, SQL_NUMERIC_STRUCT>::kFunction;
    case SQL_C_BIT:
      return Make<Source, BitTarget>::kFunction;
    case SQL_C_STINYINT:
    // The codes without a stated sign, here and for SHORT and LONG below, are read as signed.
    case SQL_C_TINYINT:
      return Make<Source, std::int8_t>::kFunction;
    case SQL_C_UTINYINT:
      return Make<Source, std::uint8_t>::kFunction;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return Make<Source, std::int16_t>::kFunction;
    case SQL_C_USHORT:
      return Make<Source, std::uint16_t>::kFunction;
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return Make<Source, std::int32_t>::kFunction;
    case SQL_C_ULONG:
      return Make<Source, std::uint32_t>::kFunction;
    case SQL_C_SBIGINT:
      return Make<Source, std::int64_t>::kFunction;
    case SQL_C_UBIGINT:
      return Make<Source, std::uint64_t>::kFunction;
    case SQL_C_FLOAT:
      return Make<Source, float>::kFunction;
    case SQL_C_DOUBLE:
      return Make<Source, double>::kFunction;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return Make<Source, DATE_STRUCT>::kFunction;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return Make<Source, TIME_STRUCT>::kFunction;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return Make<Source, TIMESTAMP_STRUCT>::kFunction;
    // Only a GUID, text and a byte string of exactly sizeof(SQLGUID) octets can fill this target;
    // the other sources end in RefusePair.
    case SQL_C_GUID:
      return Make<Source, SQLGUID>::kFunction;
    // All interval codes share one structure, so the function pointer doesn't say which fields are
    // wanted; the conversion has to learn that from the context.
    case SQL_C_INTERVAL_YEAR:
    case SQL_C_INTERVAL_MONTH:
    case SQL_C_INTERVAL_DAY:
    case SQL_C_INTERVAL_HOUR:
    case SQL_C_INTERVAL_MINUTE:
    case SQL_C_INTERVAL_SECOND:
    case SQL_C_INTERVAL_YEAR_TO_MONTH:
    case SQL_C_INTERVAL_DAY_TO_HOUR:
    case SQL_C_INTERVAL_DAY_TO_MINUTE:
    case SQL_C_INTERVAL_DAY_TO_SECOND:
    case SQL_C_INTERVAL_HOUR_TO_MINUTE:
    case SQL_C_INTERVAL_HOUR_TO_SECOND:
    case SQL_C_INTERVAL_MINUTE_TO_SECOND:
      return Make<Source, SQL_INTERVAL_STRUCT>::kFunction;
    // An unknown code still yields a function, one that throws state 07006 when it is called.
    // Choosing therefore doesn't fail, and the failure appears at the read.
    default:
      return Make<Source, RefusedTarget>::kFunction;
  }
}

// Chooses and converts in one step, repeating the choice for each value; ChooseCellConverter hands
// the choice back for reuse instead.
template <typename Source>
std::int16_t Dispatch(const Source& source, ConversionContext& context) {
  LOG_MSG("target_type:", context.targetType);
  return ChooseDelivery<Source, ValueDelivery>(context.targetType)(source, context);
}

// Turns a run-time variant index into a compile-time type. The pack expansion lays down one
// chooser per alternative of ColumnValue, in index order, so a new alternative extends the table
// by itself but must compile with every target, including TextOf and ImageOf. The index is not
// checked here; ChooseCellConverter has done that.
template <std::size_t... Alternatives>
CellConverter ChooseForAlternative(std::size_t alternative, std::int16_t targetType,
                                   std::index_sequence<Alternatives...>) {
  using Chooser = CellConverter (*)(std::int16_t);
  static constexpr Chooser kChoosers[] = {
      &ChooseDelivery<std::variant_alternative_t<Alternatives, ColumnValue>, CellDelivery>...};
  return kChoosers[alternative](targetType);
}

}  // namespace

CellConverter ChooseCellConverter(std::size_t alternative, std::int16_t targetType) {
  // Also turns away std::variant_npos, the index of a variant left without a value, before it can
  // be used on the table.
  if (alternative >= std::variant_size_v<ColumnValue>) return nullptr;
  return ChooseForAlternative(alternative, targetType,
                              std::make_index_sequence<std::variant_size_v<ColumnValue>>{});
}

// The parameter type of each overload fixes Source for Dispatch. With one overload per width and
// sign, an std::int8_t argument is not promoted to int, and the conversion sees the type the value
// really has.
std::int16_t ConvertData(std::int16_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::uint16_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::int32_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::uint32_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(float value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(double value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::uint8_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::int8_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::int64_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(std::uint64_t value, ConversionContext& context) {
  return Dispatch(value, context);
}
// Ordinary text can become any of the fixed-size targets if its content can be read as one, and is
// delivered in parts to character and binary targets.
std::int16_t ConvertData(const std::string& value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(const TimeValue& value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(const DATE_STRUCT& value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(const SQL_NUMERIC_STRUCT& value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(const TIMESTAMP_STRUCT& value, ConversionContext& context) {
  return Dispatch(value, context);
}
// A type apart from std::string, so that a decimal keeps its exact digits as text yet converts by
// the rules for numbers.
std::int16_t ConvertData(const DecimalText& value, ConversionContext& context) {
  return Dispatch(value, context);
}
// Kept apart from std::uint8_t: a boolean becomes "1" or "0" as text and a single digit as
// SQL_C_NUMERIC.
std::int16_t ConvertData(BitValue value, ConversionContext& context) {
  return Dispatch(value, context);
}
// For a fixed-size target the bytes are taken as its memory image, not as text to be read.
std::int16_t ConvertData(const ByteString& value, ConversionContext& context) {
  return Dispatch(value, context);
}
std::int16_t ConvertData(const SQLGUID& value, ConversionContext& context) {
  return Dispatch(value, context);
}
// Among the fixed-size targets only the interval ones accept an interval; numbers, dates and GUIDs
// refuse it.
std::int16_t ConvertData(const SQL_INTERVAL_STRUCT& value, ConversionContext& context) {
  return Dispatch(value, context);
}
