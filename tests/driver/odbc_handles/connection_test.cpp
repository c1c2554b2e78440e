/*
 * Takes a connection handle from connect to disconnect: merging settings, prompting and browsing,
 * attributes, native SQL and the log. The fixture installs services that build a fake credentials
 * provider and client, so a connect needs no network, and restores the previous services at the
 * end. Most handlers run through the driver's dispatch, which turns an exception into a return
 * code and a diagnostic record. That record lasts until the next dispatched call, so tests must
 * read it straight after the call that left it.
 */
#include "driver/odbc_handles/connection_handle.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/connect_return_code.h"
#include "driver/driver.h"
#include "driver/metadata_fetcher/metadata_utils_info.h"
#include "driver/odbc_handles/connect_workflows.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/handle_test_support.h"
#include "driver/service/db_client.h"
#include "platform/utf16.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

namespace {

// Answers that it is connected and ignores queries, which is enough because these tests look at
// the handle and not at results.
struct FakeClient : QuarloClient {
  bool IsConnected() const override { return true; }
  void ExecuteQuery(QueryContext&) override {}
};
using FakeProvider = Zyl::Auth::AnonymousZYLCredentialsProvider;

// Stands for a statement or descriptor: counts the live ones.
struct FakeChild : OdbcHandle {
  explicit FakeChild(Connection*) { ++alive; }
  // Both constructors count, so a child is included whichever arguments the allocating template
  // passes.
  FakeChild(Connection*, ConnectionSettings*) { ++alive; }
  ~FakeChild() override { --alive; }
  void DeallocateSelf() override {}
  std::shared_ptr<void> DetachFromOwner() override { return nullptr; }
  OdbcHandle* Owner() const override { return nullptr; }
  static int alive;
};
// Shared by the whole process, so a test that counts children sets it to 0 first.
int FakeChild::alive = 0;

// ODBC passes integer attribute values in the pointer argument itself; this packs a number the
// same way.
SQLPOINTER Value(intptr_t number) { return reinterpret_cast<SQLPOINTER>(number); }

class ConnectionTest : public ::testing::Test {
 protected:
  // The handles already exist when this body runs, as they come from member initialisers. The
  // lambdas run later, during a connect, so they may use connection_ and see whatever refusal_ the
  // test has set by then.
  ConnectionTest() {
    ConnectionServices services;
    services.buildCredentialProvider = [this](ConnectionSettings&) {
      ++providers_built_;
      return std::make_shared<FakeProvider>();
    };
    services.buildClient = [this](ConnectionSettings* settings,
                                  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider)
        -> std::unique_ptr<QuarloClient> {
      // Compares addresses: the client has to be built on the connection's own settings object,
      // not on a copy.
      EXPECT_EQ(settings, &connection_->GetSettings());
      EXPECT_NE(provider, nullptr);
      // Fails after the provider was built and the settings were merged, which is the state the
      // test of failed connects looks at.
      if (!refusal_.empty()) throw SqlException(refusal_, "28000");
      return std::make_unique<FakeClient>();
    };
    services.getEscapedQuery = [](const std::string& text, bool translate) {
      EXPECT_TRUE(translate);
      return EscapedQuery{text == "{fn NOW()}" ? "now()" : text, 0, {}};
    };
    previous_ = SetConnectionServices(std::move(services));
  }
  ~ConnectionTest() override {
    // The handles go first, while the fake services are still installed; the previous services
    // come back last.
    env_->DeallocateSelf();
    SetConnectionServices(previous_);
  }

