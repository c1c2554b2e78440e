#pragma once
// The process-wide in-memory cache of sign-in tokens, shared by the providers that copy the
// Driver's pointer to it. Entries are shared and never changed in place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class CacheEntry {
 public:
  virtual ~CacheEntry();
};

class TokenCacheEntry : public CacheEntry {
 public:
  TokenCacheEntry(std::string token, std::string refresh_token, int64_t expiry)
      : token(std::move(token)), refresh_token(std::move(refresh_token)), expiry(expiry) {}
  ~TokenCacheEntry() override;

  std::string token;
  std::string refresh_token;
  int64_t expiry = 0;
};

class Cache {
 public:
  virtual ~Cache();
  virtual void Put(const std::string& key, std::shared_ptr<CacheEntry> entry) = 0;
  virtual std::shared_ptr<CacheEntry> Get(const std::string& key) = 0;
  virtual void Remove(const std::string& key) = 0;
  virtual void Clear() = 0;
};

class DriverCache : public Cache {
 public:
  DriverCache() = default;
  ~DriverCache() override;

  // Replaces the entry of an existing key.
  void Put(const std::string& key, std::shared_ptr<CacheEntry> entry) override;
  // Empty when the key is absent.
  std::shared_ptr<CacheEntry> Get(const std::string& key) override;
  void Remove(const std::string& key) override;
  void Clear() override;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CacheEntry>> entries_;
};
