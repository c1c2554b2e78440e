/*
 * Checks how XML replies, header values and raw body streams turn into typed results, by feeding
 * small hand-written documents to the result classes and reading their getters. ModelReply parses
 * a text and pairs it with headers, a result is built or assigned from that pair, and the
 * expectations then look at values, list order and the HasBeenSet flags. The fixture sets up the
 * process-wide overflow texts before a test body and tears them down after it, so OverflowTextOf
 * works only inside a test of this fixture. The torrent and policy results take a StreamResult
 * instead and are checked by stream identity as well as by bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "sdk/clients/brelk/brelk_service_client_model.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/response_stream.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::Brelk::Model {
namespace {

using Headers = Zyl::Http::HeaderValueCollection;
using StreamResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;
using XmlResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>;

// The default argument is what puts "rid" into a result. A test that passes its own headers
// replaces the whole default rather than adding to it, so it must list x-qor-request-id again if
// it wants to check the request id.
XmlResult ModelReply(const std::string& xml, const Headers& headers = {{"x-qor-request-id", "rid"}}) {
  return XmlResult(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(xml), headers);
}

// An enum text without an enumerator is kept as an integer value whose original spelling the
// overflow container holds. The cast recovers that integer for the lookup, so a check through this
// helper proves both that the name was unknown and that its text survived.
template <typename Enum>
std::string OverflowTextOf(Enum value) {
  return Zyl::EnumOverflowName(static_cast<int32_t>(value));
}

// Integer division drops the fraction: 05:06:07.250 on 4 March 2014 is 1393909567250 ms and gives
// 1393909567. Expected values below are therefore whole seconds.
int64_t SecondsOf(const Zyl::Utils::DateTime& date) { return date.Millis() / 1000; }

// The iterators work on the stream buffer, so blanks, line ends and NUL bytes come through
// unskipped. Reading starts at the current position and consumes the stream, so a second call on
// the same stream would return nothing.
std::string Drain(std::iostream& stream) {
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Readers map unknown names through the process-wide overflow texts.
class BrelkModelReaders : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so this runs before the body of each
  // one. Without it the unknown names used below would have no place to keep their texts.
  BrelkModelReaders() { Zyl::InitEnumOverflowContainer(); }
  // Runs after the test body, so overflow names have to be looked up before the body ends. The
  // fixture has no state of its own.
  ~BrelkModelReaders() override { Zyl::CleanupEnumOverflowContainer(); }
};

// Versions, delete markers and common prefixes are deliberately interleaved here. Each list must
// gather its own elements by name from among the siblings, in document order, and step over the
// others.
TEST_F(BrelkModelReaders, ListingsKeepEachListInItsOwnOrderAndStoreValuesWhole) {
  const ListObjectVersionsResult versions(ModelReply(
      "<ListVersionsResult>"
      " <IsTruncated> True </IsTruncated><MaxKeys>3000000000</MaxKeys><KeyMarker> a&amp;b </KeyMarker>"
      " <Version><Key>v1</Key><Size>8589934592</Size><LastModified>2014-03-04T05:06:07.250Z</LastModified>"
      "  <ChecksumAlgorithm> SHA256 </ChecksumAlgorithm><ChecksumAlgorithm>CRC32</ChecksumAlgorithm>"
      "  <StorageClass>TUNDREL</StorageClass><Owner><ID>o1</ID></Owner></Version>"
      " <DeleteMarker><Key>d1</Key><IsLatest>1</IsLatest>"
      "  <LastModified>Tue, 04 Mar 2014 05:06:07 GMT</LastModified></DeleteMarker>"
      " <Version><Key>v2</Key><Size>99999999999999999999</Size><StorageClass>STANDARD</StorageClass></Version>"
      " <CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes><Name>b</Name><CommonPrefixes/>"
      " <DeleteMarker><Key>d2</Key></DeleteMarker><EncodingType>url</EncodingType>"
      "</ListVersionsResult>",
      {{"x-qor-request-id", "rid"}, {"x-qor-request-charged", "requester"}}));
  // The text is " True ": booleans are trimmed and compared without regard to case.
  EXPECT_TRUE(versions.GetIsTruncated());
  // 3000000000 lies above INT32_MAX, 2147483647; a wrapped value would have been -1294967296.
  EXPECT_EQ(versions.GetMaxKeys(), INT32_MAX);  // saturates, never wraps
  // Free text is decoded, so &amp; becomes &, but its outer blanks stay. Booleans, numbers and
  // enum names are trimmed instead, so the two kinds of reading must not be merged.
  EXPECT_EQ(versions.GetKeyMarker(), " a&b ");
  EXPECT_EQ(versions.GetName(), "b");
  EXPECT_EQ(versions.GetEncodingType(), EncodingType::URL);
  // Comes from the x-qor-request-charged header, not from an element of the document.
  EXPECT_EQ(versions.GetRequestCharged(), RequestCharged::REQUESTER);
  EXPECT_EQ(versions.GetRequestId(), "rid");

  ASSERT_EQ(versions.GetVersions().size(), 2u);
  const ObjectVersion& first = versions.GetVersions()[0];
  EXPECT_EQ(first.GetKey(), "v1");
  // 8589934592 is 2 to the power 33, so a size passed through 32 bits on the way would show here.
  EXPECT_EQ(first.GetSize(), 8589934592LL);
  EXPECT_TRUE(first.GetLastModified().WasParseSuccessful());
  // The element carries .250 seconds, which SecondsOf cuts off.
  EXPECT_EQ(SecondsOf(first.GetLastModified()), 1393909567);
  // A repeated element without a wrapper builds a list: each ChecksumAlgorithm adds one entry. The
  // first has blanks around its name, which must be trimmed before the enum lookup.
  ASSERT_EQ(first.GetChecksumAlgorithm().size(), 2u);
  EXPECT_EQ(first.GetChecksumAlgorithm()[0], ChecksumAlgorithm::SHA256);
  EXPECT_EQ(first.GetChecksumAlgorithm()[1], ChecksumAlgorithm::CRC32);
  // A version's storage class knows only STANDARD: a text of the object classes overflows here.
  EXPECT_EQ(OverflowTextOf(first.GetStorageClass()), "TUNDREL");
  EXPECT_TRUE(first.OwnerHasBeenSet());
  EXPECT_EQ(first.GetOwner().GetID(), "o1");
  EXPECT_FALSE(first.GetOwner().DisplayNameHasBeenSet());
  // The next sibling, a delete marker, does have IsLatest. The flag staying false shows that a
  // reader looks only below its own element.
  EXPECT_FALSE(first.IsLatestHasBeenSet());
  EXPECT_FALSE(first.RestoreStatusHasBeenSet());
  // The text has twenty digits, more than the 9223372036854775807 that fits, so the 64-bit reader
  // stops at its maximum just as the 32-bit one does.
  EXPECT_EQ(versions.GetVersions()[1].GetSize(), INT64_MAX);
  EXPECT_EQ(versions.GetVersions()[1].GetStorageClass(), ObjectVersionStorageClass::STANDARD);

  ASSERT_EQ(versions.GetDeleteMarkers().size(), 2u);
  const DeleteMarkerEntry& marker = versions.GetDeleteMarkers()[0];
  EXPECT_EQ(marker.GetKey(), "d1");
  // The text is "1", which counts as true beside the word itself.
  EXPECT_TRUE(marker.GetIsLatest());
  // The flag records that the element was there, not that its text made sense. This date is in the
  // HTTP header form, which an element does not accept, so code that needs the date must ask
  // WasParseSuccessful as well.
  EXPECT_TRUE(marker.LastModifiedHasBeenSet());
  EXPECT_FALSE(marker.GetLastModified().WasParseSuccessful());
  EXPECT_EQ(versions.GetDeleteMarkers()[1].GetKey(), "d2");
  ASSERT_EQ(versions.GetCommonPrefixes().size(), 2u);
  EXPECT_EQ(versions.GetCommonPrefixes()[0].GetPrefix(), "p/");
  // The second CommonPrefixes is an empty element. It still adds an entry, one with nothing set,
  // so the list length equals the number of elements and not the number of usable prefixes.
  EXPECT_FALSE(versions.GetCommonPrefixes()[1].PrefixHasBeenSet());

  // The same texts in an object listing: its storage class knows TUNDREL.
  const ListObjectsV2Result objects(ModelReply(
      "<R><Contents><Key>k</Key><StorageClass> TUNDREL </StorageClass>"
      "<RestoreStatus><IsRestoreInProgress>true</IsRestoreInProgress></RestoreStatus></Contents>"
      "<Contents/><KeyCount>-7</KeyCount><NextContinuationToken>t2</NextContinuationToken></R>"));
  ASSERT_EQ(objects.GetContents().size(), 2u);
  // The name has blanks around it in the document and must still find its enumerator.
  EXPECT_EQ(objects.GetContents()[0].GetStorageClass(), ObjectStorageClass::TUNDREL);
  EXPECT_TRUE(objects.GetContents()[0].GetRestoreStatus().GetIsRestoreInProgress());
  // The nested restore status holds only its progress flag; a missing child leaves the field unset
  // without affecting its neighbour.
  EXPECT_FALSE(objects.GetContents()[0].GetRestoreStatus().RestoreExpiryDateHasBeenSet());
  // An empty Contents element becomes an entry with no key, so callers have to check the flag
  // before using a listed object.
  EXPECT_FALSE(objects.GetContents()[1].KeyHasBeenSet());
  // Negative numbers are passed on as they are; a count is not clamped to zero.
  EXPECT_EQ(objects.GetKeyCount(), -7);
  EXPECT_EQ(objects.GetNextContinuationToken(), "t2");
}

TEST_F(BrelkModelReaders, BucketUploadAndPartListings) {
  // Buckets live only inside their container; an empty container is an empty list.
  const ListBucketsResult buckets(ModelReply(
      "<R><Bucket><Name>outside</Name></Bucket><Buckets><Bucket><Name>a</Name>"
      "<CreationDate>2020-01-02T03:04:05Z</CreationDate></Bucket><Other/><Bucket><Name>b</Name></Bucket></Buckets>"
      "<Owner><DisplayName>me</DisplayName></Owner></R>"));
  // The document holds three Bucket elements, but "outside" is a child of the root and does not
  // count. Inside the container the unrelated Other element is skipped without ending the list.
  ASSERT_EQ(buckets.GetBuckets().size(), 2u);
  EXPECT_EQ(buckets.GetBuckets()[0].GetName(), "a");
  EXPECT_EQ(SecondsOf(buckets.GetBuckets()[0].GetCreationDate()), 1577934245);
  EXPECT_EQ(buckets.GetBuckets()[1].GetName(), "b");
  EXPECT_EQ(buckets.GetOwner().GetDisplayName(), "me");
  // The empty container settles the answer: the reader must not fall back to the Bucket that
  // follows it under the root.
  EXPECT_TRUE(ListDirectoryBucketsResult(ModelReply("<R><Buckets/><Bucket><Name>x</Name></Bucket></R>"))
                  .GetBuckets()
                  .empty());

  const ListMultipartUploadsResult uploads(ModelReply(
      "<R><Bucket>bk</Bucket><Upload><UploadId>u1</UploadId><StorageClass>TUNDREL</StorageClass>"
      "<ChecksumAlgorithm>\n  CRC32C\n</ChecksumAlgorithm><Initiator><ID>i</ID><DisplayName>n</DisplayName></Initiator>"
      "</Upload><MaxUploads>12abc</MaxUploads></R>"));
  EXPECT_EQ(uploads.GetBucket(), "bk");
  // A number is read from its leading digits, so "12abc" gives 12. A text with no leading digits
  // gives 0, as the lifecycle test shows with "abc".
  EXPECT_EQ(uploads.GetMaxUploads(), 12);
  ASSERT_EQ(uploads.GetUploads().size(), 1u);
  // The full storage-class set numbers TUNDREL apart from the object listing's set.
  EXPECT_EQ(uploads.GetUploads()[0].GetStorageClass(), StorageClass::TUNDREL);
  // Here the name stands on its own line between line breaks and indentation; trimming covers
  // those as well as plain spaces.
  EXPECT_EQ(uploads.GetUploads()[0].GetChecksumAlgorithm(), ChecksumAlgorithm::CRC32C);
  EXPECT_EQ(uploads.GetUploads()[0].GetInitiator().GetDisplayName(), "n");
  // The upload has an Initiator but no Owner. The two must not stand in for each other.
  EXPECT_FALSE(uploads.GetUploads()[0].OwnerHasBeenSet());

  const ListPartsResult parts(ModelReply(
      "<R><Part><PartNumber>2</PartNumber><Size>5368709120</Size><ChecksumSHA1>s</ChecksumSHA1></Part>"
      "<IsTruncated>yes</IsTruncated><Part><PartNumber> 3 </PartNumber></Part><NextPartNumberMarker>3"
      "</NextPartNumberMarker><StorageClass>EXPRESS_ONEZONE</StorageClass></R>",
      {{"x-qor-abort-date", "Wed, 01 Jan 2025 00:00:00 GMT"}, {"x-qor-abort-rule-id", "r"},
       {"x-qor-request-id", "rid"}}));
  ASSERT_EQ(parts.GetParts().size(), 2u);
  // 5368709120 is 5 times 2 to the power 30, again beyond 32 bits.
  EXPECT_EQ(parts.GetParts()[0].GetSize(), 5368709120LL);
  EXPECT_EQ(parts.GetParts()[0].GetChecksumSHA1(), "s");
  // The second part comes after IsTruncated in the document, so the scan for parts has to go on
  // past other elements.
  EXPECT_EQ(parts.GetParts()[1].GetPartNumber(), 3);
  // "yes" is not among the accepted spellings of true and reads as false rather than as an error.
  EXPECT_FALSE(parts.GetIsTruncated());
  EXPECT_EQ(parts.GetNextPartNumberMarker(), 3);
  EXPECT_EQ(parts.GetStorageClass(), StorageClass::EXPRESS_ONEZONE);
  // The abort date arrives as a header, where the HTTP date form is the accepted one. The same
  // form inside an element fails to parse in the listing test above.
  EXPECT_TRUE(parts.GetAbortDate().WasParseSuccessful());
  EXPECT_EQ(SecondsOf(parts.GetAbortDate()), 1735689600);
  EXPECT_EQ(parts.GetAbortRuleId(), "r");
}

TEST_F(BrelkModelReaders, ObjectAttributesTaggingLocksAndTheTorrentBody) {
  const GetObjectAttributesResult attributes(ModelReply(
      "<R><ETag>&quot;9b2&quot;</ETag><ObjectSize>8589934592</ObjectSize><ObjectParts><PartsCount>4</PartsCount>"
      "<IsTruncated>true</IsTruncated></ObjectParts><Checksum><ChecksumCRC32>c</ChecksumCRC32></Checksum></R>",
      {{"x-qor-delete-marker", "true"}, {"last-modified", "Tue, 04 Mar 2014 05:06:07 GMT"},
       {"x-qor-version-id", "v"}}));
  // The entities are decoded but the quotes themselves belong to the tag and are kept, so the
  // value can be compared with the quoted form.
  EXPECT_EQ(attributes.GetETag(), "\"9b2\"");
  EXPECT_EQ(attributes.GetObjectSize(), 8589934592LL);
  // The count is read from its own element and not derived from the list: it is 4 here although
  // the reply names no part.
  EXPECT_EQ(attributes.GetObjectParts().GetPartsCount(), 4);
  EXPECT_TRUE(attributes.GetObjectParts().GetIsTruncated());
  EXPECT_TRUE(attributes.GetObjectParts().GetParts().empty());
  // A list without a wrapper element is marked as set only once a member is found. That differs
  // from wrapped lists, which an empty wrapper already marks as set.
  EXPECT_FALSE(attributes.GetObjectParts().PartsHasBeenSet());
  EXPECT_EQ(attributes.GetChecksum().GetChecksumCRC32(), "c");
  EXPECT_TRUE(attributes.GetDeleteMarker());
  // This is the same date text that fails inside the DeleteMarker element of the listing test;
  // read from a header, it parses and gives the same second as the ISO form there.
  EXPECT_EQ(SecondsOf(attributes.GetLastModified()), 1393909567);
  EXPECT_EQ(attributes.GetVersionId(), "v");
  // The headers passed above replace the default ones and hold no request id, so none may appear.
  EXPECT_TRUE(attributes.GetRequestId().empty());

  const GetObjectTaggingResult tagging(ModelReply(
      "<Tagging><Tag><Key>outside</Key></Tag><TagSet><Tag><Key>k</Key><Value> v </Value></Tag></TagSet></Tagging>"));
  // Only tags below TagSet count; the one directly under the root is left out.
  ASSERT_EQ(tagging.GetTagSet().size(), 1u);
  EXPECT_EQ(tagging.GetTagSet()[0].GetValue(), " v ");
  EXPECT_TRUE(PutObjectTaggingResult(ModelReply("<Tagging/>")).GetVersionId().empty());

  // The root is the shape whatever its name; either field may be absent.
  const GetObjectRetentionResult retention(ModelReply("<Any><RetainUntilDate>2030-01-01T00:00:00Z</RetainUntilDate></Any>"));
  EXPECT_FALSE(retention.GetRetention().ModeHasBeenSet());
  EXPECT_TRUE(retention.GetRetention().GetRetainUntilDate().WasParseSuccessful());
  EXPECT_EQ(GetObjectLegalHoldResult(ModelReply("<LegalHold><Status>ON</Status></LegalHold>")).GetLegalHold().GetStatus(),
            ObjectLockLegalHoldStatus::ON);
  // Enum names are matched with regard to case, unlike booleans. "on" is therefore not ON, but the
  // field counts as set and the spelling is kept for OverflowTextOf.
  const GetObjectLegalHoldResult lower(ModelReply("<LegalHold><Status>on</Status></LegalHold>"));
  EXPECT_TRUE(lower.GetLegalHold().StatusHasBeenSet());
  EXPECT_EQ(OverflowTextOf(lower.GetLegalHold().GetStatus()), "on");
  EXPECT_FALSE(GetObjectLegalHoldResult(ModelReply("")).GetLegalHold().StatusHasBeenSet());

  // Both body results take the transport's stream itself, bytes untouched, and leave none behind.
  const std::string bytes("d8:announce\0<x>&amp;\r\n{\"Version\":1}", 36);
  // The explicit length of 36 is needed because the bytes contain a NUL, at which a plain literal
  // would be cut. It covers the 35 written characters and the closing NUL of the literal, so a
  // change to the text needs a new length. Pass 0 runs the torrent result, pass 1 the policy
  // result.
  for (int policy = 0; policy < 2; ++policy) {
    // Remembers the address of the stream the factory creates, so that the result's stream can be
    // compared by identity. The lambda captures this variable by reference, so it must outlive the
    // factory's call.
    std::iostream* made = nullptr;
    StreamResult raw(Zyl::Utils::Stream::ResponseStream([&bytes, &made]() -> std::iostream* {
                       // Allocated through the library's own New, with a tag. The test does not
                       // free it; that is left to the ResponseStream which receives the pointer.
                       made = Zyl::New<std::stringstream>("BrelkModelReadersTest", bytes);
                       return made;
                     }),
                     Headers{{"x-qor-request-id", "rid"}, {"x-qor-request-charged", "requester"}});
    // The pointer and both result objects are declared outside the branches because body points
    // into one of the results. Declared inside a branch, the result would be destroyed before the
    // checks below use it.
    std::iostream* body = nullptr;
    GetObjectTorrentResult torrent;
    GetBucketPolicyResult policyResult;
    if (policy == 1) {
      // The stream result is assigned with std::move, which hands the payload over. The headers
      // have to come along in the same step, as the request id shows.
      policyResult = std::move(raw);
      body = &policyResult.GetPolicy();
      EXPECT_EQ(policyResult.GetRequestId(), "rid");
    } else {
      torrent = std::move(raw);
      body = &torrent.GetBody();
      EXPECT_EQ(torrent.GetRequestCharged(), RequestCharged::REQUESTER);
    }
    // The same address means that the stream was passed on and not copied into a new one; equal
    // bytes alone could not tell the two apart.
    EXPECT_EQ(body, made);
    // The moved-from result is asked only for the address of its stream, which must be a different
    // one. Otherwise two results would refer to the same stream.
    EXPECT_NE(&raw.GetPayload().GetUnderlyingStream(), made);
    // The comparison includes the NUL, the &amp; and the line end, so any text handling on the
    // way, such as decoding or trimming, would fail it.
    EXPECT_EQ(Drain(*body), bytes);
  }
}

TEST_F(BrelkModelReaders, GrantsReadTheGranteeTypeFromItsPrefixedAttributeOnly) {
  // The Grant directly under the root is a decoy: only those inside AccessControlList are read.
  // That leaves four, indexed 0 to 3 below, with the Marker element skipped between them.
  const GetObjectAclResult acl(ModelReply(
      "<AccessControlPolicy xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:x=\"urn:x\">"
      "<Grant><Permission>READ</Permission></Grant>"
      "<Owner><ID>o</ID></Owner><AccessControlList>"
      "<Grant><Grantee xsi:type=\"  Group \"><URI>u</URI></Grantee><Permission>READ_ACP</Permission></Grant>"
      "<Marker/>"
      "<Grant><Grantee x:type=\"Group\"><ID>i</ID></Grantee><Permission>WRITE</Permission></Grant>"
      "<Grant><Grantee type=\"Group\" xsi:type=\"\"><DisplayName>d</DisplayName></Grantee></Grant>"
      "<Grant><Grantee xsi:type=\"Robot\"/></Grant>"
      "</AccessControlList></AccessControlPolicy>",
      {{"x-qor-request-charged", "requester"}}));
  EXPECT_EQ(acl.GetOwner().GetID(), "o");
  EXPECT_EQ(acl.GetRequestCharged(), RequestCharged::REQUESTER);
  ASSERT_EQ(acl.GetGrants().size(), 4u);
  const Grantee& group = acl.GetGrants()[0].GetGrantee();
  // The attribute value "  Group " is trimmed before the lookup, like an enum name in an element.
  EXPECT_EQ(group.GetType(), GranteeType::GROUP);
  EXPECT_EQ(group.GetURI(), "u");
  EXPECT_EQ(acl.GetGrants()[0].GetPermission(), Permission::READ_ACP);
  // Grant 1 has type under another prefix; grant 2 has it without a prefix, next to an empty
  // xsi:type. Neither may supply a type, and the empty attribute counts as absent rather than as
  // an unknown name.
  for (int i : {1, 2}) {
    const Grantee& untyped = acl.GetGrants()[i].GetGrantee();
    EXPECT_FALSE(untyped.TypeHasBeenSet()) << i;
    EXPECT_EQ(untyped.GetType(), GranteeType::NOT_SET) << i;
  }
  // A missing type does not stop the rest of the grantee from being read.
  EXPECT_EQ(acl.GetGrants()[1].GetGrantee().GetID(), "i");
  EXPECT_EQ(acl.GetGrants()[2].GetGrantee().GetDisplayName(), "d");
  EXPECT_FALSE(acl.GetGrants()[2].PermissionHasBeenSet());
  // The attribute is read even though the Grantee element has no content, and an unknown type
  // keeps its text as unknown element names do.
  EXPECT_EQ(OverflowTextOf(acl.GetGrants()[3].GetGrantee().GetType()), "Robot");

  // A logging target grant knows three permissions: READ_ACP is not one of them.
  const GetBucketLoggingResult logging(ModelReply(
      "<L><LoggingEnabled><TargetBucket>t</TargetBucket><TargetGrants>"
      "<Grant><Permission>READ_ACP</Permission></Grant><Grant><Permission>WRITE</Permission></Grant>"
      "</TargetGrants><TargetObjectKeyFormat><SimplePrefix><Ignored>1</Ignored></SimplePrefix>"
      "</TargetObjectKeyFormat></LoggingEnabled></L>"));
  const LoggingEnabled& enabled = logging.GetLoggingEnabled();
  ASSERT_EQ(enabled.GetTargetGrants().size(), 2u);
  // The same text is a known Permission in the access-control test data above; which enum a field
  // has decides whether it overflows.
  EXPECT_EQ(OverflowTextOf(enabled.GetTargetGrants()[0].GetPermission()), "READ_ACP");
  EXPECT_EQ(enabled.GetTargetGrants()[1].GetPermission(), BucketLogsPermission::WRITE);
  // SimplePrefix carries its meaning by being present. Its child is not a known field and must
  // neither set anything nor hide the element.
  EXPECT_TRUE(enabled.GetTargetObjectKeyFormat().SimplePrefixHasBeenSet());
  EXPECT_FALSE(enabled.GetTargetObjectKeyFormat().PartitionedPrefixHasBeenSet());
  EXPECT_FALSE(enabled.TargetPrefixHasBeenSet());
  const GetBucketLoggingResult emptyGrants(ModelReply("<L><LoggingEnabled><TargetGrants/></LoggingEnabled></L>"));
  // An empty wrapper means "present and empty", so the flag is true while the list has no entries.
  // Callers can tell this from a reply without TargetGrants only by the flag.
  EXPECT_TRUE(emptyGrants.GetLoggingEnabled().TargetGrantsHasBeenSet());
  EXPECT_TRUE(emptyGrants.GetLoggingEnabled().GetTargetGrants().empty());
}

TEST_F(BrelkModelReaders, RootShapedControlsAndStatusesReadTheRootWhateverItsName) {
  // The roots in this test are named X, Y and Z on purpose: the readers start from the root
  // element without checking its name.
  const GetBucketOwnershipControlsResult ownership(ModelReply(
      "<X><Rule><ObjectOwnership>ObjectWriter</ObjectOwnership></Rule><Other/>"
      "<Rule><ObjectOwnership>BucketOwnerEnforced</ObjectOwnership></Rule></X>"));
  // Rules sit directly under the root and are gathered across the unrelated Other element.
  ASSERT_EQ(ownership.GetOwnershipControls().GetRules().size(), 2u);
  EXPECT_EQ(ownership.GetOwnershipControls().GetRules()[1].GetObjectOwnership(), ObjectOwnership::BUCKETOWNERENFORCED);
  EXPECT_EQ(ownership.GetRequestId(), "rid");

  const GetPublicAccessBlockResult block(ModelReply(
      "<Y><BlockPublicAcls>TRUE</BlockPublicAcls><IgnorePublicAcls>yes</IgnorePublicAcls></Y>"));
  const PublicAccessBlockConfiguration& configuration = block.GetPublicAccessBlockConfiguration();
  EXPECT_TRUE(configuration.GetBlockPublicAcls());
  // "yes" reads as false but was sent, so the flag in the next check is true. A false value alone
  // does not show whether the setting was absent.
  EXPECT_FALSE(configuration.GetIgnorePublicAcls());
  EXPECT_TRUE(configuration.IgnorePublicAclsHasBeenSet());
  EXPECT_FALSE(configuration.BlockPublicPolicyHasBeenSet());
  EXPECT_TRUE(GetBucketPolicyStatusResult(ModelReply("<Z><IsPublic>1</IsPublic></Z>")).GetPolicyStatus().GetIsPublic());
}

TEST_F(BrelkModelReaders, LifecycleVersioningEncryptionAndObjectLock) {
  // Collects the shapes that are easy to mix up: a prefix on the rule and one in the filter, a tag
  // beside And and tags inside it, and two kinds of transitions whose element names share an
  // ending.
  const GetBucketLifecycleConfigurationResult lifecycle(ModelReply(
      "<LifecycleConfiguration><Rule><ID>r1</ID><Prefix>ignored/</Prefix>"
      " <Filter><Tag><Key>own</Key></Tag><And><Prefix>p</Prefix><Tag><Key>a</Key></Tag><Tag><Key>b</Key></Tag>"
      "  <ObjectSizeGreaterThan>5368709120</ObjectSizeGreaterThan></And></Filter>"
      " <Transition><Days> 30 </Days><StorageClass>STANDARD</StorageClass></Transition>"
      " <NoncurrentVersionTransition><NoncurrentDays>9</NoncurrentDays></NoncurrentVersionTransition>"
      " <Transition><Days>abc</Days><Date>Tue, 04 Mar 2014 05:06:07 GMT</Date>"
      "  <StorageClass>TUNDREL</StorageClass></Transition>"
      " <Expiration><ExpiredObjectDeleteMarker>true</ExpiredObjectDeleteMarker></Expiration>"
      " <AbortIncompleteMultipartUpload/></Rule>"
      "<Rule><ID>r2</ID><Filter><And/></Filter></Rule></LifecycleConfiguration>"));
  ASSERT_EQ(lifecycle.GetRules().size(), 2u);
  const LifecycleRule& rule = lifecycle.GetRules()[0];
  EXPECT_EQ(rule.GetID(), "r1");
  EXPECT_FALSE(rule.GetFilter().PrefixHasBeenSet());  // a rule's own Prefix is not read anywhere
  // The filter's own tag and the operator's tags are separate shapes of one kind.
  EXPECT_EQ(rule.GetFilter().GetTag().GetKey(), "own");
  const LifecycleRuleAndOperator& conjunction = rule.GetFilter().GetAnd();
  // The filter's tag "own" must not show up among the operator's tags; only direct children of And
  // are gathered.
  ASSERT_EQ(conjunction.GetTags().size(), 2u);
  EXPECT_EQ(conjunction.GetTags()[0].GetKey(), "a");
  EXPECT_EQ(conjunction.GetTags()[1].GetKey(), "b");
  EXPECT_EQ(conjunction.GetObjectSizeGreaterThan(), 5368709120LL);
  EXPECT_FALSE(conjunction.ObjectSizeLessThanHasBeenSet());
  // The two Transition elements have a NoncurrentVersionTransition between them. Element names are
  // compared whole, so it goes to its own list and splits neither.
  ASSERT_EQ(rule.GetTransitions().size(), 2u);
  EXPECT_EQ(rule.GetNoncurrentVersionTransitions().size(), 1u);
  EXPECT_EQ(rule.GetTransitions()[0].GetDays(), 30);
  // The enum for transitions has no STANDARD, so this common name comes back as overflow text.
  // Comparing it with StorageClass::STANDARD would mix two different enums.
  EXPECT_EQ(OverflowTextOf(rule.GetTransitions()[0].GetStorageClass()), "STANDARD");
  // "abc" has no digits and gives 0, yet the field is set. Zero days can therefore mean a sent
  // zero or an unreadable text.
  EXPECT_EQ(rule.GetTransitions()[1].GetDays(), 0);
  EXPECT_TRUE(rule.GetTransitions()[1].DaysHasBeenSet());
  EXPECT_TRUE(rule.GetTransitions()[1].DateHasBeenSet());
  // Again a date in the header form inside an element: present, but not parsed.
  EXPECT_FALSE(rule.GetTransitions()[1].GetDate().WasParseSuccessful());
  EXPECT_EQ(rule.GetTransitions()[1].GetStorageClass(), TransitionStorageClass::TUNDREL);
  EXPECT_TRUE(rule.GetExpiration().GetExpiredObjectDeleteMarker());
  // An empty element is enough to mark the structure as present, while its own fields stay unset.
  EXPECT_TRUE(rule.AbortIncompleteMultipartUploadHasBeenSet());
  EXPECT_FALSE(rule.NoncurrentVersionExpirationHasBeenSet());
  // An empty operator is present, its tag list is not.
  EXPECT_TRUE(lifecycle.GetRules()[1].GetFilter().AndHasBeenSet());
  EXPECT_FALSE(lifecycle.GetRules()[1].GetFilter().GetAnd().TagsHasBeenSet());

  const GetBucketVersioningResult versioning(ModelReply("<V><Status>Suspended</Status><MfaDelete>Disabled</MfaDelete></V>"));
  EXPECT_EQ(versioning.GetStatus(), BucketVersioningStatus::SUSPENDED);
  EXPECT_EQ(versioning.GetMfaDelete(), MFADeleteStatus::DISABLED);
  // A reply without a Status gives NOT_SET, which differs from an unknown status kept as overflow.
  EXPECT_EQ(GetBucketVersioningResult(ModelReply("<V/>")).GetStatus(), BucketVersioningStatus::NOT_SET);

  const GetBucketEncryptionResult encryption(ModelReply(
      "<E><Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>zyl:kms</SSEAlgorithm>"
      "<KMSMasterKeyID>key</KMSMasterKeyID></ApplyServerSideEncryptionByDefault>"
      "<BucketKeyEnabled>1</BucketKeyEnabled></Rule></E>"));
  ASSERT_EQ(encryption.GetServerSideEncryptionConfiguration().GetRules().size(), 1u);
  const ServerSideEncryptionRule& sse = encryption.GetServerSideEncryptionConfiguration().GetRules()[0];
  // The wire name contains a colon, which the enumerator replaces by an underscore.
  EXPECT_EQ(sse.GetApplyServerSideEncryptionByDefault().GetSSEAlgorithm(), ServerSideEncryption::ZYL_KMS);
  EXPECT_EQ(sse.GetApplyServerSideEncryptionByDefault().GetKMSMasterKeyID(), "key");
  EXPECT_TRUE(sse.GetBucketKeyEnabled());

  // The rows cover an empty Rule, a complete one, and a DefaultRetention outside any Rule. In the
  // last case the retention must be ignored, so its GOVERNANCE mode may not appear and NOT_SET is
  // expected.
  const struct {
    const char* xml;
    bool rule, retention;
    ObjectLockRetentionMode mode;
    int32_t years;
  } locks[] = {
      {"<O><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule/></O>", true, false, ObjectLockRetentionMode::NOT_SET, 0},
      {"<O><Rule><DefaultRetention><Mode>COMPLIANCE</Mode><Years> 2 </Years></DefaultRetention></Rule></O>", true,
       true, ObjectLockRetentionMode::COMPLIANCE, 2},
      {"<O><DefaultRetention><Mode>GOVERNANCE</Mode></DefaultRetention></O>", false, false,
       ObjectLockRetentionMode::NOT_SET, 0},
  };
  for (const auto& c : locks) {
    // The result has a name because the reference taken next points into it and is used until the
    // end of the loop body.
    const GetObjectLockConfigurationResult result(ModelReply(c.xml));
    const ObjectLockConfiguration& lock = result.GetObjectLockConfiguration();
    EXPECT_EQ(lock.RuleHasBeenSet(), c.rule) << c.xml;
    // The getters are chained even where no rule was set: an absent structure is returned as an
    // empty object, so its flags and values can be read without a check first.
    EXPECT_EQ(lock.GetRule().DefaultRetentionHasBeenSet(), c.retention) << c.xml;
    EXPECT_EQ(lock.GetRule().GetDefaultRetention().GetMode(), c.mode) << c.xml;
    EXPECT_EQ(lock.GetRule().GetDefaultRetention().GetYears(), c.years) << c.xml;
  }
  // The lower-case text is unknown here. The result is a temporary, which is fine because it lives
  // until the end of the whole statement and OverflowTextOf returns its own string.
  EXPECT_EQ(OverflowTextOf(GetObjectLockConfigurationResult(ModelReply("<O><ObjectLockEnabled>enabled</ObjectLockEnabled></O>"))
                               .GetObjectLockConfiguration()
                               .GetObjectLockEnabled()),
            "enabled");
}

TEST_F(BrelkModelReaders, WebsiteCorsLocationAndTheHeaderOnlyResults) {
  const GetBucketWebsiteResult website(ModelReply(
      "<W><IndexDocument><Suffix>index.html</Suffix></IndexDocument><RoutingRules>"
      "<RoutingRule><Redirect><HttpRedirectCode>301</HttpRedirectCode><Protocol>HTTPS</Protocol></Redirect></RoutingRule>"
      "<RoutingRule><Condition><KeyPrefixEquals>d/</KeyPrefixEquals></Condition>"
      "<Redirect><Protocol>https</Protocol></Redirect></RoutingRule></RoutingRules></W>"));
  EXPECT_EQ(website.GetIndexDocument().GetSuffix(), "index.html");
  // RedirectAllRequestsTo is missing from the reply; its getter still returns an object with
  // nothing set.
  EXPECT_FALSE(website.GetRedirectAllRequestsTo().HostNameHasBeenSet());
  ASSERT_EQ(website.GetRoutingRules().size(), 2u);
  EXPECT_FALSE(website.GetRoutingRules()[0].ConditionHasBeenSet());
  // The redirect code is kept as text, not converted to a number.
  EXPECT_EQ(website.GetRoutingRules()[0].GetRedirect().GetHttpRedirectCode(), "301");
  // The enumerator is spelled HTTPS, but the wire name it stands for is the lower-case "https".
  // Upper-case text is thus unknown, as the second rule confirms from the other side.
  EXPECT_EQ(OverflowTextOf(website.GetRoutingRules()[0].GetRedirect().GetProtocol()), "HTTPS");
  EXPECT_EQ(website.GetRoutingRules()[1].GetCondition().GetKeyPrefixEquals(), "d/");
  EXPECT_EQ(website.GetRoutingRules()[1].GetRedirect().GetProtocol(), Protocol::HTTPS);

  // Members of a text list are decoded like the single ID; the blanks of a text stay.
  const GetBucketCorsResult cors(ModelReply(
      "<C><CORSRule><ID>a&amp;b</ID><AllowedMethod>GET</AllowedMethod><AllowedOrigin> https://x?a=1&amp;b=2"
      "</AllowedOrigin><AllowedMethod>PUT</AllowedMethod><AllowedMethod>HEAD</AllowedMethod></CORSRule>"
      "<CORSRule><MaxAgeSeconds>600</MaxAgeSeconds></CORSRule></C>"));
  // In the first rule an AllowedOrigin stands between the methods, so the methods list has to be
  // gathered past it and keep GET, PUT, HEAD in that order.
  ASSERT_EQ(cors.GetCORSRules().size(), 2u);
  const CORSRule& rule = cors.GetCORSRules()[0];
  EXPECT_EQ(rule.GetID(), "a&b");
  ASSERT_EQ(rule.GetAllowedMethods().size(), 3u);
  EXPECT_EQ(rule.GetAllowedMethods()[2], "HEAD");
  ASSERT_EQ(rule.GetAllowedOrigins().size(), 1u);
  EXPECT_EQ(rule.GetAllowedOrigins()[0], " https://x?a=1&b=2");
  // MaxAgeSeconds belongs to the second rule only and must not reach the first.
  EXPECT_FALSE(rule.MaxAgeSecondsHasBeenSet());
  EXPECT_FALSE(rule.AllowedHeadersHasBeenSet());
  EXPECT_EQ(cors.GetCORSRules()[1].GetMaxAgeSeconds(), 600);

  const GetBucketLocationResult europe(ModelReply("<LocationConstraint>\n  EU \n</LocationConstraint>"));
  // For the location the root's own text is the value, not that of a child element, and it is
  // trimmed before the lookup.
  EXPECT_EQ(europe.GetLocationConstraint(), BucketLocationConstraint::EU);
  EXPECT_EQ(GetBucketLocationResult(ModelReply("<LocationConstraint>us-west-2</LocationConstraint>")).GetLocationConstraint(),
            BucketLocationConstraint::US_WEST_2);
  // An empty root gives NOT_SET; it must not be stored as an overflow name.
  EXPECT_EQ(GetBucketLocationResult(ModelReply("<LocationConstraint/>")).GetLocationConstraint(),
            BucketLocationConstraint::NOT_SET);
  EXPECT_EQ(OverflowTextOf(GetBucketLocationResult(ModelReply("<L>mars-1</L>")).GetLocationConstraint()), "mars-1");

  EXPECT_EQ(GetBucketAccelerateConfigurationResult(ModelReply("<A><Status>Enabled</Status></A>")).GetStatus(),
            BucketAccelerateStatus::ENABLED);
  EXPECT_EQ(GetBucketRequestPaymentResult(ModelReply("<P><Payer>Requester</Payer></P>")).GetPayer(), Payer::REQUESTER);
  // The tag beside the empty TagSet is not picked up.
  EXPECT_TRUE(GetBucketTaggingResult(ModelReply("<T><TagSet/><Tag><Key>k</Key></Tag></T>")).GetTagSet().empty());

  // Header-only results read no element, even one named like their fields.
  const HeadBucketResult head(ModelReply(
      "<R><BucketRegion>element</BucketRegion></R>",
      {{"x-qor-bucket-location-type", "AvailabilityZone"}, {"x-qor-bucket-location-name", "use1-az1"},
       {"x-qor-access-point-alias", "TRUE"}, {"x-qor-request-id", "rid"}}));
  EXPECT_EQ(head.GetBucketLocationType(), LocationType::AVAILABILITYZONE);
  EXPECT_EQ(head.GetBucketLocationName(), "use1-az1");
  // The document does contain a BucketRegion element, but no region header was passed, so the
  // field stays empty.
  EXPECT_TRUE(head.GetBucketRegion().empty());
  // Header booleans follow the rule for elements: "TRUE" is accepted here, and "yes" reads as
  // false in the next check.
  EXPECT_TRUE(head.GetAccessPointAlias());
  EXPECT_FALSE(HeadBucketResult(ModelReply("", {{"x-qor-access-point-alias", "yes"}})).GetAccessPointAlias());
  EXPECT_EQ(CreateBucketResult(ModelReply("", {{"location", "/b"}})).GetLocation(), "/b");
}

TEST_F(BrelkModelReaders, AnalyticsInventoryMetricsAndTieringConfigurations) {
  // Each level of the nested destination is read from its own element. Only the root's name is
  // free.
  const GetBucketInventoryConfigurationResult inventory(ModelReply(
      "<Whatever><Id>i</Id><IsEnabled>true</IsEnabled><Destination><BrelkBucketDestination><Bucket>b</Bucket>"
      "<Format>Parquet</Format><Encryption><SSE-BRELK><KeyId>ignored</KeyId></SSE-BRELK></Encryption>"
      "</BrelkBucketDestination></Destination><OptionalFields><Field> Size </Field><Field>Colour</Field>"
      "<Field>Size</Field></OptionalFields><Schedule><Frequency>Weekly</Frequency></Schedule></Whatever>"));
  const InventoryConfiguration& configuration = inventory.GetInventoryConfiguration();
  EXPECT_EQ(configuration.GetId(), "i");
  const InventoryBrelkBucketDestination& target = configuration.GetDestination().GetBrelkBucketDestination();
  EXPECT_EQ(target.GetFormat(), InventoryFormat::PARQUET);
  // The element is named SSE-BRELK and matters by its presence alone. Its KeyId child must not end
  // up in the neighbouring SSE-KMS structure, which the two checks after this one rule out.
  EXPECT_TRUE(target.GetEncryption().SSEBrelkHasBeenSet());
  EXPECT_FALSE(target.GetEncryption().SSEKMSHasBeenSet());
  EXPECT_FALSE(target.GetEncryption().GetSSEKMS().KeyIdHasBeenSet());
  // An enum list keeps duplicates and unknown names in their places: Size, Colour, Size gives
  // three entries with the unknown one in the middle. Dropping or merging entries would shift the
  // indexes.
  ASSERT_EQ(configuration.GetOptionalFields().size(), 3u);
  EXPECT_EQ(configuration.GetOptionalFields()[0], InventoryOptionalField::SIZE);
  EXPECT_EQ(OverflowTextOf(configuration.GetOptionalFields()[1]), "Colour");
  EXPECT_EQ(configuration.GetOptionalFields()[2], InventoryOptionalField::SIZE);
  EXPECT_EQ(configuration.GetSchedule().GetFrequency(), InventoryFrequency::WEEKLY);
  EXPECT_FALSE(configuration.FilterHasBeenSet());

  const GetBucketInventoryConfigurationResult bare(ModelReply(
      "<I><Destination/><OptionalFields/><Destination><BrelkBucketDestination/></Destination></I>"));
  // The reply has two Destination elements, the first one empty. A single-valued field takes the
  // first match, so the bucket destination of the second one must not appear.
  EXPECT_TRUE(bare.GetInventoryConfiguration().DestinationHasBeenSet());
  EXPECT_FALSE(bare.GetInventoryConfiguration().GetDestination().BrelkBucketDestinationHasBeenSet());
  // OptionalFields is a wrapped list, so the empty wrapper marks it as set with no entries.
  EXPECT_TRUE(bare.GetInventoryConfiguration().OptionalFieldsHasBeenSet());
  EXPECT_TRUE(bare.GetInventoryConfiguration().GetOptionalFields().empty());

  const ListBucketAnalyticsConfigurationsResult analytics(ModelReply(
      "<L><AnalyticsConfiguration><Id>a1</Id><StorageClassAnalysis/></AnalyticsConfiguration><IsTruncated>1"
      "</IsTruncated><AnalyticsConfiguration><Id>a2</Id><StorageClassAnalysis><DataExport><OutputSchemaVersion>V_1"
      "</OutputSchemaVersion><Destination/></DataExport></StorageClassAnalysis></AnalyticsConfiguration>"
      "<NextContinuationToken>n</NextContinuationToken></L>"));
  EXPECT_TRUE(analytics.GetIsTruncated());
  EXPECT_EQ(analytics.GetNextContinuationToken(), "n");
  // IsTruncated stands between the two configurations, and both must still be found, in order.
  ASSERT_EQ(analytics.GetAnalyticsConfigurationList().size(), 2u);
  EXPECT_TRUE(analytics.GetAnalyticsConfigurationList()[0].StorageClassAnalysisHasBeenSet());
  // The data export belongs to the second configuration; the first one's empty analysis stays
  // empty.
  EXPECT_FALSE(analytics.GetAnalyticsConfigurationList()[0].GetStorageClassAnalysis().DataExportHasBeenSet());
  // The trailing underscore is needed because export is a C++ keyword.
  const StorageClassAnalysisDataExport& export_ =
      analytics.GetAnalyticsConfigurationList()[1].GetStorageClassAnalysis().GetDataExport();
  EXPECT_EQ(export_.GetOutputSchemaVersion(), StorageClassAnalysisSchemaVersion::V_1);
  EXPECT_TRUE(export_.DestinationHasBeenSet());
  // An empty Destination is present but has no bucket destination in it, so each level needs its
  // own flag checked.
  EXPECT_FALSE(export_.GetDestination().BrelkBucketDestinationHasBeenSet());

  const GetBucketIntelligentTieringConfigurationResult tiering(ModelReply(
      "<T><Status>Enabled</Status><Tiering><Days>90</Days><AccessTier>ARCHIVE_ACCESS</AccessTier></Tiering>"
      "<Id>t</Id><Tiering><Days>180</Days><AccessTier>DEEP_ARCHIVE_ACCESS</AccessTier></Tiering></T>"));
  const IntelligentTieringConfiguration& tiers = tiering.GetIntelligentTieringConfiguration();
  // The Id element separates the two tierings; checking the second shows that the scan went on
  // past it and that 180 days stayed with its own access tier.
  ASSERT_EQ(tiers.GetTierings().size(), 2u);
  EXPECT_EQ(tiers.GetTierings()[1].GetDays(), 180);
  EXPECT_EQ(tiers.GetTierings()[1].GetAccessTier(), IntelligentTieringAccessTier::DEEP_ARCHIVE_ACCESS);
  EXPECT_EQ(tiers.GetStatus(), IntelligentTieringStatus::ENABLED);

  const GetBucketMetricsConfigurationResult metrics(ModelReply(
      "<M><Id>m</Id><Filter><And><Tag><Key>k</Key></Tag><AccessPointNuv>nuv:ap</AccessPointNuv></And></Filter></M>"));
  const MetricsFilter& filter = metrics.GetMetricsConfiguration().GetFilter();
  // The tag and access point are inside And. The filter's own fields of the same kind must stay
  // unset, or one condition would appear twice.
  EXPECT_FALSE(filter.TagHasBeenSet());
  EXPECT_FALSE(filter.AccessPointNuvHasBeenSet());
  EXPECT_EQ(filter.GetAnd().GetAccessPointNuv(), "nuv:ap");
  ASSERT_EQ(filter.GetAnd().GetTags().size(), 1u);

  // The inventory listing declares its token and list before the truncation flag; all are read.
  const ListBucketInventoryConfigurationsResult inventories(ModelReply(
      "<L><IsTruncated>true</IsTruncated><InventoryConfiguration><Id>x</Id></InventoryConfiguration>"
      "<ContinuationToken>c</ContinuationToken></L>"));
  EXPECT_TRUE(inventories.GetIsTruncated());
  EXPECT_EQ(inventories.GetContinuationToken(), "c");
  ASSERT_EQ(inventories.GetInventoryConfigurationList().size(), 1u);
}

TEST_F(BrelkModelReaders, NotificationsAndReplication) {
  // Topic and queue configurations alternate so that each list has to be gathered across the
  // others: topics t1 and t2 are far apart, and q1 comes before the first topic.
  const GetBucketNotificationConfigurationResult notifications(ModelReply(
      "<N><QueueConfiguration><Id>q1</Id><Queue>nuv:q</Queue></QueueConfiguration>"
      "<TopicConfiguration><Id>t1</Id><Event>brelk:ObjectCreated:*</Event><Event>brelk:Future:Thing</Event>"
      "<Event>brelk:ObjectCreated:*</Event><Filter/></TopicConfiguration>"
      "<PulsebayConfiguration><Anything>1</Anything></PulsebayConfiguration>"
      "<QueueConfiguration><Id>q2</Id><Filter><BrelkKey><FilterRule><Name>Prefix</Name><Value> a/ </Value>"
      "</FilterRule><FilterRule><Name>suffix</Name></FilterRule></BrelkKey></Filter></QueueConfiguration>"
      "<CloudFunctionConfiguration><CloudFunction>f</CloudFunction><Filter><BrelkKey/></Filter>"
      "</CloudFunctionConfiguration><TopicConfiguration><Id>t2</Id></TopicConfiguration></N>"));
  ASSERT_EQ(notifications.GetTopicConfigurations().size(), 2u);
  ASSERT_EQ(notifications.GetQueueConfigurations().size(), 2u);
  ASSERT_EQ(notifications.GetCloudFunctionConfigurations().size(), 1u);
  const TopicConfiguration& topic = notifications.GetTopicConfigurations()[0];
  EXPECT_EQ(notifications.GetTopicConfigurations()[1].GetId(), "t2");
  EXPECT_EQ(notifications.GetQueueConfigurations()[0].GetQueue(), "nuv:q");
  ASSERT_EQ(topic.GetEvents().size(), 3u);
  // In the enumerator the colons and the star each become an underscore, hence the two at the end
  // for ":*". The repeated event in third place is kept, not merged.
  EXPECT_EQ(topic.GetEvents()[0], Event::BRELK_OBJECTCREATED__);
  EXPECT_EQ(OverflowTextOf(topic.GetEvents()[1]), "brelk:Future:Thing");
  EXPECT_EQ(topic.GetEvents()[2], Event::BRELK_OBJECTCREATED__);
  EXPECT_TRUE(topic.FilterHasBeenSet());
  // An empty Filter counts as present while its key part does not; the cloud function below goes
  // one level deeper, with a key part present but no rules.
  EXPECT_FALSE(topic.GetFilter().BrelkKeyHasBeenSet());
  const BrelkKeyFilter& keys = notifications.GetQueueConfigurations()[1].GetFilter().GetBrelkKey();
  ASSERT_EQ(keys.GetFilterRules().size(), 2u);
  // The known rule names are lower case, so "Prefix" overflows while "suffix" in the second rule
  // is recognised.
  EXPECT_EQ(OverflowTextOf(keys.GetFilterRules()[0].GetName()), "Prefix");
  // The value is free text and keeps its blanks, which would be significant in an object key.
  EXPECT_EQ(keys.GetFilterRules()[0].GetValue(), " a/ ");
  EXPECT_EQ(keys.GetFilterRules()[1].GetName(), FilterRuleName::SUFFIX);
  const NotificationConfigurationFilter& bare = notifications.GetCloudFunctionConfigurations()[0].GetFilter();
  EXPECT_TRUE(bare.BrelkKeyHasBeenSet());
  EXPECT_FALSE(bare.GetBrelkKey().FilterRulesHasBeenSet());
  EXPECT_EQ(notifications.GetRequestId(), "rid");

  const GetBucketReplicationResult replication(ModelReply(
      "<ReplicationConfiguration><Rule><ID>r1</ID><Priority> 7 </Priority><Status>Enabled</Status>"
      " <Filter><And><Prefix>p</Prefix><Tag><Key>a</Key></Tag><Tag><Key>b</Key></Tag></And></Filter>"
      " <SourceSelectionCriteria><ReplicaModifications><Status>Disabled</Status></ReplicaModifications>"
      " </SourceSelectionCriteria><Destination><Bucket>nuv:b</Bucket><StorageClass>STANDARD</StorageClass>"
      "  <AccessControlTranslation><Owner>Destination</Owner></AccessControlTranslation>"
      "  <ReplicationTime><Status>Enabled</Status><Time><Minutes>15</Minutes></Time></ReplicationTime>"
      "  <Metrics><Status>Enabled</Status><EventThreshold><Minutes>30</Minutes></EventThreshold></Metrics>"
      " </Destination></Rule>"
      "<Rule><ID>r2</ID><Destination><StorageClass>TRANSITION</StorageClass><AccessControlTranslation>"
      "<Owner>Source</Owner></AccessControlTranslation></Destination></Rule></ReplicationConfiguration>"));
  const ReplicationConfiguration& configuration = replication.GetReplicationConfiguration();
  EXPECT_FALSE(configuration.RoleHasBeenSet());
  ASSERT_EQ(configuration.GetRules().size(), 2u);
  const ReplicationRule& rule = configuration.GetRules()[0];
  EXPECT_EQ(rule.GetPriority(), 7);
  EXPECT_EQ(rule.GetStatus(), ReplicationRuleStatus::ENABLED);
  // The prefix and the tags were sent inside And and must not be copied to the filter itself.
  EXPECT_FALSE(rule.GetFilter().PrefixHasBeenSet());
  EXPECT_FALSE(rule.GetFilter().TagHasBeenSet());
  EXPECT_EQ(rule.GetFilter().GetAnd().GetPrefix(), "p");
  ASSERT_EQ(rule.GetFilter().GetAnd().GetTags().size(), 2u);
  EXPECT_EQ(rule.GetFilter().GetAnd().GetTags()[1].GetKey(), "b");
  EXPECT_TRUE(rule.GetSourceSelectionCriteria().ReplicaModificationsHasBeenSet());
  EXPECT_FALSE(rule.GetSourceSelectionCriteria().SseKmsEncryptedObjectsHasBeenSet());
  EXPECT_EQ(rule.GetSourceSelectionCriteria().GetReplicaModifications().GetStatus(), ReplicaModificationsStatus::DISABLED);
  const Destination& destination = rule.GetDestination();
  // STANDARD is known here because a destination uses the full storage-class set, unlike the
  // transitions of the lifecycle test.
  EXPECT_EQ(destination.GetStorageClass(), StorageClass::STANDARD);
  EXPECT_EQ(destination.GetAccessControlTranslation().GetOwner(), OwnerOverride::DESTINATION);
  // The same Minutes element occurs below ReplicationTime and below Metrics. The values 15 and 30
  // differ so that reading from the wrong branch would be noticed.
  EXPECT_EQ(destination.GetReplicationTime().GetTime().GetMinutes(), 15);
  EXPECT_EQ(destination.GetMetrics().GetEventThreshold().GetMinutes(), 30);
  EXPECT_TRUE(destination.GetMetrics().EventThresholdHasBeenSet());
  EXPECT_FALSE(destination.EncryptionConfigurationHasBeenSet());
  const Destination& other = configuration.GetRules()[1].GetDestination();
  EXPECT_EQ(OverflowTextOf(other.GetStorageClass()), "TRANSITION");
  // "Source" has no enumerator, so even a field with a very small set of names keeps what was
  // sent.
  EXPECT_EQ(OverflowTextOf(other.GetAccessControlTranslation().GetOwner()), "Source");
  // The second rule has no Metrics; nothing may carry over from the first rule's destination.
  EXPECT_FALSE(other.MetricsHasBeenSet());
}

// Replies are outside input: a document the parser refuses, one nested past its bound, one with a
// long run of members or a reader applied twice costs no more than its size and keeps the headers.
TEST_F(BrelkModelReaders, HostileAndRepeatedDocumentsAreReadWithinBounds) {
  // Builds 20000 Rule elements, one inside the other. Had the document been accepted, the
  // outermost would have given one rule, so the empty list below shows that it was refused as a
  // whole.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<Rule>";
  for (int i = 0; i < 20000; ++i) deep += "</Rule>";
  const GetBucketLifecycleConfigurationResult nested(ModelReply("<L>" + deep + "</L>"));
  EXPECT_TRUE(nested.GetRules().empty());
  // The headers are handled apart from the document, so the request id is there even when the body
  // cannot be used.
  EXPECT_EQ(nested.GetRequestId(), "rid");
  // The Rule element is not closed. A malformed document gives no partial result, not even the
  // rule whose ID was already complete.
  EXPECT_TRUE(GetBucketReplicationResult(ModelReply("<R><Rule><ID>x</ID></R>")).GetReplicationConfiguration().GetRules().empty());

  // Deep within the parser's bound, under an element every reader takes whole as text.
  std::string within = "<Contents><Key>";
  // With R, Contents and Key around them, the 90 elements reach a depth of 93. The number has to
  // stay below the parser's bound, or this case would turn into the refused one above.
  for (int i = 0; i < 90; ++i) within += "<a>";
  for (int i = 0; i < 90; ++i) within += "</a>";
  const ListObjectsResult markup(ModelReply("<R>" + within + "</Key></Contents></R>"));
  ASSERT_EQ(markup.GetContents().size(), 1u);
  // rfind with position 0 only looks at the start, so a result of 0 means that the key begins with
  // the markup. The nested elements are thus returned as text rather than dropped.
  EXPECT_EQ(markup.GetContents()[0].GetKey().rfind("<a>", 0), 0u);

  std::string many = "<R>";
  // The Other elements between the members make the reader skip a sibling 5000 times while it
  // gathers the list.
  for (int i = 0; i < 5000; ++i) many += "<CommonPrefixes><Prefix>p</Prefix></CommonPrefixes><Other/>";
  // Not const, unlike the other results, because a second reply is assigned to it below.
  ListObjectsResult listing(ModelReply(many + "</R>"));
  EXPECT_EQ(listing.GetCommonPrefixes().size(), 5000u);
  // Read again into the same result, lists grow and absent fields keep their values.
  listing = ModelReply("<R><CommonPrefixes/><Name>n</Name></R>", {});
  // 5000 entries from the first reply plus one from the empty CommonPrefixes of the second. Code
  // that wants only the new page has to start from a new result object.
  EXPECT_EQ(listing.GetCommonPrefixes().size(), 5001u);
  EXPECT_EQ(listing.GetName(), "n");
  // The second reply was given no headers, so this id is still the one from the first reply.
  EXPECT_EQ(listing.GetRequestId(), "rid");
}

}  // namespace
}  // namespace Zyl::Brelk::Model
