// The lengths of the application's text arguments: SQL_NTS and counts of 0 or more are read as
// such; any other negative length is refused with HY090 before the call does anything with it.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "driver/api/api_layer.h"
#include "driver/odbc_handles/catalog_test_support.h"
#include "platform/utf16.h"

namespace {

// Calls the driver's entry points with text arguments whose stated length is valid, negative, odd,
// or counts terminators, then compares what the driver kept with what was expected. Calls go in
// through raw ODBC handles, while results are read from the objects behind them: diagnostic
// records, settings, cursor name, and the fixture's lists of catalog calls and sent queries. The
// table-driven tests hold each call as a lambda that captures the test's locals by reference, so
// the tables must run inside the test that builds them. Tests using the fixture's own connection
// or statement call Connect() first; the connect cases allocate separate handles.
class ApiTextLengthsTest : public CatalogTest {};

// Written in the form RecordsOf builds, so equality also proves that the handle holds exactly one
// record. The message ends in a period; the refusals of an output buffer length in the last test
// do not, so they cannot share this constant.
constexpr const char* kRefused = "HY090 Invalid string or buffer length.;";

TEST_F(ApiTextLengthsTest, ANegativeLengthOtherThanNtsIsRefused) {
  Connect();
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLHDBC dbc = connection_->GetHandle();
  // The connect functions need a handle that is not connected yet, and the fixture's own
  // connection is already in use after Connect().
  Connection& idle = *env_->allocateConnection();
  Descriptor& ipd = *stmt_->GetDescriptor(kDescriptorKindIpd);
  SQLCHAR n[] = "name";
  SQLWCHAR w[] = {u'n', u'a', u'm', u'e', 0};
  // A real buffer with its true size, so the negative input length is the only thing SQLNativeSql
  // has to refuse.
  SQLCHAR out[64];
  SQLINTEGER out_length = 0;
  const struct {
    const char* label;
    // Where the refusal must be recorded: the handle the call was made on, which for
    // SQLSetDescField is the descriptor and not its statement.
    const DiagnosticManager* handle;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"SQLTables, table", stmt_,
       [&] { return DriverTables(stmt, n, SQL_NTS, n, 0, n, -1, nullptr, 0); }},
      {"SQLColumnsW, column", stmt_, [&] { return DriverColumns(stmt, w, 4, w, 4, w, 4, w, -2); }},
      {"SQLForeignKeys, foreign-key catalog", stmt_,
       [&] { return DriverForeignKeys(stmt, n, 4, n, 4, n, 4, n, -100, n, 4, n, 4); }},
      {"SQLProcedureColumns, procedure", stmt_,
       [&] { return DriverProcedureColumns(stmt, n, 4, n, 4, n, -4, n, 4); }},
      {"SQLPrepare", stmt_, [&] { return DriverPrepare(stmt, n, -1); }},
      {"SQLExecDirectW", stmt_, [&] { return DriverExecDirect(stmt, w, -5); }},
      {"SQLSetCursorName", stmt_, [&] { return DriverSetCursorName(stmt, n, -1); }},
      {"SQLNativeSql", connection_,
       [&] { return DriverNativeSql(dbc, n, -2, out, sizeof out, &out_length); }},
      {"SQLSetConnectAttr, current catalog", connection_,
       [&] { return DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, n, -1, false); }},
      {"SQLSetConnectAttrW, current catalog", connection_,
       [&] { return DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, w, -8, true); }},
      {"SQLSetDescField, name", &ipd,
       [&] { return DriverSetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, n, -1, false); }},
      {"SQLConnect, server", &idle,
       [&] { return DriverConnect(idle.GetHandle(), n, -1, nullptr, 0, nullptr, 0); }},
      {"SQLDriverConnectW", &idle,
       [&] {
         return DriverDriverConnect(idle.GetHandle(), nullptr, w, -2, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(), SQL_ERROR);
    // Many cases share one handle, so this also requires each call to replace the records of the
    // call before it; otherwise the string would hold HY090 twice.
    EXPECT_EQ(RecordsOf(*c.handle), kRefused);
  }
  // Checked once after all cases, because a side effect of any one of them would still be visible
  // here.
  EXPECT_TRUE(calls_.empty()) << "no catalog result was built";
  EXPECT_TRUE(client_->sent.empty()) << "no query was sent";
  // SQLSetCursorName and SQLSetConnectAttr were both handed "name", so the cursor name or the
  // catalog would differ from its earlier value had a refused text been stored.
  EXPECT_EQ(stmt_->GetCursorName(), "ACURSOR");
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "ZylDataCatalog");
  EXPECT_FALSE(idle.IsConnected());
}

