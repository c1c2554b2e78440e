/*
 * Appended bytes gather in a 64 KiB buffer, which goes to the file when the next piece would not
 * fit. Finish must follow the last Append and precede reading, because Read looks only at the
 * file. A write error is remembered and reported by Finish.
 */
#include "spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quarlo_local {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

}  // namespace

SpoolFile::SpoolFile(std::shared_ptr<const HeldFolder> folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {
  // A name that exists fails here, and a throwing constructor runs no destructor, so that other
  // file is not removed.
  fd_ = folder_->Open(name_, O_RDWR | O_CREAT | O_EXCL);
  if (!fd_.Valid()) {
    throw std::runtime_error("cannot create the result file " +
                             (folder_->Shown() / name_).string());
  }
  buffer_.reserve(kBufferBytes);
}

SpoolFile::~SpoolFile() {
  // One that only counted has no file.
  if (folder_) folder_->Remove(name_);
}

void SpoolFile::Append(std::string_view bytes) {
  size_ += bytes.size();
  if (!fd_.Valid()) return;
  if (buffer_.size() + bytes.size() > kBufferBytes) Flush();
  buffer_.append(bytes);
}

void SpoolFile::Flush() {
  std::size_t written = 0;
  while (written < buffer_.size() && !failed_) {
    const ssize_t n = ::write(fd_.Get(), buffer_.data() + written, buffer_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      failed_ = true;
    else
      written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

bool SpoolFile::Finish() {
  Flush();
  std::string().swap(buffer_);
  return !failed_;
}

bool SpoolFile::Read(uint64_t offset, char* into, std::size_t length) const {
  if (!fd_.Valid()) return length == 0;
  std::size_t done = 0;
  // pread may give fewer bytes than asked; zero means the file ended early, which counts as
  // failure.
  while (done < length) {
    const ssize_t n =
        ::pread(fd_.Get(), into + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quarlo_local
