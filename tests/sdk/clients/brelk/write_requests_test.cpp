// The write requests (copies, uploads, sessions) and what they send; the results of writes and
// sessions read from replies; the upload checksum parameters of directory buckets.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brelk_request_test_support.h"
#include "sdk/clients/brelk/brelk_checksum_parameters.h"
#include "sdk/clients/brelk/brelk_service_client_model.h"
#include "sdk/clients/brelk/model/copy_object_request.h"
#include "sdk/clients/brelk/model/abort_multipart_upload_result.h"
#include "sdk/clients/brelk/model/complete_multipart_upload_result.h"
#include "sdk/clients/brelk/model/copy_object_result.h"
#include "sdk/clients/brelk/model/create_multipart_upload_result.h"
#include "sdk/clients/brelk/model/create_session_request.h"
#include "sdk/clients/brelk/model/create_session_result.h"
#include "sdk/clients/brelk/model/delete_object_result.h"
#include "sdk/clients/brelk/model/delete_objects_result.h"
#include "sdk/clients/brelk/model/put_object_request.h"
#include "sdk/clients/brelk/model/put_object_result.h"
#include "sdk/clients/brelk/model/upload_part_copy_result.h"
#include "sdk/clients/brelk/model/upload_part_result.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/xml/xml_document.h"

using namespace Zyl::Brelk::Model;
using WriteHeaders = std::map<std::string, std::string>;
using WriteXmlResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>;

