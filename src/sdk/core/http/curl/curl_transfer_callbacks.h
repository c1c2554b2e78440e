#pragma once
// What libcurl calls during one transfer: the response's headers and body go into the response,
// the request body comes out of its stream (framed as "zyl-chunked" chunks with a checksum
// trailer when the request asks for it), and libcurl's own trace goes to the log without secrets.
// The contexts live on the stack of the transfer; every callback runs on its thread.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

namespace Zyl::Utils {
class RateLimiter;
}

namespace Zyl::Http {

class HttpClient;
class HttpRequest;
class HttpResponse;

struct CurlWriteContext {
  const HttpClient* client = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  Utils::RateLimiter* readLimiter = nullptr;
  int64_t bytesReceived = 0;
  // The body of an error reply goes to the response's own stream instead of the caller's.
  bool errorBodyDiverted = false;
};

struct CurlReadContext {
  const HttpClient* client = nullptr;
  CURL* handle = nullptr;
  Utils::RateLimiter* writeLimiter = nullptr;
  const HttpRequest* request = nullptr;
  bool chunkEnd = false;
  // Body bytes went into the request's checksum, which cannot be taken back on a rewind.
  bool hashFed = false;
};

// CURLOPT_WRITEFUNCTION over a CurlWriteContext: body bytes straight into the response's stream.
size_t WriteResponseBody(char* data, size_t size, size_t count, void* writeContext);
// CURLOPT_HEADERFUNCTION over a CurlWriteContext: "name: value" lines; a repeated name keeps its
// first value.
size_t WriteResponseHeader(char* data, size_t size, size_t count, void* writeContext);
// CURLOPT_READFUNCTION over a CurlReadContext, with a blocking read of the body stream.
size_t ReadRequestBody(char* buffer, size_t size, size_t count, void* readContext);
// The same for event-stream bodies: takes only what the stream has, pausing the transfer when it
// has nothing yet.
size_t ReadRequestBodyStreaming(char* buffer, size_t size, size_t count, void* readContext);
// CURLOPT_SEEKFUNCTION over a CurlReadContext (libcurl rewinds the body to send it again).
int SeekRequestBody(void* readContext, curl_off_t offset, int origin);
// CURLOPT_XFERINFOFUNCTION over a CurlReadContext: resumes a paused event-stream upload once the
// stream has a byte or has ended.
int ResumeStreamingUpload(void* readContext, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
// CURLOPT_XFERINFOFUNCTION over a CurlReadContext: ends the transfer once the request's continue
// handler says stop, also while no byte moves (libcurl calls it at least once a second).
int StopUnlessContinuing(void* readContext, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
// CURLOPT_DEBUGFUNCTION: libcurl's trace at Debug level under the tag "CURL".
int LogCurlTrace(CURL* handle, curl_infotype kind, char* data, size_t size, void* unused);

// Upper-case hexadecimal digits of `value`, without leading zeros.
size_t HexLength(size_t value);

}  // namespace Zyl::Http