  // Runs a handler on the connection through the dispatch, as the API layer does.
  template <class F>
  SQLRETURN Call(F&& f) {
    return Driver::GetInstance().call([&](Connection* c) -> SQLRETURN { return f(c); },
                                      SQL_HANDLE_DBC, connection_->GetHandle(), true);
  }
  // Gives "none" for no record and also for two or more, so comparing with a SQLSTATE checks at
  // the same time that exactly one record was left.
  std::string State() {
    return connection_->GetRecordCount() == 1 ? connection_->GetRecord(0).sqlstate : "none";
  }
  SQLRETURN Connect(int32_t kind, const std::string& text, SQLUSMALLINT completion = 0,
                    SQLCHAR* out = nullptr, SQLSMALLINT out_size = 0,
                    SQLSMALLINT* out_length = nullptr) {
    return Call([&](Connection* c) {
      ConnectRequest request;
      request.kind = kind;
      request.connectionString = text;
      request.completion = completion;
      const SQLRETURN rc = c->EstablishConnection(request);
      // Keeps the full text before it is copied to the caller's buffer, so tests can see what
      // truncation cut off. If EstablishConnection throws, this line is not reached and the text
      // of an earlier connect stays.
      last_output_ = request.outConnectionString;
      if (kind != ConnectRequest::kPlainConnect) {
        SQLCHAR large[4096];
        // A test that passes no buffer gets a roomy one, so it isn't handed a truncation warning
        // it did not ask for.
        if (out == nullptr) out = large, out_size = sizeof(large);
        // Truncation is found here, since EstablishConnection never sees the buffer's size. The
        // call as a whole can therefore end with another code than rc: a connect with a short
        // buffer comes out as SQL_SUCCESS_WITH_INFO.
        HandleConnectReturnCode(rc, request, out, out_size, out_length);
      }
      return rc;
    });
  }
  SQLRETURN SetAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length = 0,
                    bool wide = false) {
    return Call([&](Connection* c) { return c->SetConAttributes(attribute, value, length, wide); });
  }
  AttributeValue GetAttr(SQLINTEGER attribute) {
    AttributeValue value;
    const SQLRETURN rc = Call([&](Connection* c) {
      c->GetConAttributes(attribute, value);
      return SQL_SUCCESS;
    });
    // A failed read is returned as text, such as "rc -1 HY092", so that tests can compare values
    // and failures in the same way.
    if (rc != SQL_SUCCESS) return std::string("rc ") + std::to_string(rc) + " " + State();
    return value;
  }

  ConnectionServices previous_;
  int providers_built_ = 0;
  std::string refusal_;
  std::string last_output_;
  // Members are initialised in the order they are declared, so env_ must stay above connection_,
  // which is allocated from it.
  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  Connection* connection_ = env_->allocateConnection();
};

TEST(UpgradeParameters, DeprecatedFlagsBecomeResultFetcher) {
  // An explicit ResultFetcher wins over both flags. Otherwise EnableBrelkFetcher counts first, and
  // only with the exact text 1: "true" and "01" are passed over. Streaming at 1 comes next.
  // GetQueryResults needs both flags at 0; if one is 0 and the other is empty, the result stays
  // auto.
  const struct {
    const char* fetcher;
    const char* brelk;
    const char* streaming;
    const char* expected;
  } cases[] = {
      {"", "1", "1", "Brelk"},
      {"", "", "0", "auto"},
      {"", "0", "0", "GetQueryResults"},
      {"", "true", "", "auto"},
      {"", "", "1", "GetQueryResultsStream"},
      {"", "01", "1", "GetQueryResultsStream"},
      {"", "", "", "auto"},
      {"GetQueryResults", "1", "", "GetQueryResults"},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings;
    settings.Set("ResultFetcher", c.fetcher);
    settings.Set("EnableBrelkFetcher", c.brelk);
    settings.Set("UseResultsetStreaming", c.streaming);
    UpgradeParameters(settings);
    EXPECT_EQ(settings.GetValue("ResultFetcher"), c.expected) << c.brelk << "/" << c.streaming;
  }
}

