/*
 * Moves the data of a transfer between libcurl and the request and response streams. Outgoing
 * bytes pass through ReadBody, which can frame them as checksummed chunks; incoming header lines
 * come first and decide which stream the body pieces are then written to. The read and write
 * contexts carry the state from call to call and belong to one transfer, so they must outlive it.
 * Problems are reported through return values that make libcurl end the transfer, with the details
 * going to the log. Streaming uploads work as a pair: the reader pauses when there is no data and
 * the progress function resumes.
 */
#include "sdk/core/http/curl/curl_transfer_callbacks.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/http/curl/redacted_log_text.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/rate_limiter.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/stream/response_stream.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {
namespace {

constexpr char kCurlTransferCallbacksTag[] = "CurlHttpClient";

using Utils::StringUtils;

int CallbackBit(bool state) { return state ? 1 : 0; }

// The value has to match as a whole; a list that merely contains the word is sent without framing.
bool IsZylChunked(const HttpRequest& request) {
  return request.HasHeader("content-encoding") &&
         request.GetHeaderValue("content-encoding") == "zyl-chunked";
}

// Frames the `amount` bytes at `data` (inside `buffer`, after the room kept for the chunk header)
// as one chunk starting at `buffer`; gives the framed length.
size_t FrameChunk(char* buffer, const char* data, size_t amount) {
  // Two hex digits per byte and the terminator: 17 characters where size_t has 8 bytes.
  char hex[2 * sizeof(size_t) + 1];
  const int hexLength = std::snprintf(hex, sizeof(hex), "%zX", amount);
  // memmove, because the data shifts left by a few bytes and overlaps itself. In a 16384-byte
  // buffer it was read in at offset 6; 10 bytes need just "A" and a line end before them, so they
  // move to offset 3 and the framed length is 15.
  std::memmove(buffer + hexLength + 2, data, amount);
  std::memcpy(buffer, hex, static_cast<size_t>(hexLength));
  std::memcpy(buffer + hexLength, "\r\n", 2);
  std::memcpy(buffer + hexLength + 2 + amount, "\r\n", 2);
  return amount + static_cast<size_t>(hexLength) + 4;
}

// Ends the chunked body: the zero-length chunk, the checksum as a trailer if there is a hash, and
// an empty line. Without a hash it is 5 bytes long. It takes the digest, so it must come after the
// last data has been fed to the hash.
std::string FinalChunk(const HttpRequest& request) {
  std::string text = "0\r\n";
  const ChecksumHash& hash = request.GetRequestHash();
  if (hash.second) {
    text += "x-qor-checksum-" + hash.first + ":" +
            Utils::HashingUtils::Base64Encode(hash.second->GetHash().GetResult()) + "\r\n";
  }
  text += "\r\n";
  return text;
}

// Fills libcurl's buffer with the next part of the body. Returning 0 tells libcurl that the body
// is over, so a failure has to return the abort value instead. A chunked body ends in two steps:
// the first read without data sends the final chunk, and the next one returns 0.
size_t ReadBody(char* buffer, size_t size, size_t count, void* readContext, bool streaming) {
  auto* context = static_cast<CurlReadContext*>(readContext);
  if (context == nullptr) return 0;
  const HttpRequest& request = *context->request;
  if (!context->client->ContinueRequest(request)) return CURL_READFUNC_ABORT;

  const size_t bufferSize = size * count;
  const bool chunked = IsZylChunked(request);
  size_t room = bufferSize;
  size_t dataOffset = 0;
  if (chunked) {
    // Room for the chunk's length line and its closing line end.
    const size_t framing = HexLength(bufferSize) + 4;
    // A 16384-byte buffer has a 4-digit length, so 8 bytes go to framing and 16376 remain for
    // data. A buffer no larger than the framing is refused, since the subtraction would leave no
    // room or wrap around.
    if (bufferSize <= framing) {
      ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag, "Upload buffer of " << bufferSize << " B cannot hold a chunk.");
      return CURL_READFUNC_ABORT;
    }
    room = bufferSize - framing;
    dataOffset = HexLength(bufferSize) + 2;
  }
  const std::shared_ptr<std::iostream>& body = request.GetContentBody();
  if (!body || room == 0) return 0;

