#pragma once
// An output stream that runs what is written through a symmetric cipher into a sink stream. Data
// reaches the cipher when the put area is full and one more character arrives, on flush, and at
// finalization; the result is complete in the sink only after Finalize (or destruction).
#include <cstdint>
#include <iostream>
#include <streambuf>

#include "sdk/core/utils/crypto/symmetric_cipher.h"

namespace Zyl::Utils::Crypto {

class CryptoBuf : public std::streambuf {
 public:
  virtual void Finalize() {}
};

class SymmetricCryptoBufSink : public CryptoBuf {
 public:
  SymmetricCryptoBufSink(std::ostream& stream, SymmetricCipher& cipher, CipherMode cipherMode,
                         size_t bufferSize = 1024, int16_t blockOffset = 0);
  SymmetricCryptoBufSink(const SymmetricCryptoBufSink&) = delete;
  SymmetricCryptoBufSink& operator=(const SymmetricCryptoBufSink&) = delete;
  ~SymmetricCryptoBufSink() override;

  void Finalize() override;
  // Decryption: true only once finalization succeeded, so the cipher verified everything this
  // sink released (the GCM tag). Until then the bytes in the sink stream are unauthenticated and
  // a caller discards them when this stays false.
  bool IsAuthenticated() const { return m_authenticated; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool WriteOutput(bool finalize);
  bool SinkUsable() const { return static_cast<bool>(m_cipher) && !m_stream.fail(); }

  CryptoBuffer m_putArea;
  SymmetricCipher& m_cipher;
  std::ostream& m_stream;
  CipherMode m_cipherMode;
  bool m_isFinalized = false;
  bool m_authenticated = false;
  int16_t m_blockOffset;
};

class SymmetricCryptoStream : public std::iostream {
 public:
  SymmetricCryptoStream(std::ostream& sink, CipherMode mode, SymmetricCipher& cipher,
                        size_t bufSize = 1024, int16_t blockOffset = 0);
  SymmetricCryptoStream(const SymmetricCryptoStream&) = delete;
  SymmetricCryptoStream& operator=(const SymmetricCryptoStream&) = delete;
  ~SymmetricCryptoStream() override;

  void Finalize();
  // See SymmetricCryptoBufSink::IsAuthenticated.
  bool IsAuthenticated() const;

 private:
  CryptoBuf* m_cryptoBuf;
  bool m_hasOwnership;
};

}  // namespace Zyl::Utils::Crypto