TEST_F(ConnectionTest, DriverConnectReturnsTheSettingsInKeyOrder) {
  // Both attributes are set before the connect to show the difference: the time-out of 30 is still
  // there afterwards, while the catalog gives way to the one from the connection string.
  ASSERT_EQ(SetAttr(SQL_ATTR_LOGIN_TIMEOUT, Value(30)), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "before", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD), AttributeValue(SQLUINTEGER{1}));

  SQLCHAR out[2048];
  SQLSMALLINT length = 0;
  ASSERT_EQ(
      Connect(ConnectRequest::kDriverConnect, "zylregion=r1;catalog=cat;UID=u;Description={a;b}",
              SQL_DRIVER_NOPROMPT, out, sizeof(out), &length),
      SQL_SUCCESS);
  EXPECT_TRUE(connection_->IsConnected());
  const std::string text(reinterpret_cast<char*>(out));
  EXPECT_EQ(text, connection_->GetSettings().ToString());
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(text.size()));
  EXPECT_EQ(text.rfind("AuthenticationType=IAM Credentials;", 0), 0u) << text;
  EXPECT_NE(text.find("Catalog=cat;"), std::string::npos) << text;  // the default's letter case
  EXPECT_NE(text.find("Description={a;b};"), std::string::npos) << text;
  EXPECT_NE(text.find("ResultFetcher=auto;"), std::string::npos) << text;
  EXPECT_EQ(text.find("UID="), std::string::npos) << text;  // secrets are never echoed
  // zylregion appears as the caller typed it, whereas catalog took the spelling of its default.
  EXPECT_LT(text.find("Workgroup="), text.find("zylregion=r1;"));

  // The connect took the merged catalog; connection-only attributes are now fixed.
  EXPECT_EQ(GetAttr(SQL_ATTR_CURRENT_CATALOG), AttributeValue(std::string("cat")));
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD), AttributeValue(SQLUINTEGER{0}));
  for (const SQLINTEGER attribute :
       {SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_PACKET_SIZE, SQL_ATTR_ODBC_CURSORS}) {
    EXPECT_EQ(SetAttr(attribute, Value(60)), SQL_ERROR) << attribute;
    EXPECT_EQ(State(), "HY011");
  }
  // A refused set leaves the stored value alone, so this is still 30 and not 60.
  EXPECT_EQ(GetAttr(SQL_ATTR_LOGIN_TIMEOUT), AttributeValue(SQLUINTEGER{30}));

  // A second connect would strand the statements on the old client.
  EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, "ZylRegion=r2"), SQL_ERROR);
  EXPECT_EQ(State(), "08002");
  // The refused string was not merged either: the region is the one from the first connect.
  EXPECT_EQ(connection_->GetSettings().GetValue("ZylRegion"), "r1");
}

TEST_F(ConnectionTest, RowsPerBlockAreLimitedAtConnect) {
  // Numbers outside 1 to 1000 are moved to the nearer limit, so 5000 becomes 1000 and 0 becomes 1.
  // 12abc reads as the integer 0 and so ends as 1 too. For abc and 99999999999 the reading itself
  // throws, which fails the connect with HY000.
  const struct {
    const char* value;
    SQLRETURN rc;
    const char* result;  // the setting afterwards, or the error message
  } cases[] = {
      {"5000", SQL_SUCCESS, "1000"},
      {"0", SQL_SUCCESS, "1"},
      {"12abc", SQL_SUCCESS, "1"},
      {"250", SQL_SUCCESS, "250"},
      {"abc", SQL_ERROR, "invalid stol argument"},
      {"99999999999", SQL_ERROR, "stol argument out of range"},
  };
  for (const auto& c : cases) {
    // Every row uses the same handle. Without this the connect after a successful one would be
    // refused with 08002, and settings of earlier rows would still be merged.
    connection_->DeallocateResources();
    const std::string text = std::string("ZylRegion=r;RowsToFetchPerBlock=") + c.value;
    ASSERT_EQ(Connect(ConnectRequest::kDriverConnect, text), c.rc) << c.value;
    if (c.rc == SQL_SUCCESS) {
      // The closing semicolon matters: without it an expected value of 1 would also match 1000.
      EXPECT_NE(last_output_.find(std::string("RowsToFetchPerBlock=") + c.result + ";"),
                std::string::npos)
          << last_output_;
    } else {
      EXPECT_EQ(State(), "HY000");
      EXPECT_EQ(connection_->GetRecord(0).message, c.result);
    }
  }
}

