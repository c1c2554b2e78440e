/*
 * Puts the compression error table into the common library and takes it out again, with one
 * process-wide flag pairing the two calls. A clean-up without a start-up does nothing, and a
 * start-up after a clean-up registers the table anew.
 */
#include <zyl/common/common_library.h>
#include <zyl/compression/compression.h>

namespace {

const zyl_error_info kCompressionErrors[] = {
    ZYL_DEFINE_ERROR_INFO(ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL,
                          "Compression encountered an unknown symbol.", "zyl-c-compression"),
};

const zyl_error_info_list kCompressionErrorList = {
    kCompressionErrors, sizeof(kCompressionErrors) / sizeof(kCompressionErrors[0])};

// A plain flag: start-up and clean-up run on one thread.
bool compression_library_initialized = false;

}  // namespace

extern "C" {

void zyl_compression_library_init(zyl_allocator* allocator) {
  if (compression_library_initialized) return;
  compression_library_initialized = true;
  zyl_common_library_init(allocator);
  zyl_register_error_info(&kCompressionErrorList);
}

void zyl_compression_library_clean_up(void) {
  if (!compression_library_initialized) return;
  compression_library_initialized = false;
  // Reverse of the start-up order: the table goes while the common library is still up.
  zyl_unregister_error_info(&kCompressionErrorList);
  zyl_common_library_clean_up();
}

}  // extern "C"
