#pragma once
// The base of the four handle classes: the diagnostics area, the count of the calls running on it,
// the handle value the application holds (the object's own address) and the requests to its
// owner to remove it.

#include <sql.h>

#include <memory>
#include <mutex>

#include "driver/diagnostic_manager.h"
#include "driver/handle_use.h"

class OdbcHandle : public DiagnosticManager, public HandleUse {
 public:
  OdbcHandle() : handle_(this) {}
  virtual ~OdbcHandle() = default;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Asks the owner to erase this object from its map, which destroys it; the object must not be
  // used afterwards.
  virtual void DeallocateSelf() = 0;
  // Takes this object out of its owner's map: the owner no longer destroys it, the pointer
  // returned does (for a descriptor, the last of its references). Null when the owner's own
  // destruction has taken it already.
  virtual std::shared_ptr<void> DetachFromOwner() = 0;
  // Asks work running on the object on another thread to end soon (a query on the service).
  virtual void StopRunningWork() {}
  // The handle whose map holds this one; null for an environment (the Driver's).
  virtual OdbcHandle* Owner() const = 0;
  // False for a handle that only its owner may free (a statement's implicit descriptor).
  virtual bool FreedByApplication() const { return true; }
  // True while the application must free this handle's children first (an environment's
  // connections): its free is then refused at once rather than ending them.
  virtual bool HoldsChildren() const { return false; }

  // The frees of this handle's children under way: a child taken out of the map is destroyed
  // while it counts here, and the owner waits for it before it destroys or empties itself.
  HandleUse& ChildFrees() { return child_frees_; }
  // Returns once no free of a child is under way; the caller has emptied its maps.
  void AwaitChildFrees() {
    child_frees_.MarkRetiring();
    child_frees_.WaitUntilAtMost(0);
    child_frees_.ClearRetiring();
  }

  SQLHANDLE GetHandle() const { return handle_; }

 private:
  SQLHANDLE const handle_;
  HandleUse child_frees_;
};

// Takes the handle's entry out of an owner's map under the map's lock: what the free destroys
// once its call has left. Null when the owner's own destruction has taken it already.
template <class Map>
std::shared_ptr<void> TakeHandleOut(std::mutex& mutex, Map& map, SQLHANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = map.find(handle);
  if (found == map.end()) return nullptr;
  std::shared_ptr<void> taken(std::move(found->second));
  map.erase(found);
  return taken;
}
