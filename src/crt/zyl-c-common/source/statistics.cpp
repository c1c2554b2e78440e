/*
 * Forwards each call to the handler's own vtable, so the behaviour lies with the implementation
 * that filled it in.
 */
#include <zyl/common/statistics.h>

extern "C" {

void zyl_statistics_handler_process_statistics(zyl_statistics_handler* handler,
                                               zyl_statistics_sample_interval* interval,
                                               zyl_array_list* stats_list, void* context) {
  handler->vtable->process_statistics(handler, interval, stats_list, context);
}

void zyl_statistics_handler_destroy(zyl_statistics_handler* handler) {
  // Null is accepted here only; the other two calls dereference the handler unconditionally.
  if (handler != nullptr) handler->vtable->destroy(handler);
}

uint64_t zyl_statistics_handler_get_report_interval_ms(zyl_statistics_handler* handler) {
  return handler->vtable->get_report_interval_ms(handler);
}

}  // extern "C"
