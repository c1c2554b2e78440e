/*
 * Answers the JSON operations of a query service: Handle parses the body and passes its root
 * object to the method of the operation, which checks the members and writes the answer with a
 * JsonWriter or returns a 400 error. Queries are started, read and stopped through the shared
 * QueryExecutions, and the id from a start is what the status, result and stop operations look up.
 * Catalog answers combine the stored databases with the tables of the service description. Query
 * results and the lists of work groups, catalogs, databases and tables share one paging helper.
 */
#include "query_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

// Must stay in step with the chain in Handle: a name listed only here is reported as known but
// still ends in UnknownOperationException, and a name handled only there is denied by
// IsKnownOperation.
constexpr std::string_view kOperations[] = {
    "StartQueryExecution", "GetQueryExecution", "GetQueryResults",  "StopQueryExecution",
    "GetWorkGroup",        "ListWorkGroups",    "ListDataCatalogs", "ListDatabases",
    "ListTableMetadata",   "GetTableMetadata",  "ListTagsForResource"};

ServiceResponse Invalid(std::string_view message) {
  return JsonError(400, "InvalidRequestException", message);
}

ServiceResponse Ok(std::string body) {
  ServiceResponse response;
  response.content_type = std::string(kJsonContentType);
  response.body = std::move(body);
  return response;
}

// Whole milliseconds are taken first and the division is done in floating point, so 1500 ms
// becomes 1.5 rather than 1.
double Seconds(std::chrono::system_clock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return static_cast<double>(ms) / 1000.0;
}

