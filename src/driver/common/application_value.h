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
