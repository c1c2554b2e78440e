// The connection's catalog data calls over HTTP against the local test service: catalogs,
// databases, tables and columns through the SDK's query client, page after page, and the table
// listing of function-service catalogs run as a query.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/service/catalog_data_calls.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/zyl_api.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> NamesOf(const TableList& tables) {
  std::vector<std::string> names;
  for (const TableInfo& table : tables) names.push_back(table.tableName);
  return names;
}

// Each test describes the service's data, calls Connect once, then drives client_ and checks both
// the answers and the requests the service logged. Until Connect runs, service_ and client_ are
// null, so nothing else in the fixture may be used before it.
class CatalogDataCallsTest : public ::testing::Test {
 protected:
  // Teardown runs in the reverse order of Connect: the client goes while the SDK is still up, then
  // the SDK shuts down, and the service stops last. A test that never connected has no service and
  // skips the last two.
  ~CatalogDataCallsTest() override {
    client_.reset();
    if (service_) {
      Zyl::ShutdownAPI(options_);
      service_->Stop();
    }
  }

  // Starts the service with the description and connects a client with the extra settings.
  void Connect(quarlo_local::ServiceDescription description, const Pairs& extra = {}) {
    quarlo_local::LocalServiceOptions options;
    options.description = std::move(description);
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();
    Zyl::InitAPI(options_);
    settings_.SetDefaults();
    settings_.Set("ZylRegion", service_->Options().region);
    settings_.Set("EndpointOverride", service_->BaseUrl());
    // The extra settings go in after the defaults, region and endpoint, so a test can override any
    // of them, and before the client is built from them.
    for (const auto& [key, value] : extra) settings_.Set(key, value);
    const auto& credentials = service_->Options().credentials;
    client_ = std::make_unique<QuarloServiceClient>(
        settings_,
        std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
            Zyl::Auth::ZYLCredentials(credentials.access_key_id, credentials.secret_key)));
  }

  // Counts run from the service's start and are not reset within a test. An operation that was
  // never asked counts as 0.
  int Count(const std::string& operation) { return service_->Requests().Counts()[operation]; }

  // The body of the last request of the operation, without the SDK's indentation.
  std::string LastBody(const std::string& operation) {
    // Each matching entry overwrites the one before, so the latest request wins. The text stays
    // empty when the operation was never asked.
    std::string body;
    for (const auto& entry : service_->Requests().Entries()) {
      if (entry.operation == operation) body = entry.body;
    }
    // Dropping tabs and newlines lets a test search for "key":"value" in one piece. Spaces stay,
    // so statements and names that hold them are still matched exactly, and JSON writes a tab or
    // newline inside a value as an escape, which this leaves alone.
    body.erase(
        std::remove_if(body.begin(), body.end(), [](char c) { return c == '\t' || c == '\n'; }),
        body.end());
    return body;
  }

  // Runs the call and returns its failure's SQLSTATE and message.
  template <class Call>
  static std::pair<std::string, std::string> Failure(Call call) {
    // Only SqlException is turned into a pair; any other exception leaves the helper and fails the
    // test. A call that succeeds gives an empty SQLSTATE, which cannot match an expected one such
    // as HY000.
    try {
      call();
    } catch (const SqlException& e) {
      return {e.GetSqlState(), e.what()};
    }
    return {"", "no failure"};
  }

  Zyl::StartupOptions options_;
  std::unique_ptr<quarlo_local::LocalService> service_;
  // The client sees changes made here after Connect: tests set Catalog, Schema or
  // UseQueryToListTables between calls and expect the next call to follow.
  ConnectionSettings settings_;
  std::unique_ptr<QuarloServiceClient> client_;
};

TEST_F(CatalogDataCallsTest, CatalogsAndDatabasesOfEveryPageInTheServicesOrder) {
  quarlo_local::ServiceDescription description;
  description.catalogs.clear();
  const char* types[] = {"MORRICK", "RUNLET", "HIVE"};
  // Names count down from catalog_119 to catalog_0 while the types cycle, so a client that sorted
  // the list or lost a page boundary would not match.
  for (int i = 0; i < 120; ++i) {
    description.catalogs.push_back({"catalog_" + std::to_string(119 - i), types[i % 3]});
  }
  Connect(description, {{"Workgroup", "streaming"}});

  const CatalogList catalogs = client_->RetrieveCatalogs();
  // An ASSERT, because the loop below indexes up to catalogs[119] and must not run on a shorter
  // list.
  ASSERT_EQ(catalogs.size(), 120u);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(catalogs[i],
              std::make_pair("catalog_" + std::to_string(119 - i), std::string(types[i % 3])));
  }
  EXPECT_EQ(Count("ListDataCatalogs"), 3);  // pages of 50
  // The last of the three requests is the one read here, so the workgroup is shown to go with
  // follow-up pages too.
  EXPECT_NE(LastBody("ListDataCatalogs").find("\"WorkGroup\":\"streaming\""), std::string::npos);

  // The first catalog serves the sample's first two databases.
  EXPECT_EQ(client_->RetrieveSchemas("catalog_119"), (SchemaList{"default", "shop"}));
  const auto [state, message] = Failure([&] { client_->RetrieveSchemas("no_such_catalog"); });
  EXPECT_EQ(state, "HY000");
  EXPECT_EQ(message,
            "[VeltroQuarlo][QuarloClientError]: ExceptionName: MetadataException, ErrorType: 131, "
            "ExceptionMessage: Catalog no_such_catalog does not exist. (ListDatabases at " +
                service_->BaseUrl() + ": HTTP status 400)");
}

