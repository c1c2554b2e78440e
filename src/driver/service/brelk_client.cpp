/*
 * Reads result objects from object storage through an SDK client configured from the connection's
 * settings. One call asks for an object's length; the other downloads a byte range straight into
 * the caller's memory and has the reply checked against the range and the length in the caller's
 * BrelkFileInfo. Failed requests leave as SqlException with a message built in one place, and a
 * refused length request has a type of its own so that callers can tell it apart.
 */
#include "driver/service/brelk_client.h"

#include <algorithm>
#include <istream>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/service/db_client.h"
#include "driver/service/first_contact_retry_strategy.h"
#include "driver/service/service_errors.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/brelk_client_configuration.h"
#include "sdk/clients/brelk/brelk_endpoint_provider.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_response_code.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"

namespace {

constexpr char kBrelkClientStreamTag[] = "odbc-stream";

// "[VeltroQuarlo][BrelkClientError]: ExceptionName: ..., ErrorType: ..., ExceptionMessage: ...",
// then the operation, endpoint and HTTP status of an answer (an error document may hold no code
// or message at all), or, for an endpoint never reached that the region gave, the setting that
// names another.
template <class FailedOutcome>
std::string BrelkClientErrorMessage(const FailedOutcome& outcome, const char* operation,
                                    const ConnectionSettings& settings) {
  const auto& error = outcome.GetError();
  std::string text =
      "[VeltroQuarlo][BrelkClientError]: ExceptionName: " + error.GetExceptionName() +
      ", ErrorType: " + std::to_string(static_cast<int32_t>(error.GetErrorType())) +
      ", ExceptionMessage: " + error.GetMessage();
  const auto status = error.GetResponseCode();
  // A status means that some server answered, so the details of its answer are added. Without one,
  // the hint about the override is given only when that setting is empty and the error says the
  // host was unreachable; otherwise the text stays as it is.
  if (status != Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE) {
    text += ServiceAnswerDetails(operation, error.GetEndpoint(), static_cast<int>(status),
                                 error.GetMessage());
  } else if (settings.IsValueEmpty("BrelkEndpointOverride") &&
             IsUnreachableServiceError(Zyl::Client::CoreError(error))) {
    text +=
        "; that object-storage endpoint was derived from ZylRegion (the region's object-storage "
        "host): set BrelkEndpointOverride to the service's object-storage endpoint";
  }
  return text;
}

}  // namespace

// Defined out of line as the class's key function: under the Itanium C++ ABI its vtable and type
// information are then emitted with this definition alone.
BrelkAccessDenied::~BrelkAccessDenied() = default;

Zyl::Client::ClientConfiguration BuildBrelkConfiguration(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration config = BuildQuarloClientConfiguration(settings);
  // The query service's override never reaches object storage.
  config.endpointOverride = settings.IsValueEmpty("BrelkEndpointOverride")
                                ? std::string()
                                : settings.GetValue("BrelkEndpointOverride");
  // Another endpoint has not answered when the query endpoint has: an object-storage host that
  // cannot be reached fails its first contact at once instead of after the back-off.
  const auto first_contact =
      std::dynamic_pointer_cast<FirstContactRetryStrategy>(config.retryStrategy);
  // The cast gives null when the configuration carries another kind of retry strategy, which is
  // then kept.
  if (first_contact && config.endpointOverride != settings.GetValue("EndpointOverride")) {
    config.retryStrategy = first_contact->ForAnotherEndpoint();
  }
  return config;
}

// The settings are read again after construction, when a failure message is built, so the
// reference must stay valid as long as the client is used.
BrelkClient::BrelkClient(const ConnectionSettings& settings,
                         std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider)
    : settings_(settings) {
  LOG_MSG("Log enter.");
  // Leaving payloads unsigned costs nothing here: HeadObject and GetObject send no body.
  const Zyl::Brelk::BrelkClientConfiguration config(
      BuildBrelkConfiguration(settings_),
      Zyl::Brelk::BrelkClientConfiguration::PayloadSigningPolicy::Never, true,
      Zyl::Brelk::UsEast1RegionalEndpointOption::NOT_SET);
  client_ = std::make_unique<Zyl::Brelk::BrelkClient>(
      std::move(provider), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(), config);
}

