#pragma once
// The base of the four handle classes: the diagnostics area, the handle value the application
// holds (the object's own address) and the request to be removed by the owner.

#include <sql.h>

#include "driver/diagnostic_manager.h"

class OdbcHandle : public DiagnosticManager {
 public:
  OdbcHandle() : handle_(this) {}
  virtual ~OdbcHandle() = default;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Asks the owner to erase this object from its map, which destroys it; the object must not be
  // used afterwards.
  virtual void DeallocateSelf() = 0;

  SQLHANDLE GetHandle() const { return handle_; }

 private:
  SQLHANDLE const handle_;
};
