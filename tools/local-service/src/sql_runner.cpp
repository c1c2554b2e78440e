/*
 * Runs one SQL statement on its own SQLite connection and turns its rows into a result table and,
 * when a file name is given, a result file. Execute opens the database, attaches the others,
 * registers the functions and collations that translated text may name, and only then sets the
 * authorizer and compiles the statement. Each row passes through AddRow, and at growing intervals
 * RoomFor asks whether the output may go on growing. Interrupt and the progress handler stop a run
 * through flags that Execute reads to tell an interrupt or a timeout from an SQL error.
 */
#include "sql_runner.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result_file.h"
#include "typed_literals.h"

namespace quarlo_local {
namespace {

// SQLite calls this while it compiles a statement, so a denied action makes the prepare fail and
// nothing of the statement runs.
int Authorize(void*, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
      // Only the read of a table's columns, which the listings use.
      return first != nullptr && std::strcmp(first, "table_info") == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return first != nullptr && std::strcmp(first, "load_extension") == 0 ? SQLITE_DENY
                                                                           : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// The pattern is the first argument and the name the second. A NULL in either gives 0, not NULL.
void TableMatches(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
  sqlite3_result_int(context,
                     pattern != nullptr && name != nullptr && TableNameMatches(pattern, name));
}

// A NULL declaration is read as the empty text, and one that TypeFromDeclaration cannot read gives
// the text of a default ServiceType. SQLITE_TRANSIENT makes SQLite copy the text, which is a local
// that ends with this call.
void TypeText(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* declared = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const std::string text = TypeFromDeclaration(declared != nullptr ? declared : "")
                               .value_or(ServiceType{})
                               .CatalogText();
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// SQLite passes collation texts by length and without a promised terminating zero, so the views
// must be built from the lengths.
int CompareDecimals(void*, int left_length, const void* left, int right_length,
                    const void* right) {
  return CompareDecimalTexts(
      std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(left_length)),
      std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(right_length)));
}

int CompareInstants(void*, int left_length, const void* left, int right_length, const void* right) {
  return CompareInstantTexts(
      std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(left_length)),
      std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(right_length)));
}

// CAST(value AS DATE) and CAST(value AS TIMESTAMP) of a value that is not a quoted text.
void CastToInstant(sqlite3_context* context, sqlite3_value* value, bool to_date) {
  // Without this test a NULL would reach the cast as an empty text, since sqlite3_value_text gives
  // a null pointer for it.
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The text is asked for before its length: for a number the first call makes the conversion, and
  // the second then gives the size of the converted text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string_view text(bytes != nullptr ? bytes : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(value)));
  const std::optional<std::string> cast = to_date ? DateOfInstant(text) : CanonicalTimestamp(text);
  // The error makes the running step of the statement fail, so one value that cannot be cast ends
  // the whole query, and Execute puts this message in its failure.
  if (!cast) {
    const std::string message = std::string("INVALID_CAST_ARGUMENT: Value cannot be cast to ") +
                                (to_date ? "date: " : "timestamp: ") + std::string(text);
    sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
    return;
  }
  sqlite3_result_text(context, cast->data(), static_cast<int>(cast->size()), SQLITE_TRANSIENT);
}

void CastToDate(sqlite3_context* context, int, sqlite3_value** values) {
  CastToInstant(context, values[0], true);
}

void CastToTimestamp(sqlite3_context* context, int, sqlite3_value** values) {
  CastToInstant(context, values[0], false);
}

constexpr std::size_t kAskEveryRows = 1024;

// Category 2 is the default. The calls that report kErrorTypeInternal pass 1 instead.
QueryFailure Failure(int type, std::string message, int category = 2) {
  QueryFailure failure;
  failure.category = category;
  failure.type = type;
  failure.message = std::move(message);
  return failure;
}

