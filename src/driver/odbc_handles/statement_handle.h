#pragma once
// The object behind an ODBC statement handle: its attributes, its four implicit descriptors and
// the application descriptors put in their place, the current query and its result fetcher, the
// cursor name and the bookkeeping of fetching and of data read in parts. Owned by its Connection.
//
// Lock order, outermost first: the connection's statement lock, the statement mutex, the
// connection's descriptor lock, the registry's, a descriptor's own mutex, a map's or record's.

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"
#include "driver/odbc_handles/attribute_map.h"
#include "driver/odbc_handles/descriptor_requests.h"
#include "driver/odbc_handles/odbc_handle.h"
#include "driver/odbc_handles/rowset_plan.h"
#include "driver/query/query_context.h"
#include "sdk/core/http/request_stop.h"

class Connection;
class ConnectionSettings;
class Descriptor;
class QuarloClient;
class ResultSetFetcherBase;
enum class MetadataFetcherKind;
struct MetadataSearchPatterns;

// SQLGetStmtAttr: the attribute asked for and the value found, in its stored alternative.
struct StatementAttributeRequest {
  SQLINTEGER attribute = 0;
  AttributeValue value;
};

// SQLBindCol's arguments.
struct BindColumnRequest {
  SQLUSMALLINT column = 0;
  SQLSMALLINT targetType = 0;
  SQLPOINTER target = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
};

// SQLBindParameter's arguments.
struct BindParameterRequest {
  SQLUSMALLINT parameter = 0;
  SQLSMALLINT inputOutputType = 0;
  SQLSMALLINT valueType = 0;
  SQLSMALLINT parameterType = 0;
  SQLSMALLINT decimalDigits = 0;
  SQLULEN columnSize = 0;
  SQLLEN bufferLength = 0;
  SQLPOINTER value = nullptr;
  SQLLEN* indicator = nullptr;
};

// SQLGetData's arguments.
struct GetDataRequest {
  SQLUSMALLINT column = 0;
  SQLSMALLINT targetType = 0;
  SQLPOINTER target = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
};

class Statement : public OdbcHandle {
 public:
  // Makes the four implicit descriptors and registers the handle.
  explicit Statement(Connection* connection);
  ~Statement() override;

  // Asks the connection to destroy this statement; nothing of it may be used afterwards.
  void DeallocateSelf() override;
  std::shared_ptr<void> DetachFromOwner() override;
  OdbcHandle* Owner() const override;
  // A running query stops as after SQLCancel, and no later call on this statement starts one.
  void StopRunningWork() override;

  // The current descriptor of a kind (10010 ARD ... 10013 IPD): an application's ARD or APD while
  // it lives (held until the running call returns), else the implicit one. The caller holds
  // Mutex().
  Descriptor* GetDescriptor(int32_t kind);

  // SQLGetStmtAttr / SQLSetStmtAttr. The value is the application's argument as an integer or
  // pointer; a refused value is a thrown SqlException.
  void GetAttributes(StatementAttributeRequest& request);
  SQLRETURN SetAttributes(SQLINTEGER attribute, SQLPOINTER value);

  std::string GetCursorName();
  // 34000 for an empty name or one beginning with "SQLCUR" or "SQL_CUR".
  void SetCursorName(const std::string& name);

