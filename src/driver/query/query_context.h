#pragma once
// The current query of a statement: what is sent to the service and what the service reported
// back about it. The statement and the query submission fill it; a result fetcher reads it only
// while it is built and keeps its own read position.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// How the service encrypted a query's result file.
struct QueryEncryption {
  std::string option;
  std::string kmsKey;
};

struct QueryContext {
  // The text after escape translation: what the service runs.
  std::string query;
  std::string queryExecutionId;
  // One SQL literal per parameter marker of `query`, in marker order.
  std::vector<std::string> executionParameters;
  // For each marker of `query`, in order, the application's parameter it stands for (0-based):
  // escape rewrites may repeat or drop an argument's markers.
  std::vector<uint64_t> markerParameters;
  // The driver's own classification of the query text.
  std::string queryType;
  // What the service reports for the finished query.
  std::string statementType;
  std::string outputLocation;
  QueryEncryption encryption;
  // Where the query runs when useContext is set (catalog queries), instead of the settings'.
  std::string catalog;
  std::string database;
  // The application's markers: the parameters it binds.
  uint64_t parameters = 0;
  // A query was prepared or executed, or a catalog function ran.
  bool prepared = false;
  bool resultReused = false;
  // Marks a copy used only to read a prepared query's result columns.
  bool metadataQuery = false;
  bool useContext = false;
  // Set by SQLCancel from another thread while the query runs; polling stops when it reads true.
  // Points into the statement, which outlives every use of its context.
  const std::atomic<bool>* cancelRequested = nullptr;
};
