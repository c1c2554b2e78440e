// The body checksum of an upload: the chosen algorithm, else the MD5 digest. The value decides,
// not whether it was set.

#include "sdk/clients/brelk/model/put_object_request.h"
#include "sdk/clients/brelk/model/upload_part_request.h"

namespace Zyl::Brelk::Model {

namespace {

std::string BrelkUploadChecksumName(ChecksumAlgorithm algorithm) {
  if (algorithm == ChecksumAlgorithm::NOT_SET) return "md5";
  return ChecksumAlgorithmMapper::GetNameForChecksumAlgorithm(algorithm);
}

}  // namespace

std::string PutObjectRequest::GetChecksumAlgorithmName() const {
  return BrelkUploadChecksumName(m_checksumAlgorithm);
}

std::string UploadPartRequest::GetChecksumAlgorithmName() const {
  return BrelkUploadChecksumName(m_checksumAlgorithm);
}

}  // namespace Zyl::Brelk::Model
