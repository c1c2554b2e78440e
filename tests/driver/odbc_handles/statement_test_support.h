#pragma once
// Statements on a real connection, driven through the dispatch as the API layer drives them, with
// a result served from memory in place of the query service.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "sdk/clients/quarlo/model/column_info.h"

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

inline Zyl::Quarlo::Model::ColumnInfo ResultColumn(const std::string& name,
                                                   const std::string& type) {
  Zyl::Quarlo::Model::ColumnInfo column;
  column.SetName(name);
  column.SetType(type);
  return column;
}

// The fetcher as the statement installs it: with what it found applied to the statement.
template <class Fetcher>
std::unique_ptr<Fetcher> Described(Statement& statement, std::unique_ptr<Fetcher> fetcher) {
  statement.DescribeResult(*fetcher);
  return fetcher;
}

// Serves its rows in one block; counts the rows handed out. Its columns are described even when
// it stands for a statement without a result set.
class MemoryFetcher : public ResultSetFetcherBase {
 public:
  MemoryFetcher(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns, Rows rows,
                bool hasResultSet, int64_t rowCount)
      : rows_(std::move(rows)) {
    OpenResultSet(columns);
    hasResultSet_ = hasResultSet;
    rowCount_ = rowCount;
  }
  size_t consumed() const { return next_; }
  void KeepTakenRows(uint64_t) override {}
  void ReturnTakenRows(uint64_t rows) override { next_ -= rows; }

 protected:
  bool MoveToNextRow() override { return next_ < rows_.size() && (++next_, true); }
  void GetNextResultBlock() override {}
  void ProccessCurrentLine() override {
    const std::vector<Cell>& row = rows_[next_ - 1];
    for (size_t i = 0; i < dataColumns_.size(); ++i) {
      dataColumns_[i].SetFromText(row[i].value_or(""), row[i].has_value());
    }
  }
  bool HasMoreData() const override { return false; }

 private:
  Rows rows_;
  size_t next_ = 0;
};

// Another thread holds the statement's mutex, as a running call does, until this goes away.
class StatementHeldElsewhere {
 public:
  explicit StatementHeldElsewhere(Statement& statement)
      : holder_([this, &statement] {
          std::lock_guard<std::mutex> busy(statement.Mutex());
          held_ = true;
          release_.get_future().wait();
        }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StatementHeldElsewhere() {
    release_.set_value();
    holder_.join();
  }
  StatementHeldElsewhere(const StatementHeldElsewhere&) = delete;
  StatementHeldElsewhere& operator=(const StatementHeldElsewhere&) = delete;

 private:
  std::promise<void> release_;
  std::atomic<bool> held_{false};
  std::thread holder_;
};

class StatementTest : public ::testing::Test {
 protected:
  ~StatementTest() override { env_->DeallocateSelf(); }

  template <class F>
  SQLRETURN Call(Statement& statement, F&& f) {
    return Driver::GetInstance().call([&](Statement* s) -> SQLRETURN { return f(*s); },
                                      SQL_HANDLE_STMT, statement.GetHandle(), true);
  }
  template <class F>
  SQLRETURN Call(F&& f) {
    return Call(*stmt_, std::forward<F>(f));
  }
  // "ok", "no data", or the SQLSTATE of the one record a call left ("rc N none/many" otherwise).
  std::string Outcome(SQLRETURN rc, const Statement* statement = nullptr) const {
    const Statement& s = statement != nullptr ? *statement : *stmt_;
    if (rc == SQL_SUCCESS && s.GetRecordCount() == 0) return "ok";
    if (rc == SQL_NO_DATA) return "no data";
    if (s.GetRecordCount() != 1) {
      return "rc " + std::to_string(rc) + (s.GetRecordCount() == 0 ? " none" : " many");
    }
    return s.GetRecords()[0].sqlstate;
  }
  std::string Message() const {
    return stmt_->GetRecordCount() == 1 ? stmt_->GetRecords()[0].message : "";
  }

  // Installs a result as execution does; returns the fetcher, still owned by the statement.
  MemoryFetcher& Install(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns, Rows rows,
                         bool hasResultSet = true, int64_t rowCount = -1) {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    auto fetcher = Described(
        *stmt_, std::make_unique<MemoryFetcher>(columns, std::move(rows), hasResultSet, rowCount));
    MemoryFetcher& raw = *fetcher;
    stmt_->ReplaceFetcher(std::move(fetcher));
    stmt_->Context().prepared = true;
    return raw;
  }

  SQLRETURN SetAttr(SQLINTEGER attribute, SQLULEN value) {
    return Call([&](Statement& s) {
      return s.SetAttributes(attribute, reinterpret_cast<SQLPOINTER>(value));
    });
  }
  SQLRETURN SetPtr(SQLINTEGER attribute, const void* value) {
    return SetAttr(attribute, reinterpret_cast<SQLULEN>(value));
  }
  SQLRETURN GetAttr(SQLINTEGER attribute, AttributeValue* out) {
    return Call([&](Statement& s) {
      StatementAttributeRequest request{attribute, {}};
      s.GetAttributes(request);
      *out = request.value;
      return SQL_SUCCESS;
    });
  }
  SQLRETURN Bind(SQLUSMALLINT column, SQLSMALLINT type, void* target, SQLLEN length,
                 SQLLEN* indicator) {
    return Call([&](Statement& s) {
      return s.BindColumn(BindColumnRequest{column, type, target, length, indicator});
    });
  }
  SQLRETURN Fetch(SQLSMALLINT orientation = SQL_FETCH_NEXT) {
    return Call([&](Statement& s) { return s.Fetch(orientation, 0); });
  }
  SQLRETURN GetData(SQLUSMALLINT column, SQLSMALLINT type, void* target, SQLLEN length,
                    SQLLEN* indicator) {
    return Call([&](Statement& s) {
      return s.GetColumnData(GetDataRequest{column, type, target, length, indicator});
    });
  }

  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  Connection* connection_ = env_->allocateConnection();
  Statement* stmt_ = connection_->allocateStatement();
};
