/*
 * Counts readers in one atomic number that a writer pushes below zero by subtracting kMaxReaders,
 * which sends later readers to wait on readerSem_ until UnlockWriter releases them.
 */
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Utils::Threading {

ReaderWriterLock::ReaderWriterLock() : readerSem_(0, kMaxReaders), writerSem_(0, 1) {}

void ReaderWriterLock::LockReader() {
  if (readers_.fetch_add(1) + 1 < 0) readerSem_.WaitOne();
}

void ReaderWriterLock::UnlockReader() {
  if (readers_.fetch_sub(1) - 1 < 0) {
    // A writer waits; the last of the readers it found inside lets it in.
    if (holdouts_.fetch_sub(1) - 1 == 0) writerSem_.Release();
  }
}

void ReaderWriterLock::LockWriter() {
  writerLock_.lock();
  const int64_t inside = readers_.fetch_sub(kMaxReaders);
  // Readers may leave before their number is added: if 3 were inside and 1 left, holdouts_ goes
  // from -1 to 2 and the writer waits; if all 3 left, it reaches 0 and no wait is needed.
  if (inside != 0 && holdouts_.fetch_add(inside) + inside > 0) writerSem_.WaitOne();
}

void ReaderWriterLock::UnlockWriter() {
  const int64_t waiting = readers_.fetch_add(kMaxReaders) + kMaxReaders;
  for (int64_t i = 0; i < waiting; ++i) readerSem_.Release();
  writerLock_.unlock();
}

}  // namespace Zyl::Utils::Threading
