// The operation table on the wire: every operation of the client against the loopback recording
// server, its method, host, path, query, body and signature scope, its required fields in order,
// and its answer to a bare 2xx. The expected rows are written by hand, one per operation, never
// derived from the description.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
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

// Common shape for the outcomes of all operations, whose C++ types differ, so that one table can
// hold calls to every method. errorType is the error enum cast to int; the tests cast CoreErrors
// values the same way before comparing.
struct BrelkTableAnswer {
  bool success = false;
  int errorType = 0;
  std::string message;
};

// Whether request type R has a setter Set<Name> taking `value`.
#define BRELK_TABLE_SETTER(Name, value)                                                                  \
  template <typename R, typename = void>                                                                \
  struct BrelkTableHas##Name : std::false_type {};                                                      \
  template <typename R>                                                                                 \
  struct BrelkTableHas##Name<R, std::void_t<decltype(std::declval<R&>().Set##Name(value))>> : std::true_type {};
// Each line creates one probe. The specialization is chosen when the Set call compiles for R,
// otherwise the false primary template stands. The value is named inside decltype and never
// evaluated, so it fixes the argument type alone: text for most, an int for PartNumber, a shared
// stream for Body. A field newly handled in BrelkTableFill needs its probe here first.
BRELK_TABLE_SETTER(Bucket, std::string())
BRELK_TABLE_SETTER(Key, std::string())
BRELK_TABLE_SETTER(Id, std::string())
BRELK_TABLE_SETTER(UploadId, std::string())
BRELK_TABLE_SETTER(CopySource, std::string())
BRELK_TABLE_SETTER(ObjectAttributes, std::string())
BRELK_TABLE_SETTER(RequestRoute, std::string())
BRELK_TABLE_SETTER(RequestToken, std::string())
BRELK_TABLE_SETTER(PartNumber, 1)
BRELK_TABLE_SETTER(Body, std::shared_ptr<std::iostream>())
#undef BRELK_TABLE_SETTER

const char kBrelkTableBodyBytes[] = "table-bytes\n";

