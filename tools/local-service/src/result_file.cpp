/*
 * Turns rows into the bytes of a delimited text file, gathering them in a buffer that is flushed
 * at a row end once it holds 64 KiB. A failed write is only remembered, and the closing call
 * reports it. With no file open, the same calls merely count bytes.
 */
#include "result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace quarlo_local {

ResultFileWriter::ResultFileWriter(const HeldFolder& folder, const std::string& name,
                                   bool tab_separated)
    : tab_separated_(tab_separated) {
  const int fd = ::openat(folder.Fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || (file_ = ::fdopen(fd, "w")) == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so after a failure it is closed
    // here.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot create the result file " + (folder.Shown() / name).string());
  }
  buffer_.reserve(1 << 16);
}

ResultFileWriter::~ResultFileWriter() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

void ResultFileWriter::AddNull() {
  if (!first_in_row_) buffer_.push_back(tab_separated_ ? '\t' : ',');
  first_in_row_ = false;
}

void ResultFileWriter::AddText(std::string_view text) {
  if (tab_separated_) {
    AddNull();
    buffer_.append(text);
    return;
  }
  if (!first_in_row_) buffer_.push_back(',');
  first_in_row_ = false;
  buffer_.push_back('"');
  std::size_t start = 0;
  for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
       quote = text.find('"', start)) {
    // Copies up to and including the quote, then adds its double: a"b comes out as "a""b".
    buffer_.append(text.data() + start, quote - start + 1);
    buffer_.push_back('"');
    start = quote + 1;
  }
  buffer_.append(text.data() + start, text.size() - start);
  buffer_.push_back('"');
}

void ResultFileWriter::EndRow() {
  buffer_.push_back('\n');
  first_in_row_ = true;
  if (buffer_.size() >= (1 << 16)) {
    Flush();
  }
}

void ResultFileWriter::Flush() {
  // Counted even without a file, which is what the counting form relies on.
  bytes_ += buffer_.size();
  if (file_ != nullptr && !buffer_.empty() &&
      std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    failed_ = true;
  }
  buffer_.clear();
}

bool ResultFileWriter::Finish() {
  if (file_ == nullptr) {
    return !failed_;
  }
  Flush();
  // fclose writes out what stdio still buffers, so a write error may show only here.
  if (std::fclose(file_) != 0) {
    failed_ = true;
  }
  file_ = nullptr;
  return !failed_;
}

}  // namespace quarlo_local