// A wide text's length is in bytes: an odd count names no whole character, so the text is not
// cut to the character before it.
TEST_F(ApiTextLengthsTest, AnOddByteLengthOfAWideAttributeIsRefused) {
  Connect();
  Descriptor& ipd = *stmt_->GetDescriptor(kDescriptorKindIpd);
  SQLWCHAR w[] = {u'n', u'a', u'm', u'e', 0};
  // Seven bytes are three and a half two-byte characters. Rounding down would store "nam", which
  // the check of the setting below would show.
  EXPECT_EQ(DriverSetConnectAttr(connection_->GetHandle(), SQL_ATTR_CURRENT_CATALOG, w, 7, true),
            SQL_ERROR);
  EXPECT_EQ(RecordsOf(*connection_), kRefused);
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "ZylDataCatalog");
  // The descriptor path has the same rule: 5 bytes are two characters and a half.
  EXPECT_EQ(DriverSetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, w, 5, true), SQL_ERROR);
  EXPECT_EQ(RecordsOf(ipd), kRefused);
  // An even count is the characters it covers.
  EXPECT_EQ(DriverSetConnectAttr(connection_->GetHandle(), SQL_ATTR_CURRENT_CATALOG, w, 6, true),
            SQL_SUCCESS);
  // 6 bytes / 2 = 3 characters, so the final 'e' of the buffer is left out.
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "nam");
}

// SQL_NTS, 0 and positive counts stay what they were; a NULL text has no length to check.
TEST_F(ApiTextLengthsTest, NtsCountsAndNullTextsAreAccepted) {
  Connect();
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLCHAR n[] = "name";
  // The lengths -1 and -7 would be refused beside a real text; here they accompany NULL and are
  // ignored. The same buffer then serves twice: SQL_NTS reads "name" as the table, and a count of
  // 2 reads "na" as the column.
  ASSERT_EQ(Outcome(DriverColumns(stmt, nullptr, -1, nullptr, -7, n, SQL_NTS, n, 2)), "ok");
  const CatalogCall call = LastCall();
  EXPECT_TRUE(call.patterns.schemaPattern.Matches("any")) << "NULL is the pattern %";
  EXPECT_TRUE(call.patterns.tablePattern.Matches("name"));
  EXPECT_TRUE(call.patterns.columnPattern.Matches("na"));
  // ODBC lets a cursor name be set only while the statement has no open cursor, so the catalog
  // result is closed before SQLSetCursorName.
  ASSERT_EQ(DriverCloseCursor(stmt), SQL_SUCCESS);

  EXPECT_EQ(Outcome(DriverSetCursorName(stmt, n, 2)), "ok");
  EXPECT_EQ(stmt_->GetCursorName(), "na");
  // The buffer still holds "name", but a count of 0 means an empty text and not "read up to the
  // terminator", so the catalog becomes "".
  EXPECT_EQ(DriverSetConnectAttr(connection_->GetHandle(), SQL_ATTR_CURRENT_CATALOG, n, 0, false),
            SQL_SUCCESS);
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "");
}

// One text argument in both widths, with the length the application states (in characters).
struct Argument {
  std::string narrow;
  std::u16string wide;
  // SQL_NTS or a count that may include NULs from the tail. The accessors below narrow it to the
  // integer type a call takes.
  int64_t length;

  // The ODBC signatures take non-const pointers, hence the mutable data(). The pointer is valid
  // only while this Argument lives and its string is not changed.
  SQLCHAR* Narrow() { return reinterpret_cast<SQLCHAR*>(narrow.data()); }
  // The cast relies on SQLWCHAR being a 16-bit unit like char16_t.
  SQLWCHAR* Wide() { return reinterpret_cast<SQLWCHAR*>(wide.data()); }
  SQLSMALLINT Short() const { return static_cast<SQLSMALLINT>(length); }
  SQLINTEGER Long() const { return static_cast<SQLINTEGER>(length); }
  // For calls that measure wide text in bytes: "sales" plus one NUL is 6 characters, so 12 bytes.
  // It must not be used when length is SQL_NTS, since doubling -3 gives -6, an ordinary negative
  // length.
  SQLINTEGER WideBytes() const { return static_cast<SQLINTEGER>(2 * length); }
};