namespace {

// Tuesday, 4 March 2014, 05:06:07 UTC.
const Zyl::Utils::DateTime kWriteMarch(int64_t{1393909567} * 1000);

// "name=value" for texts, "name=true" for booleans, "+" after a value the operation fixes.
template <typename Request>
std::vector<std::string> WriteContextOf(const Request& request) {
  // Keeps the order in which the request lists its parameters, so the expected lists in the cases
  // are sensitive to order.
  std::vector<std::string> context;
  for (const auto& parameter : request.GetEndpointContextParams()) {
    // The origin is compared as a number, and 0 is the one marked with "+". Inserting an
    // enumerator ahead of it would change which values get the mark.
    const bool fixed = static_cast<int>(parameter.GetOrigin()) == 0;
    // A parameter that is not BOOLEAN is read as a string, so another stored type would need a
    // branch of its own here.
    const std::string value =
        parameter.GetStoredType() == Zyl::Endpoint::EndpointParameter::ParameterType::BOOLEAN
            ? (parameter.GetBoolValue() ? "true" : "false")
            : parameter.GetStrValue();
    context.push_back(parameter.GetName() + "=" + value + (fixed ? "+" : ""));
  }
  return context;
}

// One row for ExpectWriteRequests: fill is run on a default-constructed request, and the three
// fields after it hold everything that request must then produce.
template <typename Request>
struct WriteRequestCase {
  const char* name;
  std::function<void(Request&)> fill;
  // The complete set of headers, not a selection: one header too many fails the case as surely as
  // one missing.
  WriteHeaders headers;
  std::string query;
  std::vector<std::string> context;
};

// Runs each case on a new request, so nothing set by one row reaches the next, and names the row
// in the failure text.
template <typename Request>
void ExpectWriteRequests(const std::vector<WriteRequestCase<Request>>& cases) {
  // Held for the whole loop, so dates and numbers are formatted under a foreign locale and time
  // zone. Text such as "Tue, 04 Mar 2014 05:06:07 GMT" must come out the same.
  const quarlo::testing::ForeignLocaleAndZone foreign;
  for (const auto& c : cases) {
    Request request;
    c.fill(request);
    const auto headers = request.GetHeaders();
    // Copied into an ordered map first, so the container the request returns does not matter to
    // the comparison.
    EXPECT_EQ(WriteHeaders(headers.begin(), headers.end()), c.headers) << c.name;
    EXPECT_EQ(quarlo::testing::BrelkQueryOf(request), c.query) << c.name;
    EXPECT_EQ(WriteContextOf(request), c.context) << c.name;
    // The copy must give the same headers, which catches a field or its set flag being lost in
    // copying.
    const Request copy = request;
    EXPECT_EQ(copy.GetHeaders(), headers) << c.name;
  }
}

// What CopyObject and CreateSession requests send even when nothing has been set. PutObject sends
// neither of the two by itself.
const WriteHeaders kXmlRequestHeaders = {{"content-type", "application/xml"}, {"x-qor-api-version", "2006-03-01"}};

// Map insertion leaves existing keys alone, so a case that names its own content type in extra
// would keep it.
WriteHeaders WithXml(WriteHeaders extra) {
  extra.insert(kXmlRequestHeaders.begin(), kXmlRequestHeaders.end());
  return extra;
}

TEST(BrelkWriteRequests, CopyObjectSendsWhatWasSet) {
  // The fixed parameter is present even without a bucket. A bucket adds "Bucket=dst" after it,
  // while the key adds nothing for a copy, unlike for PutObject.
  const std::vector<std::string> noBucket = {"DisableBrelkExpressSessionAuth=true+"};
  // The request type is written out because it cannot be deduced from a braced list.
  ExpectWriteRequests<CopyObjectRequest>({
      {"nothing set", [](CopyObjectRequest&) {}, kXmlRequestHeaders, "", noBucket},
      {"bucket and key", [](CopyObjectRequest& r) { r.SetBucket("dst"); r.SetKey("k"); }, kXmlRequestHeaders, "",
       {"DisableBrelkExpressSessionAuth=true+", "Bucket=dst"}},
      // Blanks, "?" and "=" are encoded; empty pieces and the slashes around them stay.
      {"source with blanks and a version",
       [](CopyObjectRequest& r) { r.SetCopySource("srcbucket/dir/my file.csv?versionId=a=b"); },
       WithXml({{"x-qor-copy-source", "srcbucket/dir/my%20file.csv%3FversionId%3Da%3Db"}}), "", noBucket},
      {"source with a leading slash", [](CopyObjectRequest& r) { r.SetCopySource("/srcbucket/key"); },
       WithXml({{"x-qor-copy-source", "/srcbucket/key"}}), "", noBucket},
      {"source with empty pieces", [](CopyObjectRequest& r) { r.SetCopySource("a//b/"); },
       WithXml({{"x-qor-copy-source", "a//b/"}}), "", noBucket},
      {"empty source", [](CopyObjectRequest& r) { r.SetCopySource(""); }, WithXml({{"x-qor-copy-source", ""}}), "",
       noBucket},
      {"dates, enumerations, flags and metadata",
       [](CopyObjectRequest& r) {
         // The same instant goes into three headers in two formats: the HTTP date for the first
         // two, and ISO 8601 for the lock's retain-until date.
         r.SetCopySourceIfModifiedSince(kWriteMarch);
         r.SetExpires(kWriteMarch);
         r.SetObjectLockRetainUntilDate(kWriteMarch);
         // A field that was set is sent even when its value is NOT_SET, which gives a header with
         // an empty value.
         r.SetStorageClass(StorageClass::NOT_SET);
         r.SetMetadataDirective(MetadataDirective::REPLACE);
         // Sent as "false" and not left out: having been set is what decides, not the value.
         r.SetBucketKeyEnabled(false);
         // The name is appended to the prefix with its case kept, giving "x-qor-meta-Color".
         r.AddMetadata("Color", "red");
         r.SetChecksumAlgorithm(ChecksumAlgorithm::SHA256);
       },
       WithXml({{"x-qor-copy-source-if-modified-since", "Tue, 04 Mar 2014 05:06:07 GMT"},
                {"expires", "Tue, 04 Mar 2014 05:06:07 GMT"},
                {"x-qor-object-lock-retain-until-date", "2014-03-04T05:06:07Z"},
                {"x-qor-storage-class", ""},
                {"x-qor-metadata-directive", "REPLACE"},
                {"x-qor-server-side-encryption-bucket-key-enabled", "false"},
                {"x-qor-meta-Color", "red"},
                {"x-qor-checksum-algorithm", "SHA256"}}),
       "", noBucket},
      {"metadata held but not flagged", [](CopyObjectRequest& r) { r.SetMetadata({{"Color", "red"}}); },
       WithXml({{"x-qor-meta-Color", "red"}}), "", noBucket},
      {"only x- query entries with values",
       [](CopyObjectRequest& r) {
         // Three of the four entries must be dropped: "X-c" because the prefix is matched with its
         // case, "x-b" because its value is empty, and "y" because it lacks the prefix. That
         // leaves "?x-a=1".
         r.SetCustomQueryParameters({{"X-c", "3"}, {"x-a", "1"}, {"x-b", ""}, {"y", "2"}});
       },
       kXmlRequestHeaders, "?x-a=1", noBucket},
  });
}

TEST(BrelkWriteRequests, PutObjectAndCreateSessionSendWhatWasSet) {
  ExpectWriteRequests<PutObjectRequest>({
      // The streaming base: a content type only when one is set, never the API version.
      {"nothing set", [](PutObjectRequest&) {}, {}, "", {}},
      {"key only", [](PutObjectRequest& r) { r.SetKey("k"); }, {}, "", {"Key=k"}},
      {"bucket, key, type, length and a flagged NOT_SET algorithm",
       [](PutObjectRequest& r) {
         r.SetBucket("b");
         r.SetKey("k");
         r.SetContentType("text/csv");
         // A negative length shows that the value is written as given, with no range check on the
         // way.
         r.SetContentLength(-12);
         // Marks the algorithm as set without choosing one, so its header is there with an empty
         // value.
         r.SetChecksumAlgorithm(ChecksumAlgorithm::NOT_SET);
         // The text is passed on as it stands; the request neither decodes it nor compares it with
         // a body.
         r.SetChecksumSHA256("as stored");
       },
       {{"content-type", "text/csv"},
        {"content-length", "-12"},
        {"x-qor-sdk-checksum-algorithm", ""},
        {"x-qor-checksum-sha256", "as stored"}},
       "",
       {"Bucket=b", "Key=k"}},
  });
  ExpectWriteRequests<CreateSessionRequest>({
      {"bucket and mode",
       [](CreateSessionRequest& r) {
         r.SetBucket("d--use1-az1--x-brelk");
         // The enumerator READONLY is written in its wire spelling, "ReadOnly".
         r.SetSessionMode(SessionMode::READONLY);
       },
       WithXml({{"x-qor-create-session-mode", "ReadOnly"}}), "",
       {"DisableBrelkExpressSessionAuth=true+", "Bucket=d--use1-az1--x-brelk"}},
  });
}

// The name depends on the algorithm's value and not on whether the setter was called, so an
// untouched request and one set to NOT_SET both answer "md5".
TEST(BrelkWriteRequests, PutObjectNamesItsBodyChecksumByValue) {
  PutObjectRequest request;
  EXPECT_EQ(request.GetChecksumAlgorithmName(), "md5");
  request.SetChecksumAlgorithm(ChecksumAlgorithm::NOT_SET);
  EXPECT_EQ(request.GetChecksumAlgorithmName(), "md5");
  PutObjectRequest chosen;
  chosen.SetChecksumAlgorithm(ChecksumAlgorithm::CRC32C);
  EXPECT_EQ(chosen.GetChecksumAlgorithmName(), "CRC32C");
  // A copy shares the body stream.
  chosen.SetBody(std::make_shared<std::stringstream>("bytes"));
  // Equal body pointers mean one stream with one read position, so reading through either request
  // moves the other.
  const PutObjectRequest copy = chosen;
  EXPECT_EQ(copy.GetBody(), chosen.GetBody());
}

// The root has to be named exactly "Error": the lower-case spelling does not count, and an empty
// or malformed body counts as no error, not as a failure to parse.
TEST(BrelkWriteRequests, OnlyAnErrorRootMakesACopyReplyFailAndTheBodyStaysReadable) {
  const struct {
    const char* body;
    bool embedded;
  } cases[] = {
      {"<Error><Code>InternalError</Code><Message>late</Message></Error>", true},
      {"<?xml version=\"1.0\"?>\n<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", false},
      {"<error><Code>x</Code></error>", false},
      {"", false},
      {"not xml at all <", false},
  };
  const CopyObjectRequest request;
  for (const auto& c : cases) {
    // The body starts at offset 6, behind "prefix", so a check that rewinds to the beginning
    // instead of to where it found the stream is caught.
    std::stringstream body(std::string("prefix") + c.body);
    body.seekg(6);
    EXPECT_EQ(request.HasEmbeddedError(body, {}), c.embedded) << c.body;
    // These iterators read the stream's buffer directly, without regard to its state bits, so what
    // is compared is the read position and the bytes after it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), {}), c.body) << "read again from where it stood";
  }
}

// Builds a result object as an operation would receive it, without a connection. Empty xml stands
// for a reply with headers only. Header names are given in lower case in the cases.
WriteXmlResult WriteReply(const std::string& xml, Zyl::Http::HeaderValueCollection headers = {}) {
  std::stringstream stream(xml);
  return WriteXmlResult(Zyl::Utils::Xml::XmlDocument::CreateFromXmlStream(stream), std::move(headers));
}

// The details come straight from the root's children, whatever the root is called, while the
// version id, the flag and the request id come from headers.
TEST(BrelkWriteResults, CopyResultsReadTheRootAsTheirDetailsAndTheirHeaders) {
  // The date carries blanks and a fraction and must still equal kWriteMarch, and "TRUE" must count
  // as true whatever its case.
  const CopyObjectResult full(WriteReply(
      "<AnyName><ETag>\"e1\"</ETag><LastModified> 2014-03-04T05:06:07.000Z </LastModified><Other/></AnyName>",
      {{"x-qor-copy-source-version-id", "v1"}, {"x-qor-server-side-encryption-bucket-key-enabled", "TRUE"},
       {"x-qor-request-id", "r1"}}));
  const CopyObjectResultDetails& details = full.GetCopyObjectResultDetails();
  EXPECT_EQ(details.GetETag(), "\"e1\"");
  EXPECT_TRUE(details.ETagHasBeenSet());
  EXPECT_EQ(details.GetLastModified(), kWriteMarch);
  EXPECT_TRUE(details.LastModifiedHasBeenSet());
  // An element missing from the reply leaves its flag unset, so a caller can tell absent from
  // empty.
  EXPECT_FALSE(details.ChecksumCRC32HasBeenSet());
  EXPECT_EQ(full.GetCopySourceVersionId(), "v1");
  EXPECT_TRUE(full.GetBucketKeyEnabled());
  EXPECT_EQ(full.GetRequestId(), "r1");

  // Without a root the details stay unset, but the headers must still be read.
  const CopyObjectResult empty(WriteReply("", {{"x-qor-version-id", "v2"}}));
  EXPECT_FALSE(empty.GetCopyObjectResultDetails().ETagHasBeenSet());
  EXPECT_FALSE(empty.GetCopyObjectResultDetails().LastModifiedHasBeenSet());
  EXPECT_EQ(empty.GetVersionId(), "v2");
}

TEST(BrelkWriteResults, PutResultsReadHeadersOnlyAndSessionsTheirCredentials) {
  // Two ETags that differ show which source is used: the header's wins and the body's is ignored.
  const PutObjectResult put(WriteReply("<R><ETag>\"body\"</ETag></R>",
                                       {{"etag", "\"header\""}, {"x-qor-request-charged", "requester"}}));
  EXPECT_EQ(put.GetETag(), "\"header\"");
  EXPECT_EQ(put.GetRequestCharged(), RequestCharged::REQUESTER);

  // Blanks are treated in two ways here: the key id keeps those around it, while the expiration is
  // parsed despite the line breaks. The entity in the secret is resolved to "&".
  const CreateSessionResult session(WriteReply(
      "<CreateSessionResult><Credentials><AccessKeyId> AK </AccessKeyId><SecretAccessKey>s&amp;k</SecretAccessKey>"
      "<SessionToken>t</SessionToken><Expiration>\n2014-03-04T05:06:07Z\n</Expiration></Credentials>"
      "</CreateSessionResult>"));
  const SessionCredentials& credentials = session.GetCredentials();
  EXPECT_EQ(credentials.GetAccessKeyId(), " AK ");
  EXPECT_EQ(credentials.GetSecretAccessKey(), "s&k");
  EXPECT_EQ(credentials.GetSessionToken(), "t");
  EXPECT_TRUE(credentials.ExpirationHasBeenSet());
  EXPECT_EQ(credentials.GetExpiration(), kWriteMarch);

  // With no Expiration element the flag stays unset, and the other credentials are still read.
  const CreateSessionResult noExpiration(WriteReply(
      "<CreateSessionResult><Credentials><AccessKeyId>AK</AccessKeyId></Credentials></CreateSessionResult>"));
  EXPECT_EQ(noExpiration.GetCredentials().GetAccessKeyId(), "AK");
  EXPECT_FALSE(noExpiration.GetCredentials().ExpirationHasBeenSet());
}

// The parts of an upload request the checksum parameters read.
struct BrelkUploadLike {
  // Flag and name are independent here, as in {false, "md5"}, which is how a request without a
  // chosen algorithm looks. MakeBrelkChecksumParameters accepts this type in place of a real
  // request.
  bool algorithmSet;
  std::string name;
  bool ChecksumAlgorithmHasBeenSet() const { return algorithmSet; }
  std::string GetChecksumAlgorithmName() const { return name; }
  std::string GetBucket() const { return "b"; }
};

// The override is added only when the backend is a directory one and no algorithm was chosen. A
// part then gets a second entry that turns the checksum off, and an algorithm chosen by the caller
// removes both.
TEST(BrelkChecksumParameters, DirectoryBucketsSwapTheDigestAndPartsSendNone) {
  // Three endpoints cover the ways to be classified: the exact backend name, the same name in
  // lower case, which must count as ordinary, and no access attributes at all.
  Zyl::Endpoint::ZYLEndpoint express;
  express.AccessAttributes().emplace().backend = "BrelkExpress";
  Zyl::Endpoint::ZYLEndpoint otherBackend;
  otherBackend.AccessAttributes().emplace().backend = "brelkexpress";
  const Zyl::Endpoint::ZYLEndpoint ordinary;
  using Form = Zyl::Brelk::BrelkChecksumForm;
  const struct {
    const char* name;
    // A reference, so the endpoints have to be declared before the table and live as long as it
    // does.
    const Zyl::Endpoint::ZYLEndpoint& endpoint;
    BrelkUploadLike request;
    Form form;
    std::map<std::string, std::string> parameters;
  } cases[] = {
      {"object, directory bucket, no algorithm", express, {false, "md5"}, Form::kObject,
       {{"bucketName", "b"}, {"overrideChecksum", "crc32"}}},
      {"object, directory bucket, SHA256 chosen", express, {true, "SHA256"}, Form::kObject, {{"bucketName", "b"}}},
      {"part, directory bucket, no algorithm", express, {false, "md5"}, Form::kUploadPart,
       {{"bucketName", "b"}, {"overrideChecksum", "crc32"}, {"overrideChecksumDisable", "noop"}}},
      {"part, directory bucket, chosen", express, {true, "CRC32"}, Form::kUploadPart, {{"bucketName", "b"}}},
      {"object, ordinary bucket", ordinary, {false, "md5"}, Form::kObject, {{"bucketName", "b"}}},
      {"part, ordinary bucket", ordinary, {false, "md5"}, Form::kUploadPart, {{"bucketName", "b"}}},
      {"backend compared exactly", otherBackend, {false, "md5"}, Form::kObject, {{"bucketName", "b"}}},
  };
  for (const auto& c : cases) {
    // The whole map is compared, so a parameter added to a case that should have only the bucket
    // name fails.
    const auto made = Zyl::Brelk::MakeBrelkChecksumParameters(c.endpoint, c.request, c.form);
    EXPECT_EQ(made->parameterMap, c.parameters) << c.name;
  }
}

}  // namespace

