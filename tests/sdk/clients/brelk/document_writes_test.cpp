// The configuration documents the writes send: each read back by the model's reader as the
// shape it was written from, its texts escaped so that no value can close its element or add
// one, and sent as the body of its operation with the body checksum of its row.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_requests.h"
#include "sdk/clients/brelk/model/get_bucket_cors_result.h"
#include "sdk/clients/brelk/model/get_bucket_lifecycle_configuration_result.h"
#include "sdk/clients/brelk/model/get_bucket_versioning_result.h"
#include "sdk/clients/brelk/model/get_bucket_website_result.h"
#include "sdk/clients/brelk/model/get_object_acl_result.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "signature.h"
#include "support/http_test_server.h"

namespace {

using Zyl::Brelk::BrelkClient;
using Zyl::Utils::Xml::XmlDocument;
using Zyl::Utils::Xml::XmlNode;
using namespace Zyl::Brelk::Model;

// Tuesday, 4 March 2014, 05:06:07 UTC.
const Zyl::Utils::DateTime kDocumentMarch(int64_t{1393909567} * 1000);
// The expected start of every written XML document, byte for byte. WriteXmlElement adds the
// shape's element to the end of the string it is given, so a test that compares whole documents
// has to seed the string with this text first. The newline at its end counts as part of the
// document too.
const char kDocumentDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Both setters are called even when a text is empty, so a tag made from two empty strings still
// has its key and value set, unlike a default Tag.
Tag DocumentTag(const std::string& key, const std::string& value) {
  Tag tag;
  tag.SetKey(key);
  tag.SetValue(value);
  return tag;
}

// Fills every field whatever the type, because these tests look at how a grantee is written and
// read, not at which fields suit which type. The type travels as the xsi:type attribute, while the
// other four become the child elements DisplayName, EmailAddress, ID and URI, in that order; the
// hostile text test checks exactly that list.
Grantee DocumentGrantee(GranteeType type) {
  Grantee grantee;
  grantee.SetDisplayName("ops");
  grantee.SetEmailAddress("ops@example.com");
  grantee.SetID("id-7");
  grantee.SetType(type);
  grantee.SetURI("http://acs.example.com/groups/all");
  return grantee;
}

// The configurations' filters share one form: a prefix, a tag, and both within an "And".
template <typename Filter, typename And>
Filter DocumentFilter() {
  // The prefix and tags within the "And" differ from those directly on the filter, so a reader
  // that took one level for the other would change the text. The result is returned by value, and
  // the lifecycle and metrics fixtures go on to extend it with members that only their filters
  // have.
  And both;
  both.SetPrefix("both/");
  both.AddTags(DocumentTag("a", "1"));
  both.AddTags(DocumentTag("b", "2"));
  Filter filter;
  filter.SetPrefix("p/");
  filter.SetTag(DocumentTag("t", "v"));
  filter.SetAnd(both);
  return filter;
}

// The read test depends on the order here: grant 0 is the GROUP grantee with WRITE_ACP, and grant
// 1 has a permission and no grantee. The same policy serves the bucket and the object ACL writes.
AccessControlPolicy DocumentAccessControlPolicy() {
  Grant grant;
  grant.SetGrantee(DocumentGrantee(GranteeType::GROUP));
  grant.SetPermission(Permission::WRITE_ACP);
  // Covers the case of an absent grantee: the reader has to leave it unset, rather than make a
  // default one that would then be written as an extra element.
  Grant bare;
  bare.SetPermission(Permission::READ);
  Owner owner;
  owner.SetDisplayName("owner");
  owner.SetID("owner-id");
  AccessControlPolicy policy;
  policy.AddGrants(grant);
  policy.AddGrants(bare);
  policy.SetOwner(owner);
  return policy;
}

// Nested shapes are filled from the innermost outwards, each one complete before it is handed to
// its parent. The id matches the one DocumentConfigurationRequest puts on the request, since for
// this kind of write the id stands both on the request and in the document.
AnalyticsConfiguration DocumentAnalytics() {
  const auto filter = DocumentFilter<AnalyticsFilter, AnalyticsAndOperator>();
  AnalyticsBrelkBucketDestination bucket;
  bucket.SetFormat(AnalyticsBrelkExportFileFormat::CSV);
  bucket.SetBucketAccountId("123456789012");
  bucket.SetBucket("reports");
  bucket.SetPrefix("out/");
  AnalyticsExportDestination destination;
  destination.SetBrelkBucketDestination(bucket);
  StorageClassAnalysisDataExport dataExport;
  dataExport.SetOutputSchemaVersion(StorageClassAnalysisSchemaVersion::V_1);
  dataExport.SetDestination(destination);
  StorageClassAnalysis analysis;
  analysis.SetDataExport(dataExport);
  AnalyticsConfiguration configuration;
  configuration.SetId("cfg");
  configuration.SetFilter(filter);
  configuration.SetStorageClassAnalysis(analysis);
  return configuration;
}

// The first rule uses every member and repeats its headers and methods, so that list order is
// tested; the second has only a method. The read test checks both rules by index, with x-a before
// x-b, a maximum age of 3000 and HEAD alone in the second, so changes here have to be made there
// as well.
CORSConfiguration DocumentCors() {
  CORSRule rule;
  rule.SetID("rule-1");
  rule.AddAllowedHeaders("x-a");
  rule.AddAllowedHeaders("x-b");
  rule.AddAllowedMethods("GET");
  rule.AddAllowedMethods("PUT");
  rule.AddAllowedOrigins("https://a.example.com");
  rule.AddExposeHeaders("etag");
  rule.SetMaxAgeSeconds(3000);
  CORSRule second;
  second.AddAllowedMethods("HEAD");
  CORSConfiguration configuration;
  configuration.AddCORSRules(rule);
  configuration.AddCORSRules(second);
  return configuration;
}

ServerSideEncryptionConfiguration DocumentEncryption() {
  ServerSideEncryptionByDefault byDefault;
  byDefault.SetSSEAlgorithm(ServerSideEncryption::ZYL_KMS);
  byDefault.SetKMSMasterKeyID("key-1");
  ServerSideEncryptionRule rule;
  rule.SetApplyServerSideEncryptionByDefault(byDefault);
  // A flag that is set to false is different from one that is not set. A reader that took the
  // written false for an unset member would drop the element from the second document and fail the
  // comparison.
  rule.SetBucketKeyEnabled(false);
  ServerSideEncryptionConfiguration configuration;
  configuration.AddRules(rule);
  return configuration;
}

// Two tiers with different days and access tiers, 90 for the archive and 180 for the deep archive,
// so that an exchange of their order or of their values shows in the written text.
IntelligentTieringConfiguration DocumentTiering() {
  const auto filter = DocumentFilter<IntelligentTieringFilter, IntelligentTieringAndOperator>();
  Tiering archive;
  archive.SetDays(90);
  archive.SetAccessTier(IntelligentTieringAccessTier::ARCHIVE_ACCESS);
  Tiering deep;
  deep.SetDays(180);
  deep.SetAccessTier(IntelligentTieringAccessTier::DEEP_ARCHIVE_ACCESS);
  IntelligentTieringConfiguration configuration;
  configuration.SetId("cfg");
  configuration.SetFilter(filter);
  configuration.SetStatus(IntelligentTieringStatus::DISABLED);
  configuration.AddTierings(archive);
  configuration.AddTierings(deep);
  return configuration;
}

InventoryConfiguration DocumentInventory() {
  SSEKMS kms;
  kms.SetKeyId("kms-key");
  InventoryEncryption encryption;
  // The shape is passed with nothing set in it, so its presence is all it says. A reader that
  // skipped an empty element would lose it, and the second document would be shorter than the
  // first.
  encryption.SetSSEBrelk(SSEBrelk());
  encryption.SetSSEKMS(kms);
  InventoryBrelkBucketDestination bucket;
  bucket.SetAccountId("123456789012");
  bucket.SetBucket("inventory");
  bucket.SetFormat(InventoryFormat::PARQUET);
  bucket.SetPrefix("inv/");
  bucket.SetEncryption(encryption);
  InventoryDestination destination;
  destination.SetBrelkBucketDestination(bucket);
  InventoryFilter filter;
  filter.SetPrefix("data/");
  InventorySchedule schedule;
  schedule.SetFrequency(InventoryFrequency::WEEKLY);
  InventoryConfiguration configuration;
  configuration.SetDestination(destination);
  configuration.SetIsEnabled(true);
  configuration.SetFilter(filter);
  configuration.SetId("cfg");
  configuration.SetIncludedObjectVersions(InventoryIncludedObjectVersions::CURRENT);
  configuration.AddOptionalFields(InventoryOptionalField::ETAG);
  // Two optional fields of the same enumeration make a list whose order has to survive, as the two
  // documents are compared as text.
  configuration.AddOptionalFields(InventoryOptionalField::OBJECTOWNER);
  configuration.SetSchedule(schedule);
  return configuration;
}

BucketLifecycleConfiguration DocumentLifecycle() {
  LifecycleExpiration expiration;
  // Date, days and the delete marker flag are set side by side to run each member through the
  // writer and the reader in one element. The fixture is about coverage and is no model for a rule
  // that a bucket should carry.
  expiration.SetDate(kDocumentMarch);
  expiration.SetDays(30);
  expiration.SetExpiredObjectDeleteMarker(true);
  auto filter = DocumentFilter<LifecycleRuleFilter, LifecycleRuleAndOperator>();
  filter.SetObjectSizeGreaterThan(10);
  filter.SetObjectSizeLessThan(20);
  // This is a local copy of the "And", so the edits below reach the filter only through the SetAnd
  // that follows. Starting from the copy keeps the prefix and the two tags that DocumentFilter put
  // there; a fresh operator would lose them.
  LifecycleRuleAndOperator both = filter.GetAnd();
  // 5 << 32 is 21474836480, beyond the 32-bit range, and its low 32 bits are all zero, so a path
  // that narrowed it would produce 0 and not a nearly right number. The int64_t is needed because
  // shifting a plain int by 32 is undefined. The -1 below tests that the sign is kept.
  both.SetObjectSizeGreaterThan(int64_t{5} << 32);
  both.SetObjectSizeLessThan(-1);
  filter.SetAnd(both);
  Transition transition;
  transition.SetDate(kDocumentMarch);
  transition.SetDays(7);
  transition.SetStorageClass(TransitionStorageClass::TUNDREL_IR);
  NoncurrentVersionTransition noncurrent;
  noncurrent.SetNoncurrentDays(14);
  noncurrent.SetStorageClass(TransitionStorageClass::ONEZONE_IA);
  noncurrent.SetNewerNoncurrentVersions(3);
  NoncurrentVersionExpiration noncurrentExpiration;
  noncurrentExpiration.SetNoncurrentDays(60);
  noncurrentExpiration.SetNewerNoncurrentVersions(2);
  AbortIncompleteMultipartUpload abort;
  abort.SetDaysAfterInitiation(2);
  LifecycleRule rule;
  rule.SetExpiration(expiration);
  rule.SetID("rule-1");
  rule.SetFilter(filter);
  rule.SetStatus(ExpirationStatus::DISABLED);
  rule.AddTransitions(transition);
  rule.AddNoncurrentVersionTransitions(noncurrent);
  rule.SetNoncurrentVersionExpiration(noncurrentExpiration);
  rule.SetAbortIncompleteMultipartUpload(abort);
  BucketLifecycleConfiguration configuration;
  configuration.AddRules(rule);
  // A rule with nothing set must still be written as an element of its own, since the read test
  // expects two rules and looks at the second.
  configuration.AddRules(LifecycleRule());
  return configuration;
}

// Both forms of the object key format are set at once: the simple prefix as an empty shape, where
// presence alone counts, and the partitioned prefix with its date source. The grantee here has
// another type than in the ACL fixture, so a second type name passes through the attribute.
BucketLoggingStatus DocumentLogging() {
  TargetGrant grant;
  grant.SetGrantee(DocumentGrantee(GranteeType::CANONICALUSER));
  grant.SetPermission(BucketLogsPermission::WRITE);
  PartitionedPrefix partitioned;
  partitioned.SetPartitionDateSource(PartitionDateSource::DELIVERYTIME);
  TargetObjectKeyFormat format;
  format.SetSimplePrefix(SimplePrefix());
  format.SetPartitionedPrefix(partitioned);
  LoggingEnabled enabled;
  enabled.SetTargetBucket("logs");
  enabled.AddTargetGrants(grant);
  enabled.SetTargetPrefix("access/");
  enabled.SetTargetObjectKeyFormat(format);
  BucketLoggingStatus status;
  status.SetLoggingEnabled(enabled);
  return status;
}

MetricsConfiguration DocumentMetrics() {
  auto filter = DocumentFilter<MetricsFilter, MetricsAndOperator>();
  filter.SetAccessPointNuv("nuv:ap/two");
  // As in the lifecycle fixture, the "And" is copied out, extended and set back. The outer value
  // ends in "two" and the inner one in "one", so the two levels can be told apart in the text.
  MetricsAndOperator both = filter.GetAnd();
  both.SetAccessPointNuv("nuv:ap/one");
  filter.SetAnd(both);
  MetricsConfiguration configuration;
  configuration.SetId("cfg");
  configuration.SetFilter(filter);
  return configuration;
}

// Shared by the topic and the cloud function configurations. The two rules differ in name and
// value, so the list's order and the pairing of each name with its value are both visible in the
// document.
NotificationConfigurationFilter DocumentKeyFilter() {
  FilterRule prefix;
  prefix.SetName(FilterRuleName::PREFIX);
  prefix.SetValue("images/");
  FilterRule suffix;
  suffix.SetName(FilterRuleName::SUFFIX);
  suffix.SetValue(".jpg");
  BrelkKeyFilter key;
  key.AddFilterRules(prefix);
  key.AddFilterRules(suffix);
  NotificationConfigurationFilter filter;
  filter.SetBrelkKey(key);
  return filter;
}

NotificationConfiguration DocumentNotification() {
  TopicConfiguration topic;
  topic.SetId("topic-1");
  topic.SetTopic("nuv:topic");
  topic.AddEvents(Event::BRELK_OBJECTCREATED_PUT);
  topic.AddEvents(Event::BRELK_OBJECTTAGGING_DELETE);
  topic.SetFilter(DocumentKeyFilter());
  // The queue gets no filter while the topic and the function do, so one document covers both a
  // present and an absent filter.
  QueueConfiguration queue;
  queue.SetId("queue-1");
  queue.SetQueue("nuv:queue");
  queue.AddEvents(Event::BRELK_OBJECTREMOVED_DELETE);
  CloudFunctionConfiguration function;
  function.SetId("fn-1");
  function.SetCloudFunction("nuv:function");
  function.AddEvents(Event::BRELK_LIFECYCLEEXPIRATION__);
  function.SetFilter(DocumentKeyFilter());
  NotificationConfiguration configuration;
  configuration.AddTopicConfigurations(topic);
  configuration.AddQueueConfigurations(queue);
  configuration.AddCloudFunctionConfigurations(function);
  // Another shape passed with nothing set: the element has to be written and read back although it
  // has no content.
  configuration.SetPulsebayConfiguration(PulsebayConfiguration());
  return configuration;
}

OwnershipControls DocumentOwnership() {
  OwnershipControlsRule rule;
  rule.SetObjectOwnership(ObjectOwnership::BUCKETOWNERENFORCED);
  OwnershipControls controls;
  controls.AddRules(rule);
  return controls;
}

// The deepest of the fixtures. Each status belongs to an enumeration of its own, and the values
// are mixed: the KMS objects, existing objects, replication time and the rule are enabled, while
// replica modifications, metrics and delete markers are disabled. A status read from the wrong
// parent is therefore likely to change the text.
ReplicationConfiguration DocumentReplication() {
  const auto filter = DocumentFilter<ReplicationRuleFilter, ReplicationRuleAndOperator>();
  SseKmsEncryptedObjects kmsObjects;
  kmsObjects.SetStatus(SseKmsEncryptedObjectsStatus::ENABLED);
  ReplicaModifications modifications;
  modifications.SetStatus(ReplicaModificationsStatus::DISABLED);
  SourceSelectionCriteria criteria;
  criteria.SetSseKmsEncryptedObjects(kmsObjects);
  criteria.SetReplicaModifications(modifications);
  ExistingObjectReplication existing;
  existing.SetStatus(ExistingObjectReplicationStatus::ENABLED);
  AccessControlTranslation translation;
  translation.SetOwner(OwnerOverride::DESTINATION);
  EncryptionConfiguration encryption;
  encryption.SetReplicaKmsKeyID("replica-key");
  // One value of 15 minutes is used under two parents and two member names, as the time of the
  // replication time and as the event threshold of the metrics. The same shape thus has to be
  // written under whichever element name its parent gives it.
  ReplicationTimeValue fifteen;
  fifteen.SetMinutes(15);
  ReplicationTime time;
  time.SetStatus(ReplicationTimeStatus::ENABLED);
  time.SetTime(fifteen);
  Metrics metrics;
  metrics.SetStatus(MetricsStatus::DISABLED);
  metrics.SetEventThreshold(fifteen);
  Destination destination;
  destination.SetBucket("nuv:replica");
  destination.SetAccount("123456789012");
  destination.SetStorageClass(StorageClass::TRELL);
  destination.SetAccessControlTranslation(translation);
  destination.SetEncryptionConfiguration(encryption);
  destination.SetReplicationTime(time);
  destination.SetMetrics(metrics);
  DeleteMarkerReplication markers;
  markers.SetStatus(DeleteMarkerReplicationStatus::DISABLED);
  ReplicationRule rule;
  rule.SetID("rule-1");
  rule.SetPriority(2);
  rule.SetFilter(filter);
  rule.SetStatus(ReplicationRuleStatus::ENABLED);
  rule.SetSourceSelectionCriteria(criteria);
  rule.SetExistingObjectReplication(existing);
  rule.SetDestination(destination);
  rule.SetDeleteMarkerReplication(markers);
  ReplicationConfiguration configuration;
  configuration.SetRole("nuv:role");
  configuration.AddRules(rule);
  return configuration;
}

Tagging DocumentTagging() {
  Tagging tagging;
  tagging.AddTagSet(DocumentTag("team", "data"));
  // Key and value are set but empty. The tag has to stay in the list as the second entry; a reader
  // that dropped tags without text would shorten the second document.
  tagging.AddTagSet(DocumentTag("", ""));
  return tagging;
}

WebsiteConfiguration DocumentWebsite() {
  ErrorDocument error;
  error.SetKey("error.html");
  IndexDocument index;
  index.SetSuffix("index.html");
  RedirectAllRequestsTo all;
  all.SetHostName("www.example.com");
  // HTTPS here and HTTP in the routing rule's redirect below: the read test expects HTTPS from the
  // redirect of all requests, so a mix-up of the two protocol members would be noticed.
  all.SetProtocol(Protocol::HTTPS);
  Condition condition;
  // The error code is a text in this model, as is the redirect code below, so both are written as
  // given without any number formatting.
  condition.SetHttpErrorCodeReturnedEquals("404");
  condition.SetKeyPrefixEquals("docs/");
  Redirect redirect;
  redirect.SetHostName("docs.example.com");
  redirect.SetHttpRedirectCode("301");
  redirect.SetProtocol(Protocol::HTTP);
  redirect.SetReplaceKeyPrefixWith("documents/");
  redirect.SetReplaceKeyWith("moved.html");
  RoutingRule rule;
  rule.SetCondition(condition);
  rule.SetRedirect(redirect);
  WebsiteConfiguration configuration;
  configuration.SetErrorDocument(error);
  configuration.SetIndexDocument(index);
  configuration.SetRedirectAllRequestsTo(all);
  configuration.AddRoutingRules(rule);
  return configuration;
}

// Neighbouring flags have opposite values, true, false, true, false, so a flag read into the
// member next to it changes the second document. The two false values also have to be kept as set.
PublicAccessBlockConfiguration DocumentPublicAccessBlock() {
  PublicAccessBlockConfiguration block;
  block.SetBlockPublicAcls(true);
  block.SetIgnorePublicAcls(false);
  block.SetBlockPublicPolicy(true);
  block.SetRestrictPublicBuckets(false);
  return block;
}

ObjectLockConfiguration DocumentObjectLock() {
  DefaultRetention retention;
  retention.SetMode(ObjectLockRetentionMode::COMPLIANCE);
  retention.SetDays(10);
  retention.SetYears(1);
  ObjectLockRule rule;
  rule.SetDefaultRetention(retention);
  ObjectLockConfiguration configuration;
  configuration.SetObjectLockEnabled(ObjectLockEnabled::ENABLED);
  configuration.SetRule(rule);
  return configuration;
}

// The first part carries every checksum, the second only its ETag and number, so absent checksums
// have to stay absent. The quotation marks are part of the ETag values and must come back from the
// document unchanged.
CompletedMultipartUpload DocumentCompletedUpload() {
  CompletedPart first;
  first.SetETag("\"etag-1\"");
  first.SetChecksumCRC32("AAAAAA==");
  first.SetChecksumCRC32C("BBBBBB==");
  first.SetChecksumSHA1("sha1");
  first.SetChecksumSHA256("sha256");
  first.SetPartNumber(1);
  CompletedPart second;
  second.SetETag("\"etag-2\"");
  second.SetPartNumber(2);
  CompletedMultipartUpload upload;
  upload.AddParts(first);
  upload.AddParts(second);
  return upload;
}

// One object with a version and one without. The batch delete's reply in the last test is written
// for these keys: it reports dir/a.csv as deleted at version v1 and dir/b.csv as refused.
Delete DocumentDelete() {
  ObjectIdentifier first;
  first.SetKey("dir/a.csv");
  first.SetVersionId("v1");
  ObjectIdentifier second;
  second.SetKey("dir/b.csv");
  Delete deletion;
  deletion.AddObjects(first);
  deletion.AddObjects(second);
  deletion.SetQuiet(true);
  return deletion;
}

// Each request with its required fields and its document.
const char kDocumentBucket[] = "doc-bucket";

// The request type appears in no parameter, so it has to be named at each call. The document is
// left unset on purpose: MakeDocumentRequests adds it, while the test for unset documents
// serializes the request just as it comes from here.
template <typename Request>
Request DocumentBucketRequest() {
  Request request;
  request.SetBucket(kDocumentBucket);
  return request;
}

// Adds the key to the bucket request for the operations that act on one object. The completion
// reply in the last test names the same key.
template <typename Request>
Request DocumentObjectRequest() {
  Request request = DocumentBucketRequest<Request>();
  request.SetKey("dir/object.csv");
  return request;
}

// For the configurations that are kept under an id. The id has to equal the one in the matching
// document fixture, which is "cfg" in the analytics, tiering, inventory and metrics shapes.
template <typename Request>
Request DocumentConfigurationRequest() {
  Request request = DocumentBucketRequest<Request>();
  request.SetId("cfg");
  return request;
}

// A document written, parsed and read into a new shape, then written again: a member the reader
// drops, or reads under another name than the one it was written under, is missing the second
// time.
template <typename Shape>
std::string DocumentReadAndWrittenAgain(const std::string& document) {
  const XmlDocument parsed = XmlDocument::CreateFromXmlString(document);
  // The function returns a string, and a fatal ASSERT is only allowed in functions that return
  // void, so this is an EXPECT. After a failed parse the function carries on, and the printed
  // document shows what could not be read.
  EXPECT_TRUE(parsed.WasParseSuccessful()) << parsed.GetErrorMessage() << "\n" << document;
  const XmlNode root = parsed.GetRootElement();
  std::string again = kDocumentDeclaration;
  // The element is written under the name the parsed root already had, so this function cannot
  // notice a wrong root name; the test compares that name separately. It also lets a shape be
  // written under a name other than its own, such as BucketLifecycleConfiguration under
  // LifecycleConfiguration.
  Shape(root).WriteXmlElement(again, root.GetName().c_str());
  return again;
}

// Holds the document as finished text next to a function for its shape. The std::function hides
// the shape's type, which is what lets one vector and one loop cover shapes that have no common
// type here.
struct DocumentCase {
  const char* operation;
  std::string document;
  const char* root;
  std::function<std::string(const std::string&)> readAndWriteAgain;
};

// Every document write with its required fields and a document that sets every member of its
// shape at least once.
struct DocumentRequests {
  // The initializers supply only the bucket and, where the operation needs it, the key or the id.
  // The documents are set in MakeDocumentRequests, so a default DocumentRequests would send none.
  PutBucketAclRequest acl = DocumentBucketRequest<PutBucketAclRequest>();
  PutBucketAccelerateConfigurationRequest accelerate = DocumentBucketRequest<PutBucketAccelerateConfigurationRequest>();
  PutBucketAnalyticsConfigurationRequest analytics = DocumentConfigurationRequest<PutBucketAnalyticsConfigurationRequest>();
  PutBucketCorsRequest cors = DocumentBucketRequest<PutBucketCorsRequest>();
  PutBucketEncryptionRequest encryption = DocumentBucketRequest<PutBucketEncryptionRequest>();
  PutBucketIntelligentTieringConfigurationRequest tiering = DocumentConfigurationRequest<PutBucketIntelligentTieringConfigurationRequest>();
  PutBucketInventoryConfigurationRequest inventory = DocumentConfigurationRequest<PutBucketInventoryConfigurationRequest>();
  PutBucketLifecycleConfigurationRequest lifecycle = DocumentBucketRequest<PutBucketLifecycleConfigurationRequest>();
  PutBucketLoggingRequest logging = DocumentBucketRequest<PutBucketLoggingRequest>();
  PutBucketMetricsConfigurationRequest metrics = DocumentConfigurationRequest<PutBucketMetricsConfigurationRequest>();
  PutBucketNotificationConfigurationRequest notification = DocumentBucketRequest<PutBucketNotificationConfigurationRequest>();
  PutBucketOwnershipControlsRequest ownership = DocumentBucketRequest<PutBucketOwnershipControlsRequest>();
  PutBucketReplicationRequest replication = DocumentBucketRequest<PutBucketReplicationRequest>();
  PutBucketRequestPaymentRequest payment = DocumentBucketRequest<PutBucketRequestPaymentRequest>();
  PutBucketTaggingRequest tagging = DocumentBucketRequest<PutBucketTaggingRequest>();
  PutBucketVersioningRequest versioning = DocumentBucketRequest<PutBucketVersioningRequest>();
  PutBucketWebsiteRequest website = DocumentBucketRequest<PutBucketWebsiteRequest>();
  PutPublicAccessBlockRequest publicAccess = DocumentBucketRequest<PutPublicAccessBlockRequest>();
  PutObjectAclRequest objectAcl = DocumentObjectRequest<PutObjectAclRequest>();
  PutObjectLegalHoldRequest legalHold = DocumentObjectRequest<PutObjectLegalHoldRequest>();
  PutObjectLockConfigurationRequest objectLock = DocumentBucketRequest<PutObjectLockConfigurationRequest>();
  PutObjectRetentionRequest retention = DocumentObjectRequest<PutObjectRetentionRequest>();
  PutObjectTaggingRequest objectTagging = DocumentObjectRequest<PutObjectTaggingRequest>();
  CreateBucketRequest create = DocumentBucketRequest<CreateBucketRequest>();
  CompleteMultipartUploadRequest complete = DocumentObjectRequest<CompleteMultipartUploadRequest>();
  DeleteObjectsRequest deletion = DocumentBucketRequest<DeleteObjectsRequest>();
  RestoreObjectRequest restore = DocumentObjectRequest<RestoreObjectRequest>();
  // The one document that is JSON text and no XML shape. It is therefore missing from
  // DocumentCases, but it does have a row in the test over the wire.
  PutBucketPolicyRequest policy = DocumentBucketRequest<PutBucketPolicyRequest>();
};

// Builds a new set on each call, so a test may take or change requests without affecting another.
// The ACL policy and the tagging are each used by both a bucket and an object write. When adding a
// document write, set it here and give it a case in DocumentCases and a row in the wire test, as
// neither list is derived from the struct.
DocumentRequests MakeDocumentRequests() {
  DocumentRequests r;
  r.acl.SetAccessControlPolicy(DocumentAccessControlPolicy());
  AccelerateConfiguration suspended;
  suspended.SetStatus(BucketAccelerateStatus::SUSPENDED);
  r.accelerate.SetAccelerateConfiguration(suspended);
  r.analytics.SetAnalyticsConfiguration(DocumentAnalytics());
  r.cors.SetCORSConfiguration(DocumentCors());
  r.encryption.SetServerSideEncryptionConfiguration(DocumentEncryption());
  r.tiering.SetIntelligentTieringConfiguration(DocumentTiering());
  r.inventory.SetInventoryConfiguration(DocumentInventory());
  r.lifecycle.SetLifecycleConfiguration(DocumentLifecycle());
  r.logging.SetBucketLoggingStatus(DocumentLogging());
  r.metrics.SetMetricsConfiguration(DocumentMetrics());
  r.notification.SetNotificationConfiguration(DocumentNotification());
  r.ownership.SetOwnershipControls(DocumentOwnership());
  r.replication.SetReplicationConfiguration(DocumentReplication());
  RequestPaymentConfiguration owner;
  owner.SetPayer(Payer::BUCKETOWNER);
  r.payment.SetRequestPaymentConfiguration(owner);
  r.tagging.SetTagging(DocumentTagging());
  VersioningConfiguration versions;
  versions.SetMfaDelete(MFADeleteStatus::DISABLED);
  versions.SetStatus(BucketVersioningStatus::SUSPENDED);
  r.versioning.SetVersioningConfiguration(versions);
  r.website.SetWebsiteConfiguration(DocumentWebsite());
  r.publicAccess.SetPublicAccessBlockConfiguration(DocumentPublicAccessBlock());
  r.objectAcl.SetAccessControlPolicy(DocumentAccessControlPolicy());
  ObjectLockLegalHold off;
  off.SetStatus(ObjectLockLegalHoldStatus::OFF);
  r.legalHold.SetLegalHold(off);
  r.objectLock.SetObjectLockConfiguration(DocumentObjectLock());
  ObjectLockRetention until;
  until.SetMode(ObjectLockRetentionMode::COMPLIANCE);
  until.SetRetainUntilDate(kDocumentMarch);
  r.retention.SetRetention(until);
  r.objectTagging.SetTagging(DocumentTagging());
  CreateBucketConfiguration location;
  location.SetLocationConstraint(BucketLocationConstraint::EU_WEST_2);
  r.create.SetCreateBucketConfiguration(location);
  // The upload id belongs to the request and not to the completed upload shape, so it cannot show
  // up in the document that the round trip compares.
  r.complete.SetUploadId("up-1");
  r.complete.SetMultipartUpload(DocumentCompletedUpload());
  r.deletion.SetDelete(DocumentDelete());
  RestoreRequest days;
  days.SetDays(5);
  days.SetDescription("quarterly audit");
  r.restore.SetRestoreRequest(days);
  // A policy is handed over as ready JSON, quotation marks and all, and has to leave as the same
  // text.
  r.policy.SetPolicy("{\"Statement\": [{\"Effect\": \"Allow\", \"Resource\": \"nuv:doc-bucket/*\"}]}");
  return r;
}

// Serializes at once, so each case owns its text and needs nothing from the requests afterwards.
// The root is given separately from the shape because the two names can differ:
// ObjectLockLegalHold is sent as LegalHold, ObjectLockRetention as Retention and
// CompletedMultipartUpload as CompleteMultipartUpload.
std::vector<DocumentCase> DocumentCases(const DocumentRequests& r) {
  return {
      {"PutBucketAccelerateConfiguration", r.accelerate.SerializePayload(), "AccelerateConfiguration",
       DocumentReadAndWrittenAgain<AccelerateConfiguration>},
      {"PutBucketAcl", r.acl.SerializePayload(), "AccessControlPolicy", DocumentReadAndWrittenAgain<AccessControlPolicy>},
      {"PutBucketAnalyticsConfiguration", r.analytics.SerializePayload(), "AnalyticsConfiguration",
       DocumentReadAndWrittenAgain<AnalyticsConfiguration>},
      {"PutBucketCors", r.cors.SerializePayload(), "CORSConfiguration", DocumentReadAndWrittenAgain<CORSConfiguration>},
      {"PutBucketEncryption", r.encryption.SerializePayload(), "ServerSideEncryptionConfiguration",
       DocumentReadAndWrittenAgain<ServerSideEncryptionConfiguration>},
      {"PutBucketIntelligentTieringConfiguration", r.tiering.SerializePayload(), "IntelligentTieringConfiguration",
       DocumentReadAndWrittenAgain<IntelligentTieringConfiguration>},
      {"PutBucketInventoryConfiguration", r.inventory.SerializePayload(), "InventoryConfiguration",
       DocumentReadAndWrittenAgain<InventoryConfiguration>},
      {"PutBucketLifecycleConfiguration", r.lifecycle.SerializePayload(), "LifecycleConfiguration",
       DocumentReadAndWrittenAgain<BucketLifecycleConfiguration>},
      {"PutBucketLogging", r.logging.SerializePayload(), "BucketLoggingStatus", DocumentReadAndWrittenAgain<BucketLoggingStatus>},
      {"PutBucketMetricsConfiguration", r.metrics.SerializePayload(), "MetricsConfiguration",
       DocumentReadAndWrittenAgain<MetricsConfiguration>},
      {"PutBucketNotificationConfiguration", r.notification.SerializePayload(), "NotificationConfiguration",
       DocumentReadAndWrittenAgain<NotificationConfiguration>},
      {"PutBucketOwnershipControls", r.ownership.SerializePayload(), "OwnershipControls",
       DocumentReadAndWrittenAgain<OwnershipControls>},
      {"PutBucketReplication", r.replication.SerializePayload(), "ReplicationConfiguration",
       DocumentReadAndWrittenAgain<ReplicationConfiguration>},
      {"PutBucketRequestPayment", r.payment.SerializePayload(), "RequestPaymentConfiguration",
       DocumentReadAndWrittenAgain<RequestPaymentConfiguration>},
      {"PutBucketTagging", r.tagging.SerializePayload(), "Tagging", DocumentReadAndWrittenAgain<Tagging>},
      {"PutBucketVersioning", r.versioning.SerializePayload(), "VersioningConfiguration",
       DocumentReadAndWrittenAgain<VersioningConfiguration>},
      {"PutBucketWebsite", r.website.SerializePayload(), "WebsiteConfiguration", DocumentReadAndWrittenAgain<WebsiteConfiguration>},
      {"PutPublicAccessBlock", r.publicAccess.SerializePayload(), "PublicAccessBlockConfiguration",
       DocumentReadAndWrittenAgain<PublicAccessBlockConfiguration>},
      {"PutObjectAcl", r.objectAcl.SerializePayload(), "AccessControlPolicy", DocumentReadAndWrittenAgain<AccessControlPolicy>},
      {"PutObjectLegalHold", r.legalHold.SerializePayload(), "LegalHold", DocumentReadAndWrittenAgain<ObjectLockLegalHold>},
      {"PutObjectLockConfiguration", r.objectLock.SerializePayload(), "ObjectLockConfiguration",
       DocumentReadAndWrittenAgain<ObjectLockConfiguration>},
      {"PutObjectRetention", r.retention.SerializePayload(), "Retention", DocumentReadAndWrittenAgain<ObjectLockRetention>},
      {"PutObjectTagging", r.objectTagging.SerializePayload(), "Tagging", DocumentReadAndWrittenAgain<Tagging>},
      {"CreateBucket", r.create.SerializePayload(), "CreateBucketConfiguration",
       DocumentReadAndWrittenAgain<CreateBucketConfiguration>},
      {"CompleteMultipartUpload", r.complete.SerializePayload(), "CompleteMultipartUpload",
       DocumentReadAndWrittenAgain<CompletedMultipartUpload>},
      {"DeleteObjects", r.deletion.SerializePayload(), "Delete", DocumentReadAndWrittenAgain<Delete>},
      {"RestoreObject", r.restore.SerializePayload(), "RestoreRequest", DocumentReadAndWrittenAgain<RestoreRequest>},
  };
}

TEST(BrelkDocumentWrites, EveryDocumentReadsBackAsTheShapeItWasWrittenFrom) {
  // The temporary requests may be gone before the first pass of the loop, since a range-for need
  // not keep them alive. That is harmless because the returned vector lives as long as the loop
  // and its cases hold their own strings and literals, with no reference into the requests.
  for (const auto& c : DocumentCases(MakeDocumentRequests())) {
    SCOPED_TRACE(c.operation);
    // A search backwards limited to position 0 can only match at the very start, so this asks
    // whether the document begins with the declaration without scanning the rest.
    ASSERT_EQ(c.document.rfind(kDocumentDeclaration, 0), 0u) << c.document;
    const XmlDocument parsed = XmlDocument::CreateFromXmlString(c.document);
    ASSERT_TRUE(parsed.WasParseSuccessful()) << c.document;
    EXPECT_EQ(parsed.GetRootElement().GetName(), c.root);
    // Both sides are written text, compared byte for byte, so the order of elements, the escaping
    // and the presence of empty elements all count. The values themselves are checked against the
    // fixtures in the next test.
    EXPECT_EQ(c.readAndWriteAgain(c.document), c.document);
  }
}

// Puts a written document where a service reply would be, with no headers, so a result class can
// be built from it without a server. It does not check the parse; a document that failed to parse
// would show up as missing members in the caller's expectations.
Zyl::VeltroWebServiceResult<XmlDocument> DocumentAsReply(const std::string& document) {
  return Zyl::VeltroWebServiceResult<XmlDocument>(XmlDocument::CreateFromXmlString(document),
                                                  Zyl::Http::HeaderValueCollection());
}

// The wrapper shapes a write sends are read by the read operation's result as its own members.
TEST(BrelkDocumentWrites, TheReadOperationsReadWhatTheWritesSend) {
  const DocumentRequests r = MakeDocumentRequests();
  const GetBucketCorsResult corsRead(DocumentAsReply(r.cors.SerializePayload()));
  // Fatal, as are the other size checks before an index: going on with a shorter list would read
  // past its end.
  ASSERT_EQ(corsRead.GetCORSRules().size(), 2u);
  EXPECT_EQ(corsRead.GetCORSRules()[0].GetAllowedHeaders(), (std::vector<std::string>{"x-a", "x-b"}));
  EXPECT_EQ(corsRead.GetCORSRules()[0].GetMaxAgeSeconds(), 3000);
  EXPECT_EQ(corsRead.GetCORSRules()[1].GetAllowedMethods(), std::vector<std::string>{"HEAD"});

  const GetBucketLifecycleConfigurationResult lifecycleRead(DocumentAsReply(r.lifecycle.SerializePayload()));
  ASSERT_EQ(lifecycleRead.GetRules().size(), 2u);
  const LifecycleRule& rule = lifecycleRead.GetRules()[0];
  // The dates can be equal because the constant is a whole number of seconds, multiplied by 1000
  // to get milliseconds. A constant with a fraction of a second would depend on how precisely the
  // document writes times.
  EXPECT_EQ(rule.GetExpiration().GetDate(), kDocumentMarch);
  EXPECT_EQ(rule.GetFilter().GetAnd().GetObjectSizeGreaterThan(), int64_t{5} << 32);
  EXPECT_EQ(rule.GetFilter().GetAnd().GetObjectSizeLessThan(), -1);
  EXPECT_EQ(rule.GetStatus(), ExpirationStatus::DISABLED);
  ASSERT_EQ(rule.GetTransitions().size(), 1u);
  EXPECT_EQ(rule.GetTransitions()[0].GetStorageClass(), TransitionStorageClass::TUNDREL_IR);
  // A rule with nothing set is an empty element, read as a rule with nothing set.
  EXPECT_FALSE(lifecycleRead.GetRules()[1].IDHasBeenSet());

  // A request of its own rather than the shared one, which has both members at DISABLED and
  // SUSPENDED. With MFA delete at ENABLED here, the two values are clearly of different kinds, and
  // each has to reach its own member.
  auto versioning = DocumentBucketRequest<PutBucketVersioningRequest>();
  VersioningConfiguration versions;
  versions.SetMfaDelete(MFADeleteStatus::ENABLED);
  versions.SetStatus(BucketVersioningStatus::SUSPENDED);
  versioning.SetVersioningConfiguration(versions);
  const GetBucketVersioningResult versioningRead(DocumentAsReply(versioning.SerializePayload()));
  EXPECT_EQ(versioningRead.GetMfaDelete(), MFADeleteStatus::ENABLED);
  EXPECT_EQ(versioningRead.GetStatus(), BucketVersioningStatus::SUSPENDED);

  const GetBucketWebsiteResult websiteRead(DocumentAsReply(r.website.SerializePayload()));
  // The routing rule's redirect holds HTTP, so HTTPS can only have come from the element that
  // redirects all requests.
  EXPECT_EQ(websiteRead.GetRedirectAllRequestsTo().GetProtocol(), Protocol::HTTPS);
  ASSERT_EQ(websiteRead.GetRoutingRules().size(), 1u);
  EXPECT_EQ(websiteRead.GetRoutingRules()[0].GetRedirect().GetReplaceKeyWith(), "moved.html");

  // The grantee's type is the attribute the reader reads.
  const GetObjectAclResult aclRead(DocumentAsReply(r.objectAcl.SerializePayload()));
  ASSERT_EQ(aclRead.GetGrants().size(), 2u);
  EXPECT_EQ(aclRead.GetGrants()[0].GetGrantee().GetType(), GranteeType::GROUP);
  EXPECT_EQ(aclRead.GetGrants()[0].GetPermission(), Permission::WRITE_ACP);
  // The second grant was written without a grantee, and the reader must report it as unset and not
  // as a grantee with default fields.
  EXPECT_FALSE(aclRead.GetGrants()[1].GranteeHasBeenSet());
  EXPECT_EQ(aclRead.GetOwner().GetID(), "owner-id");
}

// The children of an element by name, in document order.
std::vector<std::string> DocumentChildNames(const XmlNode& node) {
  // Repeated names are listed as often as they occur. Callers compare the whole vector, so an
  // added, missing or moved child fails the comparison even if every expected name is somewhere in
  // the list.
  std::vector<std::string> names;
  for (XmlNode child = node.FirstChild(); !child.IsNull(); child = child.NextNode()) names.push_back(child.GetName());
  return names;
}

// With the SDK started, so that an unmodelled enumeration text is kept.
class BrelkDocumentTexts : public quarlo::testing::BrelkSdkTest {};

TEST_F(BrelkDocumentTexts, NoTextCanCloseItsElementOrAddOne) {
  // Each text aims at a different rule of XML: closing the element, ampersands and text that
  // already looks escaped, quotation marks with CDATA, comment and instruction marks, the three
  // kinds of line end, tabs, and a whole CDATA section. Text that looks escaped has to come back
  // literally, so &amp; must still be those five characters after reading.
  const std::vector<std::string> hostile = {
      "</Key><Evil>x</Evil><Key>",
      "a & b &amp; &#xA; &lt;",
      "\"double\" 'single' ]]> <!-- no comment --> <?pi?>",
      "line\r\nbreaks\rand\nfeeds",
      "tabbed\tand\t\ttabbed",
      "<![CDATA[x]]>",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    auto request = DocumentObjectRequest<PutObjectTaggingRequest>();
    Tagging tagging;
    // The same text serves as key and value, so both elements are tested on each pass.
    tagging.AddTagSet(DocumentTag(text, text));
    request.SetTagging(tagging);
    // The search for raw tabs and line ends starts at the root element because the declaration
    // before it ends in a newline of its own, which would otherwise be found every time.
    const std::string document = request.SerializePayload();
    // Tabs and line ends travel as references: a parser would fold or blank them otherwise.
    EXPECT_EQ(document.find_first_of("\t\r\n", document.find("<Tagging")), std::string::npos)
        << document;
    const XmlDocument parsed = XmlDocument::CreateFromXmlString(document);
    ASSERT_TRUE(parsed.WasParseSuccessful()) << document;
    const XmlNode root = parsed.GetRootElement();
    EXPECT_EQ(DocumentChildNames(root), std::vector<std::string>{"TagSet"});
    const XmlNode set = root.FirstChild("TagSet");
    EXPECT_EQ(DocumentChildNames(set), std::vector<std::string>{"Tag"});
    // This is where an escape from the element would show. Put unescaped into the Key element
    // alone, the first text would read as <Key></Key><Evil>x</Evil><Key></Key>, so the tag's
    // children would begin with Key, Evil, Key.
    EXPECT_EQ(DocumentChildNames(set.FirstChild("Tag")), (std::vector<std::string>{"Key", "Value"}));
    // The structure being right is not enough: the model's own reader must also return the text
    // exactly, including every carriage return and tab that the written document held as a
    // reference.
    const Tagging read(root);
    ASSERT_EQ(read.GetTagSet().size(), 1u);
    EXPECT_EQ(read.GetTagSet()[0].GetKey(), text);
    EXPECT_EQ(read.GetTagSet()[0].GetValue(), text);
  }

  // An attribute value too: a type name the reader kept from another reply is written back as
  // it came, inside its quotes.
  const std::string odd = "Odd\" xsi:extra=\"1\"><Evil/>";
  Grant grant;
  // The mapper turns the unknown name into a GranteeType value that passes through SetType like a
  // modelled one, and the writer later gets the text back from it. This is why the test runs on
  // the fixture and not as a plain TEST.
  grant.SetGrantee(DocumentGrantee(GranteeTypeMapper::GetGranteeTypeForName(odd)));
  AccessControlPolicy policy;
  policy.AddGrants(grant);
  auto request = DocumentBucketRequest<PutBucketAclRequest>();
  request.SetAccessControlPolicy(policy);
  const std::string document = request.SerializePayload();
  const XmlDocument parsed = XmlDocument::CreateFromXmlString(document);
  ASSERT_TRUE(parsed.WasParseSuccessful()) << document;
  const XmlNode grantee = parsed.GetRootElement().FirstChild("AccessControlList").FirstChild("Grant").FirstChild("Grantee");
  EXPECT_EQ(grantee.GetAttributeValue("xsi:type"), odd);
  // The quotation mark after "Odd" would, if written raw, end the type attribute, start an
  // xsi:extra attribute with the value 1 and then close the tag. An attribute that does not exist
  // reads as an empty text, which is the result wanted here.
  EXPECT_EQ(grantee.GetAttributeValue("xsi:extra"), "");
  // The list has no Evil element, and it also fixes the order in which the grantee's four members
  // are written.
  EXPECT_EQ(DocumentChildNames(grantee), (std::vector<std::string>{"DisplayName", "EmailAddress", "ID", "URI"}));
}

TEST(BrelkDocumentWrites, AnUnsetDocumentSendsNoBodyAndAPolicyGoesAsGiven) {
  EXPECT_EQ(DocumentBucketRequest<PutBucketTaggingRequest>().SerializePayload(), "");
  // The body is a null pointer and not an empty stream, so a request without a document can be
  // told from one whose body has no bytes.
  EXPECT_EQ(DocumentBucketRequest<PutBucketTaggingRequest>().GetBody(), nullptr);
  // A set document with nothing in it is still its root element.
  auto empty = DocumentBucketRequest<PutBucketTaggingRequest>();
  // The tagging is set while its tag list is untouched, which gives a root element without a
  // TagSet. The case below sets the list to an empty one and gets the container as well: whether a
  // member was set decides what is written, not whether it holds something.
  empty.SetTagging(Tagging());
  EXPECT_EQ(empty.SerializePayload(), std::string(kDocumentDeclaration) + "<Tagging></Tagging>");
  // A set wrapped list writes its container even when empty: the reader counts it as present.
  Tagging noTags;
  noTags.SetTagSet({});
  empty.SetTagging(noTags);
  EXPECT_EQ(empty.SerializePayload(), std::string(kDocumentDeclaration) + "<Tagging><TagSet></TagSet></Tagging>");

  auto policy = DocumentBucketRequest<PutBucketPolicyRequest>();
  const std::string text = "{\"Statement\": [{\"Effect\": \"Allow\", \"Resource\": \"nuv:<b>&c\"}]}";
  // The resource contains <, > and &, which the XML writer would escape. Finding the same text in
  // the payload shows that a policy goes around that writer.
  policy.SetPolicy(text);
  EXPECT_EQ(policy.SerializePayload(), text);
}

// A batch delete to a directory bucket without a chosen algorithm goes out with CRC-32 in place
// of the MD5 digest; a chosen algorithm, or an ordinary bucket, leaves the bucket name alone.
TEST(BrelkDocumentWrites, ABatchDeleteTakesTheDirectoryBucketChecksumRule) {
  Zyl::Endpoint::ZYLEndpoint express;
  // The attributes are optional and have to be created before the backend can be set. The ordinary
  // endpoint below stays without them, so the rule is also tested on an endpoint that has no
  // attributes at all.
  express.AccessAttributes().emplace().backend = "BrelkExpress";
  const Zyl::Endpoint::ZYLEndpoint ordinary;
  DeleteObjectsRequest unchosen = DocumentBucketRequest<DeleteObjectsRequest>();
  // Copied before the algorithm is chosen, so the two requests differ in nothing but that choice.
  DeleteObjectsRequest chosen = unchosen;
  chosen.SetChecksumAlgorithm(ChecksumAlgorithm::SHA256);
  using Parameters = std::map<std::string, std::string>;
  // Whole maps are compared, so an unexpected extra parameter fails as well as a missing one. Of
  // the three combinations tested, only a directory bucket together with no chosen algorithm
  // yields the overrideChecksum entry.
  EXPECT_EQ(BrelkClient::MakeChecksumParameters(express, unchosen)->parameterMap,
            (Parameters{{"bucketName", kDocumentBucket}, {"overrideChecksum", "crc32"}}));
  EXPECT_EQ(BrelkClient::MakeChecksumParameters(express, chosen)->parameterMap,
            (Parameters{{"bucketName", kDocumentBucket}}));
  EXPECT_EQ(BrelkClient::MakeChecksumParameters(ordinary, unchosen)->parameterMap,
            (Parameters{{"bucketName", kDocumentBucket}}));
  EXPECT_EQ(chosen.GetChecksumAlgorithmName(), "SHA256");
  // The name of the algorithm comes from the request alone, with no endpoint involved. It stays at
  // "md5" even for the request that gets CRC-32 on a directory bucket, as that change is made by
  // the extra parameter.
  EXPECT_EQ(unchosen.GetChecksumAlgorithmName(), "md5");
}

// The writes over the loopback recording server: the document is the body, signed for the
// service, and the rows with the checksum rule carry the body's MD5 digest on an ordinary bucket.
class BrelkDocumentsOnTheWire : public quarlo::testing::BrelkSdkTest {
 protected:
  const BrelkClient& Client() { return MakeClient(DriverConfiguration(BaseConfiguration(server.Url("")))); }
  // GoogleTest makes a new fixture object for each test, so every test begins with a server that
  // has no recorded requests and no queued replies.
  quarlo::testing::HttpTestServer server;
};

// One row for each operation sent. The send function hides the request and outcome types, which
// differ from row to row, in the same way as DocumentCase hides its shape.
struct DocumentWireRow {
  const char* operation;
  bool bodyChecksum;
  // Sends the request and returns the document it should have sent.
  std::function<std::string(const BrelkClient&)> send;
};

// Request and Outcome are both deduced from the member function pointer, and the request passed
// has to be of the same type the method takes. The request is taken by value and captured, so the
// returned function keeps its own copy and does not depend on the set it came from.
template <typename Request, typename Outcome>
std::function<std::string(const BrelkClient&)> DocumentSend(Outcome (BrelkClient::*method)(const Request&) const,
                                                          Request request) {
  return [method, request](const BrelkClient& client) {
    const Outcome outcome = (client.*method)(request);
    EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    // The expected text is made by serializing the captured request again after the call. This
    // holds because the same request gives the same document each time.
    return request.SerializePayload();
  };
}

// Header names are lowered before the comparison, so the name asked for must already be in lower
// case. The first match wins, and a missing header gives an empty text, which callers use as the
// sign that it was not sent.
std::string DocumentHeader(const quarlo::testing::RecordedRequest& sent, const std::string& name) {
  for (const auto& [key, value] : sent.headers) {
    if (Zyl::Utils::StringUtils::ToLower(key.c_str()) == name) return value;
  }
  return "";
}

TEST_F(BrelkDocumentsOnTheWire, EachWriteSendsItsDocumentWithTheChecksumOfItsRow) {
  const DocumentRequests r = MakeDocumentRequests();
  // The second column: whether the row's parameters come from the checksum rule, so that an
  // ordinary bucket gets the body's MD5 digest.
  const std::vector<DocumentWireRow> rows = {
      {"CompleteMultipartUpload", false, DocumentSend(&BrelkClient::CompleteMultipartUpload, r.complete)},
      {"CreateBucket", false, DocumentSend(&BrelkClient::CreateBucket, r.create)},
      {"DeleteObjects", true, DocumentSend(&BrelkClient::DeleteObjects, r.deletion)},
      {"PutBucketAccelerateConfiguration", true, DocumentSend(&BrelkClient::PutBucketAccelerateConfiguration, r.accelerate)},
      {"PutBucketAcl", true, DocumentSend(&BrelkClient::PutBucketAcl, r.acl)},
      {"PutBucketAnalyticsConfiguration", false, DocumentSend(&BrelkClient::PutBucketAnalyticsConfiguration, r.analytics)},
      {"PutBucketCors", true, DocumentSend(&BrelkClient::PutBucketCors, r.cors)},
      {"PutBucketEncryption", true, DocumentSend(&BrelkClient::PutBucketEncryption, r.encryption)},
      {"PutBucketIntelligentTieringConfiguration", false,
       DocumentSend(&BrelkClient::PutBucketIntelligentTieringConfiguration, r.tiering)},
      {"PutBucketInventoryConfiguration", false, DocumentSend(&BrelkClient::PutBucketInventoryConfiguration, r.inventory)},
      {"PutBucketLifecycleConfiguration", true, DocumentSend(&BrelkClient::PutBucketLifecycleConfiguration, r.lifecycle)},
      {"PutBucketLogging", true, DocumentSend(&BrelkClient::PutBucketLogging, r.logging)},
      {"PutBucketMetricsConfiguration", false, DocumentSend(&BrelkClient::PutBucketMetricsConfiguration, r.metrics)},
      {"PutBucketNotificationConfiguration", false,
       DocumentSend(&BrelkClient::PutBucketNotificationConfiguration, r.notification)},
      {"PutBucketOwnershipControls", false, DocumentSend(&BrelkClient::PutBucketOwnershipControls, r.ownership)},
      {"PutBucketPolicy", true, DocumentSend(&BrelkClient::PutBucketPolicy, r.policy)},
      {"PutBucketReplication", true, DocumentSend(&BrelkClient::PutBucketReplication, r.replication)},
      {"PutBucketRequestPayment", true, DocumentSend(&BrelkClient::PutBucketRequestPayment, r.payment)},
      {"PutBucketTagging", true, DocumentSend(&BrelkClient::PutBucketTagging, r.tagging)},
      {"PutBucketVersioning", true, DocumentSend(&BrelkClient::PutBucketVersioning, r.versioning)},
      {"PutBucketWebsite", true, DocumentSend(&BrelkClient::PutBucketWebsite, r.website)},
      {"PutObjectAcl", true, DocumentSend(&BrelkClient::PutObjectAcl, r.objectAcl)},
      {"PutObjectLegalHold", true, DocumentSend(&BrelkClient::PutObjectLegalHold, r.legalHold)},
      {"PutObjectLockConfiguration", true, DocumentSend(&BrelkClient::PutObjectLockConfiguration, r.objectLock)},
      {"PutObjectRetention", true, DocumentSend(&BrelkClient::PutObjectRetention, r.retention)},
      {"PutObjectTagging", true, DocumentSend(&BrelkClient::PutObjectTagging, r.objectTagging)},
      {"PutPublicAccessBlock", true, DocumentSend(&BrelkClient::PutPublicAccessBlock, r.publicAccess)},
      {"RestoreObject", true, DocumentSend(&BrelkClient::RestoreObject, r.restore)},
  };
  // No reply is queued for this test, so the server's standard answer has to count as a success
  // for every operation in the table.
  const BrelkClient& client = Client();
  // The key pair must be the one the client under test is configured with; otherwise the signature
  // check fails in every row, whatever the document.
  const quarlo_local::SignatureVerifier verifier({"AKIDBRELK", "brelk-secret", ""}, std::chrono::minutes(5));
  quarlo_local::SignatureScope scope;
  scope.region = "us-east-1";
  scope.service = "brelk";
  scope.path_form = quarlo_local::PathForm::kAsSent;
  // Because a payload may go unsigned here, a good verdict does not by itself vouch for the body.
  // The direct comparison of the body with the document does that.
  scope.unsigned_payload_allowed = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    // Taken just before the call so that the check below can require exactly one new request. A
    // repeated or additional request would fail it, and the last recorded request is then certain
    // to be this row's.
    const size_t before = server.RequestCount();
    const std::string document = row.send(client);
    ASSERT_EQ(server.RequestCount(), before + 1);
    const quarlo::testing::RecordedRequest sent = server.Requests().back();
    // Without this, a write that lost its document would compare an empty body with an empty text
    // and pass.
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(sent.body, document);
    EXPECT_EQ(DocumentHeader(sent, "content-length"), std::to_string(document.size()));
    // The policy's row is held to the same content type, although its document is JSON.
    EXPECT_EQ(DocumentHeader(sent, "content-type"), "application/xml");
    // Both sides are booleans, so a row marked false fails if the header is sent, just as a row
    // marked true fails if it is missing. Only the header's presence is tested here, not the
    // digest in it.
    EXPECT_EQ(!DocumentHeader(sent, "content-md5").empty(), row.bodyChecksum);

    // Splits the target at the first question mark: "/b?cors" becomes the path "/b" and the query
    // "cors". Without one, the position is npos and the path is the whole target. The query then
    // needs its own case, since npos + 1 wraps round to 0 and would return the whole target again.
    const size_t question = sent.target.find('?');
    quarlo_local::SignedRequest signedRequest;
    signedRequest.method = sent.method;
    signedRequest.raw_path = sent.target.substr(0, question);
    signedRequest.raw_query = question == std::string::npos ? "" : sent.target.substr(question + 1);
    signedRequest.headers = sent.headers;
    signedRequest.body = sent.body;
    // The request is checked as it was recorded, with its method, headers and body, against the
    // present time, so each row is verified straight after it was sent.
    const auto verdict = verifier.Verify(signedRequest, scope, std::chrono::system_clock::now());
    EXPECT_TRUE(verdict.ok()) << verdict.message;
  }
}

