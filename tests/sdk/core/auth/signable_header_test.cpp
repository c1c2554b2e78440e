/*
 * Checks which header names are left out of signing: a name is signable unless it equals an entry
 * of the skip set, ignoring case.
 */
#include <gtest/gtest.h>

#include <zyl/common/byte_buf.h>

#include <set>
#include <string>

#include "sdk/core/auth/signer/signable_header.h"

namespace {

TEST(SignableHeader, SkippedNamesMatchInAnyCaseAndOthersAreSigned) {
  std::set<std::string> skipped = {"user-agent", "x-qorx-trace-id"};
  struct Case {
    std::string name;
    bool signable;
  };
  // The last two names differ from `user-agent` by one character, so a prefix match in either
  // direction would fail; the empty name matches no entry.
  const Case cases[] = {{"User-Agent", false}, {"user-agent", false}, {"X-Qorx-Trace-Id", false},
                        {"host", true},        {"content-type", true}, {"", true},
                        {"user-agent2", true}, {"user-agen", true}};
  for (const Case& c : cases) {
    // Cursor bytes carry no terminator: the name ends where the length says.
    const std::string padded = c.name + "-tail";
    const zyl_byte_cursor cursor{c.name.size(),
                                 reinterpret_cast<uint8_t*>(const_cast<char*>(padded.data()))};
    EXPECT_EQ(Zyl::Client::IsSignableHeader(&cursor, &skipped), c.signable) << c.name;
  }
}

}  // namespace
