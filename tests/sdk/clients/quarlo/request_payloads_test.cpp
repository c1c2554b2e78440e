/*
 * Checks the exact request bodies and headers that the query service's request classes produce.
 * One helper builds a default-constructed request of each type, and two tests walk that list for
 * the empty body and the headers. The other tests set members and compare the whole text, so key
 * order, tabs and line breaks all count. StartQueryExecution is treated apart because it holds a
 * token from construction on and so never has an empty body. The nested configuration shapes are
 * also written on their own, in compact form.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sdk/clients/quarlo/model/get_query_execution_request.h"
#include "sdk/clients/quarlo/model/get_query_results_request.h"
#include "sdk/clients/quarlo/model/get_table_metadata_request.h"
#include "sdk/clients/quarlo/model/get_work_group_request.h"
#include "sdk/clients/quarlo/model/list_data_catalogs_request.h"
#include "sdk/clients/quarlo/model/list_databases_request.h"
#include "sdk/clients/quarlo/model/list_table_metadata_request.h"
#include "sdk/clients/quarlo/model/list_tags_for_resource_request.h"
#include "sdk/clients/quarlo/model/start_query_execution_request.h"

using namespace Zyl::Quarlo::Model;

namespace {

// The order here is tied to the names array in the header test, which is matched by index. A new
// request type needs its name at the same index there, because that loop runs to the length of
// this list. The caller owns the requests.
std::vector<std::unique_ptr<Zyl::Quarlo::QuarloRequest>> EveryRequest() {
  std::vector<std::unique_ptr<Zyl::Quarlo::QuarloRequest>> requests;
  requests.push_back(std::make_unique<GetQueryExecutionRequest>());
  requests.push_back(std::make_unique<GetQueryResultsRequest>());
  requests.push_back(std::make_unique<GetTableMetadataRequest>());
  requests.push_back(std::make_unique<GetWorkGroupRequest>());
  requests.push_back(std::make_unique<ListDataCatalogsRequest>());
  requests.push_back(std::make_unique<ListDatabasesRequest>());
  requests.push_back(std::make_unique<ListTableMetadataRequest>());
  requests.push_back(std::make_unique<ListTagsForResourceRequest>());
  requests.push_back(std::make_unique<StartQueryExecutionRequest>());
  return requests;
}

TEST(QuarloRequestPayloads, EmptyRequestsWriteAnEmptyObject) {
  for (const auto& request : EveryRequest()) {
    // This request already carries a token when constructed, so its body has a member; the token
    // test below covers it. Building a std::string makes the comparison go by characters and not
    // by pointer.
    if (std::string(request->GetServiceRequestName()) == "StartQueryExecution") continue;
    // An object without members is written with a line break after the closing brace, while the
    // bodies with members below end at the brace itself.
    EXPECT_EQ(request->SerializePayload(), "{\n}\n") << request->GetServiceRequestName();
  }
}

TEST(QuarloRequestPayloads, EveryRequestCarriesTheHeadersOfItsOperation) {
  const char* const names[] = {"GetQueryExecution", "GetQueryResults",   "GetTableMetadata",
                               "GetWorkGroup",      "ListDataCatalogs",  "ListDatabases",
                               "ListTableMetadata", "ListTagsForResource", "StartQueryExecution"};
  const auto requests = EveryRequest();
  for (size_t i = 0; i < requests.size(); ++i) {
    // EXPECT_STREQ compares the characters; a plain EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(requests[i]->GetServiceRequestName(), names[i]);
    // The whole collection is compared, so an extra header fails as surely as a missing one. The
    // target is the prefix plus the operation name, for example VeltroQuarlo.GetWorkGroup.
    const Zyl::Http::HeaderValueCollection expected{
        {"X-Qor-Target", std::string("VeltroQuarlo.") + names[i]},
        {"content-type", "application/x-qor-json-1.1"},
        {"x-qor-api-version", "2017-05-18"}};
    EXPECT_EQ(requests[i]->GetHeaders(), expected) << names[i];
  }
}

// Keys in declaration order whatever order the caller set them in; set members are written even
// when they hold their defaults.
TEST(QuarloRequestPayloads, BodiesHoldTheSetMembersInDeclarationOrder) {
  // The setters run in the reverse of the expected key order, so a writer that followed the order
  // of the calls would fail. The 0 and the empty text must still appear, because their setters
  // were called.
  GetQueryResultsRequest results;
  results.SetMaxResults(0);
  results.SetNextToken("");
  results.SetQueryExecutionId("q-1");
  // The layout per member is a tab, the quoted key, a colon, a tab and the value. A comma ends
  // each member but the last.
  EXPECT_EQ(results.SerializePayload(),
            "{\n\t\"QueryExecutionId\":\t\"q-1\",\n\t\"NextToken\":\t\"\",\n\t\"MaxResults\":\t0\n}");

  GetQueryExecutionRequest execution;
  execution.SetQueryExecutionId("q-1");
  EXPECT_EQ(execution.SerializePayload(), "{\n\t\"QueryExecutionId\":\t\"q-1\"\n}");

  GetTableMetadataRequest table;
  table.SetWorkGroup("wg");
  table.SetTableName("t");
  table.SetDatabaseName("d");
  table.SetCatalogName("c");
  EXPECT_EQ(table.SerializePayload(),
            "{\n\t\"CatalogName\":\t\"c\",\n\t\"DatabaseName\":\t\"d\",\n\t\"TableName\":\t\"t\",\n"
            "\t\"WorkGroup\":\t\"wg\"\n}");

  GetWorkGroupRequest workGroup;
  workGroup.SetWorkGroup("primary");
  EXPECT_EQ(workGroup.SerializePayload(), "{\n\t\"WorkGroup\":\t\"primary\"\n}");

  // NextToken comes before MaxResults here as in the other paged requests, although the calls are
  // made the other way round.
  ListDataCatalogsRequest catalogs;
  catalogs.SetWorkGroup("wg");
  catalogs.SetMaxResults(50);
  catalogs.SetNextToken("n");
  EXPECT_EQ(catalogs.SerializePayload(),
            "{\n\t\"NextToken\":\t\"n\",\n\t\"MaxResults\":\t50,\n\t\"WorkGroup\":\t\"wg\"\n}");

  ListDatabasesRequest databases;
  databases.SetWorkGroup("wg");
  databases.SetCatalogName("c");
  EXPECT_EQ(databases.SerializePayload(), "{\n\t\"CatalogName\":\t\"c\",\n\t\"WorkGroup\":\t\"wg\"\n}");

  // All six members are set, again in reverse, so each neighbouring pair of keys has its order
  // checked. The percent sign in the expression passes through unescaped.
  ListTableMetadataRequest tables;
  tables.SetWorkGroup("wg");
  tables.SetMaxResults(50);
  tables.SetNextToken("n");
  tables.SetExpression("ord%");
  tables.SetDatabaseName("d");
  tables.SetCatalogName("c");
  EXPECT_EQ(tables.SerializePayload(),
            "{\n\t\"CatalogName\":\t\"c\",\n\t\"DatabaseName\":\t\"d\",\n\t\"Expression\":\t\"ord%\",\n"
            "\t\"NextToken\":\t\"n\",\n\t\"MaxResults\":\t50,\n\t\"WorkGroup\":\t\"wg\"\n}");

  ListTagsForResourceRequest tags;
  tags.SetMaxResults(2);
  tags.SetResourceNUV("nuv:wg");
  EXPECT_EQ(tags.SerializePayload(), "{\n\t\"ResourceNUV\":\t\"nuv:wg\",\n\t\"MaxResults\":\t2\n}");
}

// Two const objects on which no setter is called must already hold tokens, so the token is made
// during construction and not while the body is written.
TEST(QuarloStartQueryExecutionPayload, EveryRequestObjectDrawsItsOwnToken) {
  // This is the form of a version 4 UUID in upper-case hex: the third group starts with 4 and the
  // fourth with 8, 9, A or B. regex_match demands that the whole text fits, so lower-case digits
  // or surrounding braces would fail.
  const std::regex uuid4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const StartQueryExecutionRequest first;
  const StartQueryExecutionRequest second;
  ASSERT_TRUE(first.ClientRequestTokenHasBeenSet());
  EXPECT_TRUE(std::regex_match(first.GetClientRequestToken(), uuid4)) << first.GetClientRequestToken();
  EXPECT_NE(first.GetClientRequestToken(), second.GetClientRequestToken());
  const std::string body = "{\n\t\"ClientRequestToken\":\t\"" + first.GetClientRequestToken() + "\"\n}";
  EXPECT_EQ(first.SerializePayload(), body);
  EXPECT_EQ(first.SerializePayload(), body);  // sent again: the same token
}

// Each inner shape is filled before it is handed to the one around it, so the expected text does
// not depend on later changes to an inner object.
TEST(QuarloStartQueryExecutionPayload, NestedObjectsFollowTheSameRule) {
  StartQueryExecutionRequest request;
  ResultReuseByAgeConfiguration byAge;
  byAge.SetEnabled(true);
  ResultReuseConfiguration reuse;
  reuse.SetResultReuseByAgeConfiguration(byAge);
  request.SetResultReuseConfiguration(reuse);
  // An empty list that was set is written as [] and not left out.
  request.SetExecutionParameters({});
  request.SetWorkGroup("wg");
  EncryptionConfiguration encryption;
  // NOT_SET has no text of its own, but calling the setter marks the member as set, so the key is
  // written with an empty text.
  encryption.SetEncryptionOption(EncryptionOption::NOT_SET);
  AclConfiguration acl;
  acl.SetBrelkAclOption(BrelkAclOption::BUCKET_OWNER_FULL_CONTROL);
  ResultConfiguration results;
  results.SetAclConfiguration(acl);
  results.SetEncryptionConfiguration(encryption);
  results.SetOutputLocation("brelk://bucket/out/");
  request.SetResultConfiguration(results);
  request.SetQueryExecutionContext(QueryExecutionContext());
  // A fixed token replaces the one drawn at construction; without this the expected text could not
  // be a constant.
  request.SetClientRequestToken("token");
  request.SetQueryString("");
  // Indentation grows by one tab for each level, so "Enabled", three levels deep, has three tabs,
  // and a closing brace lines up with its key. The empty context still takes two lines, while the
  // empty list stays on one.
  EXPECT_EQ(request.SerializePayload(),
            "{\n\t\"QueryString\":\t\"\",\n\t\"ClientRequestToken\":\t\"token\",\n"
            "\t\"QueryExecutionContext\":\t{\n\t},\n"
            "\t\"ResultConfiguration\":\t{\n\t\t\"OutputLocation\":\t\"brelk://bucket/out/\",\n"
            "\t\t\"EncryptionConfiguration\":\t{\n\t\t\t\"EncryptionOption\":\t\"\"\n\t\t},\n"
            "\t\t\"AclConfiguration\":\t{\n\t\t\t\"BrelkAclOption\":\t\"BUCKET_OWNER_FULL_CONTROL\"\n\t\t}\n\t},\n"
            "\t\"WorkGroup\":\t\"wg\",\n\t\"ExecutionParameters\":\t[],\n"
            "\t\"ResultReuseConfiguration\":\t{\n\t\t\"ResultReuseByAgeConfiguration\":\t{\n"
            "\t\t\t\"Enabled\":\ttrue\n\t\t}\n\t}\n}");

  StartQueryExecutionRequest usual;
  usual.SetClientRequestToken("token");
  QueryExecutionContext context;
  context.SetDatabase("sales");
  usual.SetWorkGroup("wg");
  usual.SetQueryExecutionContext(context);
  usual.SetExecutionParameters({"1", "'x'"});
  usual.SetQueryString("SELECT 1");
  // List elements stay on one line, separated by a comma and a blank, and the parameter 1 is
  // written as the text "1". ResultConfiguration was never set, so its key is absent.
  EXPECT_EQ(usual.SerializePayload(),
            "{\n\t\"QueryString\":\t\"SELECT 1\",\n\t\"ClientRequestToken\":\t\"token\",\n"
            "\t\"QueryExecutionContext\":\t{\n\t\t\"Database\":\t\"sales\"\n\t},\n"
            "\t\"WorkGroup\":\t\"wg\",\n\t\"ExecutionParameters\":\t[\"1\", \"'x'\"]\n}");
}

// Writers look only at the flags: false, zero, negative and empty values are written, and a set
// shape with nothing set inside is an empty object.
TEST(QuarloConfigurationWriters, FlagsAloneDecideWhatIsWritten) {
  ResultReuseByAgeConfiguration byAge;
  byAge.SetMaxAgeInMinutes(-5);
  byAge.SetEnabled(false);
  EXPECT_EQ(byAge.Jsonize().View().WriteCompact(), R"({"Enabled":false,"MaxAgeInMinutes":-5})");
  // Enabled is not set here, so its key is missing, whereas the shape above writes it as false. A
  // reader of the body can tell the two apart.
  ResultReuseByAgeConfiguration onlyAge;
  onlyAge.SetMaxAgeInMinutes(0);
  EXPECT_EQ(onlyAge.Jsonize().View().WriteCompact(), R"({"MaxAgeInMinutes":0})");

  ResultConfiguration results;
  results.SetAclConfiguration(AclConfiguration());
  EncryptionConfiguration encryption;
  encryption.SetKmsKey("");
  results.SetEncryptionConfiguration(encryption);
  results.SetExpectedBucketOwner("owner");
  // The ACL is set first but written last, and it appears as {} because only the outer flag is
  // set. The empty key text is written for the same reason.
  EXPECT_EQ(results.Jsonize().View().WriteCompact(),
            R"({"EncryptionConfiguration":{"KmsKey":""},"ExpectedBucketOwner":"owner","AclConfiguration":{}})");
  EXPECT_EQ(ResultReuseConfiguration().Jsonize().View().WriteCompact(), "{}");
}

}  // namespace