  char* data = buffer + dataOffset;
  size_t amount = 0;
  if (streaming) {
    // readsome takes what is available without waiting, so 0 on an intact stream means "not yet"
    // rather than the end. ResumeStreamingUpload lifts the pause later.
    amount = static_cast<size_t>(body->readsome(data, static_cast<std::streamsize>(room)));
    // Nothing yet: wait for more, unless the stream is broken.
    if (amount == 0 && !body->eof() && !body->fail()) return CURL_READFUNC_PAUSE;
  } else {
    body->read(data, static_cast<std::streamsize>(room));
    amount = static_cast<size_t>(body->gcount());
  }
  // A read that meets the end sets eof and fail together, which is the normal finish. Fail without
  // eof, or bad, is a real break.
  if (body->bad() || (body->fail() && !body->eof())) {
    // A broken body must not pass for its end: the upload would look complete.
    ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag, "Request body stream failed after " << amount << " B.");
    return CURL_READFUNC_ABORT;
  }

  if (chunked) {
    const ChecksumHash& hash = request.GetRequestHash();
    if (amount > 0) {
      if (hash.second) {
        // Fed before FrameChunk shifts the data and adds its own bytes, so the checksum covers the
        // plain body. The flag makes SeekRequestBody refuse a later rewind.
        hash.second->Update(reinterpret_cast<const unsigned char*>(data), amount);
        context->hashFed = true;
      }
      amount = FrameChunk(buffer, data, amount);
    } else if (!context->chunkEnd) {
      const std::string last = FinalChunk(request);
      if (last.size() > bufferSize) {
        ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag,
                      "Upload buffer of " << bufferSize << " B cannot hold the final chunk.");
        return CURL_READFUNC_ABORT;
      }
      std::memcpy(buffer, last.data(), last.size());
      amount = last.size();
      context->chunkEnd = true;
    }
  }

  // The count is what goes on the wire, framing included: 10 body bytes in a chunk are reported
  // and paid for as 15. The call that ends the body reports 0.
  if (request.GetDataSentEventHandler()) {
    request.GetDataSentEventHandler()(&request, static_cast<long long>(amount));
  }
  if (context->writeLimiter != nullptr) context->writeLimiter->Pay(static_cast<int64_t>(amount));
  return amount;
}

const char* TraceKindName(curl_infotype kind) {
  switch (kind) {
    case CURLINFO_TEXT:
      return "Text";
    case CURLINFO_HEADER_IN:
      return "HeaderIn";
    case CURLINFO_HEADER_OUT:
      return "HeaderOut";
    case CURLINFO_DATA_IN:
      return "DataIn";
    case CURLINFO_DATA_OUT:
      return "DataOut";
    case CURLINFO_SSL_DATA_IN:
      return "SSLDataIn";
    case CURLINFO_SSL_DATA_OUT:
      return "SSLDataOut";
    default:
      return "Unknown";
  }
}

// A body buffer is sized once from the announced length, up to a ceiling, so a false length
// cannot make it take memory that the body never fills; past the ceiling it grows as written.
constexpr size_t kMaxReservedBodyBytes = size_t{64} << 20;

// Acts only on the buffer type that can reserve, and only if the whole header text is one number
// in range: "12x" or an overflowing value reserves nothing. A reply announcing 200 MiB reserves 64
// MiB.
void ReserveAnnouncedLength(const HttpResponse& response, std::iostream& body) {
  auto* buffer = dynamic_cast<Utils::Stream::BodyBufferStreamBuf*>(body.rdbuf());
  if (buffer == nullptr || !response.HasHeader("content-length")) return;
  const std::string& text = response.GetHeader("content-length");
  size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return;
  buffer->Reserve(std::min(length, kMaxReservedBodyBytes));
}

}  // namespace

// Gives 1 for 0 and for 15, 2 for 16 and 5 for 65536, the same number of digits that "%zX" prints
// in FrameChunk.
size_t HexLength(size_t value) {
  size_t digits = 1;
  while (value >= 16) {
    value /= 16;
    ++digits;
  }
  return digits;
}

