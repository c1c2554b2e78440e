#include "driver/conversion/converter.h"

#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

// Until the pair conversions exist every target is refused; nothing is written to the
// application's buffer or length.
namespace {

[[noreturn]] void RefuseTarget(const ConversionContext& context) {
  LOG_MSG("target_type:", context.targetType);
  THROW_SQL_EXCEPTION(conversion_messages::kNotSupported, conversion_messages::kNotSupportedState);
}

}  // namespace

std::int16_t ConvertData(std::int16_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::uint16_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::int32_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::uint32_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(float, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(double, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::uint8_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::int8_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::int64_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(std::uint64_t, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const std::string&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const TimeValue&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const DATE_STRUCT&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const SQL_NUMERIC_STRUCT&, ConversionContext& context) {
  RefuseTarget(context);
}
std::int16_t ConvertData(const TIMESTAMP_STRUCT&, ConversionContext& context) {
  RefuseTarget(context);
}
std::int16_t ConvertData(const DecimalText&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(BitValue, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const ByteString&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const SQLGUID&, ConversionContext& context) { RefuseTarget(context); }
std::int16_t ConvertData(const SQL_INTERVAL_STRUCT&, ConversionContext& context) {
  RefuseTarget(context);
}
