#pragma once
// What fetching a rowset reads from a statement's descriptors and attributes: the IRD header's
// outputs, the ARD header's rowset size, binding type and offset pointer, the statement's rowset
// size and row limit, and each bound column's binding. Read once and kept while the ARD, the IRD
// and the statement's attributes stay unchanged (their change counts), so a fetch of one row reads
// no map. Only the offset pointer's target is read at each fetch: the application moves it freely.

#include <sql.h>

#include <cstdint>
#include <vector>

#include "driver/common/application_value.h"
#include "driver/conversion/conversion_context.h"
#include "driver/conversion/converter.h"

class Descriptor;

// A bound column as a fetch uses it: the binding at the first row of the rowset, before any offset.
struct BoundColumn {
  ConversionContext context;
  bool bound = false;
  // Bound with a length/indicator buffer but no data buffer: a fetch writes only the length.
  bool lengthOnly = false;
  // Bytes from one row's element and indicator to the next: the element's size and that of an
  // SQLLEN in column-wise binding, the row's size in row-wise binding.
  uint64_t dataStep = 0;
  uint64_t indicatorStep = 0;
  // Chosen at the column's first non-NULL cell, kept for its later cells of the same type.
  CellConverterCache converters;
};

// The change counts a plan was read at.
struct RowsetPlanSources {
  const Descriptor* ard = nullptr;
  uint64_t ardChanges = 0;
  uint64_t irdChanges = 0;
  uint64_t attributeChanges = 0;

  bool operator==(const RowsetPlanSources& other) const {
    return ard == other.ard && ardChanges == other.ardChanges && irdChanges == other.irdChanges &&
           attributeChanges == other.attributeChanges;
  }
};

// Read by the statement's fetch (Statement::CurrentRowsetPlan).
struct RowsetPlan {
  bool IsCurrent(const RowsetPlanSources& now) const { return valid && sources == now; }
  // The offset the application's pointer holds at this fetch; none is 0.
  SQLULEN BindOffsetNow() const {
    return bindOffset != nullptr ? static_cast<SQLULEN>(LoadApplicationValue(bindOffset)) : 0;
  }

  RowsetPlanSources sources;
  // False until read, and once the result (and with it the columns' own C types) changes.
  bool valid = false;
  SQLULEN* rowsProcessed = nullptr;
  SQLUSMALLINT* rowStatus = nullptr;
  // SQL_DESC_ARRAY_SIZE of the ARD (SQLFetch, SQLFetchScroll) and SQL_ROWSET_SIZE of the
  // statement (SQLExtendedFetch).
  uint64_t arraySize = 1;
  uint64_t rowsetSize = 1;
  uint32_t bindType = 0;
  const SQLLEN* bindOffset = nullptr;
  uint64_t maxRows = 0;
  // One per column that is both an ARD record and a result column.
  std::vector<BoundColumn> columns;
};
