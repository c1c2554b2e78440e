#pragma once
// Turns a failed HTTP response into an error: the JSON and XML forms read the error body, and
// every client's own marshaller puts its service's exception names in front of the core ones.
// Marshallers hold no state; one per client serves all its threads.

#include <cstdint>
#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"

namespace Zyl::Client {

class ZYLErrorMarshaller {
 public:
  virtual ~ZYLErrorMarshaller() = default;

  virtual CoreError Marshall(const Http::HttpResponse& response) const = 0;
  // The service's own names first in a client's marshaller; the core table here.
  virtual CoreError FindErrorByName(const char* exceptionName) const;
  virtual CoreError FindErrorByHttpResponseCode(Http::HttpResponseCode responseCode) const;
  // The region and endpoint an error names, for services that redirect; none here.
  virtual std::string ExtractRegion(const CoreError& error) const;
  virtual std::string ExtractEndpoint(const CoreError& error) const;

  // Classifies a name as a service sent it: "namespace#Name" and "Name:details" are reduced to
  // "Name" first. An unknown name keeps its text and the message says it could not be parsed.
  CoreError Marshall(const std::string& exceptionName, const std::string& message) const;

 protected:
  static constexpr const char* kLogTag = "ZYLErrorMarshaller";
};

}  // namespace Zyl::Client
