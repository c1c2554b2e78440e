/*
 * Replaces the services a connection is built from, so that connecting through the driver's usual
 * call path yields a client working on the fixture's scripted calls. A test connects, then
 * executes; the script for an execution has to be in place before it starts, though it may be
 * filled before or after connecting. The same object records the requests, which the test can
 * check afterwards.
 */
#pragma once
// Statements executed on a connection whose client runs queries on the scripted service.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <utility>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/service/db_client.h"
#include "driver/service/query_submission.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

using State = Zyl::Quarlo::Model::QueryExecutionState;

class ServiceClient : public QuarloClient {
 public:
  // Keeps references only: the script and the connection's settings must outlive the client.
  ServiceClient(ScriptedServiceCalls& calls, const ConnectionSettings& settings)
      : calls_(calls), settings_(settings) {}
  bool IsConnected() const override { return true; }
  void ExecuteQuery(QueryContext& context) override { RunQuery(calls_, settings_, context); }
  QueryServiceCalls& GetQueryServiceCalls() override { return calls_; }

 private:
  ScriptedServiceCalls& calls_;
  const ConnectionSettings& settings_;
};

// What the service reports for a finished query of this statement type.
inline QueryServiceCalls::StatusOutcome Succeeded(const std::string& statementType) {
  QueryServiceCalls::StatusOutcome done = Status(State::SUCCEEDED);
  // This is a copy, so the type set on it reaches the outcome only through SetQueryExecution.
  Zyl::Quarlo::Model::QueryExecution execution = done.GetResult().GetQueryExecution();
  execution.SetSubstatementType(statementType);
  done.GetResult().SetQueryExecution(execution);
  return done;
}

class StatementResultsTest : public StatementTest {
 protected:
  StatementResultsTest() {
    using NoProvider = Zyl::Auth::AnonymousZYLCredentialsProvider;
    ConnectionServices services;
    services.buildCredentialProvider = [](ConnectionSettings&) {
      return std::make_shared<NoProvider>();
    };
    services.validateRequiredParameters = [](ConnectionSettings&) { return false; };
    // Captures the fixture to reach its script, so these services must not be used once the
    // fixture is gone.
    services.buildClient = [this](ConnectionSettings* settings,
                                  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>) {
      return std::unique_ptr<QuarloClient>(std::make_unique<ServiceClient>(calls_, *settings));
    };
    previous_ = SetConnectionServices(std::move(services));
  }
  // Puts the former services back before the members are destroyed, so that no later connection is
  // built on this fixture's script.
  ~StatementResultsTest() override { SetConnectionServices(previous_); }

  // The given settings follow the region in the connection string: "ResultFetcher=auto" becomes
  // "ZylRegion=r1;ResultFetcher=auto". SQL_DRIVER_NOPROMPT keeps the connect from asking for
  // anything on screen.
  void Connect(const std::string& settings) {
    const SQLRETURN rc = Driver::GetInstance().call(
        [&](Connection* c) -> SQLRETURN {
          ConnectRequest request;
          request.kind = ConnectRequest::kDriverConnect;
          request.connectionString = "ZylRegion=r1;" + settings;
          request.completion = SQL_DRIVER_NOPROMPT;
          return c->EstablishConnection(request);
        },
        SQL_HANDLE_DBC, connection_->GetHandle(), true);
    ASSERT_EQ(rc, SQL_SUCCESS);
  }
  SQLRETURN ExecDirect(const std::string& query) {
    return Call([&](Statement& s) { return s.ExecuteQuery(query); });
  }

  ScriptedServiceCalls calls_;
  ConnectionServices previous_;
};