// A column length below 1 would turn into a huge column size: the connect refuses it instead.
TEST_F(ConnectionTest, ColumnLengthsBelowOneAreRefusedAtConnect) {
  // Nothing is moved into range here, unlike the rows per block. Text that is no number, a number
  // too large, an empty value and a value below 1 all get the same message, and both limits, 1 and
  // 2147483647, are accepted.
  const struct {
    const char* key;
    const char* value;
    bool accepted;
  } cases[] = {
      {"StringColumnLength", "-1", false},
      {"ComplexTypeColumnLength", "0", false},
      {"StringColumnLength", "-2147483648", false},
      {"ComplexTypeColumnLength", "abc", false},
      {"StringColumnLength", "99999999999", false},
      {"StringColumnLength", "", false},
      {"StringColumnLength", "1", true},
      {"ComplexTypeColumnLength", "2147483647", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    connection_->DeallocateResources();
    // The fixture's counter runs on across the rows, so each refusal is measured against the count
    // before it.
    const int providers = providers_built_;
    const std::string text = std::string("ZylRegion=r;") + c.key + "={" + c.value + "}";
    if (c.accepted) {
      EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, text), SQL_SUCCESS);
      EXPECT_TRUE(connection_->IsConnected());
      continue;
    }
    EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, text), SQL_ERROR);
    EXPECT_EQ(State(), "HY000");
    EXPECT_EQ(connection_->GetRecord(0).message,
              std::string("The setting ") + c.key +
                  " must be a whole number from 1 to 2147483647, not \"" + c.value + "\".");
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_EQ(providers_built_, providers) << "refused before anything is built";
  }
}

TEST_F(ConnectionTest, TruncatedOutputWarnsAndBrowseAsksForTheMissingKeys) {
  // Eight bytes hold seven characters and the terminating null, so the application gets "ZylRegi".
  // The length still reports the whole text, which tells it how large a buffer would do.
  SQLCHAR small[8];
  SQLSMALLINT length = 0;
  // Truncation does not replace SQL_NEED_DATA, because the application has to know that browsing
  // goes on; the warning shows in the diagnostic record alone. Once the connect succeeds, as
  // below, the code itself becomes SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(
      Connect(ConnectRequest::kBrowseConnect, "Description=s", 0, small, sizeof(small), &length),
      SQL_NEED_DATA);
  EXPECT_EQ(State(), "01004");
  // The static keys of the default sign-in kind are asked for as well.
  EXPECT_EQ(last_output_.rfind("ZylRegion:ZylRegion=?;UID:UID=?;PWD:PWD=?;*ResultFetcher:", 0), 0u)
      << last_output_;
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(last_output_.size()));
  EXPECT_STREQ(reinterpret_cast<char*>(small), "ZylRegi");
  EXPECT_FALSE(connection_->IsConnected());
  EXPECT_EQ(providers_built_, 0);

  // The next string is merged over what the first gave.
  EXPECT_EQ(Connect(ConnectRequest::kBrowseConnect, "ZylRegion=r1;UID=u;PWD=p", 0, small,
                    sizeof(small), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_TRUE(connection_->IsConnected());
  EXPECT_EQ(connection_->GetSettings().GetValue("Description"), "s");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(connection_->GetSettings().ToString().size()));
}

TEST_F(ConnectionTest, PromptRulesOfDriverConnect) {
  // No window can be shown: the prompt fails with IM008 and nothing connects.
  EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, "ZylRegion=r", SQL_DRIVER_PROMPT), SQL_ERROR);
  EXPECT_EQ(State(), "IM008");
  connection_->GetSettings().Clear();  // the failed attempt left its settings merged
  // This mode prompts only if something required is missing. The settings had to be cleared first,
  // or the region left by the failed attempt would have filled the gap and no prompt would be
  // tried.
  EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, "", SQL_DRIVER_COMPLETE_REQUIRED), SQL_ERROR);
  EXPECT_EQ(State(), "IM008");
  EXPECT_FALSE(connection_->IsConnected());
  EXPECT_EQ(providers_built_, 0);
  // NOPROMPT never prompts, even with the region missing.
  EXPECT_EQ(Connect(ConnectRequest::kDriverConnect, "", SQL_DRIVER_NOPROMPT), SQL_SUCCESS);
  EXPECT_TRUE(connection_->IsConnected());
}