// The statement's current row into the table and, when there is one, the result file.
void AddRow(sqlite3_stmt* statement, int column_count,
            const std::vector<std::optional<ServiceType>>& declared,
            std::vector<StorageSummary>& seen, ResultTable& table, ResultFileWriter* file,
            std::string& text, std::string* listed) {
  table.BeginRow();
  if (listed) listed->clear();
  for (int i = 0; i < column_count; ++i) {
    // The tab is added before the value is looked at, so a NULL still keeps its place: the row a,
    // NULL, b becomes a, two tabs, b.
    if (listed && i > 0) listed->push_back('\t');
    StoredValue value;
    // The type is read before the value, because a column accessor may convert the value and leave
    // its type undefined. The pointers taken below hold only until the next step, so the bytes are
    // turned into text within this pass.
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
        value.storage = StorageClass::kInteger;
        value.integer = sqlite3_column_int64(statement, i);
        break;
      case SQLITE_FLOAT:
        value.storage = StorageClass::kReal;
        value.real = sqlite3_column_double(statement, i);
        break;
      case SQLITE_TEXT:
        value.storage = StorageClass::kText;
        value.bytes =
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        break;
      case SQLITE_BLOB: {
        value.storage = StorageClass::kBlob;
        // SQLite gives a null pointer for a blob of length zero, which the empty literal replaces.
        const void* blob = sqlite3_column_blob(statement, i);
        value.bytes =
            std::string_view(blob != nullptr ? static_cast<const char*>(blob) : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        break;
      }
      default:
        break;
    }
    const auto index = static_cast<std::size_t>(i);
    // A NULL leaves no mark in the column's summary. In a listing the table gets nothing here,
    // because the whole row is added as one value after the loop.
    if (value.storage == StorageClass::kNull) {
      if (!listed) table.AddNull();
      if (file) file->AddNull();
      continue;
    }
    // A column without a declared type gets one from all its values, so the flags only ever go
    // from false to true. The values 1 and then 3000000000 leave both integer and
    // integer_beyond_32_bits set, while 2147483647 alone sets only the first.
    if (!declared[index]) {
      StorageSummary& summary = seen[index];
      summary.integer |= value.storage == StorageClass::kInteger;
      summary.integer_beyond_32_bits |=
          value.storage == StorageClass::kInteger &&
          (value.integer > 2147483647 || value.integer < -2147483648LL);
      summary.real |= value.storage == StorageClass::kReal;
      summary.text |= value.storage == StorageClass::kText;
      summary.blob |= value.storage == StorageClass::kBlob;
    }
    // The buffer belongs to the caller and is reused for each value. AppendServiceText adds to its
    // end, so without the clear a value would carry the ones before it.
    text.clear();
    AppendServiceText(value, declared[index] ? &*declared[index] : nullptr, text);
    if (listed) {
      listed->append(text);
    } else {
      table.AddText(text);
    }
    if (file) file->AddText(text);
  }
  if (listed) table.AddText(*listed);
  table.EndRow();
  if (file) file->EndRow();
}

}  // namespace

SqlRun::SqlRun(const DatabaseSet& databases, std::string database, std::string sql,
               StatementKind kind, std::shared_ptr<const HeldFolder> results, std::string rows_stem,
               std::string result_file, RunLimits limits)
    : databases_(databases),
      database_(std::move(database)),
      sql_(std::move(sql)),
      kind_(std::move(kind)),
      results_(std::move(results)),
      rows_stem_(std::move(rows_stem)),
      result_file_(std::move(result_file)),
      limits_(limits) {}

// Execute never closes the connection, not even when it fails, so db_ stays valid for Interrupt
// until the run is destroyed.
SqlRun::~SqlRun() {
  std::lock_guard<std::mutex> lock(db_mutex_);
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
  }
}

// The flag is set before the connection is looked at. If there is none yet, Execute finds the flag
// once it has one; if there is one, sqlite3_interrupt stops what is running. That call has no
// effect on statements started later, so the flag is needed as well.
void SqlRun::Interrupt() {
  interrupted_ = true;
  std::lock_guard<std::mutex> lock(db_mutex_);
  if (db_ != nullptr) {
    sqlite3_interrupt(db_);
  }
}

// A nonzero return makes the running step fail with an interrupt error. An interrupt is tested
// before the deadline, so it wins when both apply.
int SqlRun::Progress(void* self) {
  auto* run = static_cast<SqlRun*>(self);
  if (run->interrupted_) {
    return 1;
  }
  if (std::chrono::steady_clock::now() > run->limits_.deadline) {
    run->timed_out_ = true;
    return 1;
  }
  return 0;
}

