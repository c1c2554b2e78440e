/*
 * Pins the text that HTTP methods and URL schemes turn into, and how scheme text is read back. The
 * width of the response code and its -1 value are checked at compile time, so a mismatch stops the
 * build instead of failing a test.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/http/scheme.h"

namespace {

using Zyl::Http::HttpMethod;

// The status travels as a 32-bit number; -1 says no status arrived.
static_assert(sizeof(Zyl::Http::HttpResponseCode) == 4);
static_assert(static_cast<int>(Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE) == -1);

TEST(HttpNames, MethodsAndSchemesIncludingValuesOutsideTheEnumerations) {
  const struct {
    int value;
    const char* name;
  } methods[] = {{0, "GET"},  {1, "POST"},  {2, "DELETE"}, {3, "PUT"},
                 {4, "HEAD"}, {5, "PATCH"}, {7, "GET"},    {-1, "GET"}};
  // 0 to 5 tie each name to its number; 7 and -1 match no method and must still give "GET".
  for (const auto& m : methods) {
    EXPECT_STREQ(
        Zyl::Http::HttpMethodMapper::GetNameForHttpMethod(static_cast<HttpMethod>(m.value)), m.name)
        << m.value;
  }
  using Zyl::Http::Scheme;
  EXPECT_STREQ(Zyl::Http::SchemeMapper::ToString(Scheme::HTTPS), "https");
  EXPECT_STREQ(Zyl::Http::SchemeMapper::ToString(Scheme::HTTP), "http");
  EXPECT_STREQ(Zyl::Http::SchemeMapper::ToString(static_cast<Scheme>(5)), "http");
  EXPECT_EQ(Zyl::Http::SchemeMapper::FromString(" Http"), Scheme::HTTP);
  // The two directions fall back differently: an unknown Scheme value prints as "http", while null
  // text is read as HTTPS.
  EXPECT_EQ(Zyl::Http::SchemeMapper::FromString(nullptr), Scheme::HTTPS);
}

}  // namespace
