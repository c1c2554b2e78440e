// The service's text of one value, read into a cell of a fuzzed column type and then delivered
// into a fuzzed C type, as a result row is.
//
// Properties: a refused text fails with a data SQLSTATE (class 22), never another error; a value
// printed as a parameter's text reads back into the same value; delivering a cell writes no byte
// past the application's buffer; character data read in parts adds up to the whole text; a
// numeric structure's exact text reads back into the same structure.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "driver/conversion/binary_text.h"
#include "driver/conversion/character_conversions.h"
#include "driver/conversion/column.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/parameter_text.h"
#include "driver/sql_exception.h"
#include "fuzz_check.h"

namespace {

struct CellKind {
  std::int16_t code;
  bool isCType;
};

constexpr CellKind kCellKinds[] = {
    {SQL_INTEGER, false},          {SQL_SMALLINT, false},
    {SQL_TINYINT, false},          {SQL_BIGINT, false},
    {SQL_C_UTINYINT, true},        {SQL_C_USHORT, true},
    {SQL_C_ULONG, true},           {SQL_C_UBIGINT, true},
    {SQL_REAL, false},             {SQL_DOUBLE, false},
    {SQL_DECIMAL, false},          {SQL_C_NUMERIC, true},
    {SQL_TYPE_DATE, false},        {SQL_TYPE_TIME, false},
    {SQL_TYPE_TIMESTAMP, false},   {SQL_INTERVAL_YEAR_TO_MONTH, false},
    {SQL_INTERVAL_DAY_TO_SECOND, false}, {SQL_GUID, false},
    {SQL_BIT, false},              {SQL_VARBINARY, false},
    {SQL_VARCHAR, false},
};

constexpr std::int16_t kTargets[] = {
    SQL_C_CHAR,          SQL_C_WCHAR,          SQL_C_BINARY,        SQL_C_BIT,
    SQL_C_STINYINT,      SQL_C_UTINYINT,       SQL_C_SSHORT,        SQL_C_USHORT,
    SQL_C_SLONG,         SQL_C_ULONG,          SQL_C_SBIGINT,       SQL_C_UBIGINT,
    SQL_C_FLOAT,         SQL_C_DOUBLE,         SQL_C_NUMERIC,       SQL_C_TYPE_DATE,
    SQL_C_TYPE_TIME,     SQL_C_TYPE_TIMESTAMP, SQL_C_GUID,          SQL_C_INTERVAL_YEAR,
    SQL_C_INTERVAL_MONTH, SQL_C_INTERVAL_DAY,  SQL_C_INTERVAL_HOUR, SQL_C_INTERVAL_MINUTE,
    SQL_C_INTERVAL_SECOND, SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY_TO_HOUR,
    SQL_C_INTERVAL_DAY_TO_MINUTE, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_HOUR_TO_MINUTE,
    SQL_C_INTERVAL_HOUR_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_YEAR_TO_MONTH,
};

// The size a fixed-size target writes whatever the buffer length says; 0 for the others.
std::size_t FixedSize(std::int16_t target) {
  switch (target) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
      return 0;
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE:
      return sizeof(DATE_STRUCT);
    case SQL_C_TYPE_TIME:
      return sizeof(TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(TIMESTAMP_STRUCT);
    case SQL_C_GUID:
      return sizeof(SQLGUID);
    default:
      return sizeof(SQL_INTERVAL_STRUCT);
  }
}

// An interval kind that one interval value cannot become (a year-to-month value as a day) is
// refused as a general error (HY000), a number for several fields as a conversion the type
// does not have (07006).
bool IsIntervalKindRefusal(const SqlException& error, bool interval) {
  const std::string message = error.what();
  return interval &&
         ((error.GetSqlState() == "HY000" && message == "Conversion is not supported!") ||
          error.GetSqlState() == "07006");
}

// A refusal of the value itself: data exception class 22, or the interval kind's general error.
void CheckRefusal(const SqlException& error, bool interval) {
  if (!IsIntervalKindRefusal(error, interval)) {
    FUZZ_CHECK(error.GetSqlState().size() == 5 && error.GetSqlState().compare(0, 2, "22") == 0);
  }
  FUZZ_CHECK(error.GetReturnCode() == -1);
}

bool IsInterval(std::int16_t code) {
  return code >= SQL_C_INTERVAL_YEAR && code <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}

bool Parse(const CellKind& kind, const std::string& text, DataColumn& cell) {
  BuildDataColumn(cell, kind.code, kind.isCType);
  try {
    cell.SetFromText(text, true);
    return true;
  } catch (const SqlException& error) {
    CheckRefusal(error, std::holds_alternative<SQL_INTERVAL_STRUCT>(cell.value));
  }
  return false;
}

ConversionContext PrintContext(const DataColumn& cell) {
  ConversionContext context;
  if (const auto* interval = std::get_if<SQL_INTERVAL_STRUCT>(&cell.value)) {
    context.sourceType = interval->interval_type == SQL_IS_YEAR_TO_MONTH
                             ? SQL_INTERVAL_YEAR_TO_MONTH
                             : SQL_INTERVAL_DAY_TO_SECOND;
  }
  return context;
}

// The value's text as a parameter literal; false when the value has no such text or cannot be
// written (a year outside 1..9999 is refused with 22008).
bool Print(const DataColumn& cell, std::string& text) {
  const ConversionContext context = PrintContext(cell);
  return std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, ByteString>) {
          text = BytesToHexText(value.bytes);
          return true;
        } else if constexpr (std::is_same_v<Value, std::string> ||
                             std::is_same_v<Value, DecimalText> ||
                             std::is_same_v<Value, BitValue>) {
          return false;
        } else {
          try {
            ToString(value, text, context);
            return true;
          } catch (const SqlException& error) {
            CheckRefusal(error, std::is_same_v<Value, SQL_INTERVAL_STRUCT>);
            return false;
          }
        }
      },
      cell.value);
}

