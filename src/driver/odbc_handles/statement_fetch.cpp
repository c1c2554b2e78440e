// Column binding and fetching rowsets into the bound buffers; row counts and closing a result.

#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "driver/call_dispatch.h"
#include "driver/common/application_value.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/odbc_handles/statement_test_points.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/sql_exception.h"

namespace {

void StoreRowsFetched(SQLULEN* target, uint64_t rows) {
  StoreApplicationValue(target, static_cast<SQLULEN>(rows));
}

bool IsIntervalTarget(SQLSMALLINT cType) {
  return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}

// The first `count` ARD records as bindings.
void CollectBindings(Descriptor& ard, size_t count, std::vector<BoundColumn>& bindings) {
  bindings.assign(count, BoundColumn{});
  for (size_t i = 0; i < count; ++i) {
    const AttributeMap& fields = ard.GetRecord(static_cast<uint64_t>(i) + 1).Fields();
    ConversionContext& context = bindings[i].context;
    context.precision = 38;
    context.fractionPrecision = 6;
    context.targetType = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
    context.buffer = fields.GetAttribute<SQLPOINTER>(SQL_DESC_DATA_PTR);
    context.bufferLength = fields.GetAttribute<SQLLEN>(SQL_DESC_OCTET_LENGTH);
    context.lengthIndicator =
        static_cast<SQLLEN*>(fields.GetAttribute<SQLPOINTER>(SQL_DESC_INDICATOR_PTR));
    const SQLSMALLINT precision = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION);
    if (IsIntervalTarget(context.targetType)) {
      // An interval's precision is that of its seconds; its leading field has its own.
      context.precision = static_cast<int16_t>(
          fields.GetAttribute<SQLINTEGER>(SQL_DESC_DATETIME_INTERVAL_PRECISION));
      context.fractionPrecision = precision;
    } else {
      context.precision = precision;
    }
    context.scale = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_SCALE);
    const bool hasLengthPointer = fields.GetAttribute<SQLPOINTER>(SQL_DESC_OCTET_LENGTH_PTR);
    bindings[i].bound =
        context.buffer != nullptr || (hasLengthPointer && context.lengthIndicator != nullptr);
    bindings[i].lengthOnly = bindings[i].bound && context.buffer == nullptr;
  }
}

// A binding without a data buffer gets the length the value takes in its C type, or
// SQL_NULL_DATA; nothing is converted into the application's memory and nothing is reported.
// Text and bytes are measured by a conversion into scratch room, which reports their whole
// length however much it cuts.
[[gnu::cold, gnu::noinline]] void StoreLengthOnly(const DataColumn& cell,
                                                  const ConversionContext& binding,
                                                  CellConverterCache& converters) {
  SQLLEN length = SQL_NULL_DATA;
  if (cell.hasValue) {
    const SQLSMALLINT type = binding.targetType;
    length = CTypeElementSize(type, 0);
    if (type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY) {
      char scratch[256];
      ConversionContext measure = binding;
      measure.buffer = scratch;
      measure.bufferLength = sizeof scratch;
      measure.lengthIndicator = &length;
      try {
        cell.GetData(measure, converters);
      } catch (const std::exception&) {
        length = SQL_NO_TOTAL;
      }
    }
  }
  StoreApplicationValue(binding.lengthIndicator, length);
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowOperationCanceled() {
  THROW_SQL_EXCEPTION(kOperationCanceledMessage, "HY008");
}

// The application's displacements wrap as unsigned numbers: a length it claims never makes the
// arithmetic undefined.
template <class T>
T* Displaced(T* pointer, uint64_t bytes) {
  if (pointer == nullptr) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) + static_cast<uintptr_t>(bytes));
}

}  // namespace

