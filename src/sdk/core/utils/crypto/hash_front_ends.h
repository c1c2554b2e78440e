/*
 * Lets callers name a digest as an ordinary object. HashFrontEnd holds the pointer and does the
 * forwarding, and its subclasses differ just in the implementation their constructors pick;
 * Sha256HMAC stands apart with its own pointer because HMAC is a separate interface.
 */
#pragma once
// Small digest objects that bind one implementation from the factories at construction and
// forward to it.
#include <memory>

#include "sdk/core/utils/crypto/hash.h"

namespace Zyl::Utils::Crypto {

class HashFrontEnd : public Hash {
 public:
  HashResult Calculate(std::istream& stream) override;
  HashResult Calculate(const std::string& str) override;
  void Update(const unsigned char* buffer, size_t bufferSize) override;
  HashResult GetHash() override;

 protected:
  explicit HashFrontEnd(std::shared_ptr<Hash> impl) : m_hashImpl(std::move(impl)) {}

 private:
  // May be null. Copies of a front end share this object and so feed one incremental digest.
  std::shared_ptr<Hash> m_hashImpl;
};

class Sha256 : public HashFrontEnd {
 public:
  Sha256();
};

class Sha1 : public HashFrontEnd {
 public:
  Sha1();
};

class MD5 : public HashFrontEnd {
 public:
  MD5();
};

class CRC32 : public HashFrontEnd {
 public:
  CRC32();
};

class CRC32C : public HashFrontEnd {
 public:
  CRC32C();
};

class Sha256HMAC : public HMAC {
 public:
  Sha256HMAC();
  HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) override;

 private:
  std::shared_ptr<HMAC> m_hmacImpl;
};

}  // namespace Zyl::Utils::Crypto
