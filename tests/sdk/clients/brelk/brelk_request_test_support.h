#pragma once
// What a request adds to the query string of a URI that has none.

#include <string>

#include "sdk/core/http/uri.h"

namespace quarlo::testing {

template <typename Request>
std::string BrelkQueryOf(const Request& request) {
  Zyl::Http::URI uri("https://bucket.example.test/key");
  request.AddQueryStringParameters(uri);
  return uri.GetQueryString();
}

}  // namespace quarlo::testing