SQLRETURN Statement::BindColumn(const BindColumnRequest& request) {
  LOG_MSG("column_number:", request.column, "target_type:", request.targetType);
  // Bookmarks are off, so column 0 cannot be bound.
  if (request.column == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  std::lock_guard<std::mutex> lock(mutex_);
  Descriptor& ard = *GetDescriptor(kDescriptorKindArd);
  if (request.target == nullptr && request.indicator == nullptr) {
    ResetDescriptorRecord(ard.GetRecord(request.column));
    ard.DecreaseDescCount(request.column);
    return SQL_SUCCESS;
  }
  // Everything is judged before the record is touched: a refused call leaves the binding as it
  // was. SQL_C_DEFAULT becomes the column's own C type at each fetch, which may be text.
  const bool byDefault = request.targetType == SQL_C_DEFAULT;
  if (!byDefault && CTypeElementSize(request.targetType, 0) < 0) {
    THROW_SQL_EXCEPTION("Invalid application buffer type", "HY003");
  }
  const bool variableLength = byDefault || request.targetType == SQL_C_CHAR ||
                              request.targetType == SQL_C_WCHAR ||
                              request.targetType == SQL_C_BINARY;
  if (variableLength && request.bufferLength < 0) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
  DescriptorRecord& record = ard.GetRecord(request.column);
  AttributeMap& fields = record.Fields();
  SetRecordCType(fields, request.targetType);
  fields.SetAttribute(SQL_DESC_DATA_PTR, request.target);
  fields.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<SQLPOINTER>(request.indicator));
  fields.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<SQLPOINTER>(request.indicator));
  fields.SetAttribute(SQL_DESC_OCTET_LENGTH,
                      byDefault ? request.bufferLength
                                : CTypeElementSize(request.targetType, request.bufferLength));
  record.SetBound(true);
  return SQL_SUCCESS;
}

void Statement::CheckFetchConstraintsAndThrow(SQLSMALLINT orientation) const {
  if (orientation != SQL_FETCH_NEXT) THROW_SQL_EXCEPTION("Fetch type out of range", "HY106");
  if (fetcher_ == nullptr) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  // Executed, but what ran made no result set.
  if (!fetcher_->HasResultSet()) THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
}

const RowsetPlan& Statement::CurrentRowsetPlan() {
  Descriptor& ard = *GetDescriptor(kDescriptorKindArd);
  // Taken before anything is read: a change made meanwhile makes the next fetch read again.
  const RowsetPlanSources sources{&ard, ard.Changes(), implicitIrd_->Changes(),
                                  attributeChanges_.load(std::memory_order_acquire)};
  if (!rowsetPlan_.IsCurrent(sources)) ReadRowsetPlan(sources, ard);
  return rowsetPlan_;
}

void Statement::ReadRowsetPlan(const RowsetPlanSources& sources, Descriptor& ard) {
  RowsetPlan& plan = rowsetPlan_;
  plan.valid = false;
  AttributeMap& ird = implicitIrd_->GetHeader();
  plan.rowsProcessed =
      static_cast<SQLULEN*>(ird.GetAttribute<SQLPOINTER>(SQL_DESC_ROWS_PROCESSED_PTR));
  plan.rowStatus =
      static_cast<SQLUSMALLINT*>(ird.GetAttribute<SQLPOINTER>(SQL_DESC_ARRAY_STATUS_PTR));
  AttributeMap& header = ard.GetHeader();
  plan.arraySize = header.GetAttribute<SQLULEN>(SQL_DESC_ARRAY_SIZE);
  plan.bindType = header.GetAttribute<SQLUINTEGER>(SQL_DESC_BIND_TYPE);
  // Applies to column-wise binding as well as to row-wise.
  plan.bindOffset =
      static_cast<const SQLLEN*>(header.GetAttribute<SQLPOINTER>(SQL_DESC_BIND_OFFSET_PTR));
  plan.rowsetSize = attributes_.GetAttribute<SQLUINTEGER>(SQL_ROWSET_SIZE);
  plan.maxRows = attributes_.GetAttribute<SQLULEN>(SQL_ATTR_MAX_ROWS);

  const size_t records = static_cast<size_t>(std::max<SQLSMALLINT>(ard.GetRecordCount(), 0));
  const size_t resultColumns = static_cast<size_t>(std::max<SQLSMALLINT>(ResultColumnCount(), 0));
  CollectBindings(ard, std::min(records, resultColumns), plan.columns);
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    ConversionContext& context = plan.columns[c].context;
    if (context.targetType == SQL_C_DEFAULT && c < getDataPlans_.size()) {
      context.targetType = getDataPlans_[c].defaultCType;
    }
    // A fixed-length element has its type's size whatever the octet length says; a type that is
    // none fails each cell without writing, so its step does not matter.
    const auto elementSize = static_cast<uint64_t>(
        std::max<SQLLEN>(CTypeElementSize(context.targetType, context.bufferLength), 0));
    plan.columns[c].dataStep = plan.bindType != 0 ? plan.bindType : elementSize;
    plan.columns[c].indicatorStep = plan.bindType != 0 ? plan.bindType : uint64_t{sizeof(SQLLEN)};
  }
  plan.sources = sources;
  plan.valid = true;
}