// Asks the limits whether the output may go on, first with an estimate. If the answer wants a
// count and one is possible, the result is counted and the question put once more; that second
// answer is final. An empty return means the run may continue.
std::optional<QueryFailure> SqlRun::RoomFor(
    const ResultTable& table, std::size_t rows, bool all_written,
    const std::function<std::optional<RoomRequest>(uint64_t)>& count_whole) {
  if (!limits_.room) return std::nullopt;
  uint64_t written = table.StoredBytes();
  if (!result_file_.empty()) written += results_->SizeOf(result_file_).value_or(0);
  // Room is asked ahead for as much again as came since the last time (all so far while the
  // rows between two asks double), so what the next rows write is in the bound before it is on
  // disk.
  const uint64_t ahead = all_written             ? 0
                         : rows <= kAskEveryRows ? written
                                                 : written - std::min(written, reported_written_);
  // Kept for the next ask. With 300 bytes written at row 1024 the bound is 600; with 500 at row
  // 2048, 200 came since, so the bound is 700. The std::min above keeps the unsigned difference
  // from wrapping if the size has shrunk.
  reported_written_ = written;
  const bool can_count = !all_written && count_whole;
  RoomAnswer answer =
      limits_.room(RoomRequest{written + ahead, written, rows, all_written, can_count});
  // can_count is tested again because count_whole may be empty, and calling an empty std::function
  // throws. The first answer then stands.
  if (answer.count_first && can_count) {
    const std::optional<RoomRequest> whole = count_whole(answer.size_up_to);
    if (!whole)
      return Failure(kErrorTypeExecution, "QUERY_FAILED: the result could not be counted");
    answer = limits_.room(*whole);
  }
  return answer.failure;
}

