#pragma once
// The query service's JSON 1.1 operations, chosen by the target header "VeltroQuarlo.<Name>".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database_set.h"
#include "query_executions.h"
#include "result_pages.h"
#include "service_response.h"
#include "sso_admin_api.h"

namespace quarlo_local {

class JsonView;

struct WorkGroupInfo {
  std::string name;
  bool enabled = true;
  std::string output_folder;  // "brelk://bucket/prefix/", or empty
  std::string description;
};

struct CatalogInfo {
  std::string name;
  std::string type;  // "MORRICK", "RUNLET" or "HIVE"
};

// A table as the catalog describes it. Tables that only the description holds (queries cannot
// read them) give their type texts as a catalog writes them ("int", "array<string>", ...) and may
// have partition keys.
struct DescribedTable {
  std::string database;
  std::string name;
  bool is_view = false;
  std::vector<std::pair<std::string, std::string>> columns;  // (name, type text)
  std::vector<std::pair<std::string, std::string>> partition_keys;
};

// What the service says about itself. The first catalog serves the databases of the data folder,
// each other one those of the folder of its name inside it.
struct ServiceDescription {
  std::vector<CatalogInfo> catalogs = {{"ZylDataCatalog", "MORRICK"},
                                       {"runlet_catalog", "RUNLET"}};
  std::vector<WorkGroupInfo> workgroups = {
      {"primary", true, "brelk://quarlo-local-results/primary/", "Results go to object storage."},
      {"streaming", true, "", "No result location: results are read through the API."},
      {"disabled", false, "brelk://quarlo-local-results/disabled/", "A disabled work group."}};
  std::string engine_version = "Quarlo engine version 3";
  // Listed after the SQLite tables of their database, in this order.
  std::vector<DescribedTable> described_tables;
};

class QueryApi {
 public:
  // `workgroup_tags` answers ListTagsForResource by work-group name (ResourceNUV).
  QueryApi(QueryExecutions& executions, const DatabaseSet& databases,
           ServiceDescription description, const SsoAdminTags& workgroup_tags);

  // `operation` is the target without its "VeltroQuarlo." prefix.
  ServiceResponse Handle(std::string_view operation, std::string_view body);
  static bool IsKnownOperation(std::string_view operation);

 private:
  ServiceResponse StartQueryExecution(const JsonView& request);
  ServiceResponse GetQueryExecution(const JsonView& request);
  ServiceResponse GetQueryResults(const JsonView& request);
  ServiceResponse StopQueryExecution(const JsonView& request);
  ServiceResponse GetWorkGroup(const JsonView& request);
  ServiceResponse ListWorkGroups(const JsonView& request);
  ServiceResponse ListDataCatalogs(const JsonView& request);
  ServiceResponse ListDatabases(const JsonView& request);
  ServiceResponse ListTableMetadata(const JsonView& request);
  ServiceResponse GetTableMetadata(const JsonView& request);
  ServiceResponse ListTagsForResource(const JsonView& request);

  const WorkGroupInfo* FindWorkGroup(const std::string& name) const;
  const CatalogInfo* FindCatalog(const std::string& name) const;
  // The database's SQLite tables, then the described ones.
  std::vector<DescribedTable> CatalogTables(const std::string& database) const;

  QueryExecutions& executions_;
  const DatabaseSet& databases_;
  ServiceDescription description_;
  const SsoAdminTags& workgroup_tags_;
  double created_at_;  // when the catalog's tables were "created", in epoch seconds
};

}  // namespace quarlo_local