// Sets the named fields the request has; a field it lacks stays unset, so a row whose request
// misses a member fails on the wire or on its required fields. A streaming request gets a body.
template <typename Request>
void BrelkTableFill(Request& request, const BrelkTableFields& fields) {
  // The test is made at compile time because SetBody would not compile for a request that lacks
  // it. The body does not come from the fields map: a request with this setter gets one in every
  // call, whatever fields the test leaves out.
  if constexpr (BrelkTableHasBody<Request>::value) {
    // A new stream for each call, so reading starts at the first byte even if an earlier call has
    // read its own stream to the end.
    request.SetBody(std::make_shared<std::stringstream>(kBrelkTableBodyBytes));
    // Signed and sent as an empty header otherwise, which the loopback server does not record.
    request.SetContentType("text/plain");
  }
  // Each map entry runs past every branch below, and the one whose name matches calls its setter.
  // An entry with an empty value still calls the setter, while an entry absent from the map never
  // does. The missing-field test depends on that difference between set to empty and not set.
  for (const auto& [name, value] : fields) {
// The name serves three times: pasted into the probe, turned into text for the comparison, and
// pasted into the setter. With UploadId it checks BrelkTableHasUploadId, compares name with
// "UploadId" and calls SetUploadId. Map keys must therefore be spelled exactly like the setter's
// suffix.
#define BRELK_TABLE_TEXT(Name) \
  if constexpr (BrelkTableHas##Name<Request>::value) { \
    if (name == #Name) request.Set##Name(value);       \
  }
    BRELK_TABLE_TEXT(Bucket)
    BRELK_TABLE_TEXT(Key)
    BRELK_TABLE_TEXT(Id)
    BRELK_TABLE_TEXT(UploadId)
    BRELK_TABLE_TEXT(CopySource)
    BRELK_TABLE_TEXT(ObjectAttributes)
    BRELK_TABLE_TEXT(RequestRoute)
    BRELK_TABLE_TEXT(RequestToken)
#undef BRELK_TABLE_TEXT
    if constexpr (BrelkTableHasPartNumber<Request>::value) {
      // An empty text stands for the number's zero: set, though nothing to count.
      if (name == "PartNumber") request.SetPartNumber(value.empty() ? 0 : std::stoi(value));
    }
  }
}

using BrelkTableCall = std::function<BrelkTableAnswer(const BrelkClient&, const BrelkTableFields&)>;

// The error is read whether or not the call succeeded, so errorType and message are filled in for
// a success too, from whatever error the outcome then carries. The success flag alone says whether
// the call worked.
template <typename Outcome>
BrelkTableAnswer BrelkTableAnswerOf(const Outcome& outcome) {
  return BrelkTableAnswer{outcome.IsSuccess(), static_cast<int>(outcome.GetError().GetErrorType()),
                          outcome.GetError().GetMessage()};
}

// Deduces both the request and the outcome type from the method pointer, then hides them behind
// the common BrelkTableCall signature. A row needs nothing but the pointer. The method has to be
// const and take one const request reference; the ListBuckets call without a request does not fit
// and has its own wrapper.
template <typename Request, typename Outcome>
BrelkTableCall BrelkVia(Outcome (BrelkClient::*method)(const Request&) const) {
  // The method pointer is captured by value, since the returned callable lives on in the table
  // long after this function has returned.
  return [method](const BrelkClient& client, const BrelkTableFields& fields) {
    // Built anew on every call, so no field set by an earlier call can hide one that the test left
    // out this time.
    Request request;
    BrelkTableFill(request, fields);
    return BrelkTableAnswerOf((client.*method)(request));
  };
}

// Takes no request: the fields have nowhere to go.
BrelkTableCall BrelkListBucketsCall() {
  // Ignoring the fields is harmless for the missing-field test, because the ListBuckets row lists
  // no required ones and so never has one removed.
  return [](const BrelkClient& client, const BrelkTableFields&) { return BrelkTableAnswerOf(client.ListBuckets()); };
}

// The body a row expects to see at the server: empty, or the bytes of kBrelkTableBodyBytes. It
// does not steer the sending. BrelkTableFill attaches a stream according to the request's setters,
// and the first test compares the two.
enum class BrelkTableBody { kNone, kStream };

// One expected request together with the call that should produce it. The last three constructor
// parameters default to no body, no host prefix and the usual signing name, so a row spells them
// out only where it differs. The text pointers are not owned and must point at literals or other
// static storage, as the table outlives any local.
struct BrelkTableRow {
  BrelkTableRow(const char* operation, const char* method, const char* path, const char* query,
                std::vector<std::string> required, BrelkTableCall call, BrelkTableBody body = BrelkTableBody::kNone,
                const char* hostPrefix = "", const char* scope = "brelk")
      : operation(operation), method(method), path(path), query(query), required(std::move(required)),
        call(std::move(call)), body(body), hostPrefix(hostPrefix), scope(scope) {}

  // Must match the name the client writes in its error log, since the missing-field test looks for
  // it there, and it also serves as the sort key of the table.
  const char* operation;
  const char* method;
  const char* path;
  // As sent: the row's text, then the request's parameters; once a parameter is there the
  // signer rewrites the query in its canonical order (a bare name becomes "name=name").
  const char* query;
  // The names are keys of BrelkTableValues() and also appear word for word in the expected error
  // message. The missing-field test blanks the entries that stand before the one it removes, so
  // their order decides which fields are empty in each pass.
  std::vector<std::string> required;
  BrelkTableCall call;
  BrelkTableBody body;
  // Put in front of the endpoint's host; the signing name of the scope.
  const char* hostPrefix;
  // Goes into the scope that the signature is checked against. WriteGetObjectResponse is the one
  // row that signs under another name than the default, and also the one with a host prefix.
  const char* scope;
};

// The bucket "tbl/part" travels as a path below the loopback host, the key "dir//a/./b/" after
// it as written.
const char kBrelkTableBucketPath[] = "/tbl/part";
// The bucket path, a slash and the key: "/tbl/part" + "/" + "dir//a/./b/". The doubled slash, the
// "." segment and the trailing slash must all survive, so a client that tidied the path would fail
// every row that uses this text.
const char kBrelkTableKeyPath[] = "/tbl/part/dir//a/./b/";
// These shared lists are copied into the rows. They are initialized before any test runs, and the
// table is a function-local static first built from inside a test, so it never reads them too
// early.
const std::vector<std::string> kBrelkTableBucketOnly = {"Bucket"};
const std::vector<std::string> kBrelkTableBucketKey = {"Bucket", "Key"};
const std::vector<std::string> kBrelkTableBucketId = {"Bucket", "Id"};
const std::vector<std::string> kBrelkTableUpload = {"Bucket", "Key", "UploadId"};
constexpr BrelkTableBody kBrelkTableStream = BrelkTableBody::kStream;

// Every operation of the client, in the order of its methods. The configuration writes leave their
// documents unset, so they send no body (what the documents hold is the document writes' suite).
const std::vector<BrelkTableRow>& BrelkTable() {
  // Built on the first call and shared unchanged by the tests after that. Example for the query
  // column: "cors" has no parameter beside it and stays bare, while "analytics" is joined by the
  // Id and becomes "analytics=analytics&id=cfg". The names are sorted, so for inventory the id
  // comes first: "id=cfg&inventory=inventory". PartNumber and Id show up in the query wherever the
  // row expects them because their values come from BrelkTableValues().
  static const std::vector<BrelkTableRow> rows = {
      {"AbortMultipartUpload", "DELETE", kBrelkTableKeyPath, "uploadId=up-1", kBrelkTableUpload,
       BrelkVia(&BrelkClient::AbortMultipartUpload)},
      {"CompleteMultipartUpload", "POST", kBrelkTableKeyPath, "uploadId=up-1", kBrelkTableUpload, BrelkVia(&BrelkClient::CompleteMultipartUpload)},
      {"CopyObject", "PUT", kBrelkTableKeyPath, "", {"Bucket", "CopySource", "Key"}, BrelkVia(&BrelkClient::CopyObject)},
      {"CreateBucket", "PUT", kBrelkTableBucketPath, "", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::CreateBucket)},
      {"CreateMultipartUpload", "POST", kBrelkTableKeyPath, "uploads", kBrelkTableBucketKey, BrelkVia(&BrelkClient::CreateMultipartUpload)},
      {"CreateSession", "GET", kBrelkTableBucketPath, "session", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::CreateSession)},
      {"DeleteBucket", "DELETE", kBrelkTableBucketPath, "", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucket)},
      {"DeleteBucketAnalyticsConfiguration", "DELETE", kBrelkTableBucketPath, "analytics=analytics&id=cfg", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::DeleteBucketAnalyticsConfiguration)},
      {"DeleteBucketCors", "DELETE", kBrelkTableBucketPath, "cors", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketCors)},
      {"DeleteBucketEncryption", "DELETE", kBrelkTableBucketPath, "encryption", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketEncryption)},
      {"DeleteBucketIntelligentTieringConfiguration", "DELETE", kBrelkTableBucketPath,
       "id=cfg&intelligent-tiering=intelligent-tiering", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::DeleteBucketIntelligentTieringConfiguration)},
      {"DeleteBucketInventoryConfiguration", "DELETE", kBrelkTableBucketPath, "id=cfg&inventory=inventory", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::DeleteBucketInventoryConfiguration)},
      {"DeleteBucketLifecycle", "DELETE", kBrelkTableBucketPath, "lifecycle", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketLifecycle)},
      {"DeleteBucketMetricsConfiguration", "DELETE", kBrelkTableBucketPath, "id=cfg&metrics=metrics", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::DeleteBucketMetricsConfiguration)},
      {"DeleteBucketOwnershipControls", "DELETE", kBrelkTableBucketPath, "ownershipControls", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::DeleteBucketOwnershipControls)},
      {"DeleteBucketPolicy", "DELETE", kBrelkTableBucketPath, "policy", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketPolicy)},
      {"DeleteBucketReplication", "DELETE", kBrelkTableBucketPath, "replication", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::DeleteBucketReplication)},
      {"DeleteBucketTagging", "DELETE", kBrelkTableBucketPath, "tagging", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketTagging)},
      {"DeleteBucketWebsite", "DELETE", kBrelkTableBucketPath, "website", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteBucketWebsite)},
      {"DeleteObject", "DELETE", kBrelkTableKeyPath, "", kBrelkTableBucketKey, BrelkVia(&BrelkClient::DeleteObject)},
      {"DeleteObjectTagging", "DELETE", kBrelkTableKeyPath, "tagging", kBrelkTableBucketKey, BrelkVia(&BrelkClient::DeleteObjectTagging)},
      {"DeleteObjects", "POST", kBrelkTableBucketPath, "delete", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::DeleteObjects)},
      {"DeletePublicAccessBlock", "DELETE", kBrelkTableBucketPath, "publicAccessBlock", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::DeletePublicAccessBlock)},
      {"GetBucketAccelerateConfiguration", "GET", kBrelkTableBucketPath, "accelerate", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetBucketAccelerateConfiguration)},
      {"GetBucketAcl", "GET", kBrelkTableBucketPath, "acl", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketAcl)},
      {"GetBucketAnalyticsConfiguration", "GET", kBrelkTableBucketPath, "analytics=analytics&id=cfg", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::GetBucketAnalyticsConfiguration)},
      {"GetBucketCors", "GET", kBrelkTableBucketPath, "cors", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketCors)},
      {"GetBucketEncryption", "GET", kBrelkTableBucketPath, "encryption", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketEncryption)},
      {"GetBucketIntelligentTieringConfiguration", "GET", kBrelkTableBucketPath,
       "id=cfg&intelligent-tiering=intelligent-tiering", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::GetBucketIntelligentTieringConfiguration)},
      {"GetBucketInventoryConfiguration", "GET", kBrelkTableBucketPath, "id=cfg&inventory=inventory", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::GetBucketInventoryConfiguration)},
      {"GetBucketLifecycleConfiguration", "GET", kBrelkTableBucketPath, "lifecycle", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetBucketLifecycleConfiguration)},
      {"GetBucketLocation", "GET", kBrelkTableBucketPath, "location", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketLocation)},
      {"GetBucketLogging", "GET", kBrelkTableBucketPath, "logging", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketLogging)},
      {"GetBucketMetricsConfiguration", "GET", kBrelkTableBucketPath, "id=cfg&metrics=metrics", kBrelkTableBucketId,
       BrelkVia(&BrelkClient::GetBucketMetricsConfiguration)},
      {"GetBucketNotificationConfiguration", "GET", kBrelkTableBucketPath, "notification", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetBucketNotificationConfiguration)},
      {"GetBucketOwnershipControls", "GET", kBrelkTableBucketPath, "ownershipControls", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetBucketOwnershipControls)},
      {"GetBucketPolicy", "GET", kBrelkTableBucketPath, "policy", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketPolicy)},
      {"GetBucketPolicyStatus", "GET", kBrelkTableBucketPath, "policyStatus", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketPolicyStatus)},
      {"GetBucketReplication", "GET", kBrelkTableBucketPath, "replication", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketReplication)},
      {"GetBucketRequestPayment", "GET", kBrelkTableBucketPath, "requestPayment", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetBucketRequestPayment)},
      {"GetBucketTagging", "GET", kBrelkTableBucketPath, "tagging", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketTagging)},
      {"GetBucketVersioning", "GET", kBrelkTableBucketPath, "versioning", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketVersioning)},
      {"GetBucketWebsite", "GET", kBrelkTableBucketPath, "website", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetBucketWebsite)},
      {"GetObject", "GET", kBrelkTableKeyPath, "partNumber=3", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObject)},
      {"GetObjectAcl", "GET", kBrelkTableKeyPath, "acl", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObjectAcl)},
      {"GetObjectAttributes", "GET", kBrelkTableKeyPath, "attributes", {"Bucket", "Key", "ObjectAttributes"},
       BrelkVia(&BrelkClient::GetObjectAttributes)},
      {"GetObjectLegalHold", "GET", kBrelkTableKeyPath, "legal-hold", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObjectLegalHold)},
      {"GetObjectLockConfiguration", "GET", kBrelkTableBucketPath, "object-lock", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::GetObjectLockConfiguration)},
      {"GetObjectRetention", "GET", kBrelkTableKeyPath, "retention", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObjectRetention)},
      {"GetObjectTagging", "GET", kBrelkTableKeyPath, "tagging", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObjectTagging)},
      {"GetObjectTorrent", "GET", kBrelkTableKeyPath, "torrent", kBrelkTableBucketKey, BrelkVia(&BrelkClient::GetObjectTorrent)},
      {"GetPublicAccessBlock", "GET", kBrelkTableBucketPath, "publicAccessBlock", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::GetPublicAccessBlock)},
      {"HeadBucket", "HEAD", kBrelkTableBucketPath, "", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::HeadBucket)},
      {"HeadObject", "HEAD", kBrelkTableKeyPath, "partNumber=3", kBrelkTableBucketKey, BrelkVia(&BrelkClient::HeadObject)},
      {"ListBucketAnalyticsConfigurations", "GET", kBrelkTableBucketPath, "analytics", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::ListBucketAnalyticsConfigurations)},
      {"ListBucketIntelligentTieringConfigurations", "GET", kBrelkTableBucketPath, "intelligent-tiering", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::ListBucketIntelligentTieringConfigurations)},
      {"ListBucketInventoryConfigurations", "GET", kBrelkTableBucketPath, "inventory", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::ListBucketInventoryConfigurations)},
      {"ListBucketMetricsConfigurations", "GET", kBrelkTableBucketPath, "metrics", kBrelkTableBucketOnly,
       BrelkVia(&BrelkClient::ListBucketMetricsConfigurations)},
      {"ListBuckets", "GET", "/", "", {}, BrelkListBucketsCall()},
      {"ListDirectoryBuckets", "GET", "/", "", {}, BrelkVia(&BrelkClient::ListDirectoryBuckets)},
      {"ListMultipartUploads", "GET", kBrelkTableBucketPath, "uploads", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::ListMultipartUploads)},
      {"ListObjectVersions", "GET", kBrelkTableBucketPath, "versions", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::ListObjectVersions)},
      {"ListObjects", "GET", kBrelkTableBucketPath, "", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::ListObjects)},
      {"ListObjectsV2", "GET", kBrelkTableBucketPath, "list-type=2", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::ListObjectsV2)},
      {"ListParts", "GET", kBrelkTableKeyPath, "uploadId=up-1", kBrelkTableUpload, BrelkVia(&BrelkClient::ListParts)},
      {"PutBucketAccelerateConfiguration", "PUT", kBrelkTableBucketPath, "accelerate", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketAccelerateConfiguration)},
      {"PutBucketAcl", "PUT", kBrelkTableBucketPath, "acl", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketAcl)},
      {"PutBucketAnalyticsConfiguration", "PUT", kBrelkTableBucketPath, "analytics=analytics&id=cfg", kBrelkTableBucketId, 
       BrelkVia(&BrelkClient::PutBucketAnalyticsConfiguration)},
      {"PutBucketCors", "PUT", kBrelkTableBucketPath, "cors", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketCors)},
      {"PutBucketEncryption", "PUT", kBrelkTableBucketPath, "encryption", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketEncryption)},
      {"PutBucketIntelligentTieringConfiguration", "PUT", kBrelkTableBucketPath, "id=cfg&intelligent-tiering=intelligent-tiering",
       kBrelkTableBucketId, BrelkVia(&BrelkClient::PutBucketIntelligentTieringConfiguration)},
      {"PutBucketInventoryConfiguration", "PUT", kBrelkTableBucketPath, "id=cfg&inventory=inventory", kBrelkTableBucketId, 
       BrelkVia(&BrelkClient::PutBucketInventoryConfiguration)},
      {"PutBucketLifecycleConfiguration", "PUT", kBrelkTableBucketPath, "lifecycle", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketLifecycleConfiguration)},
      {"PutBucketLogging", "PUT", kBrelkTableBucketPath, "logging", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketLogging)},
      {"PutBucketMetricsConfiguration", "PUT", kBrelkTableBucketPath, "id=cfg&metrics=metrics", kBrelkTableBucketId, 
       BrelkVia(&BrelkClient::PutBucketMetricsConfiguration)},
      {"PutBucketNotificationConfiguration", "PUT", kBrelkTableBucketPath, "notification", kBrelkTableBucketOnly, 
       BrelkVia(&BrelkClient::PutBucketNotificationConfiguration)},
      {"PutBucketOwnershipControls", "PUT", kBrelkTableBucketPath, "ownershipControls", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketOwnershipControls)},
      {"PutBucketPolicy", "PUT", kBrelkTableBucketPath, "policy", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketPolicy)},
      {"PutBucketReplication", "PUT", kBrelkTableBucketPath, "replication", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketReplication)},
      {"PutBucketRequestPayment", "PUT", kBrelkTableBucketPath, "requestPayment", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketRequestPayment)},
      {"PutBucketTagging", "PUT", kBrelkTableBucketPath, "tagging", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketTagging)},
      {"PutBucketVersioning", "PUT", kBrelkTableBucketPath, "versioning", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketVersioning)},
      {"PutBucketWebsite", "PUT", kBrelkTableBucketPath, "website", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutBucketWebsite)},
      {"PutObject", "PUT", kBrelkTableKeyPath, "", kBrelkTableBucketKey, BrelkVia(&BrelkClient::PutObject), kBrelkTableStream},
      {"PutObjectAcl", "PUT", kBrelkTableKeyPath, "acl", kBrelkTableBucketKey, BrelkVia(&BrelkClient::PutObjectAcl)},
      {"PutObjectLegalHold", "PUT", kBrelkTableKeyPath, "legal-hold", kBrelkTableBucketKey, BrelkVia(&BrelkClient::PutObjectLegalHold)},
      {"PutObjectLockConfiguration", "PUT", kBrelkTableBucketPath, "object-lock", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutObjectLockConfiguration)},
      {"PutObjectRetention", "PUT", kBrelkTableKeyPath, "retention", kBrelkTableBucketKey, BrelkVia(&BrelkClient::PutObjectRetention)},
      {"PutObjectTagging", "PUT", kBrelkTableKeyPath, "tagging", kBrelkTableBucketKey, BrelkVia(&BrelkClient::PutObjectTagging)},
      {"PutPublicAccessBlock", "PUT", kBrelkTableBucketPath, "publicAccessBlock", kBrelkTableBucketOnly, BrelkVia(&BrelkClient::PutPublicAccessBlock)},
      {"RestoreObject", "POST", kBrelkTableKeyPath, "restore", kBrelkTableBucketKey, BrelkVia(&BrelkClient::RestoreObject)},
      {"SelectObjectContent", "POST", kBrelkTableKeyPath, "select=select&select-type=2", kBrelkTableBucketKey,
       BrelkVia(&BrelkClient::SelectObjectContent)},
      {"UploadPart", "PUT", kBrelkTableKeyPath, "partNumber=3&uploadId=up-1", {"Bucket", "Key", "PartNumber", "UploadId"},
       BrelkVia(&BrelkClient::UploadPart), kBrelkTableStream},
      {"UploadPartCopy", "PUT", kBrelkTableKeyPath, "partNumber=3&uploadId=up-1",
       {"Bucket", "CopySource", "Key", "PartNumber", "UploadId"}, BrelkVia(&BrelkClient::UploadPartCopy)},
      {"WriteGetObjectResponse", "POST", "/WriteGetObjectResponse", "", {"RequestRoute", "RequestToken"},
       BrelkVia(&BrelkClient::WriteGetObjectResponse), BrelkTableBody::kNone, "route-7.", "brelk-object-runlet"},
  };
  return rows;
}

