#include "driver/service/brelk_client.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <string_view>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/service/db_client.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/brelk_client_configuration.h"
#include "sdk/clients/brelk/brelk_endpoint_provider.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"

namespace {

constexpr char kBrelkClientStreamTag[] = "odbc-stream";

// "[VeltroQuarlo][BrelkClientError]: ExceptionName: ..., ErrorType: ..., ExceptionMessage: ...".
template <class FailedOutcome>
std::string BrelkClientErrorMessage(const FailedOutcome& outcome) {
  const auto& error = outcome.GetError();
  return "[VeltroQuarlo][BrelkClientError]: ExceptionName: " + error.GetExceptionName() +
         ", ErrorType: " + std::to_string(static_cast<int32_t>(error.GetErrorType())) +
         ", ExceptionMessage: " + error.GetMessage();
}

bool ReadBrelkRangeNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "bytes <first>-<last>/<total>".
bool ParseBrelkContentRange(std::string_view text, uint64_t& first, uint64_t& last,
                            uint64_t& total) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  return ReadBrelkRangeNumber(text.substr(0, dash), first) &&
         ReadBrelkRangeNumber(text.substr(dash + 1, slash - dash - 1), last) &&
         ReadBrelkRangeNumber(text.substr(slash + 1), total) && first <= last;
}

}  // namespace

BrelkAccessDenied::~BrelkAccessDenied() = default;

std::string BrelkRangeText(const BrelkFileInfo& info) {
  return "bytes=" + std::to_string(info.position) + "-" +
         std::to_string(info.position + info.blockSize);
}

void CheckBrelkRangeReply(const BrelkFileInfo& info, const std::string& contentRange,
                          uint64_t written) {
  const uint64_t rest = info.fileLength > info.position ? info.fileLength - info.position : 0;
  const uint64_t expected = std::min(rest, info.blockSize + 1);
  const auto refuse = [&](const std::string& why) {
    const std::string message = "The object storage's answer to the range " + BrelkRangeText(info) +
                                " of " + info.bucket + "/" + info.file + " is not that range: " +
                                why;
    THROW_SQL_EXCEPTION(message, "HY000");
  };
  if (contentRange.empty()) {
    // A whole-object answer (the range ignored) is good only when the range covers the object.
    if (info.position == 0 && expected == info.fileLength && written == info.fileLength) return;
    refuse("no Content-Range, " + std::to_string(written) + " bytes");
  }
  uint64_t first = 0, last = 0, total = 0;
  if (!ParseBrelkContentRange(contentRange, first, last, total)) {
    refuse("Content-Range \"" + contentRange + "\"");
  }
  if (first != info.position || total != info.fileLength || last - first + 1 != expected) {
    refuse("Content-Range \"" + contentRange + "\" for an object of " +
           std::to_string(info.fileLength) + " bytes");
  }
  if (written != expected) {
    refuse(std::to_string(written) + " bytes received of " + std::to_string(expected));
  }
}

Zyl::Client::ClientConfiguration BuildBrelkConfiguration(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration config = BuildQuarloClientConfiguration(settings);
  // The query service's override never reaches object storage.
  config.endpointOverride = settings.IsValueEmpty("BrelkEndpointOverride")
                                ? std::string()
                                : settings.GetValue("BrelkEndpointOverride");
  return config;
}

BrelkClient::BrelkClient(const ConnectionSettings& settings,
                         std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider)
    : settings_(settings) {
  LOG_MSG("Log enter.");
  const Zyl::Brelk::BrelkClientConfiguration config(
      BuildBrelkConfiguration(settings_),
      Zyl::Brelk::BrelkClientConfiguration::PayloadSigningPolicy::Never, true,
      Zyl::Brelk::UsEast1RegionalEndpointOption::NOT_SET);
  client_ = std::make_unique<Zyl::Brelk::BrelkClient>(
      std::move(provider), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(), config);
}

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
    const std::string message = BrelkClientErrorMessage(outcome);
    LOG_MSG("Exception thrown, message:", message, "code:", "HY000");
    if (static_cast<int32_t>(outcome.GetError().GetErrorType()) ==
        static_cast<int32_t>(Zyl::Client::CoreErrors::ACCESS_DENIED)) {
      throw BrelkAccessDenied(message, "HY000");
    }
    throw SqlException(message, "HY000");
  }
  const int64_t length = outcome.GetResult().GetContentLength();
  if (length < 0) THROW_SQL_EXCEPTION("The result object's length is unknown.", "HY000");
  return static_cast<uint64_t>(length);
}

uint64_t BrelkClient::FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room,
                                            uint64_t roomSize, const std::atomic<bool>& stop) {
  LOG_MSG("bucket:", info.bucket, "key", info.file, "start", info.position, "size", info.blockSize);
  Zyl::Utils::Stream::PreallocatedStreamBuf buffer(room, roomSize);
  Zyl::Brelk::Model::GetObjectRequest request;
  request.SetBucket(info.bucket);
  request.SetKey(info.file);
  request.SetRange(BrelkRangeText(info));
  // Every attempt (the SDK retries) writes from the start of the room again.
  request.SetResponseStreamFactory([&buffer]() -> std::iostream* {
    buffer.pubseekpos(0, std::ios_base::out);
    return Zyl::New<std::iostream>(kBrelkClientStreamTag, &buffer);
  });
  request.SetContinueRequestHandler(
      [&stop](const Zyl::Http::HttpRequest*) { return !stop.load(std::memory_order_relaxed); });
  auto outcome = client_->GetObject(request);
  if (stop.load()) THROW_SQL_EXCEPTION("The result download was stopped.", "HY000");
  if (!outcome.IsSuccess()) THROW_SQL_EXCEPTION(BrelkClientErrorMessage(outcome), "HY000");
  const auto position = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  const uint64_t written = position < 0 ? 0 : static_cast<uint64_t>(position);
  CheckBrelkRangeReply(info, outcome.GetResult().GetContentRange(), written);
  return written;
}

BrelkReaderMaker BrelkClientMaker(std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider) {
  return [provider = std::move(provider)](const ConnectionSettings& settings) {
    return std::unique_ptr<BrelkObjectReader>(std::make_unique<BrelkClient>(settings, provider));
  };
}
