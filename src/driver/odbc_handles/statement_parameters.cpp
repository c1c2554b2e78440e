// Parameter binding, unbinding, and the collection of the bound values before a query is sent.

#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/common/application_value.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/parameter_values.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/parameter_literal.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

namespace {

// The most digits a decimal of the service holds.
constexpr SQLSMALLINT kLargestDecimalPrecision = 38;

// The displacement is counted in bytes, so the pointer goes through char*: an offset of 16 moves
// an SQLLEN pointer by 16 bytes, not by 16 elements. A null pointer stays null whatever the
// offset, so an absent buffer or indicator can still be recognised by the checks that follow.
template <class T>
T* DisplacedParameter(T* pointer, SQLLEN bytes) {
  if (pointer == nullptr) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(pointer) + bytes);
}

// A null data pointer passes only when the indicator says that no data is to be read (NULL or the
// default value). Without an indicator nothing excuses it, and the call ends with HY009.
void ValidateDataAndIndexPointer(const void* data, const SQLLEN* indicator) {
  if (data != nullptr) return;
  const SQLLEN length = indicator != nullptr ? LoadApplicationValue(indicator) : 0;
  if (indicator != nullptr && (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM)) return;
  THROW_SQL_EXCEPTION("Invalid use of null pointer", "HY009");
}

// A character or binary value stated longer than the buffer bound with it (a positive buffer
// length; 0 gives none) would be read past that buffer's end.
void RefuseLengthPastBuffer(const DescriptorRecord& apd, const ConversionContext& binding) {
  const SQLSMALLINT cType = binding.sourceType;
  // Only these C types have a length that the indicator states; without an indicator there is
  // nothing to compare.
  if (binding.lengthIndicator == nullptr ||
      (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY)) {
    return;
  }
  // A record typed through the descriptor may have no buffer length at all.
  const AttributeMap& fields = apd.Fields();
  if (!fields.Contains(SQL_DESC_OCTET_LENGTH)) return;
  const SQLLEN bufferLength = fields.GetAttribute<SQLLEN>(SQL_DESC_OCTET_LENGTH);
  // With a buffer length of 10, a stated 10 passes and 11 is refused. The negative codes, such as
  // SQL_NTS (-3) or SQL_NULL_DATA (-1), are below any positive buffer length and pass.
  if (bufferLength > 0 && LoadApplicationValue(binding.lengthIndicator) > bufferLength) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
}

}  // namespace

bool IsCharacterCode(SQLSMALLINT type) { return sql_types::IsCharacterSqlType(type); }

// Two forms mean "sent later": SQL_DATA_AT_EXEC (-2) itself, and a length encoded by
// SQL_LEN_DATA_AT_EXEC, which is -100 minus the length, so 20 bytes arrive as -120. The codes
// between them, such as SQL_NTS (-3), do not match.
bool MarksDataAtExecution(const SQLLEN* indicator) {
  if (indicator == nullptr) return false;
  const SQLLEN length = LoadApplicationValue(indicator);
  return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// The header holds a pointer to the offset, not the offset itself. It is read again on every call,
// so an application can move to another set of buffers between executions without binding again.
SQLLEN ParameterBindOffset(Descriptor& apd) {
  const auto* offsetPointer = static_cast<const SQLLEN*>(
      apd.GetHeader().GetAttribute<SQLPOINTER>(SQL_DESC_BIND_OFFSET_PTR));
  return offsetPointer != nullptr ? LoadApplicationValue(offsetPointer) : 0;
}

// Parameters convert from the application to the service, so the source type is the APD's C type
// and the target type the IPD's SQL type. Nothing is read from the application's data buffer here;
// only the displaced addresses are kept.
ConversionContext BuildParameterContext(const DescriptorRecord& apd, const DescriptorRecord& ipd,
                                        SQLLEN bindOffset) {
  ConversionContext context;
  context.precision = kLargestDecimalPrecision;
  context.fractionPrecision = 6;
  const AttributeMap& app = apd.Fields();
  const AttributeMap& imp = ipd.Fields();
  context.targetType = imp.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
  context.buffer =
      DisplacedParameter(static_cast<char*>(app.GetAttribute<SQLPOINTER>(SQL_DESC_DATA_PTR)), bindOffset);
  // This is the column size declared for the parameter (IPD), not the size of the application's
  // buffer. The latter is the APD's octet length, which RefuseLengthPastBuffer looks up for
  // itself.
  context.bufferLength = static_cast<int64_t>(imp.GetAttribute<SQLULEN>(SQL_DESC_LENGTH));
  context.lengthIndicator = DisplacedParameter(
      static_cast<SQLLEN*>(app.GetAttribute<SQLPOINTER>(SQL_DESC_INDICATOR_PTR)), bindOffset);
  context.sourceType = app.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
  context.precision = imp.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION);
  context.scale = imp.GetAttribute<SQLSMALLINT>(SQL_DESC_SCALE);
  // A decimal bound with column size 0 declares no precision; held to 0 digits it would refuse
  // every value, so it may have as many as the service accepts.
  if ((context.targetType == SQL_NUMERIC || context.targetType == SQL_DECIMAL) &&
      context.precision == 0) {
    context.precision = kLargestDecimalPrecision;
  }
  return context;
}

