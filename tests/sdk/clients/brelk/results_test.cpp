/*
 * Checks how GetObject and HeadObject results are read from a raw reply, using hand-made headers
 * and bodies without a client or a server. Header tables pair one header with a predicate on the
 * finished result; rows common to both results come from a template, and each test adds the rows
 * that belong to one of them. Other tests cover absent headers, metadata, unknown enumeration text
 * and the ownership of the body stream. They run in a fixture that sets up and tears down the
 * enumeration overflow container around each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/brelk/brelk_service_client_model.h"
#include "sdk/clients/brelk/model/get_object_result.h"
#include "sdk/clients/brelk/model/head_object_result.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/response_stream.h"
#include "sdk/core/utils/xml/xml_document.h"

using namespace Zyl::Brelk::Model;
using Headers = Zyl::Http::HeaderValueCollection;
using StreamResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;
using XmlResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>;

namespace {

// A stream made as the transport makes one, remembered so the test can find it again.
Zyl::Utils::Stream::ResponseStream BodyOf(const std::string& text, std::iostream** made = nullptr) {
  // The text is captured by copy because the factory may run after this function's argument is
  // gone. The made pointer is captured as an address, so the variable it points to must still
  // exist when the factory runs.
  return Zyl::Utils::Stream::ResponseStream([text, made]() -> std::iostream* {
    // Allocated on the heap because the stream has to outlive this lambda; whoever holds the
    // response stream takes it over.
    std::iostream* stream = Zyl::New<std::stringstream>("BrelkResultsTest", text);
    if (made != nullptr) *made = stream;
    return stream;
  });
}

// The body is left empty because these cases look at headers alone. The signature matches the
// function pointer that ExpectHeaderCases takes.
GetObjectResult ReadGet(const Headers& headers) {
  return GetObjectResult(StreamResult(BodyOf(""), headers));
}

// A HEAD reply has no body, so its raw result carries an empty XML document where GetObject has a
// stream.
HeadObjectResult ReadHead(const Headers& headers) {
  return HeadObjectResult(XmlResult(Zyl::Utils::Xml::XmlDocument(), headers));
}

// Integer division drops any part of a second, which the HTTP date format cannot express anyway.
int64_t Seconds(const Zyl::Utils::DateTime& date) { return date.Millis() / 1000; }

// One reply header and what must then be true of the result. The predicate returns a plain bool,
// so ExpectHeaderCases prints the header and value to tell which row failed.
template <typename Result>
struct HeaderCase {
  const char* header;
  const char* value;
  std::function<bool(const Result&)> holds;
};

// The fields both results read, each from one header; one row per field and per conversion rule.
template <typename Result>
std::vector<HeaderCase<Result>> SharedHeaderCases() {
  // Several rows for one header pin down its conversion. For the delete marker, "TRUE" and "1"
  // mean true and "yes" means false. Lengths are read from their leading digits, so "12abc" gives
  // 12 and "abc" gives 0, and 8589934592, which is 2 to the power 33, needs more than 32 bits.
  // Text such as " as sent " keeps its spaces. Enumeration rows with a cast number fix the
  // position of that value in the enumeration, so reordering it breaks them.
  return {
      {"x-qor-delete-marker", "TRUE", [](const Result& r) { return r.GetDeleteMarker(); }},
      {"x-qor-delete-marker", "1", [](const Result& r) { return r.GetDeleteMarker(); }},
      {"x-qor-delete-marker", "yes", [](const Result& r) { return !r.GetDeleteMarker(); }},
      {"accept-ranges", "bytes", [](const Result& r) { return r.GetAcceptRanges() == "bytes"; }},
      {"x-qor-expiration", " as sent ", [](const Result& r) { return r.GetExpiration() == " as sent "; }},
      {"x-qor-restore", "ongoing-request=\"false\"",
       [](const Result& r) { return r.GetRestore() == "ongoing-request=\"false\""; }},
      {"last-modified", "Tue, 04 Mar 2014 05:06:07 GMT",
       [](const Result& r) {
         // The parse flag is tested along with the time, since a time alone does not tell whether
         // the text was accepted. The number is 4 March 2014, 05:06:07 UTC, in seconds.
         return r.GetLastModified().WasParseSuccessful() && Seconds(r.GetLastModified()) == 1393909567;
       }},
      {"last-modified", "2014-03-04T05:06:07Z",
       [](const Result& r) { return !r.GetLastModified().WasParseSuccessful(); }},
      {"content-length", "8589934592", [](const Result& r) { return r.GetContentLength() == 8589934592LL; }},
      {"content-length", "12abc", [](const Result& r) { return r.GetContentLength() == 12; }},
      {"content-length", "abc", [](const Result& r) { return r.GetContentLength() == 0; }},
      {"etag", "\"9b2cf\"", [](const Result& r) { return r.GetETag() == "\"9b2cf\""; }},
      {"x-qor-checksum-crc32", "c1", [](const Result& r) { return r.GetChecksumCRC32() == "c1"; }},
      {"x-qor-checksum-crc32c", "c2", [](const Result& r) { return r.GetChecksumCRC32C() == "c2"; }},
      {"x-qor-checksum-sha1", "s1", [](const Result& r) { return r.GetChecksumSHA1() == "s1"; }},
      {"x-qor-checksum-sha256", "s2", [](const Result& r) { return r.GetChecksumSHA256() == "s2"; }},
      {"x-qor-missing-meta", "3", [](const Result& r) { return r.GetMissingMeta() == 3; }},
      {"x-qor-version-id", "v7", [](const Result& r) { return r.GetVersionId() == "v7"; }},
      {"cache-control", "no-cache", [](const Result& r) { return r.GetCacheControl() == "no-cache"; }},
      {"content-disposition", "inline", [](const Result& r) { return r.GetContentDisposition() == "inline"; }},
      {"content-encoding", "gzip", [](const Result& r) { return r.GetContentEncoding() == "gzip"; }},
      {"content-language", "de", [](const Result& r) { return r.GetContentLanguage() == "de"; }},
      {"content-type", "text/csv", [](const Result& r) { return r.GetContentType() == "text/csv"; }},
      {"expires", "Thu, 01 Jan 1970 00:01:40 GMT",
       [](const Result& r) { return r.GetExpires().WasParseSuccessful() && Seconds(r.GetExpires()) == 100; }},
      {"x-qor-website-redirect-location", "/other",
       [](const Result& r) { return r.GetWebsiteRedirectLocation() == "/other"; }},
      {"x-qor-server-side-encryption", "zyl:kms:dsse",
       [](const Result& r) { return r.GetServerSideEncryption() == static_cast<ServerSideEncryption>(3); }},
      {"x-qor-server-side-encryption-customer-algorithm", "AES256",
       [](const Result& r) { return r.GetSSECustomerAlgorithm() == "AES256"; }},
      {"x-qor-server-side-encryption-customer-key-md5", "bWQ1",
       [](const Result& r) { return r.GetSSECustomerKeyMD5() == "bWQ1"; }},
      {"x-qor-server-side-encryption-zyl-kms-key-id", "key-1",
       [](const Result& r) { return r.GetSSEKMSKeyId() == "key-1"; }},
      {"x-qor-server-side-encryption-bucket-key-enabled", "true",
       [](const Result& r) { return r.GetBucketKeyEnabled(); }},
      {"x-qor-storage-class", "TUNDREL",
       [](const Result& r) { return r.GetStorageClass() == static_cast<StorageClass>(6); }},
      {"x-qor-request-charged", "requester",
       [](const Result& r) { return r.GetRequestCharged() == RequestCharged::REQUESTER; }},
      {"x-qor-replication-status", "REPLICA",
       [](const Result& r) { return r.GetReplicationStatus() == static_cast<ReplicationStatus>(4); }},
      {"x-qor-mp-parts-count", "-4", [](const Result& r) { return r.GetPartsCount() == -4; }},
      {"x-qor-object-lock-mode", "COMPLIANCE",
       [](const Result& r) { return r.GetObjectLockMode() == ObjectLockMode::COMPLIANCE; }},
      {"x-qor-object-lock-retain-until-date", "2014-03-04T05:06:07Z",
       [](const Result& r) {
         // The same instant as in the last-modified row but written in ISO 8601. The two headers
         // accept different formats, and a row for each shows that the other's format fails to
         // parse.
         return r.GetObjectLockRetainUntilDate().WasParseSuccessful() &&
                Seconds(r.GetObjectLockRetainUntilDate()) == 1393909567;
       }},
      {"x-qor-object-lock-retain-until-date", "Tue, 04 Mar 2014 05:06:07 GMT",
       [](const Result& r) { return !r.GetObjectLockRetainUntilDate().WasParseSuccessful(); }},
      {"x-qor-object-lock-legal-hold", "OFF",
       [](const Result& r) { return r.GetObjectLockLegalHoldStatus() == ObjectLockLegalHoldStatus::OFF; }},
      {"x-qor-request-id", "req-1", [](const Result& r) { return r.GetRequestId() == "req-1"; }},
  };
}

// Takes the reader as a plain function pointer, so the same loop serves both result types and the
// compiler checks that the table and the reader agree.
template <typename Result>
void ExpectHeaderCases(const std::vector<HeaderCase<Result>>& cases, Result (*read)(const Headers&)) {
  for (const auto& c : cases) {
    // The reply holds this one header and nothing else, so a field that was read from a wrong
    // header stays at its default and the row fails.
    const Result result = read({{c.header, c.value}});
    EXPECT_TRUE(c.holds(result)) << c.header << ": " << c.value;
  }
}

class BrelkResults : public ::testing::Test {
 protected:
  // Set up before the test body runs, because results read there may meet enumeration text that
  // has no constant of its own.
  BrelkResults() { Zyl::InitEnumOverflowContainer(); }
  // Runs after the test body has ended, so its local results are gone before the container is.
  ~BrelkResults() override { Zyl::CleanupEnumOverflowContainer(); }
};

TEST_F(BrelkResults, EachHeaderFillsItsField) {
  auto getCases = SharedHeaderCases<GetObjectResult>();
  // These three headers are read by GetObject and not by HeadObject; AbsentHeadersKeepTheDefaults
  // checks the other side.
  getCases.push_back({"content-range", "bytes 0-9/20",
                      [](const GetObjectResult& r) { return r.GetContentRange() == "bytes 0-9/20"; }});
  getCases.push_back({"x-qor-tagging-count", "2", [](const GetObjectResult& r) { return r.GetTagCount() == 2; }});
  getCases.push_back({"x-qor-id-2", "host-id", [](const GetObjectResult& r) { return r.GetId2() == "host-id"; }});
  ExpectHeaderCases(getCases, ReadGet);

  auto headCases = SharedHeaderCases<HeadObjectResult>();
  // The archive status is added for HeadObject alone, as the shared rows must compile for both
  // result types.
  headCases.push_back({"x-qor-archive-status", "DEEP_ARCHIVE_ACCESS", [](const HeadObjectResult& r) {
                         return r.GetArchiveStatus() == ArchiveStatus::DEEP_ARCHIVE_ACCESS;
                       }});
  ExpectHeaderCases(headCases, ReadHead);
}

TEST_F(BrelkResults, AbsentHeadersKeepTheDefaults) {
  // Two known headers and an unknown one: the unknown one must neither fail the read nor appear in
  // the metadata.
  const GetObjectResult get = ReadGet({{"content-length", "42"}, {"x-qor-request-id", "r"}, {"x-other", "1"}});
  EXPECT_EQ(get.GetContentLength(), 42);
  EXPECT_EQ(get.GetRequestId(), "r");
  EXPECT_FALSE(get.GetDeleteMarker());
  EXPECT_EQ(get.GetETag(), "");
  EXPECT_EQ(get.GetPartsCount(), 0);
  EXPECT_EQ(get.GetStorageClass(), StorageClass::NOT_SET);
  // A date that was never sent reports a successful parse and time zero, so these two values do
  // not tell an absent header from a real 1 January 1970.
  EXPECT_TRUE(get.GetLastModified().WasParseSuccessful());
  EXPECT_EQ(get.GetLastModified().Millis(), 0);
  EXPECT_TRUE(get.GetMetadata().empty());

  // A HEAD reply's headers that only GetObject reads leave no trace; the empty document reads nothing.
  const HeadObjectResult head =
      ReadHead({{"content-range", "bytes 0-9/20"}, {"x-qor-tagging-count", "2"}, {"x-qor-id-2", "h"}});
  EXPECT_EQ(head.GetContentLength(), 0);
  EXPECT_EQ(head.GetRequestId(), "");
  EXPECT_EQ(head.GetArchiveStatus(), ArchiveStatus::NOT_SET);
}

TEST_F(BrelkResults, MetadataKeysLoseTheirPrefix) {
  // The prefix is "x-qor-meta-", 11 characters with its last hyphen. A name equal to it gives an
  // empty key, "x-qor-metadata" differs at the eleventh character, and "x-qor-met" is shorter than
  // the prefix, so cutting it blindly would run past its end. Values keep their spaces.
  const Headers headers = {{"x-qor-meta-color", "red"},
                           {"x-qor-meta-", "empty key"},
                           {"x-qor-meta-size", " 3 "},
                           {"x-qor-metadata", "not metadata"},
                           {"x-qor-met", "short"}};
  const std::map<std::string, std::string> expected = {{"color", "red"}, {"", "empty key"}, {"size", " 3 "}};
  EXPECT_EQ(ReadGet(headers).GetMetadata(), expected);
  EXPECT_EQ(ReadHead(headers).GetMetadata(), expected);
}

TEST_F(BrelkResults, AnUnknownEnumerationTextIsKept) {
  const HeadObjectResult head = ReadHead({{"x-qor-storage-class", "GLACIAL"}});
  // The mapper gives back the text that arrived, so an unknown storage class can still be shown or
  // passed on instead of turning into NOT_SET.
  EXPECT_EQ(StorageClassMapper::GetNameForStorageClass(head.GetStorageClass()), "GLACIAL");
}

// The body is the transport's own stream object, moved from holder to holder without a copy.
TEST_F(BrelkResults, TheBodyStreamIsTheRawResultsOwn) {
  std::iostream* made = nullptr;
  // The content length of 8 matches the body: two lines of three characters, each with its
  // newline.
  StreamResult raw(BodyOf("a,b\n1,2\n", &made), Headers{{"x-qor-meta-k", "v"}, {"content-length", "8"}});
  // The factory has already run once the response stream is constructed; without that, the address
  // checks below would compare with null.
  ASSERT_NE(made, nullptr);
  GetObjectResult result(std::move(raw));
  // Comparing addresses, not contents, is what tells a moved stream from a copied one.
  EXPECT_EQ(&result.GetBody(), made);

  GetObjectResult moved(std::move(result));
  EXPECT_EQ(&moved.GetBody(), made);
  // The metadata map goes along with the stream, leaving the source empty.
  EXPECT_TRUE(result.GetMetadata().empty());  // NOLINT: the moved-from state is the point
  EXPECT_EQ(moved.GetMetadata().at("k"), "v");
  EXPECT_EQ(moved.GetContentLength(), 8);

  GetObjectResult assigned;
  assigned = std::move(moved);
  GetObjectResult& same = assigned;
  // An assignment that released its old stream before taking the new one would destroy the only
  // stream here, so the checks after it look for the same address and length.
  assigned = std::move(same);  // into itself: nothing happens
  EXPECT_EQ(&assigned.GetBody(), made);
  EXPECT_EQ(assigned.GetContentLength(), 8);

  GetObjectOutcome outcome(std::move(assigned));
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(&outcome.GetResult().GetBody(), made);
  std::string line;
  // Reading through the last holder shows that the stream still works and is still at its
  // beginning after all the moves.
  std::getline(outcome.GetResult().GetBody(), line);
  EXPECT_EQ(line, "a,b");
}

}  // namespace