// A completion can fail after its 200 went out: the error document in the body is the outcome,
// never a success with default fields. A real completion reads its document and headers, and a
// batch delete its lists.
TEST_F(BrelkDocumentsOnTheWire, ACompletionWhoseReplyIsAnErrorDocumentFailsAndRepliesReachTheirResults) {
  // The two replies are queued before any call and used up in order: the first completion gets the
  // error document, the second the real result. Both have status 200, so only the body tells them
  // apart.
  server.Enqueue({200, {}, "<Error><Code>NoSuchUpload</Code><Message>upload gone</Message></Error>"});
  server.Enqueue({200, {{"x-qor-version-id", "v9"}},
                  "<CompleteMultipartUploadResult><Location>https://h/doc-bucket/dir/object.csv</Location>"
                  "<Bucket>doc-bucket</Bucket><Key>dir/object.csv</Key><ETag>\"multi-2\"</ETag>"
                  "</CompleteMultipartUploadResult>"});
  const BrelkClient& client = Client();
  // The same request is sent twice, so the difference between the two outcomes comes from the
  // replies alone.
  const CompleteMultipartUploadRequest complete = MakeDocumentRequests().complete;

  const auto failed = client.CompleteMultipartUpload(complete);
  EXPECT_FALSE(failed.IsSuccess());
  // The error's Code element becomes the exception name and its Message element the message, as
  // they would for a reply with an error status.
  EXPECT_EQ(failed.GetError().GetExceptionName(), "NoSuchUpload");
  EXPECT_EQ(failed.GetError().GetMessage(), "upload gone");

  const auto done = client.CompleteMultipartUpload(complete);
  ASSERT_TRUE(done.IsSuccess()) << done.GetError().GetMessage();
  EXPECT_EQ(done.GetResult().GetETag(), "\"multi-2\"");
  EXPECT_EQ(done.GetResult().GetKey(), "dir/object.csv");
  // The version id comes from a header of the reply, while the ETag and the key come from the
  // body. The ETag keeps its quotation marks.
  EXPECT_EQ(done.GetResult().GetVersionId(), "v9");

  // A batch delete's reply is its result whatever its root is called; per-key errors are data.
  server.Enqueue({200, {}, "<DeleteResult><Deleted><Key>dir/a.csv</Key><VersionId>v1</VersionId></Deleted>"
                           "<Error><Key>dir/b.csv</Key><Code>AccessDenied</Code></Error></DeleteResult>"});
  // Its reply is queued only now, after the two completions have used theirs. An Error element
  // inside the DeleteResult root must not turn the call into a failure, in contrast to the Error
  // root of the first reply.
  const auto deleted = client.DeleteObjects(MakeDocumentRequests().deletion);
  ASSERT_TRUE(deleted.IsSuccess()) << deleted.GetError().GetMessage();
  ASSERT_EQ(deleted.GetResult().GetDeleted().size(), 1u);
  EXPECT_EQ(deleted.GetResult().GetDeleted()[0].GetVersionId(), "v1");
  // The refused key is found in the result's own list of errors. A caller has to look there even
  // after a successful outcome, because success here says only that the batch was answered.
  ASSERT_EQ(deleted.GetResult().GetErrors().size(), 1u);
  EXPECT_EQ(deleted.GetResult().GetErrors()[0].GetCode(), "AccessDenied");
}

}  // namespace
