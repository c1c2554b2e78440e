// Replies of the object-storage service, read by every result reader of its model.
//
// Properties: any document (well-formed, refused by the parser, nested to the parser's bound or
// with members anywhere) is read without a fault, and every reader still takes its headers; the
// two body results hand back the body byte for byte.

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "sdk/clients/brelk/brelk_service_client_model.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace {

using BrelkFuzzHeaders = Zyl::Http::HeaderValueCollection;
using BrelkFuzzXmlResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>;
using BrelkFuzzStreamResult = Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>;

// Turns each input into one XML reply and two stream replies that share these headers, then builds
// every listed result type from them. The request id is the common check: it comes from a header,
// so it must read "rid" even when the body is no valid XML. The set is built once and never
// changed; "not a date" gives the date readers a value they cannot parse.
const BrelkFuzzHeaders& BrelkFuzzReplyHeaders() {
  static const BrelkFuzzHeaders headers{{"x-qor-request-id", "rid"},
                                        {"x-qor-request-charged", "requester"},
                                        {"x-qor-abort-date", "Wed, 01 Jan 2025 00:00:00 GMT"},
                                        {"last-modified", "not a date"},
                                        {"location", "/b"}};
  return headers;
}

// The fold over the comma builds one temporary per type, from left to right, and checks each. The
// reply is const, so no reader can change what the next one sees.
template <typename... Results>
void ReadIntoEvery(const BrelkFuzzXmlResult& reply) {
  (FUZZ_CHECK(Results(reply).GetRequestId() == "rid"), ...);
}

template <typename Result, typename Body>
void ReadBody(const std::string& bytes, Body body) {
  // The factory lambda captures bytes by reference, which holds because the caller's string
  // outlives this function.
  BrelkFuzzStreamResult raw(Zyl::Utils::Stream::ResponseStream([&bytes]() -> std::iostream* {
                              return Zyl::New<std::stringstream>("BrelkModelFuzz", bytes);
                            }),
                            BrelkFuzzReplyHeaders());
  // The reply owns its stream, so it is moved into the result and not used again.
  Result result(std::move(raw));
  // The reference points into result, which must stay alive until the reading is done.
  std::iostream& stream = body(result);
  // istreambuf_iterator reads raw characters and skips no whitespace, so the comparison covers
  // blanks, newlines and zero bytes too.
  FUZZ_CHECK(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()) == bytes);
  FUZZ_CHECK(result.GetRequestId() == "rid");
}

}  // namespace

// libFuzzer calls this once before the first input, so the container is in place before any reader
// meets an enum name it does not know.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Zyl::InitEnumOverflowContainer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Zyl::Brelk::Model;
  // Built with an explicit length, so zero bytes in the input stay in the text and an empty input
  // gives an empty document.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The parse result is deliberately not checked: a refused document goes to the readers like any
  // other.
  const BrelkFuzzXmlResult reply(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(text), BrelkFuzzReplyHeaders());
  ReadIntoEvery<ListBucketsResult, ListDirectoryBucketsResult, ListObjectsResult, ListObjectsV2Result,
                ListObjectVersionsResult, ListMultipartUploadsResult, ListPartsResult, GetObjectAttributesResult,
                GetObjectTaggingResult, PutObjectTaggingResult, DeleteObjectTaggingResult, GetObjectRetentionResult,
                GetObjectLegalHoldResult, GetBucketAclResult, GetObjectAclResult, GetBucketOwnershipControlsResult,
                GetPublicAccessBlockResult, GetBucketPolicyStatusResult, GetBucketLifecycleConfigurationResult,
                GetBucketVersioningResult, GetBucketEncryptionResult, GetObjectLockConfigurationResult,
                GetBucketWebsiteResult, GetBucketCorsResult, GetBucketLoggingResult, GetBucketLocationResult,
                HeadBucketResult, GetBucketAccelerateConfigurationResult, GetBucketRequestPaymentResult,
                GetBucketTaggingResult, CreateBucketResult, GetBucketAnalyticsConfigurationResult,
                GetBucketIntelligentTieringConfigurationResult, GetBucketInventoryConfigurationResult,
                GetBucketMetricsConfigurationResult, ListBucketAnalyticsConfigurationsResult,
                ListBucketIntelligentTieringConfigurationsResult, ListBucketInventoryConfigurationsResult,
                ListBucketMetricsConfigurationsResult, GetBucketNotificationConfigurationResult,
                GetBucketReplicationResult, HeadObjectResult>(reply);
  // The lambda states its return type because a deduced one would drop the reference and try to
  // copy the stream.
  ReadBody<GetObjectTorrentResult>(text, [](GetObjectTorrentResult& r) -> std::iostream& { return r.GetBody(); });
  ReadBody<GetBucketPolicyResult>(text, [](GetBucketPolicyResult& r) -> std::iostream& { return r.GetPolicy(); });
  return 0;
}
