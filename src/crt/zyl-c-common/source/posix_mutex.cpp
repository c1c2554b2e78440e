// The locks over pthreads (the platform's slim reader-writer lock stands behind them elsewhere).
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/mutex.h>

#include <cstring>

namespace {

// Folds a pthread error code into the library's convention: the error is raised and its result
// returned, while the specific code is dropped.
int Checked(int pthread_result) {
  return pthread_result == 0 ? 0 : zyl_raise_error(ZYL_ERROR_MUTEX_FAILED);
}

}  // namespace

extern "C" {

int zyl_mutex_init(zyl_mutex* mutex) {
  if (Checked(pthread_mutex_init(&mutex->mutex_handle, nullptr)) != 0) return -1;
  mutex->initialized = true;
  return 0;
}

void zyl_mutex_clean_up(zyl_mutex* mutex) {
  // The flag keeps a mutex that was zeroed but not initialised, or was already cleaned up, from
  // being destroyed.
  if (mutex->initialized) pthread_mutex_destroy(&mutex->mutex_handle);
  std::memset(static_cast<void*>(mutex), 0, sizeof(*mutex));
}

int zyl_mutex_lock(zyl_mutex* mutex) {
  ZYL_FATAL_ASSERT(mutex->initialized);
  return Checked(pthread_mutex_lock(&mutex->mutex_handle));
}

int zyl_mutex_unlock(zyl_mutex* mutex) {
  ZYL_FATAL_ASSERT(mutex->initialized);
  return Checked(pthread_mutex_unlock(&mutex->mutex_handle));
}

int zyl_rw_lock_init(zyl_rw_lock* lock) {
  return Checked(pthread_rwlock_init(&lock->lock_handle, nullptr));
}

// There is no initialized flag to consult here, so call it once, after a successful init and with
// no holder left.
void zyl_rw_lock_clean_up(zyl_rw_lock* lock) {
  pthread_rwlock_destroy(&lock->lock_handle);
  std::memset(static_cast<void*>(lock), 0, sizeof(*lock));
}

int zyl_rw_lock_rlock(zyl_rw_lock* lock) {
  return Checked(pthread_rwlock_rdlock(&lock->lock_handle));
}
int zyl_rw_lock_wlock(zyl_rw_lock* lock) {
  return Checked(pthread_rwlock_wrlock(&lock->lock_handle));
}
// Shares its pthread call with the write unlock, since pthread_rwlock_unlock releases whichever
// mode the calling thread holds.
int zyl_rw_lock_runlock(zyl_rw_lock* lock) {
  return Checked(pthread_rwlock_unlock(&lock->lock_handle));
}
int zyl_rw_lock_wunlock(zyl_rw_lock* lock) {
  return Checked(pthread_rwlock_unlock(&lock->lock_handle));
}

}  // extern "C"
