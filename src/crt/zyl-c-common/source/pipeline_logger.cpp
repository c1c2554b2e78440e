/*
 * Builds a logger from three parts: the formatter turns a statement into a string, the channel
 * carries it, and the writer puts it out. The standard init creates and owns all three with a
 * background channel, while the external init borrows parts made by the caller. Both share the
 * same logging and level functions and differ only in clean-up. The level is stored for callers to
 * query; logging does not filter by it.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/log_channel.h>
#include <zyl/common/log_formatter.h>
#include <zyl/common/log_writer.h>
#include <zyl/common/standard_logger.h>
#include <zyl/common/string.h>

#include <atomic>
#include <new>

namespace {

struct pipeline_logger_state {
  zyl_log_formatter* formatter;
  zyl_log_channel* channel;
  zyl_log_writer* writer;
  zyl_allocator* allocator;
  // Atomic because it may be changed while other threads read it, and no lock protects it.
  std::atomic<int64_t> level;
};

pipeline_logger_state* PipelineState(zyl_logger* logger) {
  return static_cast<pipeline_logger_state*>(logger->p_impl);
}

// The line changes owner on the way: the formatter creates it, and a successful send passes it to
// the channel. It must not be touched after that, as a background thread may already have
// destroyed it.
int PipelineLog(zyl_logger* logger, zyl_log_level level, zyl_log_subject_t subject,
                const char* format, ...) {
  pipeline_logger_state* state = PipelineState(logger);
  zyl_string* line = nullptr;
  va_list args;
  va_start(args, format);
  const int formatted =
      state->formatter->vtable->format(state->formatter, &line, level, subject, format, args);
  va_end(args);
  if (formatted != 0 || line == nullptr) return -1;
  if (state->channel->vtable->send(state->channel, line) != 0) {
    // A failed send leaves the line here, so it would leak without this.
    zyl_string_destroy(line);
    return -1;
  }
  return 0;
}

zyl_log_level PipelineGetLevel(zyl_logger* logger, zyl_log_subject_t) {
  return static_cast<zyl_log_level>(PipelineState(logger)->level.load());
}

int PipelineSetLevel(zyl_logger* logger, zyl_log_level level) {
  PipelineState(logger)->level.exchange(level);
  return 0;
}

// Releases the state alone. As the clean-up of the external vtable it leaves formatter, channel
// and writer to the caller, who must keep them alive until the logger is no longer used.
void ReleaseState(zyl_logger* logger) {
  pipeline_logger_state* state = PipelineState(logger);
  state->~pipeline_logger_state();
  zyl_mem_release(logger->allocator, state);
}

// The channel goes first: a background channel still writes its queued lines through the writer.
void PipelineCleanUpOwned(zyl_logger* logger) {
  pipeline_logger_state* state = PipelineState(logger);
  state->channel->vtable->clean_up(state->channel);
  state->formatter->vtable->clean_up(state->formatter);
  state->writer->vtable->clean_up(state->writer);
  // clean_up frees what a part holds inside; the block of the part itself came from
  // zyl_logger_init_standard and is released separately.
  zyl_mem_release(logger->allocator, state->channel);
  zyl_mem_release(logger->allocator, state->formatter);
  zyl_mem_release(logger->allocator, state->writer);
  // Comes last because the pointers to the three parts are read from this state.
  ReleaseState(logger);
}

zyl_logger_vtable owned_pipeline_vtable = {PipelineLog, PipelineGetLevel, PipelineCleanUpOwned,
                                           PipelineSetLevel};
zyl_logger_vtable external_pipeline_vtable = {PipelineLog, PipelineGetLevel, ReleaseState,
                                              PipelineSetLevel};

void InitLogger(zyl_logger* logger, zyl_logger_vtable* vtable, zyl_allocator* allocator,
                zyl_log_formatter* formatter, zyl_log_channel* channel, zyl_log_writer* writer,
                zyl_log_level level) {
  // The block is raw memory, so placement new is used to construct the atomic level properly.
  void* block = zyl_mem_acquire(allocator, sizeof(pipeline_logger_state));
  auto* state = new (block) pipeline_logger_state{formatter, channel, writer, allocator, {level}};
  logger->vtable = vtable;
  logger->allocator = allocator;
  logger->p_impl = state;
}

}  // namespace

extern "C" {

int zyl_logger_init_standard(zyl_logger* logger, zyl_allocator* allocator,
                             const zyl_logger_standard_options* options) {
  // All three blocks are acquired up front, so the failure path below can release them together
  // however far the set-up got.
  auto* writer = static_cast<zyl_log_writer*>(zyl_mem_acquire(allocator, sizeof(zyl_log_writer)));
  auto* formatter =
      static_cast<zyl_log_formatter*>(zyl_mem_acquire(allocator, sizeof(zyl_log_formatter)));
  auto* channel =
      static_cast<zyl_log_channel*>(zyl_mem_acquire(allocator, sizeof(zyl_log_channel)));

  const zyl_log_writer_file_options file_options = {options->filename, options->file};
  const zyl_log_formatter_standard_options format_options = {ZYL_DATE_FORMAT_ISO_8601};
  int result = zyl_log_writer_init_file(writer, allocator, &file_options);
  if (result == 0) {
    result = zyl_log_formatter_init_default(formatter, allocator, &format_options);
    if (result == 0) {
      // Set up last because it starts the thread that uses the writer. If it fails, the formatter
      // and then the writer are cleaned up, in reverse order of their creation; if the formatter
      // fails, only the writer is.
      result = zyl_log_channel_init_background(channel, allocator, writer);
      if (result != 0) formatter->vtable->clean_up(formatter);
    }
    if (result != 0) writer->vtable->clean_up(writer);
  }
  if (result != 0) {
    zyl_mem_release(allocator, channel);
    zyl_mem_release(allocator, formatter);
    zyl_mem_release(allocator, writer);
    return -1;
  }
  // Reached only when all parts are ready, so a failed init leaves the caller's logger untouched.
  InitLogger(logger, &owned_pipeline_vtable, allocator, formatter, channel, writer, options->level);
  return 0;
}

int zyl_logger_init_from_external(zyl_logger* logger, zyl_allocator* allocator,
                                  zyl_log_formatter* formatter, zyl_log_channel* channel,
                                  zyl_log_writer* writer, zyl_log_level level) {
  // The allocator serves only the logger's own state here, so the parts may come from a different
  // one.
  InitLogger(logger, &external_pipeline_vtable, allocator, formatter, channel, writer, level);
  return 0;
}

}  // extern "C"
