// SQLParamData and SQLPutData: the values of parameters sent at execution time, in pieces.

#include <sqlext.h>

#include "driver/common/application_value.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/parameter_values.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/zyl_logger.h"

namespace {

// A first piece without data: length 0 means NULL; NULL and default pass; anything else would
// have to be read from nowhere.
void ValidateDataAndIndexPointerForDataAtExec(const void* data, SQLLEN& length) {
  if (data != nullptr) return;
  if (length == 0) length = SQL_NULL_DATA;
  if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) return;
  THROW_SQL_EXCEPTION("Invalid use of null pointer", "HY009");
}

}  // namespace

SQLRETURN Statement::GetExecutionParamData(SQLPOINTER* value) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  // Only an execution that asked for data starts the exchange.
  if (context_.parameters == 0 || !needData_) {
    THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  }
  const std::pair<int32_t, SQLPOINTER> next = FindNextApplicationIndex();
  // The same parameter again without a piece, or the query has already run.
  if (next.first == dataAtExecutionIndex_) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  dataAtExecutionIndex_ = next.first;
  if (next.first == -1) return RunCancellable([this] { return SubmitQueryForExecution(); });
  StoreOutput(value, next.second);
  return SQL_NEED_DATA;
}

SQLRETURN Statement::PutExecutionParamData(SQLPOINTER data, SQLLEN length) {
  std::lock_guard<std::mutex> lock(mutex_);
  LOG_MSG("context_.parameters", context_.parameters, "Next parameter", dataAtExecutionIndex_);
  if (context_.parameters == 0 || dataAtExecutionIndex_ == -1) {
    THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  }
  try {
    return PutPiece(data, length);
  } catch (...) {
    // A refused piece ends the exchange: neither SQLParamData nor SQLPutData goes on with it.
    EndDataExchange();
    throw;
  }
}

SQLRETURN Statement::PutPiece(SQLPOINTER data, SQLLEN length) {
  const auto index = static_cast<uint64_t>(dataAtExecutionIndex_);
  if (index >= GetExecParamSize()) THROW_SQL_EXCEPTION("Invalid index detected.", "HY000");
  // A negative length with data is a length only as SQL_NTS or SQL_NULL_DATA.
  if (data != nullptr && length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
  DataColumn& cell = parameterValues_[index];
  ConversionContext& binding = parameterContexts_[index];
  if (!cell.firstPieceReceived) {
    Descriptor& apd = *GetDescriptor(kDescriptorKindApd);
    Descriptor& ipd = *GetDescriptor(kDescriptorKindIpd);
    binding = BuildParameterContext(apd.GetRecord(index + 1), ipd.GetRecord(index + 1),
                                    ParameterBindOffset(apd));
    ValidateDataAndIndexPointerForDataAtExec(data, length);
    cell.firstPieceReceived = true;
    cell.pieceLength = length;
    binding.lengthIndicator = &cell.pieceLength;
    binding.buffer = data;
    binding.appendToValue = true;
    StoreParameterValue(cell, binding);
    return SQL_SUCCESS;
  }
  if (!IsCharacterCode(binding.sourceType) && binding.sourceType != SQL_C_BINARY) {
    THROW_SQL_EXCEPTION("Non-character and non-binary data sent in pieces.", "HY019");
  }
  // Neither a NULL piece onto a value nor a value onto a NULL first piece.
  if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM || cell.pieceLength == SQL_NULL_DATA ||
      cell.pieceLength == SQL_DEFAULT_PARAM) {
    THROW_SQL_EXCEPTION("Attempt to concatenate a null value.", "HY020");
  }
  cell.pieceLength = length;
  binding.lengthIndicator = &cell.pieceLength;
  binding.buffer = data;
  binding.appendToValue = true;
  // A piece without data and with a length is refused there before anything is read (HY009).
  cell.CopyFromBuffer(binding);
  return SQL_SUCCESS;
}
