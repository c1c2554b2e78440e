#pragma once
// Lengths, indicators and offsets in the application's memory. Some clients hand addresses that
// are not aligned for their type (arrays of SQLLEN on 4-byte boundaries): they are read and
// written bytewise, which costs nothing where the address is aligned.

#include <cstring>

template <class T>
T LoadApplicationValue(const T* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <class T>
void StoreApplicationValue(T* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

// An output argument of a call (a count, a length, a type code, a pointer), written when the
// application passed one. Every output goes through here or StoreApplicationValue.
template <class T, class V>
void StoreOutput(T* to, V value) {
  if (to == nullptr) return;
  const T stored = value;
  StoreApplicationValue(to, stored);
}