// The system clock can be set back between two readings, so a negative difference is reported as
// 0.
int64_t Millis(std::chrono::system_clock::duration duration) {
  return std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// A missing member and one of the wrong type both give the fallback. An operation that must refuse
// the wrong type therefore calls WrongType as well.
std::string StringOr(const JsonView& view, const char* key, std::string fallback = "") {
  return view.GetString(key).value_or(std::move(fallback));
}

// A member present with the wrong JSON type is refused, as the service's validation does.
bool WrongType(const JsonView& view, const char* key, bool (*check)(const JsonView&, const char*)) {
  // An absent member passes, which lets optional members go through the same test.
  return view.Has(key) && !check(view, key);
}
bool IsString(const JsonView& v, const char* k) { return v.GetString(k).has_value(); }
bool IsInt(const JsonView& v, const char* k) { return v.GetInt(k).has_value(); }

// The half-open range [begin, end) of one page. An empty next means that nothing follows, and a
// non-empty error means that the request was refused and the other fields must not be used.
struct ListPage {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string next;
  std::string error;
};

// Pages a list of `total` items; tokens are bound to `scope` (the operation and its arguments).
ListPage Paginate(std::size_t total, const JsonView& request, const std::string& scope,
                  int64_t max_limit) {
  ListPage page;
  const auto max_results = request.GetInt("MaxResults");
  // The type tests are needed because GetInt and GetString give nothing for a wrong type, which
  // the code below would take for an absent member and replace by the default.
  if (WrongType(request, "MaxResults", IsInt) || WrongType(request, "NextToken", IsString) ||
      (max_results && (*max_results < 1 || *max_results > max_limit))) {
    page.error = "MaxResults must be a number from 1 to " + std::to_string(max_limit) +
                 " and NextToken a text.";
    return page;
  }
  const std::size_t limit = static_cast<std::size_t>(max_results.value_or(max_limit));
  if (const auto token = request.GetString("NextToken")) {
    const auto offset = ReadPageToken(*token, scope);
    // An offset equal to the total is accepted and gives an empty page. A larger one, possible
    // when the list has become shorter since the token was issued, is refused, which keeps begin
    // from passing end.
    if (!offset || *offset > total) {
      page.error = "The NextToken is not valid for this request.";
      return page;
    }
    page.begin = *offset;
  }
  // With 120 items and a limit of 50 the pages are 0 to 50, 50 to 100 and 100 to 120, and the
  // first two carry a token. With exactly 100 items the second page ends at the total and carries
  // none, so no empty page follows.
  page.end = std::min(total, page.begin + limit);
  if (page.end < total) {
    page.next = PageToken(scope, page.end);
  }
  return page;
}

// Writes a key with its object, so the caller must have an object open and close it itself.
void WriteEngineVersion(JsonWriter& json, const std::string& version) {
  json.Key("EngineVersion")
      .BeginObject()
      .Key("SelectedEngineVersion").String("AUTO")
      .Key("EffectiveEngineVersion").String(version)
      .EndObject();
}

void WriteColumns(JsonWriter& json, const char* key,
                  const std::vector<std::pair<std::string, std::string>>& columns) {
  json.Key(key).BeginArray();
  for (const auto& [name, type] : columns) {
    json.BeginObject().Key("Name").String(name).Key("Type").String(type).EndObject();
  }
  json.EndArray();
}

// Writes one complete table object, to be placed as an array element or after a key. Both times
// come from the same created_at, since no time is kept per table.
void WriteTable(JsonWriter& json, const DescribedTable& table, double created_at) {
  json.BeginObject()
      .Key("Name").String(table.name)
      .Key("CreateTime").Number(created_at)
      .Key("LastAccessTime").Number(created_at)
      .Key("TableType").String(table.is_view ? "VIRTUAL_VIEW" : "EXTERNAL_TABLE");
  WriteColumns(json, "Columns", table.columns);
  WriteColumns(json, "PartitionKeys", table.partition_keys);
  // The first EndObject closes the empty Parameters and the second closes the table.
  json.Key("Parameters").BeginObject().EndObject().EndObject();
}

// A stored table is described without partition keys: all its columns go into the ordinary list,
// with their types in catalog spelling.
DescribedTable Describe(const std::string& database, const TableInfo& table) {
  DescribedTable described{database, table.name, table.is_view, {}, {}};
  for (const TableColumn& column : table.columns) {
    described.columns.emplace_back(column.name, column.type.CatalogText());
  }
  return described;
}

// Compares without regard to case. The sizes must be compared first, because std::equal reads as
// many characters of b as a has. The casts are needed because std::tolower is undefined for
// negative char values.
bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The time of construction is kept as the one creation time reported for work groups and tables,
// so repeated answers agree with each other.
QueryApi::QueryApi(QueryExecutions& executions, const DatabaseSet& databases,
                   ServiceDescription description, const SsoAdminTags& workgroup_tags)
    : executions_(executions),
      databases_(databases),
      description_(std::move(description)),
      workgroup_tags_(workgroup_tags),
      created_at_(Seconds(std::chrono::system_clock::now())) {}

bool QueryApi::IsKnownOperation(std::string_view operation) {
  return std::find(std::begin(kOperations), std::end(kOperations), operation) !=
         std::end(kOperations);
}

// Names must match exactly, unlike those of catalogs. The pointer leads into description_ and
// holds only as long as that list is unchanged; null means no such work group.
const WorkGroupInfo* QueryApi::FindWorkGroup(const std::string& name) const {
  for (const WorkGroupInfo& workgroup : description_.workgroups) {
    if (workgroup.name == name) return &workgroup;
  }
  return nullptr;
}

// Case is ignored, so "Main" and "MAIN" find the same entry. Callers go on with the name of the
// entry found, not with the spelling of the request, when they ask the databases.
const CatalogInfo* QueryApi::FindCatalog(const std::string& name) const {
  for (const CatalogInfo& catalog : description_.catalogs) {
    if (Equal(catalog.name, name)) return &catalog;
  }
  return nullptr;
}

// Stored tables come first, then the described ones in the order of the description. The order
// matters because page tokens are offsets into the list built from this one.
std::vector<DescribedTable> QueryApi::CatalogTables(const std::string& database) const {
  std::vector<DescribedTable> tables;
  for (const TableInfo& table : databases_.Tables(database)) {
    tables.push_back(Describe(database, table));
  }
  for (const DescribedTable& table : description_.described_tables) {
    if (table.database == database) tables.push_back(table);
  }
  return tables;
}

ServiceResponse QueryApi::Handle(std::string_view operation, std::string_view body) {
  // SQL texts and names cannot carry U+0000.
  if (HoldsNulCharacter(body)) {
    return Invalid(
        "The request holds the character U+0000, which no text of the service can carry.");
  }
  const auto document = JsonDocument::Parse(body);
  // A body such as [] is JSON but is refused here, so the operations can rely on an object at the
  // root.
  if (!document || !document->Root().IsObject()) {
    return JsonError(400, "SerializationException", "The request body is not a JSON object.");
  }
  const JsonView request = document->Root();
  if (operation == "StartQueryExecution") return StartQueryExecution(request);
  if (operation == "GetQueryExecution") return GetQueryExecution(request);
  if (operation == "GetQueryResults") return GetQueryResults(request);
  if (operation == "StopQueryExecution") return StopQueryExecution(request);
  if (operation == "GetWorkGroup") return GetWorkGroup(request);
  if (operation == "ListWorkGroups") return ListWorkGroups(request);
  if (operation == "ListDataCatalogs") return ListDataCatalogs(request);
  if (operation == "ListDatabases") return ListDatabases(request);
  if (operation == "ListTableMetadata") return ListTableMetadata(request);
  if (operation == "GetTableMetadata") return GetTableMetadata(request);
  if (operation == "ListTagsForResource") return ListTagsForResource(request);
  return JsonError(400, "UnknownOperationException",
                   "The operation " + std::string(operation) + " is not offered by this service.");
}

ServiceResponse QueryApi::ListTagsForResource(const JsonView& request) {
  const std::string resource = StringOr(request, "ResourceNUV");
  if (resource.empty()) return Invalid("ResourceNUV is required.");
  const std::string token = StringOr(request, "NextToken");
  // A null pointer stands for an absent token, which keeps it apart from a token that was sent but
  // is empty. No page in return is answered as an invalid token.
  std::optional<std::string> page =
      TagPageBody(workgroup_tags_, resource, request.Has("NextToken") ? &token : nullptr);
  if (!page) return Invalid("The NextToken is not valid for this resource.");
  return Ok(std::move(*page));
}

ServiceResponse QueryApi::StartQueryExecution(const JsonView& request) {
  const auto query = request.GetString("QueryString");
  // One test covers a missing text, a wrong type and an empty text, since GetString gives nothing
  // for the first two. A size of exactly 262144 still passes.
  if (!query || query->empty() || query->size() > 262144) {
    return Invalid("QueryString must be a text of 1 to 262144 characters.");
  }
  StartRequest start;
  start.query = *query;
  if (WrongType(request, "ClientRequestToken", IsString) ||
      WrongType(request, "WorkGroup", IsString)) {
    return Invalid("ClientRequestToken and WorkGroup must be texts.");
  }
  start.client_token = StringOr(request, "ClientRequestToken");
  // The token is optional: without the member the length is not checked and an empty text goes on
  // to Start. A token that was sent empty is refused, as its length 0 is below 32.
  if (request.Has("ClientRequestToken") &&
      (start.client_token.size() < 32 || start.client_token.size() > 128)) {
    return Invalid("ClientRequestToken must have 32 to 128 characters.");
  }
  start.workgroup = StringOr(request, "WorkGroup", "primary");
  // An empty name counts as no name, so both end at "primary", which must then exist and be
  // enabled like any other work group.
  if (start.workgroup.empty()) start.workgroup = "primary";
  const WorkGroupInfo* workgroup = FindWorkGroup(start.workgroup);
  if (workgroup == nullptr) {
    return Invalid("WorkGroup " + start.workgroup + " is not found.");
  }
  if (!workgroup->enabled) {
    return Invalid("WorkGroup " + start.workgroup + " is disabled.");
  }
  const JsonView context = request.GetObject("QueryExecutionContext");
  start.database = StringOr(context, "Database", "default");
  if (start.database.empty()) start.database = "default";
  const std::string catalog = StringOr(context, "Catalog");
  // The first catalog of the description serves as the default, so the description must hold at
  // least one: front() of an empty list is undefined.
  const CatalogInfo* found_catalog =
      catalog.empty() ? &description_.catalogs.front() : FindCatalog(catalog);
  if (found_catalog == nullptr) {
    return Invalid("Catalog " + catalog + " does not exist.");
  }
  start.catalog = found_catalog->name;

  const JsonView results = request.GetObject("ResultConfiguration");
  // The folder of the work group is the default, and a location in the request replaces it as a
  // whole.
  start.output_folder = workgroup->output_folder;
  if (const auto location = results.GetString("OutputLocation")) {
    const std::string prefix = "brelk://";
    if (location->compare(0, prefix.size(), prefix) != 0 || location->size() <= prefix.size() ||
        (*location)[prefix.size()] == '/') {
      return Invalid("OutputLocation must be a location of the form brelk://bucket/prefix/.");
    }
    start.output_folder = *location;
  }
  const JsonView encryption = results.GetObject("EncryptionConfiguration");
  // The two set flags record what the request really held, so that GetQueryExecution can repeat
  // the encryption settings or leave them out.
  if (encryption.IsObject()) {
    start.encryption_set = true;
    start.encryption_option = StringOr(encryption, "EncryptionOption");
    if (start.encryption_option != "SSE_BRELK" && start.encryption_option != "SSE_KMS" &&
        start.encryption_option != "CSE_KMS") {
      return Invalid("EncryptionOption must be SSE_BRELK, SSE_KMS or CSE_KMS.");
    }
    if (const auto key = encryption.GetString("KmsKey")) {
      start.kms_key_set = true;
      start.kms_key = *key;
    }
  }
  // Has tells an absent list, which means no parameters, from a member that is not a list, which
  // is refused. The order of the texts is kept, as it is repeated in GetQueryExecution.
  if (request.Has("ExecutionParameters")) {
    const auto parameters = request.GetArray("ExecutionParameters");
    if (!parameters) {
      return Invalid("ExecutionParameters must be a list of texts.");
    }
    for (const JsonView& parameter : *parameters) {
      const auto text = parameter.AsString();
      if (!text || text->empty()) {
        return Invalid("ExecutionParameters must be a list of non-empty texts.");
      }
      start.parameters.push_back(*text);
    }
  }
  const JsonView reuse =
      request.GetObject("ResultReuseConfiguration").GetObject("ResultReuseByAgeConfiguration");
  if (reuse.IsObject()) {
    start.reuse_enabled = reuse.GetBool("Enabled").value_or(false);
    const auto age = reuse.GetInt("MaxAgeInMinutes");
    // The range is checked even when reuse is not enabled. The upper bound of 10080 minutes is
    // seven days, and 60 minutes apply when no age can be read.
    if (age && (*age < 0 || *age > 10080)) {
      return Invalid("MaxAgeInMinutes must be from 0 to 10080.");
    }
    start.reuse_max_age_minutes = static_cast<int>(age.value_or(60));
  }

  // The request is moved into Start, so start must not be read after this line. Refusals that only
  // the executions can decide come back as a non-empty error text.
  const QueryExecutions::Started started = executions_.Start(std::move(start));
  if (!started.error.empty()) {
    return Invalid(started.error);
  }
  std::string body;
  JsonWriter(body).BeginObject().Key("QueryExecutionId").String(started.id).EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::GetQueryExecution(const JsonView& request) {
  const std::string id = StringOr(request, "QueryExecutionId");
  const auto info = executions_.Get(id);
  if (!info) {
    return Invalid("QueryExecution " + id + " was not found.");
  }
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("QueryExecution").BeginObject();
  json.Key("QueryExecutionId").String(info->id);
  json.Key("Query").String(info->request.query);
  // The statement type is written only for a supported kind, and the substatement type near the
  // end of the answer follows the same condition.
  if (info->kind.supported) {
    json.Key("StatementType").String(info->kind.statement_type);
  }
  json.Key("ResultConfiguration").BeginObject();
  if (!info->output_location.empty()) {
    json.Key("OutputLocation").String(info->output_location);
  }
  if (info->request.encryption_set) {
    json.Key("EncryptionConfiguration").BeginObject();
    json.Key("EncryptionOption").String(info->request.encryption_option);
    if (info->request.kms_key_set) {
      json.Key("KmsKey").String(info->request.kms_key);
    }
    json.EndObject();
  }
  json.EndObject();
  json.Key("ResultReuseConfiguration").BeginObject().Key("ResultReuseByAgeConfiguration")
      .BeginObject().Key("Enabled").Bool(info->request.reuse_enabled);
  if (info->request.reuse_enabled) {
    json.Key("MaxAgeInMinutes").Int(info->request.reuse_max_age_minutes);
  }
  json.EndObject().EndObject();
  json.Key("QueryExecutionContext").BeginObject()
      .Key("Database").String(info->request.database)
      .Key("Catalog").String(info->request.catalog)
      .EndObject();

  json.Key("Status").BeginObject().Key("State").String(QueryStateName(info->state));
  if (!info->state_change_reason.empty()) {
    json.Key("StateChangeReason").String(info->state_change_reason);
  }
  json.Key("SubmissionDateTime").Number(Seconds(info->submitted));
  // Decides both whether a completion time is written and where the time measurement below ends,
  // because completed is used only for these three states.
  const bool finished = info->state == QueryState::kSucceeded ||
                        info->state == QueryState::kFailed ||
                        info->state == QueryState::kCancelled;
  if (finished) {
    json.Key("CompletionDateTime").Number(Seconds(info->completed));
  }
  // The state alone is not enough: a failed query may have no failure details, and then the error
  // object is left out.
  if (info->state == QueryState::kFailed && info->failure) {
    json.Key("QuarloError").BeginObject()
        .Key("ErrorCategory").Int(info->failure->category)
        .Key("ErrorType").Int(info->failure->type)
        .Key("Retryable").Bool(info->failure->retryable)
        .Key("ErrorMessage").String(info->failure->message)
        .EndObject();
  }
  json.EndObject();

  const auto now = std::chrono::system_clock::now();
  // A queued query has no start yet, so the present moment stands in for it: its queue time grows
  // while its execution time stays 0. A query that is not finished is measured up to now.
  // Submitted at 0 ms, started at 200 and completed at 1200, a query reports 200 queued, 1000
  // executing and 1200 in total.
  const auto started = info->state == QueryState::kQueued ? now : info->started;
  const auto ended = finished ? info->completed : now;
  json.Key("Statistics").BeginObject()
      .Key("EngineExecutionTimeInMillis").Int(Millis(ended - started))
      .Key("DataScannedInBytes").Int(static_cast<int64_t>(info->result_file_bytes))
      .Key("TotalExecutionTimeInMillis").Int(Millis(ended - info->submitted))
      .Key("QueryQueueTimeInMillis").Int(Millis(started - info->submitted))
      .Key("ServicePreProcessingTimeInMillis").Int(0)
      .Key("QueryPlanningTimeInMillis").Int(0)
      .Key("ServiceProcessingTimeInMillis").Int(0)
      .Key("ResultReuseInformation").BeginObject()
      .Key("ReusedPreviousResult").Bool(info->reused)
      .EndObject()
      .EndObject();
  json.Key("WorkGroup").String(info->request.workgroup);
  WriteEngineVersion(json, description_.engine_version);
  if (!info->request.parameters.empty()) {
    json.Key("ExecutionParameters").BeginArray();
    for (const std::string& parameter : info->request.parameters) json.String(parameter);
    json.EndArray();
  }
  if (info->kind.supported) {
    json.Key("SubstatementType").String(info->kind.substatement_type);
  }
  json.EndObject().EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::GetQueryResults(const JsonView& request) {
  const std::string id = StringOr(request, "QueryExecutionId");
  const auto info = executions_.Get(id);
  if (!info) {
    return Invalid("QueryExecution " + id + " was not found.");
  }
  // Every state but kSucceeded returns from the switch, so the code below may assume a query that
  // has succeeded.
  switch (info->state) {
    case QueryState::kQueued:
    case QueryState::kRunning:
      return Invalid(std::string("Query has not yet finished. Current state: ") +
                     QueryStateName(info->state));
    case QueryState::kFailed:
      return Invalid("Query did not succeed: " + info->state_change_reason);
    case QueryState::kCancelled:
      return Invalid("Query was cancelled.");
    case QueryState::kSucceeded:
      break;
  }
  // A succeeded query may no longer hold its result. This must be tested before the row count is
  // read through it.
  if (!info->result) {
    return Invalid(executions_.ExpiredMessage(id));
  }
  // The query id is the scope, so a token from one query is not valid for another. A page holds at
  // most 1000 rows, which is also the default.
  const ListPage page = Paginate(info->result->LogicalRowCount(), request, id, 1000);
  if (!page.error.empty()) {
    return Invalid(page.error);
  }
  // Comes after the paging check, so a refused request is not noted as a read. The last argument
  // is true when this page reaches the end of the result.
  executions_.NoteRead(info->result, id, page.next.empty());
  const PageContext context{info->request.catalog, info->request.database};
  // The page takes a start and a count, not an end: for rows 1000 to 1500 it is given 1000 and
  // 500.
  return PageResponse(
      QueryResultsPage(info->result, context, page.begin, page.end - page.begin, page.next),
      kJsonContentType);
}

ServiceResponse QueryApi::StopQueryExecution(const JsonView& request) {
  const std::string id = StringOr(request, "QueryExecutionId");
  // Only an unknown id is reported as an error; otherwise the answer is an empty object that says
  // nothing about the query's state, which has to be asked with GetQueryExecution.
  if (!executions_.Stop(id)) {
    return Invalid("QueryExecution " + id + " was not found.");
  }
  return Ok("{}");
}

ServiceResponse QueryApi::GetWorkGroup(const JsonView& request) {
  // There is no default here: without a name the lookup runs with an empty text, while
  // StartQueryExecution would take "primary".
  const std::string name = StringOr(request, "WorkGroup");
  const WorkGroupInfo* workgroup = FindWorkGroup(name);
  if (workgroup == nullptr) {
    return Invalid("WorkGroup " + name + " is not found.");
  }
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("WorkGroup").BeginObject()
      .Key("Name").String(workgroup->name)
      .Key("State").String(workgroup->enabled ? "ENABLED" : "DISABLED")
      .Key("Configuration").BeginObject()
      .Key("ResultConfiguration").BeginObject();
  // Without a folder only the location is left out; the ResultConfiguration object is still
  // written, empty.
  if (!workgroup->output_folder.empty()) {
    json.Key("OutputLocation").String(workgroup->output_folder);
  }
  // Closes ResultConfiguration only. Configuration stays open so that the engine version lands
  // inside it, and is closed right after.
  json.EndObject()
      .Key("EnforceWorkGroupConfiguration").Bool(false)
      .Key("PublishVardexMetricsEnabled").Bool(false)
      .Key("RequesterPaysEnabled").Bool(false);
  WriteEngineVersion(json, description_.engine_version);
  json.EndObject()
      .Key("Description").String(workgroup->description)
      .Key("CreationTime").Number(created_at_)
      .EndObject().EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::ListWorkGroups(const JsonView& request) {
  // The list takes no arguments besides the paging ones, so the operation's name is enough as the
  // scope. At most 50 entries go on a page, here and in the catalog lists.
  const ListPage page = Paginate(description_.workgroups.size(), request, "ListWorkGroups", 50);
  if (!page.error.empty()) return Invalid(page.error);
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("WorkGroups").BeginArray();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    const WorkGroupInfo& workgroup = description_.workgroups[i];
    json.BeginObject()
        .Key("Name").String(workgroup.name)
        .Key("State").String(workgroup.enabled ? "ENABLED" : "DISABLED")
        .Key("Description").String(workgroup.description)
        .Key("CreationTime").Number(created_at_);
    WriteEngineVersion(json, description_.engine_version);
    json.EndObject();
  }
  json.EndArray();
  // Written after the array is closed, as a member beside it, and left out on the last page, which
  // tells the client to stop asking.
  if (!page.next.empty()) json.Key("NextToken").String(page.next);
  json.EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::ListDataCatalogs(const JsonView& request) {
  const ListPage page = Paginate(description_.catalogs.size(), request, "ListDataCatalogs", 50);
  if (!page.error.empty()) return Invalid(page.error);
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("DataCatalogsSummary").BeginArray();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    json.BeginObject()
        .Key("CatalogName").String(description_.catalogs[i].name)
        .Key("Type").String(description_.catalogs[i].type)
        .EndObject();
  }
  json.EndArray();
  if (!page.next.empty()) json.Key("NextToken").String(page.next);
  json.EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::ListDatabases(const JsonView& request) {
  const std::string catalog = StringOr(request, "CatalogName");
  const CatalogInfo* found = FindCatalog(catalog);
  if (found == nullptr) {
    return JsonError(400, "MetadataException", "Catalog " + catalog + " does not exist.");
  }
  const std::vector<std::string> names = databases_.NamesIn(found->name);
  // The scope holds the catalog as the request spelled it, so a client must repeat the same
  // spelling with the token, although the lookup itself ignores case.
  const ListPage page = Paginate(names.size(), request, "ListDatabases:" + catalog, 50);
  if (!page.error.empty()) return Invalid(page.error);
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("DatabaseList").BeginArray();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    json.BeginObject()
        .Key("Name").String(names[i])
        .Key("Description").String("SQLite database " + names[i] + ".db")
        .Key("Parameters").BeginObject().EndObject()
        .EndObject();
  }
  json.EndArray();
  if (!page.next.empty()) json.Key("NextToken").String(page.next);
  json.EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::ListTableMetadata(const JsonView& request) {
  const std::string catalog = StringOr(request, "CatalogName");
  const std::string database = StringOr(request, "DatabaseName");
  const CatalogInfo* found = FindCatalog(catalog);
  // The null test must stand first, as the second half reads found->name. An unknown catalog and a
  // database of another catalog get the same answer.
  if (found == nullptr || !databases_.InCatalog(database, found->name)) {
    return JsonError(400, "MetadataException",
                     "Database " + database + " does not exist in catalog " + catalog + ".");
  }
  const std::string expression = StringOr(request, "Expression");
  std::vector<DescribedTable> tables;
  // CatalogTables returns its own copy of the list, so the matching tables can be moved out of it
  // without touching the description.
  for (DescribedTable& table : CatalogTables(database)) {
    if (expression.empty() || TableNameMatches(expression, table.name)) {
      tables.push_back(std::move(table));
    }
  }
  // Filtering comes before paging, so offsets count matching tables only. The expression is part
  // of the scope because the same offset means another table under another filter.
  const ListPage page = Paginate(tables.size(), request,
                                 "ListTableMetadata:" + catalog + ":" + database + ":" + expression, 50);
  if (!page.error.empty()) return Invalid(page.error);
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("TableMetadataList").BeginArray();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    WriteTable(json, tables[i], created_at_);
  }
  json.EndArray();
  if (!page.next.empty()) json.Key("NextToken").String(page.next);
  json.EndObject();
  return Ok(std::move(body));
}

ServiceResponse QueryApi::GetTableMetadata(const JsonView& request) {
  const std::string catalog = StringOr(request, "CatalogName");
  const std::string database = StringOr(request, "DatabaseName");
  const std::string name = StringOr(request, "TableName");
  const CatalogInfo* found = FindCatalog(catalog);
  if (found == nullptr) {
    return JsonError(400, "MetadataException", "Catalog " + catalog + " does not exist.");
  }
  // Stays empty until a source supplies the table, and an empty value is answered as not found. A
  // stored table is taken before a described one of the same name.
  std::optional<DescribedTable> table;
  if (!databases_.InCatalog(database, found->name)) {
    // Another catalog's database is not this one's.
  } else if (const auto stored = databases_.Table(database, name)) {
    table = Describe(database, *stored);
  } else {
    // The search does not stop at a match, so of several described tables with the same database
    // and name the last one is answered.
    for (const DescribedTable& described : description_.described_tables) {
      if (described.database == database && described.name == name) table = described;
    }
  }
  if (!table) {
    return JsonError(400, "MetadataException",
                     "Table " + database + "." + name + " was not found.");
  }
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("TableMetadata");
  WriteTable(json, *table, created_at_);
  json.EndObject();
  return Ok(std::move(body));
}

}  // namespace quarlo_local