// Both hold "/".
const char kBrelkTableBucket[] = "tbl/part";
// Has an empty segment, a "." segment and a trailing slash on purpose. It must stay in step with
// kBrelkTableKeyPath, as the bucket above must with kBrelkTableBucketPath.
const char kBrelkTableKey[] = "dir//a/./b/";

// One set of values that covers every operation; a request takes those it has setters for and
// ignores the rest. Optional fields are filled as well, which is why GetObject and HeadObject
// expect "partNumber=3" without listing PartNumber as required. The rows repeat these values in
// their queries and host prefix, so a change here needs the same change there. Returned by value,
// so a test can erase or blank entries in its own copy.
BrelkTableFields BrelkTableValues() {
  return {{"Bucket", kBrelkTableBucket}, {"Key", kBrelkTableKey}, {"Id", "cfg"},
          {"UploadId", "up-1"}, {"CopySource", "src/k"}, {"PartNumber", "3"},
          {"ObjectAttributes", "ETag,ObjectSize"}, {"RequestRoute", "route-7"}, {"RequestToken", "token-7"}};
}

// A host name, not an address, so a route prefix gives a host that still reaches the server.
class BrelkOperationTable : public quarlo::testing::BrelkSdkTest {
 protected:
  // Includes the port, because the tests compare it with the Host header as received. With the
  // prefix "route-7." the expected header is "route-7.localhost:" followed by the port.
  std::string Host() const { return "localhost:" + std::to_string(server.port()); }
  const BrelkClient& Client() {
    return MakeClient(DriverConfiguration(BaseConfiguration("http://" + Host())));
  }
  // GoogleTest builds a new fixture object for each test, so recorded requests and queued replies
  // do not pass from one test to the next. Within a test the recordings add up over the rows,
  // hence the comparisons with a count taken before the call.
  quarlo::testing::HttpTestServer server;
};

