#include "driver/conversion/column.h"

#include <sqlext.h>

#include <stdexcept>

#include "driver/common/application_value.h"
#include "driver/conversion/character_conversions.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/converter.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

SQL_INTERVAL_STRUCT EmptyInterval(SQLINTERVAL type) {
  SQL_INTERVAL_STRUCT interval{};
  interval.interval_type = type;
  return interval;
}

}  // namespace

void BuildDataColumn(DataColumn& column, std::int16_t typeCode, bool isCType) {
  LOG_MSG("Column type:", typeCode);
  ColumnValue& value = column.value;
  column.pendingHighSurrogate = 0;
  // An application's interval buffer is an SQL_INTERVAL_STRUCT of the kind its C type names.
  if (isCType && typeCode >= SQL_C_INTERVAL_YEAR && typeCode <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
    value.emplace<SQL_INTERVAL_STRUCT>(EmptyInterval(static_cast<SQLINTERVAL>(typeCode - 100)));
    return;
  }
  switch (typeCode) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (isCType) {
        value.emplace<SQL_NUMERIC_STRUCT>();
      } else {
        value.emplace<DecimalText>();
      }
      break;
    case SQL_INTEGER:  // also SQL_C_LONG
    case SQL_C_SLONG:
      value.emplace<std::int32_t>();
      break;
    case SQL_SMALLINT:  // also SQL_C_SHORT
    case SQL_C_SSHORT:
      value.emplace<std::int16_t>();
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      value.emplace<double>();
      break;
    case SQL_REAL:
      value.emplace<float>();
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      value.emplace<DATE_STRUCT>();
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      value.emplace<TimeValue>();
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      value.emplace<TIMESTAMP_STRUCT>();
      break;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      value.emplace<SQL_INTERVAL_STRUCT>(EmptyInterval(SQL_IS_YEAR_TO_MONTH));
      break;
    case SQL_INTERVAL_DAY_TO_SECOND:
      value.emplace<SQL_INTERVAL_STRUCT>(EmptyInterval(SQL_IS_DAY_TO_SECOND));
      break;
    case SQL_C_UTINYINT:
      value.emplace<std::uint8_t>();
      break;
    case SQL_C_UBIGINT:
      value.emplace<std::uint64_t>();
      break;
    case SQL_C_STINYINT:
    case SQL_TINYINT:
      value.emplace<std::int8_t>();
      break;
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
      value.emplace<std::int64_t>();
      break;
    case SQL_C_ULONG:
      value.emplace<std::uint32_t>();
      break;
    case SQL_C_USHORT:
      value.emplace<std::uint16_t>();
      break;
    case SQL_GUID:
      value.emplace<SQLGUID>();
      break;
    case SQL_BIT:
      value.emplace<BitValue>();
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      value.emplace<ByteString>();
      break;
    default:
      // Character types, SQL_LONGVARBINARY, SQL_C_DEFAULT and the other interval SQL types.
      value.emplace<std::string>();
      break;
  }
}

std::int16_t DataColumn::DeliverNullCell(ConversionContext& context) {
  if (context.lengthIndicator == nullptr) {
    throw SqlException("Indicator variable required but not supplied", "22002");
  }
  StoreApplicationValue(context.lengthIndicator, std::int64_t{SQL_NULL_DATA});
  return SQL_SUCCESS;
}

std::int16_t DataColumn::GetData(ConversionContext& context) const {
  if (!hasValue) return DeliverNullCell(context);
  if (unreadable) return DeliverUnreadable(context);
  return Convert(context);
}

void UnreadableValue::Keep(std::string_view text, const std::runtime_error& failure) {
  if (!kept_) kept_ = std::make_unique<Kept>();
  kept_->text.assign(text);
  kept_->message = failure.what();
  const auto* sqlFailure = dynamic_cast<const SqlException*>(&failure);
  // Any other failure of the read still means the text is no value of the type.
  kept_->sqlstate = sqlFailure != nullptr ? sqlFailure->GetSqlState()
                                          : conversion_messages::kInvalidCharacterValueState;
}

void UnreadableValue::Rethrow() const { throw SqlException(kept_->message, kept_->sqlstate); }

void DataColumn::KeepUnreadable(std::string_view text, const std::runtime_error& failure) {
  // The text may be secret: its length only.
  LOG_MSG("A value of length", text.size(),
          "could not be read as its column's type:", failure.what());
  unreadableValue.Keep(text, failure);
  unreadable = true;
}

std::int16_t DataColumn::DeliverUnreadable(ConversionContext& context) const {
  if (context.targetType != SQL_C_CHAR && context.targetType != SQL_C_WCHAR) {
    unreadableValue.Rethrow();
  }
  const bool wide = context.targetType == SQL_C_WCHAR;
  // The text goes by its column type's rule for text: a text or bytes column's in parts as they
  // come, any other's as that type's text is cut.
  if (value.index() == kTextValue || value.index() == kBytesValue) {
    return DeliverCharacterParts(unreadableValue.Text(), wide, context);
  }
  // A bit's text needs room for one character and the terminator; then it comes as it is.
  if (value.index() == kBitValue && context.bufferLength / (wide ? 2 : 1) > 1) {
    return DeliverCharacterParts(unreadableValue.Text(), wide, context);
  }
  return DeliverValueText(unreadableValue.Text(), wide, context);
}

std::int16_t DataColumn::Convert(ConversionContext& context) const {
  return std::visit([&context](const auto& source) { return ConvertData(source, context); }, value);
}