SQLRETURN Statement::Fetch(SQLSMALLINT orientation, SQLLEN /*offset*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckFetchConstraintsAndThrow(orientation);
  const RowsetPlan& plan = CurrentRowsetPlan();
  return RunCancellable([&] {
    return FetchRowset(plan.rowsProcessed, plan.rowStatus, plan.arraySize, plan.BindOffsetNow());
  });
}

SQLRETURN Statement::ExtendedFetch(SQLUSMALLINT orientation, SQLLEN /*offset*/,
                                   SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckFetchConstraintsAndThrow(static_cast<SQLSMALLINT>(orientation));
  const RowsetPlan& plan = CurrentRowsetPlan();
  return RunCancellable(
      [&] { return FetchRowset(rowsFetched, rowStatus, plan.rowsetSize, plan.BindOffsetNow()); });
}

SQLRETURN Statement::BoundCellOutcome(SQLRETURN rc, bool failed, int32_t recordsBefore,
                                      ConversionContext& binding) noexcept {
  try {
    if (rc == SQL_SUCCESS_WITH_INFO && binding.warningPending) {
      AddRecord(binding.warningState, binding.warningMessage);
      return SQL_SUCCESS_WITH_INFO;
    }
  } catch (...) {
    return SQL_SUCCESS_WITH_INFO;
  }
  if (!failed && GetRecordCount() == recordsBefore) return rc;
  return binding.warningPending ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

void Statement::MarkBadRow(SQLUSMALLINT* rowStatus, uint64_t k) {
  const int32_t recordsBefore = GetRecordCount();
  AddRecord(fetcher_->BadRowState(), fetcher_->BadRowMessage());
  // The record names its row in the rowset; it belongs to no one column.
  SetRecordsPosition(recordsBefore, static_cast<int64_t>(k) + 1, SQL_NO_COLUMN_NUMBER);
  if (rowStatus != nullptr) {
    StoreApplicationValue(rowStatus + k, static_cast<SQLUSMALLINT>(SQL_ROW_ERROR));
  }
}

void Statement::StopFetchIfCancelled() {
  ReachStatementTestPoint(*this, StatementTestPoint::kFetchRowBoundary);
  // Rows of a block already read come without a request that a cancel could stop.
  if (cancelRequested_.IsStopped()) ThrowOperationCanceled();
}

void Statement::ReturnUndeliveredRows(SQLUSMALLINT* rowStatus, uint64_t taken) noexcept {
  // The call fails as a whole: the cursor stays where it was, so its rows come again with the
  // next fetch, and nothing says they were fetched.
  fetcher_->ReturnTakenRows(taken);
  if (rowStatus != nullptr) {
    for (uint64_t k = 0; k < taken; ++k) {
      StoreApplicationValue(rowStatus + k, SQLUSMALLINT{SQL_ROW_NOROW});
    }
  }
  // The cells hold a row the application was not given; the row it was given is gone from them.
  if (position_ == CursorPosition::kOnRow) position_ = CursorPosition::kOnRowNoLongerHeld;
  // The records of rows that never reached the application go with them.
  Clear();
}

SQLRETURN Statement::FetchRowset(SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus, uint64_t rowsetSize,
                                 uint64_t bindOffset) {
  // Some clients hand pointers that are not aligned for their type: written bytewise.
  if (rowsFetched != nullptr) StoreRowsFetched(rowsFetched, 0);
  if (rowStatus != nullptr) {
    for (uint64_t k = 0; k < rowsetSize; ++k) {
      StoreApplicationValue(rowStatus + k, SQLUSMALLINT{SQL_ROW_NOROW});
    }
  }
  blockFetched_ = rowsetSize > 1;
  partsColumn_ = -1;
  partsOffset_ = 0;
  partsEnd_ = false;

  // The plan's bindings, as each rowset starts them; a conversion may adjust its binding for the
  // column's later cells.
  std::vector<BoundColumn>& bindings = rowsetPlan_.columns;
  const size_t columns = bindings.size();
  rowsetContexts_.resize(columns);
  for (size_t c = 0; c < columns; ++c) rowsetContexts_[c] = bindings[c].context;

  const SQLULEN rowNumber = rowNumber_;
  const uint64_t maxRows = rowsetPlan_.maxRows;
  if (maxRows != 0) {
    // Rows this result has already returned; wide enough for any count.
    const uint64_t returned = rowNumber + lastRowsetSize_ - 1;
    rowsetSize = returned >= maxRows ? 0 : std::min<uint64_t>(rowsetSize, maxRows - returned);
  }

  uint64_t fetched = 0;
  uint64_t errorRows = 0;
  uint64_t warningRows = 0;
  // Taken once: the loop's conversions cannot move them, but the compiler cannot know it.
  const std::vector<DataColumn>& cells = fetcher_->DataColumns();
  const DataColumn* const cellAt = cells.data();
  const size_t cellCount = cells.size();
  BoundColumn* const bindingAt = bindings.data();
  ConversionContext* const contextAt = rowsetContexts_.data();
  try {
    for (uint64_t k = 0; k < rowsetSize; ++k) {
      StopFetchIfCancelled();
      const SQLRETURN row = fetcher_->FetchNextRow();
      if (row == SQL_NO_DATA) break;
      if (row == SQL_ERROR) {
        MarkBadRow(rowStatus, k);
        ++fetched;
        ++errorRows;
        continue;
      }
      bool error = false;
      bool warning = false;
      for (size_t c = 0; c < columns; ++c) {
        BoundColumn& binding = bindingAt[c];
        if (!binding.bound) continue;
        ConversionContext& context = contextAt[c];
        // Displaced from the plan's own pointers, which no conversion touches.
        context.buffer = Displaced(binding.context.buffer, bindOffset + k * binding.dataStep);
        context.lengthIndicator =
            Displaced(binding.context.lengthIndicator, bindOffset + k * binding.indicatorStep);
        if (binding.lengthOnly) {
          StoreLengthOnly(c < cellCount ? cellAt[c] : cells.at(c), context, binding.converters);
          continue;
        }
        // A cell's failure is its record; the rowset goes on with the next cell.
        QUARLO_LOG_AS_("GetColumnData", "Log enter.");
        const int32_t recordsBefore = GetRecordCount();
        bool failed = false;
        SQLRETURN rc = dispatch::CatchFailure(
            [&] {
              // A column the result lacks fails as the checked access fails.
              const DataColumn& cell = c < cellCount ? cellAt[c] : cells.at(c);
              return cell.GetData(context, binding.converters);
            },
            [this, &failed](const dispatch::CaughtFailure& failure) noexcept {
              dispatch::PostRecord(*this, failure.sqlstate, failure.message, SQL_ERROR);
              failed = true;
              return SQLRETURN{SQL_SUCCESS};
            });
        // The common cell converted and left no record.
        if (rc != SQL_SUCCESS || failed || GetRecordCount() != recordsBefore) {
          rc = BoundCellOutcome(rc, failed, recordsBefore, context);
          // The cell's records name its row in the rowset and its column.
          SetRecordsPosition(recordsBefore, static_cast<int64_t>(k) + 1,
                             static_cast<int32_t>(c) + 1);
        }
        context.warningPending = false;
        error = error || rc == SQL_ERROR;
        warning = warning || rc == SQL_SUCCESS_WITH_INFO;
      }
      if (rowStatus != nullptr) {
        const int status = error     ? SQL_ROW_ERROR
                           : warning ? SQL_ROW_SUCCESS_WITH_INFO
                                     : SQL_ROW_SUCCESS;
        StoreApplicationValue(rowStatus + k, static_cast<SQLUSMALLINT>(status));
      }
      ++fetched;
      errorRows += error ? 1 : 0;
      warningRows += warning ? 1 : 0;
    }
    StopFetchIfCancelled();
  } catch (...) {
    ReturnUndeliveredRows(rowStatus, fetched);
    throw;
  }
  fetcher_->KeepTakenRows(fetched);

  SQLRETURN rc = SQL_SUCCESS;
  if (fetched == 0) {
    rc = SQL_NO_DATA;
  } else if (errorRows == fetched) {
    rc = SQL_ERROR;
  } else if (errorRows != 0 || warningRows != 0) {
    rc = SQL_SUCCESS_WITH_INFO;
  }
  rowNumber_ = rowNumber + lastRowsetSize_;
  lastRowsetSize_ = fetched;
  rowsetComplete_ = fetched >= rowsetSize;
  position_ = fetched > 0 ? CursorPosition::kOnRow : CursorPosition::kAfterLastRow;
  if (rowsFetched != nullptr) StoreRowsFetched(rowsFetched, fetched);

  if (rc == SQL_ERROR) {
    // A failed call carries one record: the first cell's failure stands for the rowset, not a
    // warning an earlier cell gave, and still names its cell.
    int16_t failure = 0;
    while (failure + 1 < GetRecordCount() &&
           DiagnosticManager::GetRecord(failure).sqlstate.compare(0, 2, "01") == 0) {
      ++failure;
    }
    const DiagnosticRecord first = DiagnosticManager::GetRecord(failure);
    Clear();
    AddRecord(first.sqlstate, first.message);
    SetRecordsPosition(0, first.row_number, first.column_number);
  }
  return rc;
}

SQLRETURN Statement::GetRowCount(SQLLEN* count) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!context_.prepared) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  const SQLLEN rows =
      fetcher_ == nullptr || fetcher_->HasResultSet() ? -1 : fetcher_->GetRowCount();
  StoreOutput(count, rows);
  return SQL_SUCCESS;
}