// Leaves the cell in one of three states: without a value for NULL, marked as having one but with
// nothing copied for a default parameter, or filled from the buffer. The first two return before
// the copy because their data pointer may be null.
void StoreParameterValue(DataColumn& cell, const ConversionContext& context) {
  BuildDataColumn(cell, context.sourceType, true);
  cell.hasValue = false;
  if (context.lengthIndicator != nullptr) {
    const SQLLEN indicator = LoadApplicationValue(context.lengthIndicator);
    if (indicator == SQL_DEFAULT_PARAM) {
      cell.hasValue = true;
      return;
    }
    // The literal is rendered as NULL from the indicator itself.
    if (indicator == SQL_NULL_DATA) return;
  }
  cell.CopyFromBuffer(context);
}

// Stores the addresses only: the value and its indicator are read when the query is sent, so the
// application must keep both valid until then. Every refusal comes before the lock and the first
// change to a record.
SQLRETURN Statement::BindParameter(const BindParameterRequest& request) {
  LOG_MSG("param_number:", request.parameter, "type:", request.inputOutputType,
          "c_type:", request.valueType, "sql_type:", request.parameterType);
  if (request.parameter == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(request.parameterType);
  // Refused before anything is stored, so the parameter's binding stays as it was.
  if (row == nullptr) THROW_SQL_EXCEPTION("Invalid SQL data type", "HY004");
  // A type the service takes no literal of would only fail at execution.
  if (!HasParameterLiteral(request.parameterType)) {
    const std::string name =
        row->odbcName.empty() ? std::to_string(request.parameterType) : std::string(row->odbcName);
    THROW_SQL_EXCEPTION(
        "Optional feature not implemented: no parameter can be sent as SQL type " + name + ".",
        "HYC00");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  DescriptorRecord& apd = GetDescriptor(kDescriptorKindApd)->GetRecord(request.parameter);
  DescriptorRecord& ipd = GetDescriptor(kDescriptorKindIpd)->GetRecord(request.parameter);
  const SQLSMALLINT sqlType = request.parameterType;
  // SQL_C_DEFAULT is resolved here, so that later steps which choose by C type, such as the length
  // check, find a concrete type in the APD.
  const SQLSMALLINT cType =
      request.valueType == SQL_C_DEFAULT ? GetDefaultCTypeFromSqlType(sqlType) : request.valueType;

  AttributeMap& app = apd.Fields();
  // The C type's defaults first, as a binding through the descriptor gets them.
  SetRecordCType(app, cType);
  // RefuseLengthPastBuffer compares the stated length with this at execution; 0 switches that
  // check off.
  app.SetAttribute(SQL_DESC_OCTET_LENGTH, request.bufferLength);
  app.SetAttribute(SQL_DESC_DATA_PTR, request.value);
  // SQLBindParameter has one argument for both the NULL indicator and the length, so both fields
  // get the same address. BuildParameterContext reads it back from the indicator field.
  app.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<SQLPOINTER>(request.indicator));
  app.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<SQLPOINTER>(request.indicator));
  apd.SetBound(true);

  AttributeMap& imp = ipd.Fields();
  imp.SetAttribute(SQL_DESC_TYPE, sql_types::VerboseSqlType(sqlType));
  imp.SetAttribute(SQL_DESC_CONCISE_TYPE, sqlType);
  imp.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(sqlType));
  imp.SetAttribute(SQL_DESC_PARAMETER_TYPE, request.inputOutputType);
  // Cleared first because not every type sets it below: a parameter bound as DECIMAL(10,2) and
  // then as VARCHAR would otherwise keep the precision 10.
  imp.SetAttribute(SQL_DESC_PRECISION, static_cast<SQLSMALLINT>(0));
  imp.SetAttribute(SQL_DESC_NULLABLE, static_cast<SQLSMALLINT>(SQL_NULLABLE));
  // The verbose code of every datetime type is SQL_DATETIME, which shares 9 with SQL_DATE.
  imp.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(sqlType));
  imp.SetAttribute(
      SQL_DESC_UNSIGNED,
      static_cast<SQLSMALLINT>(sql_types::IsSignedNumericSqlType(sqlType) ? SQL_FALSE : SQL_TRUE));
  ipd.SetBound(true);
  // The precision field is an SQLSMALLINT and is read back as one, so only the low 16 bits of the
  // column size fit: 38 stays 38, while 65546 becomes 10. Character lengths do not go through this
  // value.
  const auto low16 = static_cast<SQLSMALLINT>(static_cast<uint16_t>(request.columnSize));
  // The type decides where the size arguments go. A VARCHAR of 200 sets the length to 200, a
  // DECIMAL(10,2) sets precision 10 and scale 2, and a timestamp with 3 decimal digits sets
  // precision 3 and ignores the column size. A date takes neither.
  if (IsCharacterCode(sqlType) || sql_types::IsVariableBinarySqlType(sqlType)) {
    imp.SetAttribute(SQL_DESC_LENGTH, request.columnSize);
  } else if (sql_types::IsSqlTypeOfClass(sqlType, sql_types::TypeClass::kExactNumeric)) {
    imp.SetAttribute(SQL_DESC_PRECISION, low16);
    imp.SetAttribute(SQL_DESC_SCALE, request.decimalDigits);
  } else if (sql_types::IsSqlTypeOfClass(sqlType, sql_types::TypeClass::kApproximateNumeric)) {
    imp.SetAttribute(SQL_DESC_PRECISION, low16);
  } else if (sql_types::IsDatetimeSqlType(sqlType) &&
             GetDatetimeSubcode(sqlType) != SQL_CODE_DATE) {
    // Times and timestamps: the fraction digits.
    imp.SetAttribute(SQL_DESC_PRECISION, request.decimalDigits);
  }
  return SQL_SUCCESS;
}