TEST_F(CatalogDataCallsTest, SingleCatalogAndSchemaPinTheListsToTheSettings) {
  // The catalog is given in lower case on purpose: it must match ZylDataCatalog regardless of
  // case.
  Connect(quarlo_local::ServiceDescription(),
          {{"UseSingleCatalogAndSchema", "1"}, {"Catalog", "zyldatacatalog"}});
  // The service still lists the catalogs; the one kept is written as the service writes it.
  EXPECT_EQ(client_->RetrieveCatalogs(), (CatalogList{{"ZylDataCatalog", "MORRICK"}}));
  EXPECT_EQ(Count("ListDataCatalogs"), 1);
  // One letter short of the real name: the whole name is compared, not a prefix, and no match
  // gives an empty list instead of a failure.
  settings_.Set("Catalog", "ZylDataCatalo");
  EXPECT_TRUE(client_->RetrieveCatalogs().empty());

  // The schema was not set by this test, so "default" comes from SetDefaults.
  EXPECT_EQ(client_->RetrieveSchemas("ZylDataCatalog"), (SchemaList{"default"}));
  // An empty setting still pins the list: the result is one empty name, not an empty list and not
  // the service's databases.
  settings_.Set("Schema", "");
  EXPECT_EQ(client_->RetrieveSchemas("ZylDataCatalog"), (SchemaList{""}));
  EXPECT_EQ(Count("ListDatabases"), 0);
}

TEST_F(CatalogDataCallsTest, ListApiTablesCarryColumnsThenPartitionKeys) {
  quarlo_local::ServiceDescription description;
  description.described_tables.push_back(
      {"default",
       "events",
       false,
       {{"id", "int"}, {"tags", "array<string>"}, {"amount", "decimal(10,2)"}},
       {{"day", "date"}, {"region", "string"}}});
  // Three stored tables, events and these 60 make 64, enough to need a second page; extra_59 lands
  // at index 3 + 1 + 59 = 63.
  for (int i = 0; i < 60; ++i) {
    description.described_tables.push_back(
        {"default", "extra_" + std::to_string(i), false, {{"n", "bigint"}}, {}});
  }
  Connect(description);

  const TableList tables =
      client_->RetrieveTables("ZylDataCatalog", "MORRICK", "default", "all_types", true);
  ASSERT_EQ(tables.size(), 64u);  // three stored tables, the described ones, from two pages
  EXPECT_EQ(Count("ListTableMetadata"), 2);
  EXPECT_EQ(tables[0].tableName, "all_types");
  EXPECT_EQ(tables[0].tableType, "EXTERNAL_TABLE");
  EXPECT_EQ(tables[0].columns.size(), 15u);
  EXPECT_EQ(tables[0].columns[5],
            std::make_pair(std::string("price"), std::string("decimal(10,2)")));
  EXPECT_EQ(tables[3].tableName, "events");
  // The list API's columns come first in declared order, with the partition keys day and region
  // appended after them.
  EXPECT_EQ(tables[3].columns, (ColumnList{{"id", "int"},
                                           {"tags", "array<string>"},
                                           {"amount", "decimal(10,2)"},
                                           {"day", "date"},
                                           {"region", "string"}}));
  EXPECT_EQ(tables[63].tableName, "extra_59");
  // The table pattern does not narrow the list API's answer: the caller filters.
  EXPECT_EQ(LastBody("ListTableMetadata").find("Expression"), std::string::npos);

  for (const TableInfo& table :
       client_->RetrieveTablesWithQuarloAPI("ZylDataCatalog", "default", "", false)) {
    EXPECT_TRUE(table.columns.empty()) << table.tableName;
  }
  // Called directly, the list API does apply the pattern: "ev*" keeps events and drops the extra_
  // tables, which share only the first letter.
  EXPECT_EQ(NamesOf(client_->RetrieveTablesWithQuarloAPI("ZylDataCatalog", "default", "ev*", true)),
            (std::vector<std::string>{"events"}));

  // The table read leaves the partition keys out.
  EXPECT_EQ(client_->RetrieveColumns("ZylDataCatalog", "default", "events"),
            (ColumnList{{"id", "int"}, {"tags", "array<string>"}, {"amount", "decimal(10,2)"}}));
  EXPECT_NE(LastBody("GetTableMetadata").find("\"WorkGroup\":\"primary\""), std::string::npos);
  // A missing table, and below it a missing database, must surface as failures, never as empty
  // lists.
  EXPECT_EQ(Failure([&] { client_->RetrieveColumns("ZylDataCatalog", "default", "nope"); }).first,
            "HY000");
  EXPECT_EQ(Failure([&] {
              client_->RetrieveTables("ZylDataCatalog", "MORRICK", "nodb", "", true);
            }).first,
            "HY000");
}