// Takes one piece of the body. Any return other than the full length makes libcurl end the
// transfer with a write error, so 0 serves as the failure value for a cancellation and for stream
// trouble alike.
size_t WriteResponseBody(char* data, size_t size, size_t count, void* writeContext) {
  auto* context = static_cast<CurlWriteContext*>(writeContext);
  const size_t length = size * count;
  if (context == nullptr || data == nullptr || length == 0) return 0;
  const HttpRequest& request = *context->request;
  if (!context->client->ContinueRequest(request)) return 0;

  if (context->readLimiter != nullptr) context->readLimiter->Pay(static_cast<int64_t>(length));
  for (const ChecksumHash& hash : request.GetResponseValidationHashes()) {
    if (hash.second) hash.second->Update(reinterpret_cast<const unsigned char*>(data), length);
  }

  std::iostream& body = context->response->GetResponseBody();
  if (body.fail() || body.bad()) {
    ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag,
                  "Response output stream in bad state (eof: " << CallbackBit(body.eof()) << ", bad: "
                                                               << CallbackBit(body.bad()) << ")");
    return 0;
  }
  // A response stream has to be able to tell its write position: one that cannot is refused, even
  // if writing to it would work.
  const auto position = body.tellp();
  if (position == std::streampos(-1)) {
    ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag,
                  "Unable to query response output position (eof: " << CallbackBit(body.eof()) << ", bad: "
                                                                    << CallbackBit(body.bad()) << ")");
    return 0;
  }
  // Done at the first piece, when the headers are in and nothing has been written yet.
  if (context->bytesReceived == 0) ReserveAnnouncedLength(*context->response, body);
  body.write(data, static_cast<std::streamsize>(length));
  if (body.fail() || body.bad()) {
    ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag,
                  "Failed to write " << size << " / " << length << " B response"
                                     << " at " << position << " (eof: " << CallbackBit(body.eof())
                                     << ", bad: " << CallbackBit(body.bad()) << ")");
    return 0;
  }
  // Events are pushed on piece by piece instead of waiting in the stream's buffer. A reply marked
  // with the error header is flushed once, by MakeRequest at the end.
  if ((request.IsEventStreamRequest() || request.IsEventStreamResponse()) &&
      !context->response->HasHeader("x-qorx-errortype")) {
    body.flush();
    if (body.fail() || body.bad()) {
      ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag,
                    "Failed to flush event response (eof: " << CallbackBit(body.eof())
                                                            << ", bad: " << CallbackBit(body.bad()) << ")");
      return 0;
    }
  }
  if (request.GetDataReceivedEventHandler()) {
    request.GetDataReceivedEventHandler()(&request, context->response,
                                          static_cast<long long>(length));
  }
  ZYL_LOGSTREAM(Trace, kCurlTransferCallbacksTag, length << " bytes written to response.");
  // Raised only after the piece was written, because MakeRequest compares the sum with the
  // announced length.
  context->bytesReceived += static_cast<int64_t>(length);
  return length;
}

// libcurl calls this once per header line, status lines included, and one transfer can bring
// several sets of them, for example after a redirect. They arrive before the body of their reply,
// so the stream can still be swapped here.
size_t WriteResponseHeader(char* data, size_t size, size_t count, void* writeContext) {
  auto* context = static_cast<CurlWriteContext*>(writeContext);
  const size_t length = size * count;
  if (context == nullptr || data == nullptr || length == 0) return 0;
  const std::string line(data, length);
  ZYL_LOGSTREAM(Trace, kCurlTransferCallbacksTag, Utils::SafeEndpointText(line));
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A status line. An error reply's body is the error document, never the caller's data: it
    // goes to a stream of the response's own, so a caller's buffer receives only object bytes.
    const size_t space = line.find(' ');
    // atoi stops at the first character that is not a digit, so "HTTP/1.1 404 Not Found" gives
    // 404. Without a space the status is 0, which fits neither branch below, and a 1xx status
    // leaves the stream alone too.
    const int status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    const bool callerStream = static_cast<bool>(context->request->GetResponseStreamFactory());
    // The flag keeps a second error status, such as a 404 after a 302, from replacing the stream
    // again.
    if (callerStream && status >= 300 && !context->errorBodyDiverted) {
      context->response->GetResponseStream() =
          Utils::Stream::ResponseStream(Utils::Stream::MakeDefaultResponseStream);
      context->errorBodyDiverted = true;
    } else if (callerStream && status >= 200 && status < 300 && context->errorBodyDiverted) {
      // A followed redirect ends in a good reply: its bytes are the caller's again.
      context->response->GetResponseStream() =
          Utils::Stream::ResponseStream(context->request->GetResponseStreamFactory());
      context->errorBodyDiverted = false;
    }
  }
  // At most two pieces are asked for, so a value may itself contain colons. A line without a
  // colon, such as a plain status line or the closing empty line, adds no header.
  const std::vector<std::string> pieces = StringUtils::Split(line, ':', 2);
  if (pieces.size() == 2) {
    context->response->AddHeader(StringUtils::Trim(pieces[0]), StringUtils::Trim(pieces[1]));
  }
  return length;
}

size_t ReadRequestBody(char* buffer, size_t size, size_t count, void* readContext) {
  return ReadBody(buffer, size, count, readContext, false);
}

size_t ReadRequestBodyStreaming(char* buffer, size_t size, size_t count, void* readContext) {
  return ReadBody(buffer, size, count, readContext, true);
}