// Dates, times and timestamps are digits, separators and blanks; GUIDs hexadecimal digits too.
void CheckAlphabet(const DataColumn& cell, const std::string& text) {
  const char* allowed = nullptr;
  if (std::holds_alternative<TIMESTAMP_STRUCT>(cell.value) ||
      std::holds_alternative<DATE_STRUCT>(cell.value) ||
      std::holds_alternative<TimeValue>(cell.value)) {
    allowed = "0123456789-:. ";
  } else if (std::holds_alternative<SQLGUID>(cell.value)) {
    allowed = "0123456789abcdefABCDEF- ";
  }
  if (allowed == nullptr) return;
  if (text.find_first_not_of(allowed) != std::string::npos) {
    std::fprintf(stderr, "accepted: \"%s\"\n", text.c_str());
  }
  FUZZ_CHECK(text.find_first_not_of(allowed) == std::string::npos);
}

// Print, parse, print: the second text is the first.
void CheckRoundTrip(const CellKind& kind, const DataColumn& cell) {
  std::string printed;
  if (!Print(cell, printed)) return;
  DataColumn again;
  const bool parsed = Parse(kind, printed, again);
  if (!parsed) std::fprintf(stderr, "printed text refused: \"%s\"\n", printed.c_str());
  FUZZ_CHECK(parsed);
  std::string reprinted;
  FUZZ_CHECK(Print(again, reprinted));
  // Timestamps are written to the millisecond: a fraction below one prints ".000" and reads back
  // as none.
  const std::string kNoMilliseconds = ".000";
  if (std::holds_alternative<TIMESTAMP_STRUCT>(cell.value) && printed.size() > 4 &&
      printed.compare(printed.size() - 4, 4, kNoMilliseconds) == 0) {
    printed.resize(printed.size() - 4);
  }
  if (reprinted != printed) {
    std::fprintf(stderr, "\"%s\" printed again as \"%s\"\n", printed.c_str(), reprinted.c_str());
  }
  FUZZ_CHECK(reprinted == printed);
}

