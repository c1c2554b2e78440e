#pragma once
// A LocalService on a free port of 127.0.0.1 with the bundled sample, and a client for it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "local_service.h"
#include "service_client.h"

namespace quarlo_local::testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { StartService(LocalServiceOptions{}); }

  void StartService(LocalServiceOptions options) {
    client.reset();
    service = std::make_unique<LocalService>(std::move(options));
    service->Start();
    client = std::make_unique<ServiceClient>(*service);
  }

  // The rows of one GetQueryResults page as texts; "<null>" for a NULL cell.
  static std::vector<std::vector<std::string>> Rows(const Reply& page) {
    std::vector<std::vector<std::string>> rows;
    const auto list = page.Json().GetObject("ResultSet").GetArray("Rows");
    for (const JsonView& row : list.value_or(std::vector<JsonView>{})) {
      std::vector<std::string> cells;
      for (const JsonView& cell : row.GetArray("Data").value_or(std::vector<JsonView>{})) {
        cells.push_back(cell.GetString("VarCharValue").value_or("<null>"));
      }
      rows.push_back(cells);
    }
    return rows;
  }

  Reply Results(const std::string& id, const std::string& extra = "") {
    return client->Call("GetQueryResults", "{\"QueryExecutionId\":" + Quoted(id) +
                                               (extra.empty() ? "" : ",") + extra + "}");
  }

  static JsonView Status(const Reply& execution) {
    return execution.Json().GetObject("QueryExecution").GetObject("Status");
  }

  std::unique_ptr<LocalService> service;
  std::unique_ptr<ServiceClient> client;
};

}  // namespace quarlo_local::testing
