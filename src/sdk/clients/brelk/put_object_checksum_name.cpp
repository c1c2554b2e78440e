// The body checksum of an upload: the chosen algorithm, else the MD5 digest. The value decides,
// not whether it was set.

#include "sdk/clients/brelk/model/put_object_request.h"

namespace Zyl::Brelk::Model {

std::string PutObjectRequest::GetChecksumAlgorithmName() const {
  if (m_checksumAlgorithm == ChecksumAlgorithm::NOT_SET) return "md5";
  return ChecksumAlgorithmMapper::GetNameForChecksumAlgorithm(m_checksumAlgorithm);
}

}  // namespace Zyl::Brelk::Model
