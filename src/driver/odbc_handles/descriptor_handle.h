#pragma once
// The object behind an ODBC descriptor handle: a header of fields for a whole set of rows or
// parameters and one record per column or parameter (record 0 is the bookmark). Its kind (the
// statement attribute of its role) decides which fields may be read or written. Every descriptor
// is made by its connection in shared ownership; a statement holds its four implicit ones.
//
// Lock order: the descriptor's own mutex, then one header or record map lock, then the logger's.
// Records are never destroyed before the descriptor, so a record reference stays valid.

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/odbc_handles/attribute_map.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/descriptor_requests.h"
#include "driver/odbc_handles/odbc_handle.h"

class Connection;
class ConnectionSettings;
struct MetadataColumnInfo;
namespace Zyl::Quarlo::Model {
class ColumnInfo;
}

// The kinds, by the statement attribute of the role; a new descriptor has none of them.
inline constexpr int32_t kDescriptorKindNone = 1012;
inline constexpr int32_t kDescriptorKindArd = 10010;
inline constexpr int32_t kDescriptorKindApd = 10011;
inline constexpr int32_t kDescriptorKindIrd = 10012;
inline constexpr int32_t kDescriptorKindIpd = 10013;

// Counts and record numbers are 16-bit signed values.
inline constexpr int64_t kMaxDescriptorRecord = 32767;

class Descriptor : public OdbcHandle, public std::enable_shared_from_this<Descriptor> {
 public:
  // Made only by Connection::allocateDesciptor. Registers the handle.
  Descriptor(Connection* connection, ConnectionSettings* settings);
  ~Descriptor() override;

  // Drops the connection's reference; the object ends with its last one.
  void DeallocateSelf() override;
  std::shared_ptr<void> DetachFromOwner() override;
  OdbcHandle* Owner() const override;
  bool FreedByApplication() const override { return IsAllocatedByApplication(); }

  // Give the descriptor a kind and that kind's field rules; fields and records stay.
  void SetAsArdDescriptor();
  void SetAsApdDescriptor();
  void SetAsIrdDescriptor();
  void SetAsIpdDescriptor();
  int32_t GetKind() const;

  // SQL_DESC_ALLOC_TYPE becomes SQL_DESC_ALLOC_USER: made by SQLAllocHandle, not by a statement.
  void MarkAllocatedByApplication();
  bool IsAllocatedByApplication() const;
  Connection* GetConnection() const { return connection_; }

  // SQLGetDescField / SQLSetDescField. SQL_NO_DATA leaves the request's value untouched.
  SQLRETURN GetDescField(GetDescFieldRequest& request);
  SQLRETURN SetDescField(const SetDescFieldRequest& request);
  // SQLGetDescRec / SQLSetDescRec.
  SQLRETURN GetDescRecord(GetDescRecordRequest& request);
  SQLRETURN SetDescRecord(const SetDescRecordRequest& request);
  // SQLCopyDesc from this descriptor to the target; the target keeps its kind, allocation type and
  // handle.
  SQLRETURN CopyDescriptor(Descriptor& target);

  // The statement's side. The header map is then used under its own lock. (GetRecord and
  // GetRecordCount hide the diagnostics' names: reach those through a DiagnosticManager&.)
  AttributeMap& GetHeader();
  // Record n, created (with its defaults) together with every record below it; raises the count
  // to n. Above 32767: SqlException 07009.
  DescriptorRecord& GetRecord(uint64_t n);
  SQLSMALLINT GetRecordCount() const;
  // Moves on with every change of the header or of a record: a reader may keep what it read from
  // them while this stays the same.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // Grows to `count` records or resets those above it; outside 0..32767: 07009.
  SQLRETURN SetRecordCount(int64_t count);
  // After column c was unbound: when it was the highest, the count falls to the highest record
  // that still has a data, length or indicator pointer.
  void DecreaseDescCount(uint64_t c);
  void SetStatementPrepared(bool prepared);
  bool IsStatementPrepared() const;

  // Sizes an IRD to the result's columns and describes each one from the service's metadata and
  // the connection's settings; sets the statement-prepared flag. Called by the statement with
  // what its result fetcher found.
  void SetupIrdResultSetInformation(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns);
  // Sizes an IRD to a catalog result set's columns and describes each from the catalogue (a null
  // entry leaves its record blank); sets the statement-prepared flag.
  void SetupIrdCatalogInformation(const std::vector<const MetadataColumnInfo*>& columns);

 private:
  struct Accessors;
  static const Accessors kArdAccessors;
  static const Accessors kApdAccessors;
  static const Accessors kIrdAccessors;
  static const Accessors kIpdAccessors;

  void SetKind(int32_t kind, const Accessors* accessors);
  const Accessors& InstalledAccessors() const;

  // The per-kind field rules.
  SQLRETURN GetArdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetArdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetArdDescHeaderField(const SetDescFieldRequest& request);
  SQLRETURN SetArdDescRecordField(const SetDescFieldRequest& request);
  SQLRETURN GetApdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetApdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetApdDescHeaderField(const SetDescFieldRequest& request);
  SQLRETURN SetApdDescRecordField(const SetDescFieldRequest& request);
  SQLRETURN GetIpdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetIpdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetIpdDescHeaderField(const SetDescFieldRequest& request);
  SQLRETURN SetIpdDescRecordField(const SetDescFieldRequest& request);
  SQLRETURN GetIrdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetIrdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetIrdDescHeaderField(const SetDescFieldRequest& request);
  SQLRETURN SetIrdDescRecordField(const SetDescFieldRequest& request);
  SQLRETURN GetAppDescRecord(GetDescRecordRequest& request);
  SQLRETURN GetImpDescRecord(GetDescRecordRequest& request);
  SQLRETURN SetAppDescRecord(const SetDescRecordRequest& request);
  SQLRETURN SetImpDescRecord(const SetDescRecordRequest& request);

  // The kind-independent steps; the caller holds the descriptor mutex.
  SQLRETURN GetDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetDescHeaderField(const SetDescFieldRequest& request);
  SQLRETURN SetDescRecordField(const SetDescFieldRequest& request);

  // The non-locking forms of the record list; the caller holds the descriptor mutex.
  DescriptorRecord& GetRecordUnlocked(uint64_t n);
  // Record `n` as SQLSetDescRec writes it: a scratch copy of it (defaults for a new record) given
  // the request's precision, scale and length and what `fill` sets, stored only when it is
  // consistent (else HY021), so a refused call changes nothing, the count included.
  template <class Fill>
  DescriptorRecord& WriteRecord(uint64_t n, const SetDescRecordRequest& request, Fill fill);
  SQLSMALLINT GetCountUnlocked() const;
  SQLRETURN UpdateDescCount(int64_t count);
  void UnbindRecords(int64_t count);

  Connection* const connection_;
  ConnectionSettings* const settings_;
  mutable std::mutex mutex_;
  std::atomic<uint64_t> changes_{0};
  AttributeMap header_{&changes_};
  // A deque, so growing the list never moves a record a caller holds.
  std::deque<DescriptorRecord> records_;
  int32_t kind_ = kDescriptorKindNone;
  bool statementPrepared_ = false;
  const Accessors* accessors_ = nullptr;
};
