#pragma once
// Descriptors on a real connection, driven through the dispatch as the API layer drives them, so
// every failure is seen as the application sees it: a return code and one diagnostic record.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "sdk/clients/quarlo/model/column_info.h"

inline SQLPOINTER Value(intptr_t number) { return reinterpret_cast<SQLPOINTER>(number); }

inline Zyl::Quarlo::Model::ColumnInfo Column(const std::string& name, const std::string& type,
                                             int32_t precision = 0, int32_t scale = 0) {
  Zyl::Quarlo::Model::ColumnInfo column;
  column.SetName(name);
  column.SetLabel(name + "_label");
  column.SetTableName("t");
  column.SetSchemaName("s");
  column.SetCatalogName("c");
  column.SetType(type);
  column.SetPrecision(precision);
  column.SetScale(scale);
  return column;
}

class DescriptorTest : public ::testing::Test {
 protected:
  ~DescriptorTest() override { env_->DeallocateSelf(); }

  // A descriptor of the kind, as a statement makes its implicit ones; kDescriptorKindNone makes
  // one the application allocated.
  std::shared_ptr<Descriptor> Make(int32_t kind) {
    if (kind == kDescriptorKindNone) return connection_->allocateExplicitDescriptor();
    std::shared_ptr<Descriptor> descriptor = connection_->allocateDesciptor();
    switch (kind) {
      case kDescriptorKindArd:
        descriptor->SetAsArdDescriptor();
        break;
      case kDescriptorKindApd:
        descriptor->SetAsApdDescriptor();
        break;
      case kDescriptorKindIrd:
        descriptor->SetAsIrdDescriptor();
        break;
      default:
        descriptor->SetAsIpdDescriptor();
    }
    return descriptor;
  }
  // An IRD described by a result with the given columns.
  std::shared_ptr<Descriptor> MakeIrd(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns) {
    std::shared_ptr<Descriptor> ird = Make(kDescriptorKindIrd);
    ird->SetupIrdResultSetInformation(columns);
    return ird;
  }

  template <class F>
  SQLRETURN Call(Descriptor& descriptor, F&& f) {
    return Driver::GetInstance().call([&](Descriptor* d) -> SQLRETURN { return f(*d); },
                                      SQL_HANDLE_DESC, descriptor.GetHandle(), true);
  }
  // "ok", or the SQLSTATE of the one record a failure left ("many" / "none" when not one).
  // (The descriptor's own GetRecord and GetRecordCount hide the diagnostics' names.)
  static std::string Outcome(SQLRETURN rc, const DiagnosticManager& diagnostics) {
    if (rc == SQL_SUCCESS) return "ok";
    if (rc == SQL_NO_DATA) return "no data";
    if (diagnostics.GetRecordCount() != 1) {
      return "rc " + std::to_string(rc) + (diagnostics.GetRecordCount() == 0 ? " none" : " many");
    }
    return diagnostics.GetRecord(0).sqlstate;
  }
  static std::string Message(const DiagnosticManager& diagnostics) {
    return diagnostics.GetRecordCount() == 1 ? diagnostics.GetRecord(0).message : "";
  }

  SQLRETURN Get(Descriptor& d, SQLSMALLINT record, SQLSMALLINT id, AttributeValue* out = nullptr) {
    return Call(d, [&](Descriptor& x) {
      GetDescFieldRequest request{record, id, out != nullptr ? *out : AttributeValue()};
      const SQLRETURN rc = x.GetDescField(request);
      if (out != nullptr) *out = request.value;
      return rc;
    });
  }
  std::string GetOutcome(Descriptor& d, SQLSMALLINT record, SQLSMALLINT id) {
    return Outcome(Get(d, record, id), d);
  }
  SQLRETURN Set(Descriptor& d, SQLSMALLINT record, SQLSMALLINT id, SQLPOINTER value,
                SQLINTEGER length = 0, bool wide = false) {
    return Call(d, [&](Descriptor& x) {
      return x.SetDescField(SetDescFieldRequest{record, id, value, length, wide});
    });
  }
  std::string SetOutcome(Descriptor& d, SQLSMALLINT record, SQLSMALLINT id, SQLPOINTER value,
                         SQLINTEGER length = 0) {
    return Outcome(Set(d, record, id, value, length), d);
  }

  // A record field read directly, as the statement reads it.
  template <class T>
  static T Field(Descriptor& d, uint64_t record, SQLINTEGER id) {
    return d.GetRecord(record).Fields().GetAttribute<T>(id);
  }
  static SQLSMALLINT Small(Descriptor& d, uint64_t record, SQLINTEGER id) {
    return Field<SQLSMALLINT>(d, record, id);
  }

  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  Connection* connection_ = env_->allocateConnection();
};
