/*
 * Computes digests and HMACs through platform hash contexts. The constructor sizes the digest
 * buffer and opens the context for the incremental digest; Update feeds it and GetHash finishes
 * it. The Calculate methods and CalculateKeyed leave that context alone and create a fresh one per
 * call, but they write into the same digest buffer, so the public computing methods take m_lock.
 * Failures come back as a HashResult without success, except in Update, which closes the context
 * instead.
 */
#include "sdk/core/utils/crypto/platform_hash_impl.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Crypto {

namespace qp = quarlo::platform;

namespace {

constexpr char kPlatformHashImplTag[] = "CryptoHash";
constexpr size_t kHashStreamBlock = 8192;

const char* AlgorithmName(qp::HashAlgorithm algorithm) {
  switch (algorithm) {
    case qp::HashAlgorithm::kMd5:
      return "MD5";
    case qp::HashAlgorithm::kSha1:
      return "SHA1";
    case qp::HashAlgorithm::kSha256:
      return "SHA256";
  }
  return "";
}

// The incremental context of a keyed core is never fed; an empty key stands for "keyed".
const unsigned char kNoKey = 0;

}  // namespace

BcryptHashCore::BcryptHashCore(qp::HashAlgorithm algorithm, bool keyed) : m_algorithm(algorithm) {
  const size_t length = qp::HashDigestLength(algorithm);
  if (length == 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error computing hash buffer length.");
    return;
  }
  m_digest = CryptoBuffer(length);
  if (m_digest.GetLength() != length) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error allocating hash buffer.");
    return;
  }
  if (qp::HashContextCreate(algorithm, keyed ? &kNoKey : nullptr, 0, &m_hashHandle) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Failed initializing BCryptOpenAlgorithmProvider for %s",
            AlgorithmName(algorithm));
    m_hashHandle = nullptr;
    return;
  }
  // Set last, so an early return above leaves it 0 and IsUsable turns later calls into failures.
  m_digestLength = length;
}

BcryptHashCore::~BcryptHashCore() { qp::HashContextDestroy(m_hashHandle); }

// The copy is made before the wipe, so the result keeps the bytes while the shared buffer returns
// to zeros.
HashResult BcryptHashCore::TakeDigest() {
  HashResult result(ByteBuffer(m_digest.GetUnderlyingData(), m_digestLength));
  m_digest.Zero();
  return result;
}

// Call with m_lock held, because m_digest is shared with the other computations.
HashResult BcryptHashCore::OneCall(const ByteBuffer* secret, const unsigned char* data,
                                   size_t length) {
  qp::HashContext* context = nullptr;
  const unsigned char* key = nullptr;
  size_t keyLength = 0;
  if (secret != nullptr) {
    // A null key means a plain digest, so an empty secret passes &kNoKey with length 0 and is
    // still computed as an HMAC.
    key = secret->GetLength() > 0 ? secret->GetUnderlyingData() : &kNoKey;
    keyLength = secret->GetLength();
  }
  if (qp::HashContextCreate(m_algorithm, key, keyLength, &context) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error creating hash handle.");
    return HashResult(false);
  }
  HashResult result(false);
  if (qp::HashContextUpdate(context, data, length) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error computing hash.");
  } else if (qp::HashContextFinish(context, m_digest.GetUnderlyingData()) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error obtaining computed hash");
    m_digest.Zero();
  } else {
    result = TakeDigest();
  }
  qp::HashContextDestroy(context);
  return result;
}

HashResult BcryptHashCore::Calculate(const unsigned char* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  // After a failed Update or GetHash the handle is null, and this check then refuses one-call
  // digests too.
  if (!IsUsable()) return HashResult(false);
  return OneCall(nullptr, data, length);
}

HashResult BcryptHashCore::CalculateKeyed(const ByteBuffer& toSign, const ByteBuffer& secret) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!IsUsable()) return HashResult(false);
  return OneCall(&secret, toSign.GetUnderlyingData(), toSign.GetLength());
}

HashResult BcryptHashCore::Calculate(std::istream& stream) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!IsUsable()) return HashResult(false);
  // Taken before clear(): tellg gives -1 on a stream already in a failed state, and such a stream
  // ends up at its start.
  const std::streampos position = stream.tellg();
  qp::HashContext* context = nullptr;
  bool ok = true;
  if (qp::HashContextCreate(m_algorithm, nullptr, 0, &context) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error creating hash handle.");
    ok = false;
  } else {
    stream.clear();
    stream.seekg(0, std::ios_base::beg);
    char block[kHashStreamBlock];
    // A 10000-byte stream gives reads of 8192 and 1808 bytes; the second sets eofbit and failbit,
    // which ends the loop after its bytes are hashed.
    while (ok && stream.good()) {
      stream.read(block, sizeof(block));
      const std::streamsize got = stream.gcount();
      if (got > 0 && qp::HashContextUpdate(context, block, static_cast<size_t>(got)) != 0) {
        ZYL_LOG(Error, kPlatformHashImplTag, "Error computing hash.");
        ok = false;
      }
    }
    if (ok && !stream.eof()) ok = false;  // stopped by a read error, not by the end
    if (ok && qp::HashContextFinish(context, m_digest.GetUnderlyingData()) != 0) {
      ZYL_LOG(Error, kPlatformHashImplTag, "Error obtaining computed hash");
      ok = false;
    }
    qp::HashContextDestroy(context);
  }
  // The short last read left failbit set, and seekg does nothing while it is set. After a read
  // error the bits stay, so the caller can still see them.
  if (ok) stream.clear();
  stream.seekg(position == std::streampos(-1) ? std::streampos(0) : position);
  if (!ok) {
    m_digest.Zero();  // a failed finish may have written part of it
    return HashResult(false);
  }
  return TakeDigest();
}

void BcryptHashCore::Update(const unsigned char* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!IsUsable()) return;
  const long status = qp::HashContextUpdate(m_hashHandle, data, length);
  if (status != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error computing hash:%ld", status);
    // Bytes are missing from the digest now, so the context is dropped; GetHash then fails instead
    // of returning a digest of partial input.
    qp::HashContextDestroy(m_hashHandle);
    m_hashHandle = nullptr;
  }
}

HashResult BcryptHashCore::GetHash() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!IsUsable()) return HashResult(false);
  if (qp::HashContextFinish(m_hashHandle, m_digest.GetUnderlyingData()) != 0) {
    ZYL_LOG(Error, kPlatformHashImplTag, "Error obtaining computed hash");
    qp::HashContextDestroy(m_hashHandle);
    m_hashHandle = nullptr;
    m_digest.Zero();
    return HashResult(false);
  }
  // Finished: the next Update or GetHash fails in the platform and takes the path above.
  return TakeDigest();
}

HashResult BcryptHashImpl::Calculate(const std::string& str) {
  return m_core.Calculate(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

}  // namespace Zyl::Utils::Crypto