SQLRETURN Statement::MoveToNextResult() {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (needData_) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  CloseResultUnlocked();
  return SQL_NO_DATA;
}

void Statement::CloseResult() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A call on another thread holds the statement: cancelled first, so the close waits only
    // for it to end (which takes the cancel back).
    StopCancellableCall();
    lock.lock();
  }
  CloseResultUnlocked();
}

SQLRETURN Statement::CloseCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (needData_) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  if (!HasOpenCursor()) THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  CloseResultUnlocked();
  return SQL_SUCCESS;
}

SQLRETURN Statement::SetPosition() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fetcher_ == nullptr || needData_) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  if (!fetcher_->HasResultSet() || position_ == CursorPosition::kBeforeFirstRow) {
    THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  }
  THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
}

bool Statement::HasOpenCursor() const { return fetcher_ != nullptr && fetcher_->HasResultSet(); }

void Statement::CloseResultUnlocked() {
  Descriptor& ird = *GetDescriptor(kDescriptorKindIrd);
  ird.SetRecordCount(0);
  ird.SetStatementPrepared(false);
  ReplaceFetcher(nullptr);
}

SQLSMALLINT Statement::ResultColumnCount() {
  return GetDescriptor(kDescriptorKindIrd)->GetRecordCount();
}
