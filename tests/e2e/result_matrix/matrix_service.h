#pragma once
// What the matrix's test programs share: the driver's registration, the fixture databases, one
// local service for a whole suite, handles freed however a case leaves, and connections to the
// service with a fetcher's keys.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_service.h"

namespace quarlo::testing {

// A handle freed (and a connection disconnected) when the case leaves, however it leaves.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  void MarkConnected() { connected_ = true; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = nullptr;
  bool connected_ = false;
};

// The service and its fixture databases, started once for a suite: starting them is most of
// what a small case would cost.
class MatrixService {
 public:
  static void Start();
  static void Stop();
  static quarlo_local::LocalService& Service();

  // An ODBC 3 environment.
  static std::unique_ptr<Handle> Environment();
  // A connection to the service with its own keys, then `extra`; null (with a failure) when it
  // cannot connect.
  static std::unique_ptr<Handle> Connect(SQLHENV env, const std::string& extra);
};

// A suite on the shared service: the service started for the suite, an ODBC 3 environment for
// each case.
template <class Base>
class MatrixSuite : public Base {
 protected:
  static void SetUpTestSuite() { MatrixService::Start(); }
  static void TearDownTestSuite() { MatrixService::Stop(); }

  void SetUp() override {
    env_ = MatrixService::Environment();
    ASSERT_NE(env_->get(), nullptr);
  }

  std::unique_ptr<Handle> env_;
};

// "SQLSTATE message" of each diagnostic record of a handle; "no record" when it has none.
std::string RecordsOf(SQLSMALLINT type, SQLHANDLE handle);

}  // namespace quarlo::testing