TEST_F(CatalogDataCallsTest, FunctionServiceCatalogsListTablesWithTheListingStatement) {
  Connect(quarlo_local::ServiceDescription());
  // RUNLET takes the statement without UseQueryToListTables being set here, so the setting is on
  // by default.
  const TableList tables =
      client_->RetrieveTables("runlet_catalog", "RUNLET", "inventory", "", true);
  EXPECT_EQ(NamesOf(tables), (std::vector<std::string>{"parts"}));
  for (const TableInfo& table : tables) {
    // The statement's tables carry the type "EXTERNAL", where the list API gave "EXTERNAL_TABLE",
    // and have no columns even though the last argument asks for them.
    EXPECT_EQ(table.tableType, "EXTERNAL");
    EXPECT_TRUE(table.columns.empty());
  }
  EXPECT_EQ(Count("ListTableMetadata"), 0);
  const std::string start = LastBody("StartQueryExecution");
  EXPECT_NE(start.find("\"QueryString\":\"SHOW TABLES in `inventory`\""), std::string::npos)
      << start;
  // Catalog and database travel in the request beside the statement, whose text names only the
  // database.
  EXPECT_NE(start.find("\"Catalog\":\"runlet_catalog\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"Database\":\"inventory\""), std::string::npos) << start;

  EXPECT_EQ(NamesOf(client_->RetrieveTables("runlet_catalog", "RUNLET", "inventory", "par*", false)),
            (std::vector<std::string>{"parts"}));
  // A pattern that matches nothing gives an empty list, not a failure.
  EXPECT_EQ(NamesOf(client_->RetrieveTables("runlet_catalog", "RUNLET", "inventory", "x*", false)),
            (std::vector<std::string>{}));

  // Another type name, or the setting off, takes the list API.
  const struct {
    // The type is compared exactly: "runlet" in lower case goes to the list API even with the
    // setting on.
    const char* type;
    const char* use_query;
  } list_api_cases[] = {{"runlet", "1"}, {"RUNLET", "0"}, {"MORRICK", "1"}, {"", "1"}};
  for (const auto& c : list_api_cases) {
    settings_.Set("UseQueryToListTables", c.use_query);
    // The count keeps growing over the cases, so each one is measured against its own starting
    // value.
    const int before = Count("ListTableMetadata");
    EXPECT_EQ(client_->RetrieveTables("runlet_catalog", c.type, "inventory", "", false).size(), 1u);
    EXPECT_EQ(Count("ListTableMetadata"), before + 1) << c.type << " " << c.use_query;
  }

  // A database the service does not have makes the statement fail.
  EXPECT_FALSE(Failure([&] {
                 client_->RetrieveTablesWithQuery("runlet_catalog", "no_such_db", "");
               }).first.empty());
}

TEST_F(CatalogDataCallsTest, TheDatabaseNameNeverChangesTheListingStatement) {
  Connect(quarlo_local::ServiceDescription());
  // Pasted raw, this name would add a pattern and list the customers of "shop".
  const auto [state, message] =
      Failure([&] { client_->RetrieveTablesWithQuery("runlet_catalog", "shop 'cust*'", ""); });
  // The statement does reach the service, which takes everything between the backticks as one
  // database name and fails because there is none.
  EXPECT_EQ(state, "42000") << message;
  EXPECT_NE(LastBody("StartQueryExecution").find("SHOW TABLES in `shop 'cust*'`"),
            std::string::npos);

  // Backticks are doubled in the schema and single quotes in the pattern, each on its own: we`ird
  // becomes we``ird, and the pair in x'' becomes four, not two. An empty pattern adds no quoted
  // part at all.
  const struct {
    const char* schema;
    const char* pattern;
    const char* query;
  } cases[] = {
      {"default", "", "SHOW TABLES in `default`"},
      {"we`ird", "it's", "SHOW TABLES in `we``ird` 'it''s'"},
      {"a b", "x'' or '1'='1", "SHOW TABLES in `a b` 'x'''' or ''1''=''1'"},
  };
  for (const auto& c : cases) {
    const QueryContext context = GetQueryContextToListTables("cat", c.schema, c.pattern);
    EXPECT_EQ(context.query, c.query);
    EXPECT_EQ(context.catalog, "cat");
    // The context keeps the database name as given; only the statement's text holds the quoted
    // form.
    EXPECT_EQ(context.database, c.schema);
    EXPECT_TRUE(context.useContext);
  }
  // An empty schema is refused while the statement is being built, before any request could be
  // made.
  EXPECT_EQ(Failure([] { GetQueryContextToListTables("cat", "", "x"); }).first, "HY000");
  // The explicit length 3 keeps the NUL inside the name; built from the literal alone, the string
  // would end at "a" and pass as an ordinary name.
  EXPECT_EQ(Failure([] { GetQueryContextToListTables("cat", std::string("a\0b", 3), ""); }).first,
            "HY000");
}

}  // namespace