int SeekRequestBody(void* readContext, curl_off_t offset, int origin) {
  auto* context = static_cast<CurlReadContext*>(readContext);
  if (context == nullptr || !context->client->ContinueRequest(*context->request)) {
    return CURL_SEEKFUNC_FAIL;
  }
  std::ios_base::seekdir direction;
  switch (origin) {
    case SEEK_SET:
      direction = std::ios_base::beg;
      break;
    case SEEK_CUR:
      direction = std::ios_base::cur;
      break;
    case SEEK_END:
      direction = std::ios_base::end;
      break;
    default:
      return CURL_SEEKFUNC_FAIL;
  }
  const std::shared_ptr<std::iostream>& body = context->request->GetContentBody();
  if (!body) return CURL_SEEKFUNC_OK;  // nothing was sent, nothing to rewind
  if (context->hashFed) {
    // The running checksum cannot be taken back: sending the body again would send a wrong
    // trailer. The transfer fails instead, and the attempt can be made again.
    ZYL_LOGSTREAM(Error, kCurlTransferCallbacksTag, "Cannot rewind a checksummed chunked body.");
    return CURL_SEEKFUNC_CANTSEEK;
  }
  // Reading to the end leaves the fail flag set, and seekg does nothing on a failed stream.
  body->clear();
  body->seekg(static_cast<std::streamoff>(offset), direction);
  if (body->fail() || body->bad()) return CURL_SEEKFUNC_CANTSEEK;
  // The body goes out again from here, final chunk included.
  context->chunkEnd = false;
  return CURL_SEEKFUNC_OK;
}

// A nonzero return makes libcurl end the transfer as aborted by a callback.
int StopUnlessContinuing(void* readContext, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* context = static_cast<CurlReadContext*>(readContext);
  if (context == nullptr) return 0;
  return context->client->ContinueRequest(*context->request) ? 0 : 1;
}

// Counterpart of the pause in ReadBody. libcurl keeps calling the progress function while the
// upload is paused, and this looks for new data each time. Unpausing makes libcurl ask the read
// callback again.
int ResumeStreamingUpload(void* readContext, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* context = static_cast<CurlReadContext*>(readContext);
  if (context == nullptr) return 0;
  const std::shared_ptr<std::iostream>& body = context->request->GetContentBody();
  if (!body) return 0;
  // At its end, or broken, the read callback has the last word.
  if (body->eof() || body->fail()) {
    curl_easy_pause(context->handle, CURLPAUSE_CONT);
    return 0;
  }
  char next;
  // Takes one character to learn whether there is data. With none the upload stays paused, unless
  // this very look found the end of the stream.
  if (body->readsome(&next, 1) == 0) {
    if (body->eof()) curl_easy_pause(context->handle, CURLPAUSE_CONT);
    return 0;
  }
  // The character belongs to the body, so it goes back for ReadBody to send; otherwise the upload
  // would lose a byte.
  body->unget();
  if (!body->good()) ZYL_LOGSTREAM(Warn, kCurlTransferCallbacksTag, "Input stream failed to perform unget().");
  curl_easy_pause(context->handle, CURLPAUSE_CONT);
  return 0;
}

// Passes libcurl's trace to the log, choosing the treatment by kind. `data` has no terminator, so
// it is read only together with `size`. The level is checked first to spare the text work on calls
// that would log nothing.
int LogCurlTrace(CURL*, curl_infotype kind, char* data, size_t size, void*) {
  Utils::Logging::LogSystemInterface* logSystem = Utils::Logging::GetLogSystem();
  if (logSystem == nullptr || logSystem->GetLogLevel() < Utils::Logging::LogLevel::Debug) {
    return 0;
  }
  const char* name = TraceKindName(kind);
  switch (kind) {
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT:
    case CURLINFO_SSL_DATA_IN:
    case CURLINFO_SSL_DATA_OUT:
      // Body and TLS bytes appear by their number alone, so no content reaches the log.
      ZYL_LOGSTREAM(Debug, "CURL", "(" << name << ") " << size << "bytes");
      break;
    case CURLINFO_HEADER_IN:
      // What the endpoint sent, which may echo what was sent to it.
      ZYL_LOGSTREAM(Debug, "CURL",
                    "(" << name << ") " << Utils::SafeEndpointText(std::string_view(data, size)));
      break;
    case CURLINFO_HEADER_OUT:
      ZYL_LOGSTREAM(Debug, "CURL",
                    "(" << name << ") " << RedactedHeaderText(std::string_view(data, size)));
      break;
    default:
      ZYL_LOGSTREAM(Debug, "CURL",
                    "(" << name << ") " << RedactedQueryParameters(std::string_view(data, size)));
      break;
  }
  return 0;
}

}  // namespace Zyl::Http
