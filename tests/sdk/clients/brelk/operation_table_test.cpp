// The operation table on the wire: every sent operation against the loopback recording server,
// its method, path, query and signature, its required fields in order, and its answer to a bare
// 2xx. The expected rows are written by hand, one per operation, never derived from the
// description.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_requests.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/core_errors.h"
#include "signature.h"
#include "support/http_test_server.h"

namespace {

using Zyl::Brelk::BrelkClient;
using namespace Zyl::Brelk::Model;

using BrelkTableFields = std::map<std::string, std::string>;

struct BrelkTableAnswer {
  bool success = false;
  int errorType = 0;
  std::string message;
};

template <typename R, typename = void>
struct BrelkTableHasKey : std::false_type {};
template <typename R>
struct BrelkTableHasKey<R, std::void_t<decltype(std::declval<R&>().SetKey(""))>> : std::true_type {};
template <typename R, typename = void>
struct BrelkTableHasId : std::false_type {};
template <typename R>
struct BrelkTableHasId<R, std::void_t<decltype(std::declval<R&>().SetId(""))>> : std::true_type {};
template <typename R, typename = void>
struct BrelkTableHasUploadId : std::false_type {};
template <typename R>
struct BrelkTableHasUploadId<R, std::void_t<decltype(std::declval<R&>().SetUploadId(""))>> : std::true_type {};

// Sets the named fields the request has; a field it lacks stays unset, so a row whose request
// misses a member fails on the wire or on its required fields.
template <typename Request>
void BrelkTableFill(Request& request, const BrelkTableFields& fields) {
  for (const auto& [name, value] : fields) {
    if (name == "Bucket") request.SetBucket(value);
    if constexpr (BrelkTableHasKey<Request>::value) {
      if (name == "Key") request.SetKey(value);
    }
    if constexpr (BrelkTableHasId<Request>::value) {
      if (name == "Id") request.SetId(value);
    }
    if constexpr (BrelkTableHasUploadId<Request>::value) {
      if (name == "UploadId") request.SetUploadId(value);
    }
  }
}

using BrelkTableCall = std::function<BrelkTableAnswer(const BrelkClient&, const BrelkTableFields&)>;

template <typename Request, typename Outcome>
BrelkTableCall BrelkVia(Outcome (BrelkClient::*method)(const Request&) const) {
  return [method](const BrelkClient& client, const BrelkTableFields& fields) {
    Request request;
    BrelkTableFill(request, fields);
    const Outcome outcome = (client.*method)(request);
    return BrelkTableAnswer{outcome.IsSuccess(), static_cast<int>(outcome.GetError().GetErrorType()),
                            outcome.GetError().GetMessage()};
  };
}

struct BrelkTableRow {
  const char* operation;
  const char* method;
  bool keyPath;
  // As sent: the row's text, then the request's parameters; once a parameter is there the
  // signer rewrites the query in its canonical order (a bare name becomes "name=name").
  const char* query;
  std::vector<std::string> required;
  BrelkTableCall call;
};

const std::vector<std::string> kBucket = {"Bucket"};
const std::vector<std::string> kBucketKey = {"Bucket", "Key"};
const std::vector<std::string> kBucketId = {"Bucket", "Id"};

const std::vector<BrelkTableRow>& BrelkTable() {
  static const std::vector<BrelkTableRow> rows = {
      {"AbortMultipartUpload", "DELETE", true, "uploadId=up-1", {"Bucket", "Key", "UploadId"},
       BrelkVia(&BrelkClient::AbortMultipartUpload)},
      {"CreateMultipartUpload", "POST", true, "uploads", kBucketKey, BrelkVia(&BrelkClient::CreateMultipartUpload)},
      {"DeleteBucket", "DELETE", false, "", kBucket, BrelkVia(&BrelkClient::DeleteBucket)},
      {"DeleteBucketAnalyticsConfiguration", "DELETE", false, "analytics=analytics&id=cfg", kBucketId,
       BrelkVia(&BrelkClient::DeleteBucketAnalyticsConfiguration)},
      {"DeleteBucketCors", "DELETE", false, "cors", kBucket, BrelkVia(&BrelkClient::DeleteBucketCors)},
      {"DeleteBucketEncryption", "DELETE", false, "encryption", kBucket, BrelkVia(&BrelkClient::DeleteBucketEncryption)},
      {"DeleteBucketIntelligentTieringConfiguration", "DELETE", false,
       "id=cfg&intelligent-tiering=intelligent-tiering", kBucketId,
       BrelkVia(&BrelkClient::DeleteBucketIntelligentTieringConfiguration)},
      {"DeleteBucketInventoryConfiguration", "DELETE", false, "id=cfg&inventory=inventory", kBucketId,
       BrelkVia(&BrelkClient::DeleteBucketInventoryConfiguration)},
      {"DeleteBucketLifecycle", "DELETE", false, "lifecycle", kBucket, BrelkVia(&BrelkClient::DeleteBucketLifecycle)},
      {"DeleteBucketMetricsConfiguration", "DELETE", false, "id=cfg&metrics=metrics", kBucketId,
       BrelkVia(&BrelkClient::DeleteBucketMetricsConfiguration)},
      {"DeleteBucketOwnershipControls", "DELETE", false, "ownershipControls", kBucket,
       BrelkVia(&BrelkClient::DeleteBucketOwnershipControls)},
      {"DeleteBucketPolicy", "DELETE", false, "policy", kBucket, BrelkVia(&BrelkClient::DeleteBucketPolicy)},
      {"DeleteBucketReplication", "DELETE", false, "replication", kBucket,
       BrelkVia(&BrelkClient::DeleteBucketReplication)},
      {"DeleteBucketTagging", "DELETE", false, "tagging", kBucket, BrelkVia(&BrelkClient::DeleteBucketTagging)},
      {"DeleteBucketWebsite", "DELETE", false, "website", kBucket, BrelkVia(&BrelkClient::DeleteBucketWebsite)},
      {"DeleteObject", "DELETE", true, "", kBucketKey, BrelkVia(&BrelkClient::DeleteObject)},
      {"DeleteObjectTagging", "DELETE", true, "tagging", kBucketKey, BrelkVia(&BrelkClient::DeleteObjectTagging)},
      {"DeletePublicAccessBlock", "DELETE", false, "publicAccessBlock", kBucket,
       BrelkVia(&BrelkClient::DeletePublicAccessBlock)},
      {"GetBucketAccelerateConfiguration", "GET", false, "accelerate", kBucket,
       BrelkVia(&BrelkClient::GetBucketAccelerateConfiguration)},
      {"GetBucketAcl", "GET", false, "acl", kBucket, BrelkVia(&BrelkClient::GetBucketAcl)},
      {"GetBucketAnalyticsConfiguration", "GET", false, "analytics=analytics&id=cfg", kBucketId,
       BrelkVia(&BrelkClient::GetBucketAnalyticsConfiguration)},
      {"GetBucketCors", "GET", false, "cors", kBucket, BrelkVia(&BrelkClient::GetBucketCors)},
      {"GetBucketEncryption", "GET", false, "encryption", kBucket, BrelkVia(&BrelkClient::GetBucketEncryption)},
      {"GetBucketIntelligentTieringConfiguration", "GET", false,
       "id=cfg&intelligent-tiering=intelligent-tiering", kBucketId,
       BrelkVia(&BrelkClient::GetBucketIntelligentTieringConfiguration)},
      {"GetBucketInventoryConfiguration", "GET", false, "id=cfg&inventory=inventory", kBucketId,
       BrelkVia(&BrelkClient::GetBucketInventoryConfiguration)},
      {"GetBucketLifecycleConfiguration", "GET", false, "lifecycle", kBucket,
       BrelkVia(&BrelkClient::GetBucketLifecycleConfiguration)},
      {"GetBucketLocation", "GET", false, "location", kBucket, BrelkVia(&BrelkClient::GetBucketLocation)},
      {"GetBucketLogging", "GET", false, "logging", kBucket, BrelkVia(&BrelkClient::GetBucketLogging)},
      {"GetBucketMetricsConfiguration", "GET", false, "id=cfg&metrics=metrics", kBucketId,
       BrelkVia(&BrelkClient::GetBucketMetricsConfiguration)},
      {"GetBucketNotificationConfiguration", "GET", false, "notification", kBucket,
       BrelkVia(&BrelkClient::GetBucketNotificationConfiguration)},
      {"GetBucketOwnershipControls", "GET", false, "ownershipControls", kBucket,
       BrelkVia(&BrelkClient::GetBucketOwnershipControls)},
      {"GetBucketPolicy", "GET", false, "policy", kBucket, BrelkVia(&BrelkClient::GetBucketPolicy)},
      {"GetBucketPolicyStatus", "GET", false, "policyStatus", kBucket, BrelkVia(&BrelkClient::GetBucketPolicyStatus)},
      {"GetBucketReplication", "GET", false, "replication", kBucket, BrelkVia(&BrelkClient::GetBucketReplication)},
      {"GetBucketRequestPayment", "GET", false, "requestPayment", kBucket,
       BrelkVia(&BrelkClient::GetBucketRequestPayment)},
      {"GetBucketTagging", "GET", false, "tagging", kBucket, BrelkVia(&BrelkClient::GetBucketTagging)},
      {"GetBucketVersioning", "GET", false, "versioning", kBucket, BrelkVia(&BrelkClient::GetBucketVersioning)},
      {"GetBucketWebsite", "GET", false, "website", kBucket, BrelkVia(&BrelkClient::GetBucketWebsite)},
      {"GetObject", "GET", true, "", kBucketKey, BrelkVia(&BrelkClient::GetObject)},
      {"GetObjectAcl", "GET", true, "acl", kBucketKey, BrelkVia(&BrelkClient::GetObjectAcl)},
      {"GetObjectLegalHold", "GET", true, "legal-hold", kBucketKey, BrelkVia(&BrelkClient::GetObjectLegalHold)},
      {"GetObjectLockConfiguration", "GET", false, "object-lock", kBucket,
       BrelkVia(&BrelkClient::GetObjectLockConfiguration)},
      {"GetObjectRetention", "GET", true, "retention", kBucketKey, BrelkVia(&BrelkClient::GetObjectRetention)},
      {"GetObjectTagging", "GET", true, "tagging", kBucketKey, BrelkVia(&BrelkClient::GetObjectTagging)},
      {"GetObjectTorrent", "GET", true, "torrent", kBucketKey, BrelkVia(&BrelkClient::GetObjectTorrent)},
      {"GetPublicAccessBlock", "GET", false, "publicAccessBlock", kBucket, BrelkVia(&BrelkClient::GetPublicAccessBlock)},
      {"HeadObject", "HEAD", true, "", kBucketKey, BrelkVia(&BrelkClient::HeadObject)},
  };
  return rows;
}

// Holds "/" in both: the bucket travels as a path below the loopback host, the key as written.
const char kBrelkTableBucket[] = "tbl/part";
const char kBrelkTableKey[] = "dir//a/./b/";

BrelkTableFields BrelkTableValues() {
  return {{"Bucket", kBrelkTableBucket}, {"Key", kBrelkTableKey}, {"Id", "cfg"}, {"UploadId", "up-1"}};
}

class BrelkOperationTable : public quarlo::testing::BrelkSdkTest {
 protected:
  const BrelkClient& Client() {
    return MakeClient(DriverConfiguration(BaseConfiguration(server.Url(""))));
  }
  quarlo::testing::HttpTestServer server;
};

TEST_F(BrelkOperationTable, EveryRowSendsItsMethodPathAndQuerySignedForTheService) {
  const BrelkClient& client = Client();
  const quarlo_local::SignatureVerifier verifier({"AKIDBRELK", "brelk-secret", ""}, std::chrono::minutes(5));
  quarlo_local::SignatureScope scope;
  scope.region = "us-east-1";
  scope.service = "brelk";
  scope.path_form = quarlo_local::PathForm::kAsSent;
  scope.unsigned_payload_allowed = true;
  for (const auto& row : BrelkTable()) {
    SCOPED_TRACE(row.operation);
    const size_t before = server.RequestCount();
    const BrelkTableAnswer answer = row.call(client, BrelkTableValues());
    // A bare 200: rows without a result succeed, and readers of an empty reply keep their defaults.
    EXPECT_TRUE(answer.success) << answer.errorType << " " << answer.message;
    ASSERT_EQ(server.RequestCount(), before + 1);
    const quarlo::testing::RecordedRequest sent = server.Requests().back();
    EXPECT_EQ(sent.method, row.method);
    const size_t question = sent.target.find('?');
    const std::string path = sent.target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : sent.target.substr(question + 1);
    EXPECT_EQ(path, row.keyPath ? std::string("/tbl/part/dir//a/./b/") : std::string("/tbl/part")) << sent.target;
    EXPECT_EQ(query, row.query) << sent.target;
    EXPECT_TRUE(sent.body.empty()) << sent.body;

    quarlo_local::SignedRequest signedRequest;
    signedRequest.method = sent.method;
    signedRequest.raw_path = path;
    signedRequest.raw_query = query;
    signedRequest.headers = sent.headers;
    signedRequest.body = sent.body;
    const auto verdict = verifier.Verify(signedRequest, scope, std::chrono::system_clock::now());
    EXPECT_TRUE(verdict.ok()) << verdict.message;
  }
}

TEST_F(BrelkOperationTable, TheFirstMissingRequiredFieldFailsUnsentAndEmptyTextPasses) {
  const BrelkClient& client = Client();
  for (const auto& row : BrelkTable()) {
    SCOPED_TRACE(row.operation);
    // The fields before the missing one are set, those after it too: only the order decides.
    for (size_t missing = 0; missing < row.required.size(); ++missing) {
      BrelkTableFields fields = BrelkTableValues();
      for (size_t i = 0; i < missing; ++i) fields[row.required[i]] = "";
      fields.erase(row.required[missing]);
      const size_t before = server.RequestCount();
      Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
      const BrelkTableAnswer answer = row.call(client, fields);
      EXPECT_FALSE(answer.success);
      EXPECT_EQ(answer.errorType, static_cast<int>(Zyl::Client::CoreErrors::MISSING_PARAMETER));
      EXPECT_EQ(answer.message, "Missing required field [" + row.required[missing] + "]");
      const std::vector<std::string> lines = log.Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("Required field: " + row.required[missing] + ", is not set"), std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find(row.operation), std::string::npos) << lines[0];
      EXPECT_EQ(server.RequestCount(), before);
    }
    // Every required field set to empty text: the call goes past the frame.
    BrelkTableFields empty = BrelkTableValues();
    for (const auto& name : row.required) empty[name] = "";
    const BrelkTableAnswer answer = row.call(client, empty);
    EXPECT_NE(answer.errorType, static_cast<int>(Zyl::Client::CoreErrors::MISSING_PARAMETER)) << answer.message;
  }
}

}  // namespace
