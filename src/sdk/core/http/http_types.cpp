/*
 * Maps each HTTP method to its verb through a switch without a default case, which lets compilers
 * warn when a new enumerator has no name.
 */
#include "sdk/core/http/http_types.h"

namespace Zyl::Http::HttpMethodMapper {

const char* GetNameForHttpMethod(HttpMethod method) {
  switch (method) {
    case HttpMethod::HTTP_GET:
      return "GET";
    case HttpMethod::HTTP_POST:
      return "POST";
    case HttpMethod::HTTP_DELETE:
      return "DELETE";
    case HttpMethod::HTTP_PUT:
      return "PUT";
    case HttpMethod::HTTP_HEAD:
      return "HEAD";
    case HttpMethod::HTTP_PATCH:
      return "PATCH";
  }
  // Reached only by a value cast from outside the enumeration.
  return "GET";
}

}  // namespace Zyl::Http::HttpMethodMapper
