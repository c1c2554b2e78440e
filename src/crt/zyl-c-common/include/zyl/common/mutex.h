#pragma once
// Exclusive, non-recursive locks and reader-writer locks over pthreads.

#include <pthread.h>
#include <stdbool.h>

#include <zyl/common/c_linkage.h>

struct zyl_mutex {
  pthread_mutex_t mutex_handle;
  bool initialized;
};

struct zyl_rw_lock {
  pthread_rwlock_t lock_handle;
};

ZYL_EXTERN_C_BEGIN

// Each returns 0; a failing pthread call raises ZYL_ERROR_MUTEX_FAILED and returns -1.
int zyl_mutex_init(struct zyl_mutex* mutex);
void zyl_mutex_clean_up(struct zyl_mutex* mutex);
int zyl_mutex_lock(struct zyl_mutex* mutex);
int zyl_mutex_unlock(struct zyl_mutex* mutex);

int zyl_rw_lock_init(struct zyl_rw_lock* lock);
void zyl_rw_lock_clean_up(struct zyl_rw_lock* lock);
int zyl_rw_lock_rlock(struct zyl_rw_lock* lock);
int zyl_rw_lock_wlock(struct zyl_rw_lock* lock);
int zyl_rw_lock_runlock(struct zyl_rw_lock* lock);
int zyl_rw_lock_wunlock(struct zyl_rw_lock* lock);

ZYL_EXTERN_C_END
