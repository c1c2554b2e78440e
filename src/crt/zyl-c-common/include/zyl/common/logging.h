#pragma once
// The runtime's logging front end: one process-wide logger with a small operation table. A
// statement asks the logger for its level for the subject before anything is formatted, so a
// disabled statement evaluates none of its arguments.

#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/thread_id.h>

enum zyl_log_level {
  ZYL_LL_NONE = 0,
  ZYL_LL_FATAL = 1,
  ZYL_LL_ERROR = 2,
  ZYL_LL_WARN = 3,
  ZYL_LL_INFO = 4,
  ZYL_LL_DEBUG = 5,
  ZYL_LL_TRACE = 6,

  ZYL_LL_COUNT
};

// Library number * 1024 + local number, like error codes.
typedef uint32_t zyl_log_subject_t;

#define ZYL_LOG_SUBJECT_STRIDE_BITS 10
#define ZYL_LOG_SUBJECT_STRIDE (1U << ZYL_LOG_SUBJECT_STRIDE_BITS)
#define ZYL_LOG_SUBJECT_BEGIN_RANGE(library) ((library)*ZYL_LOG_SUBJECT_STRIDE)
#define ZYL_LOG_SUBJECT_END_RANGE(library) (((library) + 1) * ZYL_LOG_SUBJECT_STRIDE - 1)
#define ZYL_MAX_LOG_SUBJECT_SLOTS 16

struct zyl_log_subject_info {
  zyl_log_subject_t id;
  const char* name;
  const char* description;
};

#define ZYL_DEFINE_LOG_SUBJECT_INFO(id, name, description) \
  { (id), (name), (description) }

// Dense and in id order, starting at the library's first id.
struct zyl_log_subject_info_list {
  const struct zyl_log_subject_info* subject_list;
  size_t count;
};

enum zyl_common_log_subject {
  ZYL_LS_COMMON_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(0),
  ZYL_LS_COMMON_TASK_SCHEDULER,
  ZYL_LS_COMMON_THREAD,
  ZYL_LS_COMMON_MEMTRACE,
  ZYL_LS_COMMON_XML_PARSER,
  ZYL_LS_COMMON_IO,
  ZYL_LS_COMMON_BUS,
  ZYL_LS_COMMON_TEST,

  ZYL_LS_COMMON_LAST = ZYL_LOG_SUBJECT_END_RANGE(0)
};

struct zyl_logger;
struct zyl_allocator;

struct zyl_logger_vtable {
  int (*log)(struct zyl_logger* logger, enum zyl_log_level level, zyl_log_subject_t subject,
             const char* format, ...);
  enum zyl_log_level (*get_log_level)(struct zyl_logger* logger, zyl_log_subject_t subject);
  void (*clean_up)(struct zyl_logger* logger);
  int (*set_log_level)(struct zyl_logger* logger, enum zyl_log_level level);  // may be null
};

struct zyl_logger {
  struct zyl_logger_vtable* vtable;
  struct zyl_allocator* allocator;
  void* p_impl;
};

ZYL_EXTERN_C_BEGIN

// The installed logger; the null logger (level None for every subject) when none is.
struct zyl_logger* zyl_logger_get(void);
// Null puts the null logger back. The previous logger is not cleaned up: its owner does that.
void zyl_logger_set(struct zyl_logger* logger);

void zyl_register_log_subject_info_list(const struct zyl_log_subject_info_list* log_subject_list);
void zyl_unregister_log_subject_info_list(const struct zyl_log_subject_info_list* log_subject_list);

// "Unknown" when the subject is not registered.
const char* zyl_log_subject_name(zyl_log_subject_t subject);

// 0 and the level's name ("NONE" ... "TRACE"; `name` may be null), or -1 with
// ZYL_ERROR_INVALID_ARGUMENT for a level outside 0-6.
int zyl_log_level_name(enum zyl_log_level level, const char** name);

// Eight lower-case hexadecimal digits and a NUL; the buffer must be exactly 9 bytes
// (ZYL_ERROR_INVALID_ARGUMENT otherwise).
int zyl_thread_id_to_hex(zyl_thread_id_t thread_id, char* buffer, size_t buffer_size);

// The common library's own subjects (all 8).
const struct zyl_log_subject_info_list* zyl_common_log_subject_info_list(void);

ZYL_EXTERN_C_END

// One log statement; the arguments after the subject are a printf format and its arguments.
#define ZYL_LOGF(log_level, subject, ...)                                                         \
  do {                                                                                            \
    struct zyl_logger* zyl_logger_for_statement_ = zyl_logger_get();                              \
    if (zyl_logger_for_statement_ != 0 &&                                                         \
        zyl_logger_for_statement_->vtable->get_log_level(zyl_logger_for_statement_, (subject)) >= \
            (log_level)) {                                                                        \
      zyl_logger_for_statement_->vtable->log(zyl_logger_for_statement_, (log_level), (subject),   \
                                             __VA_ARGS__);                                        \
    }                                                                                             \
  } while (0)

#define ZYL_LOGF_FATAL(subject, ...) ZYL_LOGF(ZYL_LL_FATAL, subject, __VA_ARGS__)
#define ZYL_LOGF_ERROR(subject, ...) ZYL_LOGF(ZYL_LL_ERROR, subject, __VA_ARGS__)
#define ZYL_LOGF_WARN(subject, ...) ZYL_LOGF(ZYL_LL_WARN, subject, __VA_ARGS__)
#define ZYL_LOGF_INFO(subject, ...) ZYL_LOGF(ZYL_LL_INFO, subject, __VA_ARGS__)
#define ZYL_LOGF_DEBUG(subject, ...) ZYL_LOGF(ZYL_LL_DEBUG, subject, __VA_ARGS__)
#define ZYL_LOGF_TRACE(subject, ...) ZYL_LOGF(ZYL_LL_TRACE, subject, __VA_ARGS__)
