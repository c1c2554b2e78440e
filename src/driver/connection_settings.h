#pragma once

#include <strings.h>
#include <map>
#include <mutex>
#include <string>

// A connection's settings: texts under case-insensitive keys, guarded by one mutex.
class ConnectionSettings {
 public:
  void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[key] = value;
  }

  // A copy of the value; empty when the key is absent or empty.
  std::string GetValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
  }

  // Takes no lock: the caller holds it or owns a private copy.
  bool IsValueEmpty(const std::string& key) const {
    auto it = settings_.find(key);
    return it == settings_.end() || it->second.empty();
  }

  void SetConnectionCheckText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectionCheckText_ = text;
  }

  std::string GetConnectionCheckText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionCheckText_;
  }

 private:
  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::string, CaseInsensitiveLess> settings_;
  std::string connectionCheckText_;
};
