#pragma once
// The service's type names for SQLite columns, and the text the service writes for each value.
//
// A column declared with a service type name ("BIGINT", "DECIMAL(10,2)", "VARBINARY", ...) reports
// that type; a column without a declaration (an expression) reports the type its values' storage
// classes suggest. Decimals declared "TEXT DECIMAL(p,s)" keep their digits exactly, since the
// TEXT in the declaration makes SQLite store them as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo_local {

struct ServiceType {
  std::string name = "varchar";  // as the service reports it in result metadata
  int precision = 2147483647;
  int scale = 0;
  int length = 0;  // declared length of varchar(n) and char(n); 0 when none
  bool case_sensitive = true;

  // The form the catalog shows: "decimal(10,2)", "varchar(40)", "char(3)", else the name.
  std::string CatalogText() const;
};

// Nothing for an empty declaration.
std::optional<ServiceType> TypeFromDeclaration(std::string_view declared);

// The storage classes seen in an undeclared column decide its type.
struct StorageSummary {
  bool integer = false;
  bool integer_beyond_32_bits = false;
  bool real = false;
  bool text = false;
  bool blob = false;
};
ServiceType TypeFromStorage(const StorageSummary& seen);

enum class StorageClass { kNull, kInteger, kReal, kText, kBlob };

struct StoredValue {
  StorageClass storage = StorageClass::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // text or blob
};

// Appends the service's text of a non-NULL value; `type` is null for an undeclared column.
void AppendServiceText(const StoredValue& value, const ServiceType* type, std::string& out);

// The shortest text that reads back as the same double, with ".0" on whole numbers.
void AppendDouble(double value, std::string& out);

}  // namespace quarlo_local