// Each row is one traced pass of a loop: a case per row would be a process per row under ctest.
TEST_F(BrelkOperationTable, EveryRowSendsItsMethodPathQueryAndBodySignedForItsScope) {
  const BrelkClient& client = Client();
  // The credentials must equal those in the fixture's client configuration, or no signature would
  // verify.
  const quarlo_local::SignatureVerifier verifier({"AKIDBRELK", "brelk-secret", ""}, std::chrono::minutes(5));
  for (const auto& row : BrelkTable()) {
    SCOPED_TRACE(row.operation);
    // The scope is rebuilt per row since the signing name comes from the row. The path is checked
    // in the form in which it was sent, which matters for the key with its doubled slash and "."
    // segment. Unsigned payloads are accepted, so a good verdict need not vouch for the body; the
    // separate body comparison does that.
    quarlo_local::SignatureScope scope;
    scope.region = "us-east-1";
    scope.service = row.scope;
    scope.path_form = quarlo_local::PathForm::kAsSent;
    scope.unsigned_payload_allowed = true;
    const size_t before = server.RequestCount();
    const BrelkTableAnswer answer = row.call(client, BrelkTableValues());
    // A bare 200: rows without a result succeed, and readers of an empty reply keep their defaults.
    EXPECT_TRUE(answer.success) << answer.errorType << " " << answer.message;
    // Fatal, unlike most checks here: without exactly one new request, back() would return the
    // previous row's request or read an empty list. The failure ends the whole loop, so later rows
    // are then not tried.
    ASSERT_EQ(server.RequestCount(), before + 1);
    const quarlo::testing::RecordedRequest sent = server.Requests().back();
    EXPECT_EQ(sent.method, row.method);
    EXPECT_EQ(sent.Header("host"), row.hostPrefix + Host());
    // Splits the target at the first question mark. "/tbl/part?cors" has it at index 9, giving the
    // path "/tbl/part" and the query "cors".
    const size_t question = sent.target.find('?');
    const std::string path = sent.target.substr(0, question);
    // The npos case needs its own branch: npos + 1 wraps to 0, and substr would then return the
    // whole target as the query. For a target of "/" the path is "/" and the query is empty.
    const std::string query = question == std::string::npos ? "" : sent.target.substr(question + 1);
    EXPECT_EQ(path, row.path) << sent.target;
    EXPECT_EQ(query, row.query) << sent.target;
    // Catches both directions: a stream that was lost on the way, and a row without a stream that
    // sends bytes all the same.
    EXPECT_EQ(sent.body, row.body == BrelkTableBody::kStream ? kBrelkTableBodyBytes : "");

    // Filled from what the server recorded, not from the client's own data, so anything changed
    // between signing and sending makes the check fail. Path and query are passed on undecoded,
    // since the signature covers their exact text.
    quarlo_local::SignedRequest signedRequest;
    signedRequest.method = sent.method;
    signedRequest.raw_path = path;
    signedRequest.raw_query = query;
    signedRequest.headers = sent.headers;
    signedRequest.body = sent.body;
    // The clock is read for each row, so the age of a signature does not grow with the number of
    // rows already run.
    const auto verdict = verifier.Verify(signedRequest, scope, std::chrono::system_clock::now());
    EXPECT_TRUE(verdict.ok()) << verdict.message;
  }
}