// The stated length covers the tail: "sales" with a tail of one NUL states 6. The size is taken
// from the UTF-8 bytes, which equals the number of UTF-16 units only for ASCII text, so the texts
// passed in must be ASCII.
Argument Stated(const std::string& text, const std::string& tail) {
  const std::string whole = text + tail;
  return {whole, quarlo::platform::Utf8ToUtf16(whole), static_cast<int64_t>(whole.size())};
}
// Relies on the terminator that std::string and std::u16string keep after their data; a NUL inside
// the text would end it early.
Argument Terminated(const std::string& text) {
  return {text, quarlo::platform::Utf8ToUtf16(text), SQL_NTS};
}

// A length that counts the terminator (one or more U+0000 at its very end) reads as the text
// without it, in every call that takes text and in both widths; a U+0000 with text after it is
// still part of the text, which a name, like SQL text, cannot hold.
TEST_F(ApiTextLengthsTest, TerminatorsCountedInTheLengthEndTheText) {
  Connect();
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLHDBC dbc = connection_->GetHandle();
  Descriptor& ipd = *stmt_->GetDescriptor(kDescriptorKindIpd);
  // What each call took in: the text it kept or sent, else its diagnostics.
  const struct {
    const char* label;
    std::string text;
    std::string kept;  // with SQL_NTS
    std::function<std::string(Argument&, bool)> run;
    // A name's NUL with text after it is refused, as in SQL text; other texts keep it.
    const char* refused = nullptr;
  } calls[] = {
      {"SQLExecDirect", "SELECT * FROM all_types ORDER BY id",
       "SELECT * FROM all_types ORDER BY id",
       [&](Argument& a, bool wide) {
         // Without this, a refused call would find the query of the previous run and report it as
         // its own.
         client_->sent.clear();
         if (wide) {
           DriverExecDirect(stmt, a.Wide(), a.Long());
         } else {
           DriverExecDirect(stmt, a.Narrow(), a.Long());
         }
         const std::string taken =
             client_->sent.empty() ? RecordsOf(*stmt_) : client_->sent.back().query;
         // The records are copied into taken before this call, as a later call on the statement
         // can replace them. Closing leaves the shared statement ready for the next run.
         DriverCloseStatementResult(stmt);
         return taken;
       }},
      {"SQLNativeSql", "SELECT 1", "SELECT 1",
       [&](Argument& a, bool wide) -> std::string {
         SQLINTEGER length = 0;
         if (wide) {
           SQLWCHAR out[64];
           if (DriverNativeSql(dbc, a.Wide(), a.Long(), out, 64, &length) != SQL_SUCCESS) {
             return RecordsOf(*connection_);
           }
           // Built from the reported length and not up to the first NUL, so a terminator wrongly
           // kept in the output makes the result differ from "SELECT 1".
           return quarlo::platform::Utf16ToUtf8(
               std::u16string(reinterpret_cast<char16_t*>(out), static_cast<size_t>(length)));
         }
         SQLCHAR out[64];
         if (DriverNativeSql(dbc, a.Narrow(), a.Long(), out, sizeof out, &length) != SQL_SUCCESS) {
           return RecordsOf(*connection_);
         }
         return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length));
       }},
      {"SQLTables, table name", "all_types", "all_types",
       [&](Argument& a, bool wide) {
         if (wide) {
           DriverTables(stmt, nullptr, 0, nullptr, 0, a.Wide(), a.Short(), nullptr, 0);
         } else {
           DriverTables(stmt, nullptr, 0, nullptr, 0, a.Narrow(), a.Short(), nullptr, 0);
         }
         DriverCloseCursor(stmt);
         const CatalogCall call = LastCall();
         // A pattern that does not match returns its own text, so a failure shows what the driver
         // read in place of the name.
         return call.patterns.tablePattern.Matches("all_types") ? std::string("all_types")
                                                                : call.patterns.tablePatternText;
       }},
      {"SQLTables, table type", "TABLE", "TABLE",
       [&](Argument& a, bool wide) {
         if (wide) {
           DriverTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, a.Wide(), a.Short());
         } else {
           DriverTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, a.Narrow(), a.Short());
         }
         DriverCloseCursor(stmt);
         // "(other)" only has to differ from "TABLE": it marks a type pattern that took in more
         // than the text.
         return LastCall().patterns.tableTypePattern.Matches("TABLE") ? "TABLE" : "(other)";
       }},
      {"SQLSetCursorName", "qcursor", "qcursor",
       [&](Argument& a, bool wide) {
         const SQLRETURN rc = wide ? DriverSetCursorName(stmt, a.Wide(), a.Short())
                                   : DriverSetCursorName(stmt, a.Narrow(), a.Short());
         // The refusal counts bytes from 1: "qcursor" fills bytes 1 to 7, so a NUL right after it
         // stands at byte 8.
         return rc == SQL_SUCCESS ? stmt_->GetCursorName() : RecordsOf(*stmt_);
       },
       "34000 The argument CursorName holds the character U+0000 at byte 8, which the service "
       "cannot carry.;"},
      {"SQLSetConnectAttr, current catalog", "sales", "sales",
       [&](Argument& a, bool wide) {
         // This attribute's wide length is in bytes, but SQL_NTS is a marker and not a count, so
         // it passes through undoubled.
         const SQLINTEGER bytes = a.length == SQL_NTS ? SQL_NTS : a.WideBytes();
         const SQLRETURN rc =
             wide
                 ? DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, a.Wide(), bytes, true)
                 : DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, a.Narrow(), a.Long(), false);
         return rc == SQL_SUCCESS ? connection_->GetSettings().GetValue("Catalog")
                                  : RecordsOf(*connection_);
       },
       "HY024 The catalog name holds the character U+0000 at byte 6, which the service cannot "
       "carry.;"},
      {"SQLSetDescField, name", "amount", "amount",
       [&](Argument& a, bool wide) {
         const SQLINTEGER bytes = a.length == SQL_NTS ? SQL_NTS : a.WideBytes();
         const SQLRETURN rc =
             wide ? DriverSetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, a.Wide(), bytes, true)
                  : DriverSetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, a.Narrow(), a.Long(),
                                       false);
         if (rc != SQL_SUCCESS) return RecordsOf(ipd);
         char name[64];
         SQLINTEGER length = 0;
         DriverGetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, name, sizeof name, &length, false);
         // Reading back by the reported length keeps any NUL stored in the name visible to the
         // comparison.
         return std::string(name, static_cast<size_t>(length));
       },
       "HY000 The descriptor record's name holds the character U+0000 at byte 7, which the "
       "service cannot carry.;"},
      {"SQLDriverConnect", "ZylRegion=r1;Catalog=sales", "sales",
       [&](Argument& a, bool wide) {
         // Each run connects a fresh handle, so no setting of an earlier run can be mistaken for
         // this one's. Catalog is the last key of the string, which puts any NUL or text from the
         // tail right behind its value.
         Connection& idle = *env_->allocateConnection();
         if (wide) {
           DriverDriverConnect(idle.GetHandle(), nullptr, a.Wide(), a.Short(), nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT);
         } else {
           DriverDriverConnect(idle.GetHandle(), nullptr, a.Narrow(), a.Short(), nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT);
         }
         if (!idle.IsConnected()) return RecordsOf(idle);
         const std::string catalog = idle.GetSettings().GetValue("Catalog");
         DriverDisconnect(idle.GetHandle());
         return catalog;
       }},
      {"SQLConnect, user name", "analyst", "analyst",
       [&](Argument& a, bool wide) {
         Connection& idle = *env_->allocateConnection();
         SQLCHAR server[] = "NoSuchSource";
         // The wide and narrow server names differ, which does not affect the outcome: only the
         // UID setting is compared.
         SQLWCHAR wserver[] = {u'N', u'o', u'S', u'u', u'c', u'h', 0};
         if (wide) {
           DriverConnect(idle.GetHandle(), wserver, SQL_NTS, a.Wide(), a.Short(), nullptr, 0);
         } else {
           DriverConnect(idle.GetHandle(), server, SQL_NTS, a.Narrow(), a.Short(), nullptr, 0);
         }
         if (!idle.IsConnected()) return RecordsOf(idle);
         const std::string user = idle.GetSettings().GetValue("UID");
         DriverDisconnect(idle.GetHandle());
         return user;
       },
       "HY000 The argument UserName holds the character U+0000 at byte 8, which the service "
       "cannot carry.;"},
  };
  for (auto& c : calls) {
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (wide ? ", wide" : ", narrow"));
      Argument plain = Terminated(c.text);
      const std::string expected = c.run(plain, wide);
      // ASSERT and not EXPECT, because every later comparison for this call is made against this
      // baseline.
      ASSERT_EQ(expected, c.kept);
      // Built with a count because a plain "\0" literal would convert to an empty string. For
      // "sales" the two tails state lengths of 6 and 7, and both must read as "sales".
      for (const std::string& tail : {std::string(1, '\0'), std::string(2, '\0')}) {
        Argument counted = Stated(c.text, tail);
        EXPECT_EQ(c.run(counted, wide), expected) << tail.size() << " NUL counted";
      }
      // The explicit 2 keeps the leading NUL and the 'x' after it; "TABLE" then states 7
      // characters with the NUL as the sixth.
      Argument inside = Stated(c.text, std::string("\0x", 2));
      if (c.refused != nullptr) {
        EXPECT_EQ(c.run(inside, wide), c.refused);
      } else {
        // Calls without a fixed refusal text may keep the whole text or report a diagnostic;
        // either one differs from the baseline.
        EXPECT_NE(c.run(inside, wide), expected) << "a NUL with text after it ends nothing";
      }
    }
  }
  // The SQL text with a NUL inside is refused as before, naming where it stands.
  Argument inside = Stated("SELECT 1", std::string("\0x", 2));
  // "SELECT 1" has 8 bytes, so the NUL is byte 9 of the 10 stated.
  EXPECT_EQ(DriverExecDirect(stmt, inside.Narrow(), inside.Long()), SQL_ERROR);
  EXPECT_EQ(RecordsOf(*stmt_),
            "HY000 The SQL text holds the character U+0000 at byte 9, which the service cannot "
            "carry.;");
}

}  // namespace

