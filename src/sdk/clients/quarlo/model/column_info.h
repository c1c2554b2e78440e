#pragma once
// One column description of a query result's metadata, as the query service reports it.

#include <cstdint>
#include <string>
#include <utility>

namespace Zyl {
namespace Quarlo {
namespace Model {

class ColumnInfo {
 public:
  const std::string& GetCatalogName() const { return catalogName_; }
  void SetCatalogName(std::string value) { catalogName_ = std::move(value); }

  const std::string& GetSchemaName() const { return schemaName_; }
  void SetSchemaName(std::string value) { schemaName_ = std::move(value); }

  const std::string& GetTableName() const { return tableName_; }
  void SetTableName(std::string value) { tableName_ = std::move(value); }

  const std::string& GetName() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }

  const std::string& GetLabel() const { return label_; }
  void SetLabel(std::string value) { label_ = std::move(value); }

  // The service's type name, for instance "varchar", "int" or "array".
  const std::string& GetType() const { return type_; }
  void SetType(std::string value) { type_ = std::move(value); }

  // An unbounded variable-length character column reports 2147483647.
  int32_t GetPrecision() const { return precision_; }
  void SetPrecision(int32_t value) { precision_ = value; }

  int32_t GetScale() const { return scale_; }
  void SetScale(int32_t value) { scale_ = value; }

  bool GetCaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value) { caseSensitive_ = value; }

 private:
  std::string catalogName_;
  std::string schemaName_;
  std::string tableName_;
  std::string name_;
  std::string label_;
  std::string type_;
  int32_t precision_ = 0;
  int32_t scale_ = 0;
  bool caseSensitive_ = false;
};

}  // namespace Model
}  // namespace Quarlo
}  // namespace Zyl