// For each row the call is made once per required field with that field absent, then once more
// with all of them present but empty. Take UploadPart in the pass that removes Key: Bucket is
// empty, Key is unset, PartNumber is 3 and UploadId is "up-1". The answer must name Key, which
// shows that the empty Bucket counted as set.
TEST_F(BrelkOperationTable, TheFirstMissingRequiredFieldFailsUnsentAndEmptyTextPasses) {
  const BrelkClient& client = Client();
  for (const auto& row : BrelkTable()) {
    SCOPED_TRACE(row.operation);
    const size_t before = server.RequestCount();
    // The fields before the missing one are set, those after it too: only the order decides.
    for (size_t missing = 0; missing < row.required.size(); ++missing) {
      // A second trace inside the row's own, so a failure reports both the operation and the
      // removed field.
      SCOPED_TRACE(row.required[missing]);
      BrelkTableFields fields = BrelkTableValues();
      // Blanked rather than erased, so they count as present. For PartNumber, BrelkTableFill turns
      // the empty text into 0, as std::stoi would throw on it.
      for (size_t i = 0; i < missing; ++i) fields[row.required[i]] = "";
      // With the entry gone, BrelkTableFill never calls the setter, and the request keeps the
      // field in its unset state.
      fields.erase(row.required[missing]);
      // Created inside the loop and before the call, so the captured lines belong to this one pass
      // and the count of exactly one below holds.
      Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
      const BrelkTableAnswer answer = row.call(client, fields);
      EXPECT_FALSE(answer.success);
      EXPECT_EQ(answer.errorType, static_cast<int>(Zyl::Client::CoreErrors::MISSING_PARAMETER));
      EXPECT_EQ(answer.message, "Missing required field [" + row.required[missing] + "]");
      const std::vector<std::string> lines = log.Lines();
      // Fatal, because the checks after it index lines[0].
      ASSERT_EQ(lines.size(), 1u);
      // Searched as a part of the line, since the log may put other text around it. The wording
      // differs from the message in the outcome, so both texts are pinned separately.
      EXPECT_NE(lines[0].find("Required field: " + row.required[missing] + ", is not set"), std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find(row.operation), std::string::npos) << lines[0];
    }
    // Covers all the passes above at once: not one of them may have reached the server. It has to
    // come before the call with empty fields, which is allowed to send.
    EXPECT_EQ(server.RequestCount(), before);
    // Every required field set to empty text, or a row that requires none given nothing: the call
    // goes past the frame.
    BrelkTableFields empty = row.required.empty() ? BrelkTableFields{} : BrelkTableValues();
    // Blanks the required names only; optional fields keep their table values, such as PartNumber
    // 3 for GetObject.
    for (const auto& name : row.required) empty[name] = "";
    const BrelkTableAnswer answer = row.call(client, empty);
    // Excludes just this one error. Whether the call then succeeds or fails for another reason is
    // left open, because an empty bucket or key need not make a usable request.
    EXPECT_NE(answer.errorType, static_cast<int>(Zyl::Client::CoreErrors::MISSING_PARAMETER)) << answer.message;
  }
}

