/*
 * Buffers written characters, runs them through a cipher and writes the result to another stream.
 * Full buffers, flushes and finalization all meet in WriteOutput, which also drops leading output
 * bytes if an offset was given. The cipher and the sink are held by reference and must outlive
 * these objects, because destruction can still write the final part.
 */
#include "sdk/core/utils/crypto/crypto_stream.h"

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Crypto {

namespace {
constexpr char kAllocationTag[] = "Zyl::Utils::Crypto::SymmetricCryptoStream";
}

SymmetricCryptoBufSink::SymmetricCryptoBufSink(std::ostream& stream, SymmetricCipher& cipher,
                                               CipherMode cipherMode, size_t bufferSize,
                                               int16_t blockOffset)
    : m_putArea(bufferSize < 2 ? 2 : bufferSize),
      m_cipher(cipher),
      m_stream(stream),
      m_cipherMode(cipherMode),
      m_blockOffset(blockOffset) {
  if (m_putArea.GetLength() >= 2) {
    // With 1024 bytes, 1023 are offered to the stream; the 1024th character triggers overflow and
    // fits into the reserved byte.
    char* begin = reinterpret_cast<char*>(m_putArea.GetUnderlyingData());
    // The last byte is kept for the character that arrives with an overflow.
    setp(begin, begin + m_putArea.GetLength() - 1);
  }
}

SymmetricCryptoBufSink::~SymmetricCryptoBufSink() { Finalize(); }

void SymmetricCryptoBufSink::Finalize() {
  // Runs at most once, so an explicit call followed by destruction does not finalize the cipher
  // twice.
  if (m_cipher && !m_isFinalized) WriteOutput(true);
}

SymmetricCryptoBufSink::int_type SymmetricCryptoBufSink::overflow(int_type ch) {
  if (!SinkUsable()) return traits_type::eof();
  const bool isEof = traits_type::eq_int_type(ch, traits_type::eof());
  if (!isEof) {
    if (pptr() == nullptr) return traits_type::eof();  // the put area could not be allocated
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  // An eof argument finalizes the output, after which further writes fail; an ordinary character
  // only empties the put area.
  return WriteOutput(isEof) ? (isEof ? traits_type::not_eof(ch) : ch) : traits_type::eof();
}

int SymmetricCryptoBufSink::sync() {
  if (!SinkUsable()) return -1;
  return WriteOutput(false) ? 0 : -1;
}

bool SymmetricCryptoBufSink::WriteOutput(bool finalize) {
  if (m_isFinalized) return false;
  const bool encrypt = m_cipherMode == CipherMode::Encrypt;
  CryptoBuffer output;
  if (pptr() > pbase()) {
    CryptoBuffer pending(reinterpret_cast<unsigned char*>(pbase()),
                         static_cast<size_t>(pptr() - pbase()));
    output = encrypt ? m_cipher.EncryptBuffer(pending) : m_cipher.DecryptBuffer(pending);
    // Sets the write position back to the start and keeps the end, so the reserved byte stays
    // outside the area.
    setp(pbase(), epptr());
  }
  if (finalize) {
    CryptoBuffer finalPart =
        encrypt ? m_cipher.FinalizeEncryption() : m_cipher.FinalizeDecryption();
    output = output.GetLength() > 0 ? CryptoBuffer({&output, &finalPart}) : std::move(finalPart);
    m_isFinalized = true;
    // The cipher has to be still usable after its Finalize call; a failure there leaves this
    // false.
    m_authenticated = static_cast<bool>(m_cipher);
  }
  if (!m_cipher) return false;
  if (output.GetLength() > 0) {
    const std::streampos position = m_stream.tellp();
    // With an offset of 20 and outputs of 16 bytes into an empty sink, the first output is dropped
    // whole and leaves an offset of 4; the second loses 4 bytes and 12 are written. A sink already
    // positioned past the offset gets everything.
    const size_t toDrop =
        (position != std::streampos(-1) && position > std::streampos(m_blockOffset))
            ? 0
            : static_cast<size_t>(m_blockOffset < 0 ? 0 : m_blockOffset);
    if (output.GetLength() > toDrop) {
      m_stream.write(reinterpret_cast<const char*>(output.GetUnderlyingData() + toDrop),
                     static_cast<std::streamsize>(output.GetLength() - toDrop));
      m_blockOffset = 0;
    } else {
      m_blockOffset =
          static_cast<int16_t>(m_blockOffset - static_cast<int16_t>(output.GetLength()));
    }
  }
  return true;
}

SymmetricCryptoStream::SymmetricCryptoStream(std::ostream& sink, CipherMode mode,
                                             SymmetricCipher& cipher, size_t bufSize,
                                             int16_t blockOffset)
    : std::iostream(nullptr),
      m_cryptoBuf(Zyl::New<SymmetricCryptoBufSink>(kAllocationTag, sink, cipher, mode, bufSize,
                                                   blockOffset)),
      m_hasOwnership(true) {
  // The base class is constructed before the buffer exists, so it starts with null and gets the
  // buffer here.
  rdbuf(m_cryptoBuf);
  if (m_cryptoBuf == nullptr) setstate(std::ios_base::badbit);
}

SymmetricCryptoStream::~SymmetricCryptoStream() {
  if (m_cryptoBuf == nullptr) return;
  m_cryptoBuf->Finalize();
  if (m_hasOwnership) Zyl::Delete(m_cryptoBuf);
}

void SymmetricCryptoStream::Finalize() {
  if (m_cryptoBuf != nullptr) m_cryptoBuf->Finalize();
}

bool SymmetricCryptoStream::IsAuthenticated() const {
  const auto* sink = dynamic_cast<const SymmetricCryptoBufSink*>(m_cryptoBuf);
  return sink != nullptr && sink->IsAuthenticated();
}

}  // namespace Zyl::Utils::Crypto
