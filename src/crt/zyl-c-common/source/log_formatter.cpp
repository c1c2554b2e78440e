#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/log_formatter.h>
#include <zyl/common/string.h>
#include <zyl/common/thread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Characters of the line besides the message and the subject name, with room to spare.
constexpr size_t kFixedLineLength = 144;

struct thread_id_text {
  bool ready;
  char text[sizeof(zyl_thread_id_t) * 2 + 1];
};

// Formatted once per thread.
const char* CurrentThreadIdText() {
  thread_local thread_id_text id = {false, {0}};
  if (!id.ready) {
    if (zyl_thread_id_to_hex(zyl_thread_current_thread_id(), id.text, sizeof(id.text)) != 0) {
      return nullptr;
    }
    id.ready = true;
  }
  return id.text;
}

// Writes the pieces of one line one after the other. A piece that does not fit is cut where the
// room ends, so the buffer always holds exactly `position` characters and a NUL.
struct LineWriter {
  char* buffer;
  size_t total_length;
  size_t room;  // total_length - 1: the last byte is kept for the NUL
  size_t position = 0;

  bool RoomLeft() const { return position < room; }

  __attribute__((format(printf, 2, 3))) bool Append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer + position, total_length - position, format, args);
    va_end(args);
    if (written < 0) return false;
    position = std::min(room, position + static_cast<size_t>(written));
    return true;
  }
};

struct default_formatter_state {
  zyl_date_format date_format;
};

int DefaultFormat(zyl_log_formatter* formatter, zyl_string** formatted_output, zyl_log_level level,
                  zyl_log_subject_t subject, const char* format, va_list args) {
  if (formatted_output == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  auto* state = static_cast<default_formatter_state*>(formatter->impl);

  va_list measuring;
  va_copy(measuring, args);
  const int message_length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  const char* subject_name = zyl_log_subject_name(subject);
  // A message that cannot be formatted leaves no room for itself and fails below.
  const size_t total_length = static_cast<size_t>(std::max(message_length, -1) + 1) +
                              std::strlen(subject_name) + kFixedLineLength;

  auto* line = static_cast<zyl_string*>(
      zyl_mem_acquire(formatter->allocator, sizeof(zyl_string) + total_length));
  zyl_log_line_formatting_data data = {};
  data.log_line_buffer = reinterpret_cast<char*>(line->bytes);
  data.total_length = total_length;
  data.level = level;
  data.subject_name = subject_name;
  data.format = format;
  data.date_format = state->date_format;
  data.allocator = formatter->allocator;
  if (zyl_format_standard_log_line(&data, args) != 0) {
    zyl_mem_release(formatter->allocator, line);
    return -1;
  }
  line->allocator = formatter->allocator;
  line->len = data.amount_written;
  *formatted_output = line;
  return 0;
}

void DefaultCleanUp(zyl_log_formatter* formatter) {
  zyl_mem_release(formatter->allocator, formatter->impl);
}

zyl_log_formatter_vtable default_formatter_vtable = {DefaultFormat, DefaultCleanUp};

}  // namespace

extern "C" {

int zyl_format_standard_log_line(zyl_log_line_formatting_data* data, va_list args) {
  const char* level_name = nullptr;
  if (zyl_log_level_name(data->level, &level_name) != 0) return -1;
  if (data->total_length == 0 || data->log_line_buffer == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  LineWriter line{data->log_line_buffer, data->total_length, data->total_length - 1};
  line.buffer[0] = '\0';

  if (!line.Append("[%s] [", level_name)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);

  if (line.RoomLeft()) {
    zyl_date_time now;
    zyl_date_time_init_now(&now);
    zyl_byte_buf rest = zyl_byte_buf_from_empty_array(line.buffer + line.position,
                                                      line.total_length - line.position);
    if (zyl_date_time_to_utc_time_str(&now, data->date_format, &rest) != 0) {
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
    line.position += rest.len;
  }

  if (line.RoomLeft()) {
    const char* thread_id = CurrentThreadIdText();
    if (thread_id == nullptr || !line.Append("] [%s] ", thread_id)) {
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
  }

  if (line.RoomLeft() && data->subject_name != nullptr) {
    if (!line.Append("[%s]", data->subject_name)) {
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
  }

  if (line.RoomLeft() && !line.Append(" - ")) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);

  if (line.RoomLeft()) {
    // The message is never cut: one that does not fit (with its line break) fails the line.
    const size_t space = line.room - line.position;
    const int written = std::vsnprintf(line.buffer + line.position, space, data->format, args);
    if (written < 0 || static_cast<size_t>(written) >= space) {
      line.buffer[line.position] = '\0';
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
    line.position += static_cast<size_t>(written);
  }

  // After a message the line break always fits; when the prefix alone filled the room only the
  // NUL fits, in the byte kept for it, and the line has no line break.
  if (std::snprintf(line.buffer + line.position, line.total_length - line.position, "\n") < 0) {
    return zyl_raise_error(ZYL_ERROR_UNKNOWN);
  }
  if (line.RoomLeft()) ++line.position;
  data->amount_written = line.position;
  return 0;
}

int zyl_log_formatter_init_default(zyl_log_formatter* formatter, zyl_allocator* allocator,
                                   const zyl_log_formatter_standard_options* options) {
  if (options->date_format != ZYL_DATE_FORMAT_RFC822 &&
      options->date_format != ZYL_DATE_FORMAT_ISO_8601 &&
      options->date_format != ZYL_DATE_FORMAT_ISO_8601_BASIC) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  auto* state = static_cast<default_formatter_state*>(
      zyl_mem_acquire(allocator, sizeof(default_formatter_state)));
  state->date_format = options->date_format;
  formatter->vtable = &default_formatter_vtable;
  formatter->allocator = allocator;
  formatter->impl = state;
  return 0;
}

}  // extern "C"
