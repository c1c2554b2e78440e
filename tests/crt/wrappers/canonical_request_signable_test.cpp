/*
 * Checks a signable that wraps a finished canonical request and answers for nothing else. The test
 * asks for the one property it has, then for another property, a property list and a payload
 * stream. Each output is filled with a non-empty value first, so the checks prove that the call
 * wrote to it, also when it failed.
 */
#include <zyl/auth/signable.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>

#include <gtest/gtest.h>

#include <string>

#include "crt/wrappers/canonical_request_signable.h"

namespace {

TEST(CanonicalRequestSignableTest, AnswersOnlyTheCanonicalRequest) {
  std::string text = "GET\n/\n\nhost:h\n\nhost\nUNSIGNED-PAYLOAD";
  zyl_signable* signable = Zyl::Crt::Auth::NewCanonicalRequestSignable(
      zyl_default_allocator(), zyl_byte_cursor_from_array(text.data(), text.size()));
  ASSERT_NE(signable, nullptr);
  // Assigning the same length overwrites the characters in place, so a signable that had kept the
  // caller's cursor would now return a run of x.
  text.assign(text.size(), 'x');  // the signable keeps its own copy

  zyl_byte_cursor value = zyl_byte_cursor_from_c_str("stale");
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_canonical_request_property_name, &value), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.ptr), value.len),
            "GET\n/\n\nhost:h\n\nhost\nUNSIGNED-PAYLOAD");

  // An unknown property fails and also empties the output: the length goes from 5 for "stale" to
  // 0, so a caller that ignores the result doesn't read old data.
  value = zyl_byte_cursor_from_c_str("stale");
  EXPECT_EQ(zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(value.len, 0u);

  // The address of value serves just as a non-null pointer and is never read through this type;
  // the call has to replace it with null.
  zyl_array_list* list = reinterpret_cast<zyl_array_list*>(&value);
  EXPECT_EQ(zyl_signable_get_property_list(signable, g_zyl_http_headers_property_list_name, &list),
            -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_UNSUPPORTED_OPERATION);
  EXPECT_EQ(list, nullptr);

  zyl_input_stream* payload = reinterpret_cast<zyl_input_stream*>(&value);
  // Having no payload counts as success with a null stream, unlike the property list above, which
  // is an error.
  EXPECT_EQ(zyl_signable_get_payload_stream(signable, &payload), 0);
  EXPECT_EQ(payload, nullptr);
  zyl_signable_destroy(signable);
}

}  // namespace
