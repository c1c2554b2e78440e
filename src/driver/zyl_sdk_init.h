#pragma once
// The process-wide SDK start-up, counted by reference: the first reference starts the SDK, the
// release of the last shuts it down, and a later reference starts it again. Every Connection holds
// one reference (ZylSdkInitializer, its first member).

#include <functional>
#include <mutex>

class ZylSdkManager {
 public:
  // The steps run under the manager's mutex when the count leaves or reaches zero.
  struct Lifecycle {
    std::function<void()> startUp;
    std::function<void()> shutDown;
  };

  // Lives for the whole process (never destroyed), so connections freed at exit still find it.
  static ZylSdkManager& GetInstance();

  void AddReference();
  void RemoveReference();
  int ReferenceCount() const;

  // Replaces the start-up and shut-down steps (the SDK start-up subsystem installs its own; tests
  // install fakes). Returns the previous ones.
  Lifecycle SetLifecycle(Lifecycle lifecycle);

 private:
  ZylSdkManager() = default;

  mutable std::mutex mutex_;
  int references_ = 0;
  Lifecycle lifecycle_;
};

// One reference on the SDK for the life of the object.
class ZylSdkInitializer {
 public:
  ZylSdkInitializer();
  ~ZylSdkInitializer();
  ZylSdkInitializer(const ZylSdkInitializer&) = delete;
  ZylSdkInitializer& operator=(const ZylSdkInitializer&) = delete;

 private:
  bool referenced_ = false;
};
