/*
 * Brings the common library up and down for the process: start-up registers the error texts and
 * log subjects, prepares managed threads and sets up the JSON module, and clean-up takes these
 * away again. One flag guards both directions, so a repeated call does nothing and a single
 * clean-up undoes several starts. The registered tables live in static storage, because
 * registration passes on their addresses.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>
#include <zyl/common/logging.h>
#include <zyl/common/thread.h>

namespace {

const zyl_log_subject_info kCommonSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(
        ZYL_LS_COMMON_GENERAL, "zyl-c-common",
        "Subject for zyl-c-common logging that doesn't belong to any particular category"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_TASK_SCHEDULER, "task-scheduler",
                                "Subject for task scheduler or task specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_THREAD, "thread",
                                "Subject for logging thread related functions."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_MEMTRACE, "memtrace",
                                "Output from the zyl_mem_trace_dump function"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_XML_PARSER, "xml-parser",
                                "Subject for xml parser specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_IO, "common-io", "Common IO utilities"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_BUS, "bus", "Message bus"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_COMMON_TEST, "test", "Unit/integration testing"),
};

// The count comes from the array itself, so a subject added above is included without a second
// edit.
const zyl_log_subject_info_list kCommonSubjectList = {
    kCommonSubjects, sizeof(kCommonSubjects) / sizeof(kCommonSubjects[0])};

// A plain flag, not a count: start-up and clean-up run on one thread.
bool common_library_initialized = false;

}  // namespace

extern "C" {

const zyl_log_subject_info_list* zyl_common_log_subject_info_list(void) {
  return &kCommonSubjectList;
}

void zyl_common_library_init(zyl_allocator* allocator) {
  // A repeated call returns here, and the allocator it brings goes unused.
  if (common_library_initialized) return;
  common_library_initialized = true;
  zyl_register_error_info(zyl_common_error_info_list());
  zyl_register_log_subject_info_list(&kCommonSubjectList);
  zyl_managed_threads_init();
  // Without an allocator the runtime's default serves.
  zyl_json_module_init(allocator != nullptr ? allocator : zyl_default_allocator());
}

void zyl_common_library_clean_up(void) {
  if (!common_library_initialized) return;
  common_library_initialized = false;
  // Managed threads are joined before anything is unregistered, since a running thread could still
  // look up an error text or log under one of these subjects.
  zyl_thread_join_all_managed();
  zyl_unregister_error_info(zyl_common_error_info_list());
  zyl_unregister_log_subject_info_list(&kCommonSubjectList);
  zyl_json_module_clean_up();
}

}  // extern "C"