RunOutcome SqlRun::Execute() {
  RunOutcome outcome;
  // A stop by interrupt and a stop by deadline both reach the caller as a failed step, so the
  // flags decide what is reported. The failure passed in counts only when neither is set, which is
  // why an empty one will do right after interrupted_ was found true.
  auto fail = [&](QueryFailure failure) {
    if (interrupted_) {
      outcome.interrupted = true;
    } else if (timed_out_) {
      outcome.failure = Failure(kErrorTypeExecution,
                                "Query exhausted resources: it ran longer than the service allows.");
    } else {
      outcome.failure = std::move(failure);
    }
    return outcome;
  };

  if (!databases_.Has(database_)) {
    return fail(Failure(1006, "SCHEMA_NOT_FOUND: Schema '" + database_ + "' does not exist"));
  }
  // release() hands the connection over to this run, which keeps it in db_ and closes it in the
  // destructor.
  sqlite3* db = databases_.Open(database_, SQLITE_OPEN_READWRITE).release();
  if (db == nullptr) {
    return fail(Failure(kErrorTypeInternal, "cannot open database '" + database_ + "'", 1));
  }
  {
    // From here on Interrupt can reach the connection from another thread.
    std::lock_guard<std::mutex> lock(db_mutex_);
    db_ = db;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  // Attaching makes names qualified with their database resolve. The run's own database is not
  // left out, so it can be named both ways. SQLite reserves main and temp for itself and would
  // refuse them.
  for (const std::string& name : databases_.Names()) {
    if (name == "main" || name == "temp") {
      continue;
    }
    sqlite3_stmt* attach = nullptr;
    const std::string sql = "ATTACH DATABASE ?1 AS \"" + name + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &attach, nullptr) == SQLITE_OK) {
      const std::string file = databases_.AttachName(name);
      sqlite3_bind_text(attach, 1, file.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(attach);
    }
    sqlite3_finalize(attach);
  }
  sqlite3_create_function(db, "quarlo_table_matches", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                          nullptr, TableMatches, nullptr, nullptr);
  sqlite3_create_function(db, kTypeTextFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          TypeText, nullptr, nullptr);
  sqlite3_create_collation(db, kDecimalCollation, SQLITE_UTF8, nullptr, CompareDecimals);
  sqlite3_create_collation(db, kInstantCollation, SQLITE_UTF8, nullptr, CompareInstants);
  sqlite3_create_function(db, kDateFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          CastToDate, nullptr, nullptr);
  sqlite3_create_function(db, kTimestampFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          CastToTimestamp, nullptr, nullptr);
  // This has to follow the loop above: for an ATTACH whose file name is a bound parameter SQLite
  // passes a null name, which Authorize denies.
  sqlite3_set_authorizer(db, Authorize, nullptr);
  // Called about every 1000 virtual machine instructions, so a query that works for long without
  // giving a row can still be stopped.
  sqlite3_progress_handler(db, 1000, Progress, this);
  // Catches an interrupt that came before db_ was set and so found no connection to stop.
  if (interrupted_) {
    return fail(QueryFailure{});
  }

  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // Only the first statement of the text is compiled, and tail points at what follows it. An
  // action that Authorize denies also ends here, as a SYNTAX_ERROR.
  if (sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size()), &statement, &tail) !=
      SQLITE_OK) {
    return fail(Failure(1006, std::string("SYNTAX_ERROR: ") + sqlite3_errmsg(db)));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  // SQLite reports success with a null statement when the text holds only blanks or comments.
  if (statement == nullptr) {
    return fail(Failure(1006, "SYNTAX_ERROR: the query holds no statement"));
  }
  // Tested before the first step, so "DELETE FROM t; SELECT 1" is refused with nothing deleted,
  // while a trailing semicolon or comment passes.
  if (tail != nullptr && !IsEmptyTail(tail)) {
    return fail(Failure(1006, "SYNTAX_ERROR: only one statement can run at a time"));
  }

  std::shared_ptr<ResultTable> table;
  try {
    table = std::make_shared<ResultTable>(results_, rows_stem_);
  } catch (const std::exception& error) {
    return fail(Failure(kErrorTypeInternal, error.what(), 1));
  }
  table->header_row = kind_.header_row;
  const int column_count = sqlite3_column_count(statement);
  std::vector<std::optional<ServiceType>> declared(static_cast<std::size_t>(column_count));
  std::vector<StorageSummary> seen(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    ResultColumn column;
    const char* name = sqlite3_column_name(statement, i);
    column.name = name != nullptr ? name : "_col" + std::to_string(i);
    const char* table_name = sqlite3_column_table_name(statement, i);
    column.table_name = table_name != nullptr ? table_name : "";
    // SQLite has no declaration for an expression such as count(*). The column then stays without
    // a type until the values have been seen.
    const char* declaration = sqlite3_column_decltype(statement, i);
    // A listing's values are texts.
    declared[static_cast<std::size_t>(i)] = kind_.listing ? TypeFromDeclaration("varchar")
                                            : declaration != nullptr
                                                ? TypeFromDeclaration(declaration)
                                                : std::nullopt;
    table->columns.push_back(std::move(column));
  }

  std::optional<ResultFileWriter> file;
  try {
    if (!result_file_.empty()) {
      file.emplace(*results_, result_file_, kind_.listing);
    }
  } catch (const std::exception& error) {
    return fail(Failure(kErrorTypeInternal, error.what(), 1));
  }
  // The names become the first line of the file. They are not counted in rows, but their bytes are
  // in the file size that RoomFor reads.
  if (file && kind_.header_row) {
    for (const ResultColumn& column : table->columns) {
      file->AddText(column.name);
    }
    file->EndRow();
  }

  std::string text;
  // A listing's row as its pages hold it: one value, the row's values joined by tabs (NULL empty),
  // which is also its line of the result file.
  std::string listed;
  std::size_t rows = 0;
  // The whole result as this statement gives it, counted by a second run of it on the same
  // connection (which reads what the first one reads) that writes nothing.
  std::function<std::optional<RoomRequest>(uint64_t)> count_whole =
      [&](uint64_t up_to) -> std::optional<RoomRequest> {
    sqlite3_stmt* again = nullptr;
    if (sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size()), &again, nullptr) !=
            SQLITE_OK ||
        again == nullptr) {
      sqlite3_finalize(again);
      return std::nullopt;
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned_again(again, sqlite3_finalize);
    ResultTable counted;
    ResultFileWriter counted_file;
    if (file && kind_.header_row) {
      for (const ResultColumn& column : table->columns) counted_file.AddText(column.name);
      counted_file.EndRow();
    }
    // A copy, so that the counting run leaves the main run's summaries alone.
    std::vector<StorageSummary> unused = seen;
    std::string scratch;
    std::string scratch_listed;
    RoomRequest whole;
    whole.whole = true;
    while (true) {
      const int step = sqlite3_step(again);
      if (step == SQLITE_DONE) break;
      // The progress handler also covers this run. If an interrupt or the deadline stops the
      // count, RoomFor returns a failure and fail() replaces it with the real cause.
      if (step != SQLITE_ROW) return std::nullopt;
      AddRow(again, column_count, declared, unused, counted, file ? &counted_file : nullptr,
             scratch, kind_.listing ? &scratch_listed : nullptr);
      // The size is compared at rows 1024, 2048 and so on. Once it is past up_to the count stops,
      // and whole = false marks the bytes as those of a part of the result.
      if ((++whole.rows & 1023) == 0 && counted.StoredBytes() + counted_file.Bytes() > up_to) {
        whole.whole = false;
        break;
      }
    }
    whole.bytes = whole.written = counted.StoredBytes() + counted_file.Bytes();
    return whole;
  };
  // A statement that writes cannot run twice.
  if (sqlite3_stmt_readonly(statement) == 0) count_whole = nullptr;
  while (true) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) {
      break;
    }
    if (step != SQLITE_ROW) {
      return fail(Failure(kErrorTypeExecution, std::string("QUERY_FAILED: ") + sqlite3_errmsg(db)));
    }
    AddRow(statement, column_count, declared, seen, *table, file ? &*file : nullptr, text,
           kind_.listing ? &listed : nullptr);
    // Room is asked after the first row, then whenever the rows have doubled, then every
    // kAskEveryRows rows.
    ++rows;
    // A power of two has no bit in common with the number below it: 4 & 3 is 0, but 6 & 5 is 4.
    // The asks therefore come at rows 1, 2, 4 up to 1024, then at 2048, 3072 and so on.
    if (rows <= kAskEveryRows ? (rows & (rows - 1)) == 0 : rows % kAskEveryRows == 0) {
      if (interrupted_) {
        return fail(QueryFailure{});
      }
      if (table->StoredBytes() > limits_.max_result_bytes) {
        return fail(Failure(kErrorTypeExecution,
                            "Query exhausted resources: the result is larger than the service keeps."));
      }
      if (const auto refused = RoomFor(*table, rows, false, count_whole)) {
        return fail(*refused);
      }
    }
  }
  // This must wait for the last row, since any row can still widen the type of an undeclared
  // column.
  for (int i = 0; i < column_count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    table->columns[index].type = declared[index] ? *declared[index] : TypeFromStorage(seen[index]);
  }
  if (!kind_.has_result_set) {
    table->update_count = sqlite3_changes64(db);
  } else if (column_count == 0) {
    // UPDATE and DELETE answer with the number of rows they changed, as one row.
    table->update_count = sqlite3_changes64(db);
    // The type is set by hand because the loop above had no columns to go through.
    ResultColumn column;
    column.name = "rows";
    column.type = *TypeFromDeclaration("BIGINT");
    table->columns.push_back(column);
    table->BeginRow();
    table->AddText(std::to_string(table->update_count));
    table->EndRow();
    if (file) {
      file->AddText(std::to_string(table->update_count));
      file->EndRow();
    }
  }
  // The table and the file are both finished before the last RoomFor, so that ask, made with
  // nothing added ahead and no count, is about the complete output.
  if (!table->Finish()) {
    return fail(Failure(kErrorTypeInternal, "the rows of the result could not be written", 1));
  }
  if (file && !file->Finish()) {
    return fail(Failure(kErrorTypeInternal, "the result file could not be written", 1));
  }
  if (const auto refused = RoomFor(*table, rows, true, nullptr)) return fail(*refused);
  // The table takes over the file only when it is complete and its room was granted.
  if (file) table->AdoptResultFile(result_file_);
  // An interrupt that arrives after the last row still discards the result, but the changes of a
  // statement that has finished writing stay in the database.
  if (interrupted_) {
    return fail(QueryFailure{});
  }
  outcome.table = std::move(table);
  return outcome;
}

}  // namespace quarlo_local
