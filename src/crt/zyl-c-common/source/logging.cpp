/*
 * Keeps the process-wide logger pointer and the lookups that turn subject ids, levels and thread
 * ids into text. A do-nothing logger stands in whenever none is set, so zyl_logger_get does not
 * return null. Subject lists are registered by slot, and name lookups later go through the same
 * slots.
 */
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>

#include <cstdio>
#include <cstdlib>

namespace {

int NullLog(zyl_logger*, zyl_log_level, zyl_log_subject_t, const char*, ...) { return 0; }
zyl_log_level NullGetLevel(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_NONE; }
void NullCleanUp(zyl_logger*) {}

// The last entry, the level setter, is null: this logger has no level to change.
zyl_logger_vtable null_logger_vtable = {NullLog, NullGetLevel, NullCleanUp, nullptr};
zyl_logger null_logger = {&null_logger_vtable, nullptr, nullptr};

// Set at start-up, shut-down or by a host replacing its logger while statements on other threads
// read it: every access is atomic.
zyl_logger* global_logger = &null_logger;

// Indexed by the subject id shifted right by the stride bits; null means nothing is registered
// there. Lists are kept by pointer, so they must stay alive while registered.
const zyl_log_subject_info_list* subject_slots[ZYL_MAX_LOG_SUBJECT_SLOTS];

// Indexed directly by level, so the order must follow the enum.
const char* const kLevelNames[ZYL_LL_COUNT] = {"NONE", "FATAL", "ERROR", "WARN",
                                               "INFO", "DEBUG", "TRACE"};

void AssertListShape(const zyl_log_subject_info_list* log_subject_list) {
  ZYL_FATAL_ASSERT(log_subject_list);
  ZYL_FATAL_ASSERT(log_subject_list->subject_list);
  ZYL_FATAL_ASSERT(log_subject_list->count);
}

}  // namespace

extern "C" {

zyl_logger* zyl_logger_get(void) { return __atomic_load_n(&global_logger, __ATOMIC_ACQUIRE); }

// Null switches back to the do-nothing logger. The release store pairs with the acquire load in
// zyl_logger_get, so a thread that sees the new pointer also sees the fields set before it was
// published. The previous logger is not cleaned up.
void zyl_logger_set(zyl_logger* logger) {
  __atomic_store_n(&global_logger, logger ? logger : &null_logger, __ATOMIC_RELEASE);
}

void zyl_register_log_subject_info_list(const zyl_log_subject_info_list* log_subject_list) {
  AssertListShape(log_subject_list);
  // The first entry's id alone picks the slot, and a later list for the same slot replaces the
  // earlier one.
  const uint32_t slot = log_subject_list->subject_list[0].id >> ZYL_LOG_SUBJECT_STRIDE_BITS;
  if (slot >= ZYL_MAX_LOG_SUBJECT_SLOTS) {
    std::fprintf(stderr, "Bad log subject slot index 0x%016x\n", slot);
    std::fflush(stderr);
    std::abort();
  }
  subject_slots[slot] = log_subject_list;
}

void zyl_unregister_log_subject_info_list(const zyl_log_subject_info_list* log_subject_list) {
  AssertListShape(log_subject_list);
  const uint32_t slot = log_subject_list->subject_list[0].id >> ZYL_LOG_SUBJECT_STRIDE_BITS;
  if (slot >= ZYL_MAX_LOG_SUBJECT_SLOTS) {
    std::fprintf(stderr, "Bad log subject slot index 0x%016x\n", slot);
    ZYL_FATAL_ASSERT(false);
  }
  subject_slots[slot] = nullptr;
}

const char* zyl_log_subject_name(zyl_log_subject_t subject) {
  const uint32_t slot = subject >> ZYL_LOG_SUBJECT_STRIDE_BITS;
  if (slot >= ZYL_MAX_LOG_SUBJECT_SLOTS) return "Unknown";
  const zyl_log_subject_info_list* list = subject_slots[slot];
  // A position, not a search by id: entry n of a list has to describe the subject at offset n in
  // its slot, or the wrong name comes back.
  const uint32_t local = subject % ZYL_LOG_SUBJECT_STRIDE;
  if (list == nullptr || local >= list->count) return "Unknown";
  return list->subject_list[local].name;
}

int zyl_log_level_name(zyl_log_level level, const char** name) {
  if (level < ZYL_LL_NONE || level >= ZYL_LL_COUNT) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // A null name turns the call into a plain range check.
  if (name != nullptr) *name = kLevelNames[level];
  return 0;
}

// Wants the exact buffer size, not merely enough room. Id 0x1a2b gives 00001a2b, padded with zeros
// to eight digits.
int zyl_thread_id_to_hex(zyl_thread_id_t thread_id, char* buffer, size_t buffer_size) {
  if (buffer == nullptr || buffer_size != sizeof(zyl_thread_id_t) * 2 + 1) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  const int written =
      std::snprintf(buffer, buffer_size, "%02x%02x%02x%02x", (thread_id >> 24) & 0xFFu,
                    (thread_id >> 16) & 0xFFu, (thread_id >> 8) & 0xFFu, thread_id & 0xFFu);
  return written == 8 ? 0 : -1;
}

}  // extern "C"