TEST_F(ConnectionTest, FailedConnectsReportOneRecordAndKeepTheMergedSettings) {
  EXPECT_EQ(Connect(ConnectRequest::kPlainConnect, "Schema={unclosed"), SQL_ERROR);
  EXPECT_EQ(State(), "HY000");
  EXPECT_EQ(connection_->GetRecord(0).message, "Parsing error: brace couldn't be found!");
  // Text that does not parse contributes nothing, not even in part, so the schema is the built-in
  // default.
  EXPECT_EQ(connection_->GetSettings().GetValue("Schema"), "default");

  refusal_ = "[VeltroQuarlo][QuarloClientError]: refused";
  EXPECT_EQ(Connect(ConnectRequest::kPlainConnect, "Schema=s;Catalog=c"), SQL_ERROR);
  EXPECT_EQ(State(), "28000");
  EXPECT_FALSE(connection_->IsConnected());
  // This string was merged before the client was refused, so its values stay, and the current
  // catalog follows them.
  EXPECT_EQ(connection_->GetSettings().GetValue("Schema"), "s");
  EXPECT_EQ(GetAttr(SQL_ATTR_CURRENT_CATALOG), AttributeValue(std::string("c")));
  // One and not two: the first attempt stopped at the parsing error, before a provider was built.
  EXPECT_EQ(providers_built_, 1);
}

TEST_F(ConnectionTest, PlainConnectTakesDirectValuesVerbatim) {
  ASSERT_EQ(Call([](Connection* c) {
              ConnectRequest request;
              // Direct values bypass the connection-string grammar. Parsed as text, this password
              // would end at the semicolon and its rest would set Schema.
              request.directSettings = {{"DSN", ""}, {"UID", "ann"}, {"PWD", "x;Schema=evil"}};
              return c->EstablishConnection(request);
            }),
            SQL_SUCCESS);
  const ConnectionSettings& settings = connection_->GetSettings();
  EXPECT_EQ(settings.GetValue("PWD"), "x;Schema=evil");
  EXPECT_EQ(settings.GetValue("Schema"), "default");
  EXPECT_TRUE(settings.IsValueEmpty("DSN"));
}

TEST_F(ConnectionTest, AttributeTable) {
  // The rows run in order on one handle that is not connected. A known value the driver can't put
  // in force is answered with 01S02 and the value in force stays: after SQL_AUTOCOMMIT_OFF the
  // attribute still reads 1. HYC00 marks an attribute that is known but not supported, HY092 one
  // that is unknown or can't be set.
  const struct {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    const char* sqlstate;
    AttributeValue reads;  // "-" when the attribute has no value to read
  } steps[] = {
      // The values in force: no transactions, one isolation level, no asynchronous calls.
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS_WITH_INFO, "01S02", SQLUINTEGER{1}},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, "none", SQLUINTEGER{1}},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS_WITH_INFO, "01S02",
       SQLUINTEGER{SQL_TXN_READ_UNCOMMITTED}},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED, SQL_SUCCESS, "none",
       SQLUINTEGER{SQL_TXN_READ_UNCOMMITTED}},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_SUCCESS_WITH_INFO, "01S02", SQLULEN{0}},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_SUCCESS, "none", SQLULEN{0}},
      // Requests after the connect keep their own limits: no time-out of the connection.
      {SQL_ATTR_CONNECTION_TIMEOUT, 30, SQL_SUCCESS_WITH_INFO, "01S02", SQLUINTEGER{0}},
      {SQL_ATTR_CONNECTION_TIMEOUT, 0, SQL_SUCCESS, "none", SQLUINTEGER{0}},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS_WITH_INFO, "01S02", std::string("-")},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS, "none", std::string("-")},
      {SQL_ATTR_ACCESS_MODE, 1, SQL_SUCCESS, "none", SQLUINTEGER{1}},
      {SQL_ATTR_ODBC_CURSORS, 0, SQL_SUCCESS, "none", SQLULEN{0}},
      {SQL_ATTR_ANSI_APP, 1, SQL_SUCCESS, "none", SQLINTEGER{1}},
      {SQL_ATTR_METADATA_ID, 1, SQL_SUCCESS, "none", SQLUINTEGER{1}},
      {SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS, "none", SQLUINTEGER{4096}},
      {SQL_ATTR_QUIET_MODE, 0x10, SQL_SUCCESS, "none", Value(0x10)},
      {SQL_ATTR_AUTO_IPD, 0, SQL_ERROR, "HY092", SQLUINTEGER{1}},
      {SQL_ATTR_CONNECTION_DEAD, 0, SQL_ERROR, "HY092", SQLUINTEGER{1}},
      {SQL_ATTR_ENLIST_IN_DTC, 1, SQL_ERROR, "HYC00", std::string("-")},
      {9999, 1, SQL_ERROR, "HY092", std::string("-")},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(SetAttr(s.attribute, Value(s.value)), s.rc) << s.attribute;
    // Has to come before GetAttr, whose own call through the dispatch replaces the record.
    EXPECT_EQ(State(), s.sqlstate) << s.attribute;
    if (s.reads == AttributeValue(std::string("-"))) {
      EXPECT_EQ(GetAttr(s.attribute), AttributeValue(std::string("rc -1 HY092"))) << s.attribute;
    } else {
      EXPECT_EQ(GetAttr(s.attribute), s.reads) << s.attribute;
    }
  }
  EXPECT_EQ(GetAttr(SQL_ATTR_TRACE), AttributeValue(std::string("rc -1 HY092")));
}