// The expected count is kept by hand, so adding or removing a row means changing it too. Order is
// by byte value: "ListObjectVersions" comes before "ListObjects" because "V" sorts ahead of "s".
TEST_F(BrelkOperationTable, TheTableHoldsEveryOperationOnceInMethodOrder) {
  std::vector<std::string> names;
  for (const auto& row : BrelkTable()) names.emplace_back(row.operation);
  EXPECT_EQ(names.size(), 95u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // adjacent_find sees only equal neighbours, so it proves the names unique because the check
  // above has shown them sorted.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Nine replies are queued first, then nine calls are made in the same order, each taking the next
// reply. A call added, removed or moved needs the same change in the queue. An extra request, such
// as a retry, would also shift every later reply to the wrong call.
TEST_F(BrelkOperationTable, RepliesReachTheirResultsAndUnparsedBodiesStayByteForByte) {
  const BrelkClient& client = Client();
  // Holds something that looks like a tag, so the check fails if the body is run through an XML
  // reader instead of being handed over as it is.
  const std::string policy = "{\"Statement\": [\"<not xml>\"]}";
  // The length is given because the text holds a null byte, at which the plain constructor would
  // stop. It counts 11 characters of "d8:announce", then the bytes 0, 1 and 0xff and the "<",
  // which makes 15.
  const std::string torrent("d8:announce\0\x01\xff<", 15);
  server.Enqueue({204, {}, ""});
  server.Enqueue({200, {}, "<Tagging><TagSet><Tag><Key>team</Key><Value>a&amp;b</Value></Tag></TagSet></Tagging>"});
  server.Enqueue({200, {{"x-qor-delete-marker", "true"}, {"x-qor-version-id", "v7"}}, ""});
  server.Enqueue({200, {}, policy});
  server.Enqueue({200, {}, torrent});
  // An error document under status 200, for the part copy below. The status alone would pass for a
  // success, so the client has to look into the body.
  server.Enqueue({200, {}, "<Error><Code>NoSuchUpload</Code><Message>copy broke</Message></Error>"});
  server.Enqueue({404, {{"Content-Type", "application/xml"}},
                  "<Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>"});
  server.Enqueue({200, {}, "<ListAllMyBucketsResult><Owner><ID>o-1</ID></Owner><Buckets><Bucket><Name>b-1</Name>"
                          "</Bucket><Bucket><Name>b-2</Name></Bucket></Buckets></ListAllMyBucketsResult>"});
  // Spreads one result over a header and the body, so the test can tell that both sources are read
  // into the same object.
  server.Enqueue({200, {{"x-qor-version-id", "v9"}},
                  "<GetObjectAttributesResponse><ETag>e-1</ETag><ObjectSize>42</ObjectSize><Checksum><ChecksumCRC32>"
                  "AAAAAA==</ChecksumCRC32></Checksum></GetObjectAttributesResponse>"});

  DeleteBucketCorsRequest cors;
  cors.SetBucket("plain-bucket");
  EXPECT_TRUE(client.DeleteBucketCors(cors).IsSuccess());

  GetBucketTaggingRequest tagging;
  tagging.SetBucket("plain-bucket");
  const auto tags = client.GetBucketTagging(tagging);
  // Fatal here and in the blocks below, since the lines that follow read a result that is
  // meaningful only after success.
  ASSERT_TRUE(tags.IsSuccess()) << tags.GetError().GetMessage();
  ASSERT_EQ(tags.GetResult().GetTagSet().size(), 1u);
  EXPECT_EQ(tags.GetResult().GetTagSet()[0].GetKey(), "team");
  // The reply holds "a&amp;b", so the entity must have been decoded on the way to the result.
  EXPECT_EQ(tags.GetResult().GetTagSet()[0].GetValue(), "a&b");

  DeleteObjectRequest deletion;
  deletion.SetBucket("plain-bucket");
  deletion.SetKey("k");
  const auto deleted = client.DeleteObject(deletion);
  ASSERT_TRUE(deleted.IsSuccess()) << deleted.GetError().GetMessage();
  // The reply has no body at all; both values can have come only from its headers.
  EXPECT_TRUE(deleted.GetResult().GetDeleteMarker());
  EXPECT_EQ(deleted.GetResult().GetVersionId(), "v7");

  GetBucketPolicyRequest policyRequest;
  policyRequest.SetBucket("plain-bucket");
  const auto policyOutcome = client.GetBucketPolicy(policyRequest);
  ASSERT_TRUE(policyOutcome.IsSuccess()) << policyOutcome.GetError().GetMessage();
  std::ostringstream policyBytes;
  // Drains the result's stream into a string. This uses the stream up, so the content can be read
  // this way just once.
  policyBytes << policyOutcome.GetResult().GetPolicy().rdbuf();
  EXPECT_EQ(policyBytes.str(), policy);

  GetObjectTorrentRequest torrentRequest;
  torrentRequest.SetBucket("plain-bucket");
  torrentRequest.SetKey("k");
  const auto torrentOutcome = client.GetObjectTorrent(torrentRequest);
  ASSERT_TRUE(torrentOutcome.IsSuccess()) << torrentOutcome.GetError().GetMessage();
  std::ostringstream torrentBytes;
  torrentBytes << torrentOutcome.GetResult().GetBody().rdbuf();
  // Both sides are std::string and compare by length and bytes, so the embedded null does not cut
  // the comparison short.
  EXPECT_EQ(torrentBytes.str(), torrent);

  // A part copy that failed after its 200 went out is a failure, never a default success.
  UploadPartCopyRequest partCopy;
  partCopy.SetBucket("plain-bucket");
  partCopy.SetCopySource("src/k");
  partCopy.SetKey("k");
  partCopy.SetPartNumber(1);
  partCopy.SetUploadId("up-1");
  const auto copied = client.UploadPartCopy(partCopy);
  EXPECT_FALSE(copied.IsSuccess());
  // Checks the name as well as the failure: it must be the code from the reply's body, which rules
  // out a failure from some other cause, such as a missing field.
  EXPECT_EQ(copied.GetError().GetExceptionName(), "NoSuchUpload");

  // A row without a result still carries the service's error.
  DeleteBucketRequest bucket;
  bucket.SetBucket("plain-bucket");
  const auto gone = client.DeleteBucket(bucket);
  EXPECT_FALSE(gone.IsSuccess());
  EXPECT_EQ(gone.GetError().GetExceptionName(), "NoSuchBucket");
  // The two parts of the error document land in different places: Code becomes the exception name,
  // Message the error's message.
  EXPECT_EQ(gone.GetError().GetMessage(), "gone");

  const auto buckets = client.ListBuckets();
  ASSERT_TRUE(buckets.IsSuccess()) << buckets.GetError().GetMessage();
  ASSERT_EQ(buckets.GetResult().GetBuckets().size(), 2u);
  // Looks at the second entry, so a reader that kept only the first bucket or mixed up their order
  // would be noticed.
  EXPECT_EQ(buckets.GetResult().GetBuckets()[1].GetName(), "b-2");
  EXPECT_EQ(buckets.GetResult().GetOwner().GetID(), "o-1");

  GetObjectAttributesRequest attributes;
  attributes.SetBucket("plain-bucket");
  attributes.SetKey("k");
  attributes.SetObjectAttributes("ETag,ObjectSize,Checksum");
  const auto read = client.GetObjectAttributes(attributes);
  ASSERT_TRUE(read.IsSuccess()) << read.GetError().GetMessage();
  EXPECT_EQ(read.GetResult().GetETag(), "e-1");
  EXPECT_EQ(read.GetResult().GetObjectSize(), 42);
  EXPECT_EQ(read.GetResult().GetChecksum().GetChecksumCRC32(), "AAAAAA==");
  // Taken from the reply's header, while the values checked just above come from its XML body.
  EXPECT_EQ(read.GetResult().GetVersionId(), "v9");
  // The attribute list travels as a header, not in the query, which is why the table row expects
  // nothing but "attributes" there. back() is this call's request because it is the last one made.
  EXPECT_EQ(server.Requests().back().Header("x-qor-object-attributes"), "ETag,ObjectSize,Checksum");
}

// The route goes in front of the host once; a route that makes no host name is refused before
// anything is sent.
TEST_F(BrelkOperationTable, TheResponseRouteIsPrefixedOnceAndAnInvalidOneSendsNothing) {
  // One character more than the 63 that DNS allows in a host name label. Kept in a named variable
  // because the cases hold a bare pointer into it and must not outlive it.
  const std::string longRoute(64, 'r');
  // The first three cases must be sent: a plain endpoint gets the prefix, one that already starts
  // with the route keeps it single, and one with another prefix gets the route in front of that.
  // The last three are refused, for an underscore, a leading hyphen and an overlong label.
  const struct {
    const char* route;
    const char* endpointHost;  // in front of "localhost"
    const char* sentHost;      // null: refused
  } cases[] = {
      {"route-7", "", "route-7."},
      {"route-7", "route-7.", "route-7."},
      {"route-7", "other.", "route-7.other."},
      {"route_7", "", nullptr},
      {"-route", "", nullptr},
      {longRoute.c_str(), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " on " + c.endpointHost);
    // A client per case, since the endpoint is part of its configuration. All of them end at the
    // same server, so the request count carries on from case to case.
    const BrelkClient& client =
        MakeClient(DriverConfiguration(BaseConfiguration(std::string("http://") + c.endpointHost + Host())));
    WriteGetObjectResponseRequest request;
    request.SetRequestRoute(c.route);
    request.SetRequestToken("token-7");
    const size_t before = server.RequestCount();
    Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
    const auto outcome = client.WriteGetObjectResponse(request);
    if (c.sentHost == nullptr) {
      // Built from "localhost" instead of Host(), as the refused name is reported without the
      // port. For the route "route_7" this gives "route_7.localhost".
      const std::string rejected = std::string(c.route) + "." + c.endpointHost + "localhost";
      EXPECT_FALSE(outcome.IsSuccess());
      EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 103);
      EXPECT_EQ(outcome.GetError().GetExceptionName(), "");
      EXPECT_EQ(outcome.GetError().GetMessage(),
                "Failed to add host prefix, resulting uri is an invalid hostname: " + rejected);
      // The conditional keeps the failure text from indexing an empty list when nothing was
      // logged.
      EXPECT_EQ(log.CountLines(" brelk ["), 1) << (log.Lines().empty() ? "" : log.Lines()[0]);
      EXPECT_EQ(log.CountLines(rejected), 1);
      EXPECT_EQ(server.RequestCount(), before);
      // Refused cases must stop here: sentHost is null for them, and the checks below add it to a
      // string and expect a recorded request.
      continue;
    }
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    ASSERT_EQ(server.RequestCount(), before + 1);
    const auto sent = server.Requests().back();
    // For the endpoint that already begins with "route-7." this expects "route-7.localhost" and
    // the port, so a prefix added a second time fails here.
    EXPECT_EQ(sent.Header("host"), c.sentHost + Host());
    // The route shows up in the host alone and the token in a header, so neither may leave a trace
    // in the path or query.
    EXPECT_EQ(sent.target, "/WriteGetObjectResponse");
    EXPECT_EQ(sent.Header("x-qor-request-token"), "token-7");
  }
}

}  // namespace
