/*
 * Runs one local service over a temporary folder of databases and opens ODBC handles against it.
 * Start fills the folder, then builds and starts the service; Service and Connect read the shared
 * pointer without a check, so they belong between Start and Stop. Handle frees what it allocated,
 * and an environment must outlive the connections made from it.
 */
#include "matrix_service.h"

#include <gtest/gtest.h>

#include <utility>

#include "result_sources.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

// Members are destroyed in reverse order, so the service goes before the folder it was given.
struct Running {
  TempDir data;
  std::unique_ptr<quarlo_local::LocalService> service;
};

Running* running = nullptr;

}  // namespace

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  // A failed allocation leaves a null handle, which callers can test and the destructor skips.
  if (SQLAllocHandle(type, parent, &handle_) != SQL_SUCCESS) handle_ = nullptr;
}

Handle::~Handle() {
  if (handle_ == nullptr) return;
  // ODBC refuses to free a connection handle that is still connected, so the disconnect comes
  // first.
  if (type_ == SQL_HANDLE_DBC && connected_) SQLDisconnect(handle_);
  SQLFreeHandle(type_, handle_);
}

void MatrixService::Start() {
  // One registration for the process: the driver manager keeps reading the files it found first.
  static const OdbcConfigFixture config(DriverLibrary::DefaultPath());
  running = new Running();
  WriteMatrixDatabases(running->data.path());
  quarlo_local::LocalServiceOptions options;
  options.data_folder = running->data.path();
  running->service = std::make_unique<quarlo_local::LocalService>(std::move(options));
  running->service->Start();
}

void MatrixService::Stop() {
  running->service->Stop();
  delete running;
  running = nullptr;
}

quarlo_local::LocalService& MatrixService::Service() { return *running->service; }

std::unique_ptr<Handle> MatrixService::Environment() {
  auto env = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
  if (env->get() != nullptr) {
    // The version has to be set before a connection is allocated from the environment, or that
    // allocation fails with a sequence error.
    SQLSetEnvAttr(env->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  return env;
}

std::unique_ptr<Handle> MatrixService::Connect(SQLHENV env, const std::string& extra) {
  auto dbc = std::make_unique<Handle>(SQL_HANDLE_DBC, env);
  const quarlo_local::LocalService& service = Service();
  const quarlo_local::LocalServiceOptions& options = service.Options();
  const std::string text =
      std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};ZylRegion=" + options.region +
      ";EndpointOverride=" + service.BaseUrl() + ";StreamingEndpointOverride=" + service.BaseUrl() +
      ";BrelkEndpointOverride=" + service.BaseUrl() + ";UID=" + options.credentials.access_key_id +
      ";PWD=" + options.credentials.secret_key + ";" + extra;
  const SQLRETURN rc = SQLDriverConnect(dbc->get(), nullptr,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // The records belong to the connection handle, so they are read before the return frees it.
    ADD_FAILURE() << "connecting with \"" << extra
                  << "\": " << RecordsOf(SQL_HANDLE_DBC, dbc->get());
    return nullptr;
  }
  dbc->MarkConnected();
  return dbc;
}

std::string RecordsOf(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  // Records count from 1, and the first call without success ends the list. A message over 511
  // characters is cut but still counts as success.
  for (SQLSMALLINT i = 1; i < 50; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) {
      break;
    }
    out += (out.empty() ? "" : "; ") + std::string(reinterpret_cast<char*>(state)) + " " +
           reinterpret_cast<char*>(message);
  }
  return out.empty() ? "no record" : out;
}

}  // namespace quarlo::testing