// Text or bytes read in parts through a small buffer add up to what one large read gives.
void CheckParts(const DataColumn& cell, std::int16_t target, std::int64_t size) {
  if (!std::holds_alternative<std::string>(cell.value) &&
      !std::holds_alternative<ByteString>(cell.value)) {
    return;  // other values are delivered whole
  }
  // Smaller buffers cannot make progress: a part holds one character (two UTF-16 units for a
  // wide one), or one byte's two hexadecimal digits, and the terminator.
  const bool wide = target == SQL_C_WCHAR;
  const bool digitPairs = target == SQL_C_CHAR && std::holds_alternative<ByteString>(cell.value);
  if (size < (wide ? 6 : digitPairs ? 3 : 2)) return;
  ConversionContext whole;
  whole.targetType = target;
  std::int64_t total = 0;
  whole.lengthIndicator = &total;
  try {
    cell.Convert(whole);  // only the length
  } catch (const std::range_error&) {
    return;  // text that is not UTF-8 for a wide target
  }
  FUZZ_CHECK(total >= 0);
  const auto expected = std::make_unique<char[]>(static_cast<std::size_t>(total) + 2);
  whole.buffer = expected.get();
  whole.bufferLength = total + 2;
  FUZZ_CHECK(cell.Convert(whole) == 0);

  std::string joined;
  ConversionContext part;
  part.targetType = target;
  part.partsEnabled = true;
  const auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(size));
  for (std::int64_t round = 0; round <= total && !part.allDataReturned; ++round) {
    std::int64_t indicator = 0;
    part.buffer = buffer.get();
    part.bufferLength = size;
    part.lengthIndicator = &indicator;
    part.continuesColumn = round > 0;
    part.warningPending = false;
    const std::uint64_t before = part.partsOffset;
    cell.Convert(part);
    const std::int64_t piece = part.allDataReturned
                                   ? indicator
                                   : static_cast<std::int64_t>(part.partsOffset - before);
    FUZZ_CHECK(piece >= 0 && piece <= size);
    joined.append(buffer.get(), static_cast<std::size_t>(piece));
  }
  FUZZ_CHECK(part.allDataReturned);
  FUZZ_CHECK(joined == std::string(expected.get(), static_cast<std::size_t>(total)));
}

void CheckNumericRoundTrip(const SQL_NUMERIC_STRUCT& numeric, const ConversionContext& used) {
  ConversionContext context;
  context.precision = used.precision;
  context.scale = used.scale;
  SQL_NUMERIC_STRUCT again{};
  StringToNumericStruct(NumericStructToString(numeric), again, context);
  FUZZ_CHECK(std::memcmp(&again, &numeric, sizeof numeric) == 0);
  FUZZ_CHECK(!context.warningPending);
}

void Deliver(const DataColumn& cell, FuzzedDataProvider& input) {
  const std::int16_t target = input.PickValueInArray(kTargets);
  const std::size_t fixed = FixedSize(target);
  const auto size = fixed != 0 ? static_cast<std::int64_t>(fixed)
                               : static_cast<std::int64_t>(input.ConsumeIntegralInRange(0, 80));
  ConversionContext context;
  context.targetType = target;
  context.precision = static_cast<std::int16_t>(input.ConsumeIntegralInRange(0, 40));
  context.scale = static_cast<std::int16_t>(input.ConsumeIntegralInRange(-2, 40));
  context.fractionPrecision = static_cast<std::int16_t>(input.ConsumeIntegralInRange(0, 9));
  // Exactly the buffer's size on the heap, so a write past it is a finding.
  const auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(size));
  std::int64_t indicator = 0;
  context.buffer = size == 0 ? nullptr : buffer.get();
  context.bufferLength = size;
  context.lengthIndicator = &indicator;
  try {
    cell.Convert(context);
  } catch (const SqlException& error) {
    const std::string& state = error.GetSqlState();
    FUZZ_CHECK(state.compare(0, 2, "22") == 0 || state == "07006" ||
               IsIntervalKindRefusal(error, IsInterval(target)));
    return;
  } catch (const std::range_error& error) {
    // Text that is not UTF-8 has no wide form.
    FUZZ_CHECK(target == SQL_C_WCHAR &&
               std::strcmp(error.what(), conversion_messages::kInvalidServiceUtf8) == 0);
    return;
  }
  if (target == SQL_C_NUMERIC && std::holds_alternative<DecimalText>(cell.value)) {
    SQL_NUMERIC_STRUCT numeric;
    std::memcpy(&numeric, buffer.get(), sizeof numeric);
    if (context.precision >= 1 && context.precision <= 38 && context.scale >= 0 &&
        context.scale <= context.precision) {
      CheckNumericRoundTrip(numeric, context);
    }
  }
  if (fixed == 0) CheckParts(cell, target, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUARLO_DRIVER_SETTINGS", "/nonexistent/quarlo-fuzz.ini", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const CellKind kind = input.PickValueInArray(kCellKinds);
  const std::string text = input.ConsumeRandomLengthString(200);
  DataColumn cell;
  if (!Parse(kind, text, cell)) return 0;
  CheckAlphabet(cell, text);
  CheckRoundTrip(kind, cell);
  Deliver(cell, input);
  return 0;
}
