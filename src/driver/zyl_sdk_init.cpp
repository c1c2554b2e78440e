#include "driver/zyl_sdk_init.h"

#include <new>

#include "driver/zyl_logger.h"

ZylSdkManager& ZylSdkManager::GetInstance() {
  static ZylSdkManager* const instance = new ZylSdkManager();
  return *instance;
}

void ZylSdkManager::AddReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (references_ == 0 && lifecycle_.startUp) lifecycle_.startUp();
  ++references_;
}

void ZylSdkManager::RemoveReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (references_ == 0) return;
  --references_;
  if (references_ == 0 && lifecycle_.shutDown) lifecycle_.shutDown();
}

int ZylSdkManager::ReferenceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return references_;
}

ZylSdkManager::Lifecycle ZylSdkManager::SetLifecycle(Lifecycle lifecycle) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(lifecycle_, lifecycle);
  return lifecycle;
}

ZylSdkInitializer::ZylSdkInitializer() {
  LOG_MSG("ZylSdkInitializer constructor - adding reference to global ZYL SDK");
  ZylSdkManager::GetInstance().AddReference();
  referenced_ = true;
  LOG_MSG("ZylSdkInitializer constructor completed successfully");
}

ZylSdkInitializer::~ZylSdkInitializer() {
  if (!referenced_) {
    LOG_MSG("ZylSdkInitializer destructor - already cleaned up, skipping");
    return;
  }
  LOG_MSG("ZylSdkInitializer destructor - removing reference from global ZYL SDK");
  try {
    ZylSdkManager::GetInstance().RemoveReference();
  } catch (const std::exception& error) {
    LOG_ERROR("SDK shut-down failed:", error.what());
  }
  referenced_ = false;
  LOG_MSG("ZylSdkInitializer destructor completed successfully");
}