// The output string's buffer is checked before the connect: a call that reports an error never
// leaves a connection behind.
TEST_F(ApiTextLengthsTest, ANegativeOutputLengthIsRefusedBeforeConnecting) {
  Connection& narrow = *env_->allocateConnection();
  SQLCHAR in[] = "ZylRegion=r1;UID=u;PWD=p";
  SQLCHAR out[64];
  SQLSMALLINT out_length = 0;
  // The connection string is complete and valid, so only the output length of -1 can stop this
  // call.
  EXPECT_EQ(DriverDriverConnect(narrow.GetHandle(), nullptr, in, SQL_NTS, out, -1, &out_length,
                                SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(RecordsOf(narrow), "HY090 Invalid string or buffer length;");
  EXPECT_FALSE(narrow.IsConnected());

  Connection& wide = *env_->allocateConnection();
  SQLWCHAR win[] = {u'Z', u'y', u'l', u'R', u'e', u'g', u'i', u'o', u'n', u'=', u'r', 0};
  SQLWCHAR wout[64];
  // -3 is the value of SQL_NTS, which has a meaning for input text only; as the size of an output
  // buffer it is refused like any other negative number.
  EXPECT_EQ(DriverBrowseConnect(wide.GetHandle(), win, SQL_NTS, wout, -3, &out_length), SQL_ERROR);
  EXPECT_EQ(RecordsOf(wide), "HY090 Invalid string or buffer length;");
  EXPECT_FALSE(wide.IsConnected());

  // Without a buffer a negative length asks for nothing to be written.
  EXPECT_EQ(DriverDriverConnect(narrow.GetHandle(), nullptr, in, SQL_NTS, nullptr, -1, &out_length,
                                SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  // This is the handle refused at the start of the test, so the refusal also left it fit to
  // connect.
  EXPECT_TRUE(narrow.IsConnected());
}