  // SQLBindCol.
  SQLRETURN BindColumn(const BindColumnRequest& request);
  // SQLFetch (SQL_FETCH_NEXT) and SQLFetchScroll; only forward fetching exists.
  SQLRETURN Fetch(SQLSMALLINT orientation, SQLLEN offset);
  // SQLExtendedFetch: the rowset size is SQL_ROWSET_SIZE, the outputs are the arguments.
  SQLRETURN ExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowsFetched,
                          SQLUSMALLINT* rowStatus);
  // SQLRowCount: -1 for a result set, else the service's update count.
  SQLRETURN GetRowCount(SQLLEN* count);
  // SQLMoreResults: a statement never has a second result; HY010 while data is asked for.
  SQLRETURN MoveToNextResult();
  // SQLFreeStmt(SQL_CLOSE): drops the result, if any, and empties the IRD; a call running on
  // another thread is cancelled first.
  void CloseResult();
  // SQLCloseCursor: the same for an open cursor; 24000 without one, HY010 while data is asked
  // for.
  SQLRETURN CloseCursor();
  // SQLSetPos: no row of a rowset can be positioned on, refreshed, updated or deleted; after the
  // state checks of its cursor the call is HYC00.
  SQLRETURN SetPosition();

  // SQLBindParameter: records the binding in the current APD and the IPD.
  SQLRETURN BindParameter(const BindParameterRequest& request);
  // SQLNumParams: the IPD's record count; HY010 before any prepare.
  SQLRETURN GetParamsCount(SQLSMALLINT* count);
  // SQLFreeStmt with SQL_UNBIND (column bindings) or SQL_RESET_PARAMS (parameter bindings).
  SQLRETURN UnbindParameters(SQLUSMALLINT option);
  // One empty cell and binding per marker of the current query. The caller holds Mutex().
  void ResizeParameters(uint64_t count);
  // Reads every bound parameter that is not sent at execution time into its cell, just before
  // the query is sent. The caller holds Mutex().
  void BuildConversionContextForParameters();
  const std::vector<DataColumn>& ParameterValues() const { return parameterValues_; }
  const std::vector<ConversionContext>& ParameterContexts() const { return parameterContexts_; }

  // SQLPrepare: translates and classifies the query and, unless skipped, describes its result
  // columns in the IRD (running it on the service, wrapped to return no rows).
  SQLRETURN Prepare(const std::string& query, bool skipMetadata);
  // SQLExecDirect: 24000 while a cursor is open; 0, 99 (data at execution) or 100 (no rows
  // affected).
  SQLRETURN ExecuteQuery(const std::string& query);
  // SQLExecute: runs the prepared query again, replacing any result.
  SQLRETURN Execute();
  // SQLCancel and SQLCancelHandle. While a call that can be cancelled (one that may send
  // requests) runs on another thread the cancel is only recorded (it wakes that call's request
  // in flight) and the statement's diagnostics stay that call's. Otherwise it ends a
  // data-at-execution exchange and closes an ODBC 2 application's result, as an ordinary call;
  // on an ODBC 3 statement with nothing to cancel it has no effect at all, its records included.
  SQLRETURN CancelProcessing();
  bool IsCancelRequested() const { return cancelRequested_.IsStopped(); }
  // SQLParamData: names the next parameter waiting for its data (99), or runs the query.
  SQLRETURN GetExecutionParamData(SQLPOINTER* value);
  // SQLPutData: one piece of the named parameter's value; a refused piece ends the exchange.
  SQLRETURN PutExecutionParamData(SQLPOINTER data, SQLLEN length);

  // SQLGetData; character and binary values are returned in parts.
  SQLRETURN GetColumnData(const GetDataRequest& request);

  // SQLNumResultCols, SQLDescribeCol(W) and SQLColAttribute(W).
  SQLRETURN GetColumnsCount(SQLSMALLINT* count);
  SQLRETURN DescribeColumn(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                           SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
  SQLRETURN DescribeColumn(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                           SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
  SQLRETURN GetColumnAttribute(GetDescFieldRequest& request);

  // The catalog functions: each installs its result set as the current result. Names arrive as
  // UTF-8, an absent one as "%". SQLTables and SQLColumns refuse an open result (24000); the
  // others replace it. A failure leaves the previous result and the prepared flag as they were.
  SQLRETURN RetrieveTables(const std::string& catalog, const std::string& schema,
                           const std::string& table, const std::string& tableTypes);
  SQLRETURN RetrieveColumns(const std::string& catalog, const std::string& schema,
                            const std::string& table, const std::string& column);
  SQLRETURN RetrieveColumnPrivileges(const std::string& catalog, const std::string& schema,
                                     const std::string& table, const std::string& column);
  SQLRETURN RetrieveForeignKeys(const std::string& catalog, const std::string& schema,
                                const std::string& table, const std::string& foreignKeyCatalog,
                                const std::string& foreignKeySchema,
                                const std::string& foreignKeyTable);
  SQLRETURN RetrievePrimaryKeys(const std::string& catalog, const std::string& schema,
                                const std::string& table);
  SQLRETURN RetrieveProcedureColumns(const std::string& catalog, const std::string& schema,
                                     const std::string& procedure, const std::string& column);
  SQLRETURN RetrieveProcedures(const std::string& catalog, const std::string& schema,
                               const std::string& procedure);
  SQLRETURN RetrieveSpecialColumns(SQLUSMALLINT identifierType, const std::string& catalog,
                                   const std::string& schema, const std::string& table,
                                   SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN RetrieveStatistics(const std::string& catalog, const std::string& schema,
                               const std::string& table, SQLUSMALLINT unique,
                               SQLUSMALLINT reserved);
  SQLRETURN RetrieveTablePrivileges(const std::string& catalog, const std::string& schema,
                                    const std::string& table);
  SQLRETURN RetrieveTypeInfo(SQLSMALLINT dataType);

  // Execution and the catalog functions, which hold Mutex() while they work.
  std::mutex& Mutex() { return mutex_; }
  QueryContext& Context() { return context_; }
  Connection* GetConnection() const { return connection_; }
  ConnectionSettings* GetSettings() const { return settings_; }
  // The connection's query-service client; SqlException 08003 while it is not connected.
  QuarloClient& GetConnectedClient() const;
  // Installs the row source of a new result (or none); the row bookkeeping starts again. The
  // caller holds Mutex().
  void ReplaceFetcher(std::unique_ptr<ResultSetFetcherBase> fetcher);
  ResultSetFetcherBase* GetFetcher() const { return fetcher_.get(); }
  // Applies what a newly built fetcher found to this statement: the IRD and the row counts for a
  // result set (then the fetcher's cells take the IRD's types), or the update count. The caller
  // holds Mutex().
  void DescribeResult(ResultSetFetcherBase& fetcher);

 private:
  // An application's descriptor in place of an implicit one. The object is reached through the
  // registry and held for the call (Driver::EnterForCall), so a free on another thread waits for
  // the call; once it is freed (its reference has expired) the statement is back on the implicit.
  struct ApplicationDescriptor {
    std::weak_ptr<Descriptor> descriptor;
    SQLHANDLE handle = nullptr;
  };

  void AllocateImplicitDescriptors();
  void DeallocateImplicitDescriptors();
  void SetDefaultAttributes(AttributeMap& attributes);
  SQLRETURN SetExplicitDescriptor(SQLINTEGER attribute, SQLPOINTER handle);
  // The slot's descriptor, held for the running call, else the implicit one. The caller holds
  // Mutex().
  Descriptor* CurrentDescriptor(ApplicationDescriptor& slot, Descriptor* implicit);

  // The fetch core; the caller holds Mutex().
  void CheckFetchConstraintsAndThrow(SQLSMALLINT orientation) const;
  // The plan for the current ARD, IRD and attributes, read again only when one of them changed.
  const RowsetPlan& CurrentRowsetPlan();
  void ReadRowsetPlan(const RowsetPlanSources& sources, Descriptor& ard);
  // The binding type is the plan's (CurrentRowsetPlan).
  SQLRETURN FetchRowset(SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus, uint64_t rowsetSize,
                        uint64_t bindOffset);
  // Before each row of a fetch and after its last: HY008 once a cancel was given.
  void StopFetchIfCancelled();
  // A fetch failed as a whole after taking `taken` rows: they go back to the fetcher and their
  // statuses to SQL_ROW_NOROW.
  [[gnu::cold, gnu::noinline]] void ReturnUndeliveredRows(SQLUSMALLINT* rowStatus,
                                                          uint64_t taken) noexcept;
  // A row the fetcher could not take into the cells: its record and its SQL_ROW_ERROR.
  [[gnu::cold, gnu::noinline]] void MarkBadRow(SQLUSMALLINT* rowStatus, uint64_t k);
  // A bound cell whose conversion failed (recorded), warned or left records: 0, 1 with its
  // warning recorded, or -1.
  SQLRETURN BoundCellOutcome(SQLRETURN rc, bool failed, int32_t recordsBefore,
                             ConversionContext& binding) noexcept;
  void ResetRowBookkeeping();
  void CloseResultUnlocked();
  bool HasOpenCursor() const;
  SQLSMALLINT ResultColumnCount();
  void ClearParameters();
  uint64_t GetExecParamSize() const;
  // The catalog core: builds the kind's fetcher under Mutex() and installs it.
  SQLRETURN InstallCatalogResult(MetadataFetcherKind kind, const MetadataSearchPatterns& patterns,
                                 bool refuseOpenCursor);
  SQLRETURN BuildCatalogResult(MetadataFetcherKind kind, const MetadataSearchPatterns& patterns);

  // At the start and the end of a call that may run a query: a cancel left from an earlier call,
  // or given to this one, is dropped. A stop given for good (a free or a disconnect) stays. The
  // caller holds cancelScope_.
  void ClearCancelRequest() { cancelRequested_.Clear(); }
  // Stops the call that can be cancelled, if one runs: false when none does.
  bool StopCancellableCall();
  // Runs the part of a call that sends requests (the caller holds Mutex()): a cancel left from
  // before is dropped, and one given meanwhile (SQLCancel, a close, a free or a disconnect on
  // another thread) wakes the request in flight, so the call ends at once with HY008.
  template <class Work>
  SQLRETURN RunCancellable(Work&& work) {
    const CancellableCall call(*this);
    try {
      return work();
    } catch (...) {
      RethrowAsCancelIfStopped();
    }
  }
  // The cancel's scope for one call: dropped at its start and end (it belongs to this call), and
  // in force on the calling thread's requests meanwhile.
  class CancellableCall {
   public:
    explicit CancellableCall(Statement& statement);
    ~CancellableCall();
    CancellableCall(const CancellableCall&) = delete;
    CancellableCall& operator=(const CancellableCall&) = delete;

   private:
    Statement& statement_;
    Zyl::Http::ScopedRequestStop stop_;
  };
  // Inside a catch: the failure a stopped request left behind (a cut transfer, a stopped
  // download) becomes the cancel's HY008; any other is thrown on.
  [[noreturn]] void RethrowAsCancelIfStopped();

  // Execution; the caller holds Mutex().
  SQLRETURN PrepareQuery(const std::string& query, bool skipMetadata);
  void SetContextQueryAndType(const std::string& query);
  void QueryResultSetMetadata();
  SQLRETURN SubmitQueryForExecution();
  void BuildExecutionParameters(QueryContext& context);
  std::unique_ptr<ResultSetFetcherBase> CreateResultSetFetcher(QueryContext& context);
  // The first parameter still waiting for data at execution (0-based, -1 for none) and its
  // data pointer; throws the parameter-count errors.
  std::pair<int32_t, SQLPOINTER> FindNextApplicationIndex();
  // 07002 while fewer parameters are bound than the query has markers; HY000 when the parameter
  // storage is shorter.
  void CheckParameterStorage(Descriptor& apd, uint64_t markers);
  // Every marker's binding from the APD and IPD, read through the bind offset; 07002 for a
  // marker left unbound. The caller holds Mutex().
  std::vector<ConversionContext> ReadParameterBindings();
  // One value per marker is sent: parameter arrays are refused (HYC00).
  void RefuseParameterArrays();
  // A data-at-execution exchange ends unfinished (a refused piece, a cancel): the statement is
  // back where its execution found it, so one that SQLExecDirect began has no prepared query.
  // The caller holds Mutex().
  void EndDataExchange();
  // One piece for the parameter receiving data at execution; the caller holds Mutex().
  SQLRETURN PutPiece(SQLPOINTER data, SQLLEN length);

  Connection* const connection_;
  ConnectionSettings* const settings_;
  std::mutex mutex_;
  QueryContext context_;
  std::unique_ptr<ResultSetFetcherBase> fetcher_;
  // Moves on with every change of attributes_ (see RowsetPlan).
  std::atomic<uint64_t> attributeChanges_{0};
  AttributeMap attributes_{&attributeChanges_};
  std::shared_ptr<Descriptor> implicitArd_;
  std::shared_ptr<Descriptor> implicitApd_;
  std::shared_ptr<Descriptor> implicitIrd_;
  std::shared_ptr<Descriptor> implicitIpd_;
  ApplicationDescriptor explicitArd_;
  ApplicationDescriptor explicitApd_;
  std::string cursorName_;
  // SQL_ATTR_ROW_NUMBER: written by every fetch, so kept out of attributes_ and its change count.
  SQLULEN rowNumber_ = 0;
  uint64_t lastRowsetSize_ = 1;
  bool rowsetComplete_ = false;
  // Where the cursor of the current result stands: SQLGetData reads only on a row.
  // After a fetch that failed as a whole the cursor is still on the row the last fetch gave, but
  // the cells no longer hold it (kOnRowNoLongerHeld): SQLGetData has nothing to read there.
  enum class CursorPosition { kBeforeFirstRow, kOnRow, kOnRowNoLongerHeld, kAfterLastRow };
  CursorPosition position_ = CursorPosition::kBeforeFirstRow;
  // The last fetch asked for a block of rows: SQLGetData has no current row to read then.
  bool blockFetched_ = false;
  // SQLGetData in parts: the column being read, its C type, how far it was returned, and where
  // that stands in the cell's text (reset with the offset).
  int32_t partsColumn_ = -1;
  int16_t partsCType_ = 0;
  uint64_t partsOffset_ = 0;
  TextPartsCursor partsCursor_;
  bool partsEnd_ = false;
  // What every SQLGetData of a result column takes from the IRD: its concise type and the C
  // type that SQL_C_DEFAULT stands for; one per IRD record. Read once when a fetcher is installed:
  // the IRD of a result does not change while it is open. The converter of the last read is kept
  // for the reads of the same C type.
  struct GetDataColumnPlan {
    SQLSMALLINT sourceType = 0;
    SQLSMALLINT defaultCType = 0;
    // The last C type a read of the column named that passed the type check; SQL_C_DEFAULT
    // passes it always.
    SQLSMALLINT acceptedCType = SQL_C_DEFAULT;
    CellConverterCache converters;
  };
  std::vector<GetDataColumnPlan> getDataPlans_;
  RowsetPlan rowsetPlan_;
  // The bindings of the rowset being fetched, copied from the plan's at its start.
  std::vector<ConversionContext> rowsetContexts_;
  // One cell and one binding per parameter marker, always of the same length.
  std::vector<DataColumn> parameterValues_;
  std::vector<ConversionContext> parameterContexts_;
  // The parameter receiving data at execution; -1 when none.
  int32_t dataAtExecutionIndex_ = -1;
  // The last execution returned SQL_NEED_DATA and is waiting for SQLParamData.
  bool needData_ = false;
  // That execution was SQLExecDirect's.
  bool exchangeOfDirect_ = false;
  // SQLCancel from another thread; cleared when a call that may run a query (an execution, a
  // fetch or a catalog build) begins and ends (RunCancellable), unless it was given for good (the
  // statement is being retired). The requests of such a call watch it (request_stop.h).
  Zyl::Http::StopSignal cancelRequested_;
  // Whether such a call runs, under cancelScope_ with the clearing at its start and end: a
  // cancel is recorded only while one does, and never outlives it.
  std::mutex cancelScope_;
  bool cancellableRunning_ = false;
};