SQLRETURN Statement::GetParamsCount(SQLSMALLINT* count) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!context_.prepared) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  StoreOutput(count, GetDescriptor(kDescriptorKindIpd)->GetRecordCount());
  return SQL_SUCCESS;
}

// An option other than these two changes nothing and still succeeds. Resetting the parameters
// empties the APD and the cells but leaves the IPD's records.
SQLRETURN Statement::UnbindParameters(SQLUSMALLINT option) {
  LOG_MSG("option:", option);
  std::lock_guard<std::mutex> lock(mutex_);
  if (option == SQL_UNBIND) {
    GetDescriptor(kDescriptorKindArd)->SetRecordCount(0);
  } else if (option == SQL_RESET_PARAMS) {
    GetDescriptor(kDescriptorKindApd)->SetRecordCount(0);
    ClearParameters();
    // The cell that was receiving data has just been removed, so a pending data-at-execution
    // exchange must end with it.
    dataAtExecutionIndex_ = -1;
    needData_ = false;
  }
  return SQL_SUCCESS;
}

// Every cell is replaced, even when the count stays the same, so no value or received piece of an
// earlier execution survives.
void Statement::ResizeParameters(uint64_t count) {
  parameterValues_.assign(count, DataColumn());
  parameterContexts_.assign(count, ConversionContext());
}

void Statement::ClearParameters() {
  parameterValues_.clear();
  parameterContexts_.clear();
}

