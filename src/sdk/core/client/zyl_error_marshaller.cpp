/*
 * Classifies a service's exception name by reducing it to its bare form and looking that up, then
 * fills in the name and message on the error found. The two Find functions forward to the
 * CoreErrorsMapper tables, and being virtual they let a derived marshaller answer before or
 * instead of those tables.
 */
#include "sdk/core/client/zyl_error_marshaller.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

namespace {
// The hash is tested before the colon, so "a:b#Busy" gives "Busy" and not "a". A name with neither
// mark comes back whole.
std::string FormalName(const std::string& exceptionName) {
  const size_t hash = exceptionName.find('#');
  if (hash != std::string::npos) return exceptionName.substr(hash + 1);
  const size_t colon = exceptionName.find(':');
  if (colon != std::string::npos) return exceptionName.substr(0, colon);
  return exceptionName;
}
}  // namespace

CoreError ZYLErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  return CoreErrorsMapper::GetErrorForName(exceptionName);
}

CoreError ZYLErrorMarshaller::FindErrorByHttpResponseCode(
    Http::HttpResponseCode responseCode) const {
  return CoreErrorsMapper::GetErrorForHttpResponseCode(responseCode);
}

std::string ZYLErrorMarshaller::ExtractRegion(const CoreError& /*error*/) const { return {}; }

std::string ZYLErrorMarshaller::ExtractEndpoint(const CoreError& /*error*/) const { return {}; }

CoreError ZYLErrorMarshaller::Marshall(const std::string& exceptionName,
                                       const std::string& message) const {
  // Without a name there is nothing to look up, so the message is passed on unchanged and nothing
  // is logged.
  if (exceptionName.empty()) return CoreError(CoreErrors::UNKNOWN, "", message, false);
  const std::string formalName = FormalName(exceptionName);
  // Virtual call: in a derived marshaller this reaches its own override first.
  CoreError error = FindErrorByName(formalName.c_str());
  // UNKNOWN is the look-up's sign for "no match". The error is then built anew with the full name
  // as sent, prefix included, whereas a match keeps the looked-up error and replaces just its name
  // and message.
  if (error.GetErrorType() == CoreErrors::UNKNOWN) {
    ZYL_LOGSTREAM(Warn, kLogTag,
                  "Encountered Unknown ZYLError '" << exceptionName << "': " << message);
    return CoreError(CoreErrors::UNKNOWN, exceptionName,
                     "Unable to parse ExceptionName: " + exceptionName + " Message: " + message,
                     false);
  }
  ZYL_LOGSTREAM(Warn, kLogTag, "Encountered ZYLError '" << formalName << "': " << message);
  error.SetExceptionName(formalName);
  error.SetMessage(message);
  return error;
}

}  // namespace Zyl::Client
