// The strategy and token interface shared by every retry strategy.
#include <zyl/io/retry_strategy.h>

extern "C" {

// The count is raised with relaxed order because the caller must already hold a reference. The
// pointer must not be null here, unlike in the release.
void zyl_retry_strategy_acquire(zyl_retry_strategy* retry_strategy) {
  __atomic_add_fetch(&retry_strategy->ref_count, 1, __ATOMIC_RELAXED);
}

void zyl_retry_strategy_release(zyl_retry_strategy* retry_strategy) {
  if (retry_strategy == nullptr) return;
  // Acquire-release order lets the thread that reaches zero see what the other holders wrote
  // before they let go, so destroy works on settled state.
  if (__atomic_sub_fetch(&retry_strategy->ref_count, 1, __ATOMIC_ACQ_REL) == 0) {
    retry_strategy->vtable->destroy(retry_strategy);
  }
}

int zyl_retry_strategy_acquire_retry_token(zyl_retry_strategy* retry_strategy,
                                           const zyl_byte_cursor* partition_id,
                                           zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired,
                                           void* user_data, uint64_t timeout_ms) {
  return retry_strategy->vtable->acquire_token(retry_strategy, partition_id, on_acquired, user_data,
                                               timeout_ms);
}

// The strategy is reached through the token, which must therefore have its retry_strategy field
// set before it is handed out.
int zyl_retry_strategy_schedule_retry(zyl_retry_token* token, zyl_retry_error_type error_type,
                                      zyl_retry_strategy_on_retry_ready_fn* retry_ready,
                                      void* user_data) {
  return token->retry_strategy->vtable->schedule_retry(token, error_type, retry_ready, user_data);
}

int zyl_retry_token_record_success(zyl_retry_token* token) {
  return token->retry_strategy->vtable->record_success(token);
}

void zyl_retry_token_acquire(zyl_retry_token* token) {
  __atomic_add_fetch(&token->ref_count, 1, __ATOMIC_RELAXED);
}

// When the count goes from 1 to 0, release_token must free the token itself, as nothing here does.
// Null is accepted, so a holder can release an inner token that was never set.
void zyl_retry_token_release(zyl_retry_token* token) {
  if (token == nullptr) return;
  if (__atomic_sub_fetch(&token->ref_count, 1, __ATOMIC_ACQ_REL) == 0) {
    token->retry_strategy->vtable->release_token(token);
  }
}

}  // extern "C"