// The two vectors are indexed by the same parameter number, so a common length is required before
// either is used.
uint64_t Statement::GetExecParamSize() const {
  if (parameterValues_.size() != parameterContexts_.size()) {
    THROW_SQL_EXCEPTION("Incorrect parameters size.", "HY000");
  }
  return parameterValues_.size();
}

void Statement::BuildConversionContextForParameters() {
  LOG_MSG("Log enter.");
  // All bindings are read before a cell is touched, so an unbound marker throws with the cells
  // unchanged. A value refused later in the loop leaves the cells before it already filled.
  const std::vector<ConversionContext> bindings = ReadParameterBindings();
  for (size_t i = 0; i < bindings.size(); ++i) {
    // Values sent at execution time stay as the pieces left them.
    if (MarksDataAtExecution(bindings[i].lengthIndicator)) continue;
    // Both checks must come before StoreParameterValue, which reads through these pointers.
    ValidateDataAndIndexPointer(bindings[i].buffer, bindings[i].lengthIndicator);
    // Descriptor records count from 1 and the vectors from 0, so bindings[0] belongs to record 1.
    RefuseLengthPastBuffer(GetDescriptor(kDescriptorKindApd)->GetRecord(i + 1), bindings[i]);
    parameterContexts_[i] = bindings[i];
    StoreParameterValue(parameterValues_[i], bindings[i]);
  }
}

void Statement::CheckParameterStorage(Descriptor& apd, uint64_t markers) {
  // The negative test comes first because a count of -1 cast to unsigned would be huge and pass.
  // More bindings than markers are accepted: 3 records serve a query with 2 markers.
  if (apd.GetRecordCount() < 0 || static_cast<uint64_t>(apd.GetRecordCount()) < markers) {
    THROW_SQL_EXCEPTION("Expected descriptor record does not exist during query execution.",
                        "07002");
  }
  if (GetExecParamSize() < markers) THROW_SQL_EXCEPTION("Index value out of range.", "HY000");
}

std::vector<ConversionContext> Statement::ReadParameterBindings() {
  Descriptor& apd = *GetDescriptor(kDescriptorKindApd);
  Descriptor& ipd = *GetDescriptor(kDescriptorKindIpd);
  const uint64_t n = context_.parameters;
  CheckParameterStorage(apd, n);
  // The application's bind offset moves every data and indicator pointer alike; the collection
  // and the search for data at execution read the same pointers.
  const SQLLEN offset = ParameterBindOffset(apd);
  std::vector<ConversionContext> bindings;
  bindings.reserve(n);
  for (uint64_t i = 1; i <= n; ++i) {
    DescriptorRecord& app = apd.GetRecord(i);
    DescriptorRecord& imp = ipd.GetRecord(i);
    // A sufficient record count does not prove that each marker is bound: with only parameters 1
    // and 3 bound, the count can be 3 while record 2 holds no binding.
    if (!app.IsBound() || !imp.IsBound()) THROW_SQL_EXCEPTION("COUNT field incorrect.", "07002");
    bindings.push_back(BuildParameterContext(app, imp, offset));
  }
  return bindings;
}

// Searches from the first marker each time and relies on firstPieceReceived to move on. With
// parameters 1 and 3 of three sent at execution, it gives index 0, then 2 once the first has a
// piece, then -1.
std::pair<int32_t, SQLPOINTER> Statement::FindNextApplicationIndex() {
  LOG_MSG("Log enter.");
  const std::vector<ConversionContext> bindings = ReadParameterBindings();
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (MarksDataAtExecution(bindings[i].lengthIndicator) &&
        !parameterValues_[i].firstPieceReceived) {
      const DescriptorRecord& app = GetDescriptor(kDescriptorKindApd)->GetRecord(i + 1);
      // The pointer is returned as it was bound, without the bind offset that bindings[i].buffer
      // carries. ODBC lets the application use it as a token to recognise the parameter, so it
      // need not point to data.
      return {static_cast<int32_t>(i), app.Fields().GetAttribute<SQLPOINTER>(SQL_DESC_DATA_PTR)};
    }
  }
  return {-1, nullptr};
}