// The destructor has to be defined where the SDK client is a complete type; the header only
// declares it forward, and unique_ptr could not delete it there.
BrelkClient::~BrelkClient() {
  LOG_MSG("Log enter.");
  client_.reset();
}

uint64_t BrelkClient::FetchBrelkFileLength(const BrelkFileInfo& info) {
  LOG_MSG("bucket:", info.bucket, "key", info.file);
  Zyl::Brelk::Model::HeadObjectRequest request;
  request.SetBucket(info.bucket);
  request.SetKey(info.file);
  const auto outcome = client_->HeadObject(request);
  if (!outcome.IsSuccess()) {
    const std::string message = BrelkClientErrorMessage(outcome, "HeadObject", settings_);
    LOG_MSG("Exception thrown, message:", message, "code:", "HY000");
    // The two error enumerations are different types, so they are compared by their numbers.
    if (static_cast<int32_t>(outcome.GetError().GetErrorType()) ==
        static_cast<int32_t>(Zyl::Client::CoreErrors::ACCESS_DENIED)) {
      throw BrelkAccessDenied(message, "HY000");
    }
    throw SqlException(message, "HY000");
  }
  const int64_t length = outcome.GetResult().GetContentLength();
  // Cast to unsigned, a length of -1 would become 18446744073709551615 and pass for a huge object.
  if (length < 0) THROW_SQL_EXCEPTION("The result object's length is unknown.", "HY000");
  return static_cast<uint64_t>(length);
}

uint64_t BrelkClient::FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room,
                                            uint64_t roomSize, const std::atomic<bool>& stop) {
  LOG_MSG("bucket:", info.bucket, "key", info.file, "start", info.position, "size", info.blockSize);
  // The SDK writes the body through this buffer into the room, with no copy in between. The buffer
  // lives on this stack frame and the stream factory holds a reference to it, so the request has
  // to finish before the method returns.
  Zyl::Utils::Stream::PreallocatedStreamBuf buffer(room, roomSize);
  Zyl::Brelk::Model::GetObjectRequest request;
  request.SetBucket(info.bucket);
  request.SetKey(info.file);
  request.SetRange(BrelkRangeText(info));
  // Every attempt (the SDK retries) writes from the start of the room again.
  request.SetResponseStreamFactory([&buffer]() -> std::iostream* {
    // Without this, an attempt that broke off after 100 bytes would make the next one start at
    // offset 100, and the position read below would count both.
    buffer.pubseekpos(0, std::ios_base::out);
    return Zyl::New<std::iostream>(kBrelkClientStreamTag, &buffer);
  });
  // Returning false makes the SDK give up the transfer. Relaxed order is enough, as the flag alone
  // is read and no other data depends on it.
  request.SetContinueRequestHandler(
      [&stop](const Zyl::Http::HttpRequest*) { return !stop.load(std::memory_order_relaxed); });
  auto outcome = client_->GetObject(request);
  // Tested before the outcome, so an aborted transfer is reported as stopped and not as a request
  // error. A read that finished just before the stop is discarded as well.
  if (stop.load()) THROW_SQL_EXCEPTION("The result download was stopped.", "HY000");
  if (!outcome.IsSuccess()) {
    THROW_SQL_EXCEPTION(BrelkClientErrorMessage(outcome, "GetObject", settings_), "HY000");
  }
  // The write position is the byte count of the last attempt. A failed query gives -1, counted as
  // 0 bytes, which the check below accepts only for an empty object.
  const auto position = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  const uint64_t written = position < 0 ? 0 : static_cast<uint64_t>(position);
  CheckBrelkRangeReply(info, outcome.GetResult().GetContentRange(), written);
  return written;
}

// The closure owns a share of the provider and passes it to each reader it makes, so they all use
// the same credentials source.
BrelkReaderMaker BrelkClientMaker(std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider) {
  return [provider = std::move(provider)](const ConnectionSettings& settings) {
    return std::unique_ptr<BrelkObjectReader>(std::make_unique<BrelkClient>(settings, provider));
  };
}
