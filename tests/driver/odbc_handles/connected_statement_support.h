#pragma once
// A statement on a connection that really connected, to a query-service client kept in memory
// that records every query it is asked to run.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/odbc_handles/statement_test_support.h"
#include "driver/query/query_context.h"
#include "driver/service/db_client.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

// Records each context it runs (as it stood when sent); `onExecute` may fill in what the service
// would report, or throw.
class RecordingClient : public QuarloClient {
 public:
  bool IsConnected() const override { return true; }
  void ExecuteQuery(QueryContext& context) override {
    sent.push_back(context);
    if (onExecute) onExecute(context);
  }

  std::vector<QueryContext> sent;
  std::function<void(QueryContext&)> onExecute;
};

class ConnectedStatementTest : public StatementTest {
 protected:
  ConnectedStatementTest() {
    using NoProvider = Zyl::Auth::AnonymousZYLCredentialsProvider;
    ConnectionServices services;
    services.buildCredentialProvider = [](ConnectionSettings&) {
      return std::make_shared<NoProvider>();
    };
    services.validateRequiredParameters = [](ConnectionSettings&) { return false; };
    services.buildClient = [this](ConnectionSettings*,
                                  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>) {
      auto client = std::make_unique<RecordingClient>();
      client_ = client.get();
      return std::unique_ptr<QuarloClient>(std::move(client));
    };
    previous_ = SetConnectionServices(std::move(services));
  }
  ~ConnectedStatementTest() override { SetConnectionServices(previous_); }

  // Connects with the connection string's settings; the statement reads them from then on.
  void Connect(const std::string& connectionString = "ZylRegion=r1") {
    const SQLRETURN rc = Driver::GetInstance().call(
        [&](Connection* c) -> SQLRETURN {
          ConnectRequest request;
          request.kind = ConnectRequest::kDriverConnect;
          request.connectionString = connectionString;
          request.completion = SQL_DRIVER_NOPROMPT;
          return c->EstablishConnection(request);
        },
        SQL_HANDLE_DBC, connection_->GetHandle(), true);
    ASSERT_EQ(rc, SQL_SUCCESS);
    ASSERT_NE(client_, nullptr);
  }

  RecordingClient* client_ = nullptr;
  ConnectionServices previous_;
};