TEST_F(ConnectionTest, WideCurrentCatalogCountsBytesAndUpdatesTheSetting) {
  // The last character needs two UTF-16 units, a surrogate pair, and becomes the four UTF-8 bytes
  // F0 9F 98 80.
  const std::u16string wide = u"analytics\U0001F600";
  ASSERT_EQ(SetAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)wide.c_str(), SQL_NTS, true),
            SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_CURRENT_CATALOG),
            AttributeValue(std::string("analytics\xF0\x9F\x98\x80")));
  // The length counts bytes for wide text as well: 10 bytes are five UTF-16 units, which leaves
  // "analy".
  ASSERT_EQ(SetAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)wide.c_str(), 10, true), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_CURRENT_CATALOG), AttributeValue(std::string("analy")));
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "analy");
  ASSERT_EQ(SetAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "narrow", 3), SQL_SUCCESS);
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "nar");
  // Half a surrogate pair is refused, not stored.
  const char16_t broken[] = {u'a', 0xD83D, 0};
  EXPECT_EQ(SetAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)broken, SQL_NTS, true), SQL_ERROR);
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "nar");
}

TEST_F(ConnectionTest, DisconnectEmptiesSettingsAndChildrenButKeepsTheCatalog) {
  FakeChild::alive = 0;
  connection_->allocateStatement<FakeChild>();
  // Held on to, unlike the descriptor allocated next, so that the disconnect finds one descriptor
  // still in use and one that is not.
  const auto descriptor = connection_->allocateDesciptor<FakeChild>();
  connection_->allocateDesciptor<FakeChild>();
  connection_->deallocateStatement(&refusal_);  // not a child: nothing happens
  EXPECT_EQ(FakeChild::alive, 3);
  ASSERT_EQ(Connect(ConnectRequest::kPlainConnect, "ZylRegion=r;DSN=sales;Catalog=c"), SQL_SUCCESS);

  connection_->DeallocateResources();
  EXPECT_EQ(FakeChild::alive, 1);  // the descriptor this test still holds
  EXPECT_TRUE(connection_->GetSettings().GetAll().empty());
  EXPECT_FALSE(connection_->IsConnected());
  // The attribute outlives the settings: it still reads c although the Catalog setting was cleared
  // with the rest.
  EXPECT_EQ(GetAttr(SQL_ATTR_CURRENT_CATALOG), AttributeValue(std::string("c")));
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD), AttributeValue(SQLUINTEGER{1}));
  InfoRequest request;
  request.infoType = SQL_DATA_SOURCE_NAME;
  EXPECT_EQ(Call([&](Connection* c) { return c->RetrieveInformation(request); }), SQL_SUCCESS);
  // The connect gave DSN=sales, and that name went with the settings; the request succeeds with
  // empty text and is not an error.
  EXPECT_EQ(request.infoValue, InfoValue(std::string()));
  EXPECT_EQ(Driver::GetInstance().FindHandle<Connection>(connection_->GetHandle()), connection_);

  // The same handle connects again, over empty settings.
  EXPECT_EQ(Connect(ConnectRequest::kPlainConnect, "ZylRegion=r"), SQL_SUCCESS);
  // The old catalog c does not leak into the new connect, which starts from the default again.
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "ZylDataCatalog");
}