namespace {

// Replies name the same item in both header and body where they can, with different values, so
// each check shows which of the two the result reads.
TEST(BrelkWriteResults, DeletesUploadsAndPartsReadTheirOwnSources) {
  // Deleted and Error interleaved: each list keeps its own order; other elements are passed over.
  const Zyl::Brelk::Model::DeleteObjectsResult deletes(WriteReply(
      "<DeleteResult><Deleted><Key>a</Key><DeleteMarker> TRUE </DeleteMarker></Deleted><Other/>"
      "<Error><Key>b</Key><Code>AccessDenied</Code></Error><Deleted><Key>c</Key><DeleteMarker>yes</DeleteMarker>"
      "</Deleted></DeleteResult>",
      {{"x-qor-request-charged", "requester"}}));
  // Asserted and not just expected, since the lines below index into the list.
  ASSERT_EQ(deletes.GetDeleted().size(), 2u);
  EXPECT_EQ(deletes.GetDeleted()[0].GetKey(), "a");
  // " TRUE " is read as true in spite of its blanks and case, while "yes", in the second entry, is
  // read as false.
  EXPECT_TRUE(deletes.GetDeleted()[0].GetDeleteMarker());
  EXPECT_EQ(deletes.GetDeleted()[1].GetKey(), "c");
  EXPECT_FALSE(deletes.GetDeleted()[1].GetDeleteMarker());
  ASSERT_EQ(deletes.GetErrors().size(), 1u);
  EXPECT_EQ(deletes.GetErrors()[0].GetCode(), "AccessDenied");
  EXPECT_EQ(deletes.GetRequestCharged(), RequestCharged::REQUESTER);
  // A reply without a root gives empty lists and still its request id, as that comes from a
  // header.
  const Zyl::Brelk::Model::DeleteObjectsResult noRoot(WriteReply("", {{"x-qor-request-id", "r"}}));
  EXPECT_TRUE(noRoot.GetDeleted().empty());
  EXPECT_EQ(noRoot.GetRequestId(), "r");

  // The header follows the same rule as the element: "TRUE" and "1" are true, and another word
  // such as "yes" is false.
  const struct {
    const char* value;
    bool marker;
  } markers[] = {{"TRUE", true}, {"1", true}, {"yes", false}};
  for (const auto& m : markers) {
    const Zyl::Brelk::Model::DeleteObjectResult deleted(WriteReply("", {{"x-qor-delete-marker", m.value}}));
    EXPECT_EQ(deleted.GetDeleteMarker(), m.marker) << m.value;
  }

  // The id comes from the document and the abort date from a header, here in the HTTP date format.
  const Zyl::Brelk::Model::CreateMultipartUploadResult created(
      WriteReply("<R><UploadId>u1</UploadId></R>", {{"x-qor-abort-date", "Tue, 04 Mar 2014 05:06:07 GMT"}}));
  EXPECT_EQ(created.GetUploadId(), "u1");
  EXPECT_EQ(created.GetAbortDate(), kWriteMarch);
  // With the header missing, the date must equal a default-constructed DateTime.
  EXPECT_EQ(Zyl::Brelk::Model::CreateMultipartUploadResult(WriteReply("")).GetAbortDate(), Zyl::Utils::DateTime());

  // Parts take their ETag from the header, completed uploads and copied parts from the document.
  const Zyl::Brelk::Model::UploadPartResult part(WriteReply("<R><ETag>\"body\"</ETag></R>", {{"etag", "\"h\""}}));
  EXPECT_EQ(part.GetETag(), "\"h\"");
  const Zyl::Brelk::Model::CompleteMultipartUploadResult completed(
      WriteReply("<R><ETag>\"body\"</ETag><Location>l</Location></R>", {{"etag", "\"h\""}}));
  EXPECT_EQ(completed.GetETag(), "\"body\"");
  EXPECT_EQ(completed.GetLocation(), "l");
  // The root's name is free here too: the ETag is read from directly beneath it, and the absent
  // LastModified stays unset.
  const Zyl::Brelk::Model::UploadPartCopyResult copied(WriteReply("<Any><ETag>\"p\"</ETag></Any>"));
  EXPECT_EQ(copied.GetCopyPartResult().GetETag(), "\"p\"");
  EXPECT_FALSE(copied.GetCopyPartResult().LastModifiedHasBeenSet());
  // Two-field results read no body.
  const Zyl::Brelk::Model::AbortMultipartUploadResult aborted(
      WriteReply("<R><RequestCharged>requester</RequestCharged></R>", {{"x-qor-request-id", "r2"}}));
  // The body's RequestCharged element must have no effect; with no such header the value remains
  // NOT_SET.
  EXPECT_EQ(aborted.GetRequestCharged(), RequestCharged::NOT_SET);
  EXPECT_EQ(aborted.GetRequestId(), "r2");
}

}  // namespace
