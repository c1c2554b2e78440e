/*
 * Checks how the result of a connect call becomes the application's output string, length and
 * return code. Outcome runs HandleConnectReturnCode once and flattens its return or exception into
 * a string, so that a table row can state it. The test sends each row through a narrow and then a
 * wide buffer with the same expectations, since lengths count bytes in the first and characters in
 * the second.
 */
#include "driver/connect_return_code.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <string>

#include "driver/sql_exception.h"
#include "platform/utf16.h"

namespace {

// What one call did: "ok" or the thrown SQLSTATE with its return code.
template <class Char>
std::string Outcome(SQLRETURN rc, int32_t kind, Char* buffer, SQLSMALLINT length,
                    SQLSMALLINT* full) {
  ConnectRequest request;
  request.kind = kind;
  request.outConnectionString = "DSN=abcd;";  // 9 characters
  try {
    HandleConnectReturnCode(rc, request, buffer, length, full);
    return "ok";
  } catch (const SqlException& error) {
    // A cut string ends here too: 01004 is thrown, not returned, and carries the code meant for
    // the application, 1 (SQL_SUCCESS_WITH_INFO) or 99 (SQL_NEED_DATA) while browsing goes on.
    return error.GetSqlState() + " rc " + std::to_string(error.GetReturnCode());
  }
}

TEST(ConnectOutputString, IsCutAndTerminatedWithTheOdbcLengthRules) {
  const struct {
    SQLRETURN rc;
    int32_t kind;
    bool buffer;
    SQLSMALLINT length;
    const char* outcome;
    const char* text;  // what the buffer holds afterwards
    SQLSMALLINT full;  // what the length pointer holds afterwards (-7: untouched)
  } cases[] = {
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, true, 10, "ok", "DSN=abcd;", 9},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, true, 9, "01004 rc 1", "DSN=abcd", 9},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, true, 1, "01004 rc 1", "", 9},
      // No buffer asked for (length 0, or NULL): the length alone, and nothing was cut.
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, true, 0, "ok", "untouched", 9},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, false, 0, "ok", "untouched", 9},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, false, 10, "ok", "untouched", 9},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, false, -1, "ok", "untouched", 9},
      {SQL_NEED_DATA, ConnectRequest::kBrowseConnect, true, 4, "01004 rc 99", "DSN", 9},
      {SQL_SUCCESS, ConnectRequest::kBrowseConnect, true, 4, "01004 rc 1", "DSN", 9},
      {SQL_ERROR, ConnectRequest::kDriverConnect, true, 4, "ok", "untouched", -7},
      {SQL_SUCCESS, ConnectRequest::kDriverConnect, true, -1, "HY090 rc -1", "untouched", -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "rc " << c.rc << " length " << c.length << (c.buffer ? "" : " without buffer"));
    // Narrow: lengths in bytes.
    SQLCHAR narrow[16] = "untouched";
    // No call stores -7 as a real length, so finding it afterwards shows that nothing was written.
    SQLSMALLINT full = -7;
    EXPECT_EQ(Outcome(c.rc, c.kind, c.buffer ? narrow : nullptr, c.length, &full), c.outcome);
    EXPECT_STREQ(reinterpret_cast<char*>(narrow), c.text);
    EXPECT_EQ(full, c.full);
    // Wide: the same in characters.
    SQLWCHAR wide[16];
    const std::u16string untouched = u"untouched";
    // The terminator is copied as well, because the check below reads up to the first zero even in
    // rows that leave the array alone.
    std::copy(untouched.c_str(), untouched.c_str() + untouched.size() + 1, wide);
    // The narrow call may have left 9 here, which would hide a wide call that stores nothing.
    full = -7;
    EXPECT_EQ(Outcome(c.rc, c.kind, c.buffer ? wide : nullptr, c.length, &full), c.outcome);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)),
              quarlo::platform::Utf8ToUtf16(c.text));
    EXPECT_EQ(full, c.full);
  }
}

}  // namespace