TEST_F(ConnectionTest, NativeSqlGoesThroughTheTranslator) {
  std::string out;
  // The dispatch hands back just a return code, so the translated text leaves through the captured
  // variable.
  EXPECT_EQ(Call([&](Connection* c) {
              out = c->GetNativeSql("{fn NOW()}");
              return SQL_SUCCESS;
            }),
            SQL_SUCCESS);
  EXPECT_EQ(out, "now()");
  SetConnectionServices(previous_);  // the driver's own: plain text comes back unchanged
  EXPECT_EQ(connection_->GetNativeSql("SELECT 1"), "SELECT 1");
}

using ConnectionLog = LoggedTest;

TEST_F(ConnectionLog, MergeLogsKeysOnlyAndThePromptItsMissingWindow) {
  ConnectionSettings target;
  target.Merge(ConnectionSettings(std::string("PWD=hunter2")));
  EXPECT_TRUE(Logged("Merge: Override parameter PWD\n"));
  EXPECT_FALSE(Logged("hunter2"));

  // This fixture has no handles of its own, so the test allocates them and has to free the
  // environment itself.
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  Connection* connection = env->allocateConnection();
  ConnectRequest request;
  request.kind = ConnectRequest::kDriverConnect;
  request.completion = SQL_DRIVER_PROMPT;
  // Called directly and not through the dispatch, so the exception reaches the test and is not
  // turned into a return code.
  EXPECT_THROW(connection->EstablishConnection(request), SqlException);
  EXPECT_TRUE(Logged("Windows handler is nullptr!\n"));
  // Written by the same failed attempt: the result fetcher is settled even when no window can be
  // shown.
  EXPECT_TRUE(Logged("Info: auto result fetcher used.\n"));
  env->DeallocateSelf();
  // This line is written while the environment is freed, so the check must follow DeallocateSelf.
  EXPECT_TRUE(Logged("ZylSdkInitializer destructor completed successfully\n"));
}

TEST_F(ConnectionLog, DeprecatedFetcherFlagsAreNamedInTheLog) {
  const struct {
    const char* brelk;
    const char* streaming;
    const char* line;
  } cases[] = {
      {"0", "0",
       "UpgradeParameters: Warning: Deprecated parameters EnableBrelkFetcher and "
       "UseResultsetStreaming both set to 0, this will be interpreted as "
       "ResultFetcher=GetQueryResults.\n"},
      {"1", "",
       "UpgradeParameters: Warning: Deprecated parameter EnableBrelkFetcher used, this "
       "will be interpreted as ResultFetcher=Brelk.\n"},
      {"", "1",
       "UpgradeParameters: Warning: Deprecated parameter UseResultsetStreaming used, this "
       "will be interpreted as ResultFetcher=GetQueryResultsStream.\n"},
  };
  // The log keeps growing from row to row; each row finds its own line because the three texts
  // differ.
  for (const auto& c : cases) {
    ConnectionSettings settings;
    settings.Set("EnableBrelkFetcher", c.brelk);
    settings.Set("UseResultsetStreaming", c.streaming);
    UpgradeParameters(settings);
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  // An explicit fetcher wins without a word.
  const size_t before = Log().size();
  ConnectionSettings explicitFetcher;
  explicitFetcher.Set("ResultFetcher", "GetQueryResults");
  explicitFetcher.Set("EnableBrelkFetcher", "1");
  UpgradeParameters(explicitFetcher);
  // The size was taken before the settings were filled, so equal sizes show that neither Set nor
  // UpgradeParameters wrote anything, although a deprecated flag is set.
  EXPECT_EQ(before, Log().size());
}

}  // namespace
