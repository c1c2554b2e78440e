#pragma once
// A handle's store of attribute or descriptor-field values under its own mutex, keyed by the ODBC
// identifier. Each value remembers its C type; reading with another type is an error, never a
// conversion.

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "driver/zyl_logger.h"

// The alternatives' order is part of the contract: SQLGetConnectAttr writes 8 bytes for 0-2,
// 4 for 3-4, 2 for 5-6 and a text for 7.
using AttributeValue = std::variant<SQLPOINTER, SQLULEN, SQLLEN, SQLUINTEGER, SQLINTEGER,
                                    SQLUSMALLINT, SQLSMALLINT, std::string>;

// The ODBC symbolic name of an attribute or field identifier, "UNKNOWN" for the others.
const char* AttributeIdToString(SQLINTEGER identifier);

class AttributeMap {
 public:
  AttributeMap() = default;
  // Every change of the map also moves `changes` on: its owner's count, shared by all of its
  // maps, which lets a reader keep what it read until the count moves.
  explicit AttributeMap(std::atomic<uint64_t>* changes) : changes_(changes) {}
  AttributeMap(const AttributeMap&) = delete;
  AttributeMap& operator=(const AttributeMap&) = delete;

  template <class T>
  void SetAttribute(SQLINTEGER identifier, const T& value) {
    using V = std::decay_t<T>;
    static_assert(!std::is_same_v<V, SQLUSMALLINT>, "no attribute is stored as SQLUSMALLINT");
    static_assert(!std::is_same_v<V, char*> && !std::is_same_v<V, const char*>,
                  "texts are stored as std::string");
    LOG_MSG("Attribute:", AttributeIdToString(identifier), "value:", value);
    std::lock_guard<std::mutex> lock(mutex_);
    values_[identifier] = AttributeValue(std::in_place_type<V>, value);
    Changed();
  }
  void SetAttribute(SQLINTEGER identifier, const char* value) {
    SetAttribute(identifier, std::string(value));
  }

  // A copy of the value; SqlException HY092 when the identifier was never set, HY000 when it
  // holds another type.
  template <class T>
  T GetAttribute(SQLINTEGER identifier) const {
    LOG_MSG("Attribute:", AttributeIdToString(identifier));
    std::lock_guard<std::mutex> lock(mutex_);
    return GetInternalAttribute<T>(identifier);
  }

  // The same without taking the lock: the caller holds it (Mutex()).
  template <class T>
  T GetInternalAttribute(SQLINTEGER identifier) const {
    const AttributeValue& value = FindUnlocked(identifier);
    const T* typed = std::get_if<T>(&value);
    if (typed == nullptr) {
      THROW_SQL_EXCEPTION("Couldn't extract the attribute with requested type.", "HY000");
    }
    return *typed;
  }

  // The stored value itself. The reference lasts until the identifier is set again or the map
  // is destroyed; callers copy it under their handle's own mutex, under which every write of
  // the same map happens.
  const AttributeValue& GetAttributeVariant(SQLINTEGER identifier) const;

  // True when the identifier has a value.
  bool Contains(SQLINTEGER identifier) const;

  std::mutex& Mutex() const { return mutex_; }

  // For a descriptor record, whose type rules set several fields as one change: the same as
  // SetAttribute without the lock or the log line; the caller holds Mutex().
  template <class T>
  void SetInternalAttribute(SQLINTEGER identifier, const T& value) {
    values_[identifier] = AttributeValue(std::in_place_type<std::decay_t<T>>, value);
    Changed();
  }
  // Replaces every entry with a copy of the source's. Both locks are taken together, so two
  // copies in opposite directions cannot deadlock; copying a map onto itself changes nothing.
  void CopyFrom(const AttributeMap& source);

 private:
  friend void SetDefaultValues(AttributeMap& map);

  // Throws HY092 when absent; the caller holds the lock.
  const AttributeValue& FindUnlocked(SQLINTEGER identifier) const;
  // After a write, under the lock.
  void Changed() {
    if (changes_ != nullptr) changes_->fetch_add(1, std::memory_order_release);
  }

  std::atomic<uint64_t>* const changes_ = nullptr;
  mutable std::mutex mutex_;
  std::unordered_map<SQLINTEGER, AttributeValue> values_;
};

// Fills a connection's map with the thirteen connection-attribute defaults.
void SetDefaultValues(AttributeMap& map);

// For an attribute that has one value only: any other throws SqlException 01S02 "Option value
// changed" with SQL_SUCCESS_WITH_INFO, and the one value stays in force.
void KeepValueInForce(SQLULEN given, SQLULEN in_force);
