// The handler right of a TLS handler that waits for the negotiated protocol and puts the
// protocol's own handler in its place.
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/io/io.h>
#include <zyl/io/tls_channel_handler.h>

#include <cstring>

namespace {

// Holds the callback and user data from construction until one tagged message arrives from the TLS
// handler. ProcessRead then asks the callback for the next handler, swaps a new slot into the
// channel and installs that handler there. The callback's choice is needed before the swap,
// because the swap ends this handler's life.
struct alpn_handler {
  zyl_tls_on_protocol_negotiated* on_protocol_negotiated;
  void* user_data;
};

int ProcessRead(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
  // The payload is the raw bytes of a zyl_byte_buf struct, not the protocol text, so any other
  // length is refused before the copy.
  if (message->message_tag != ZYL_TLS_NEGOTIATED_PROTOCOL_MESSAGE ||
      message->message_data.len != sizeof(zyl_byte_buf)) {
    return zyl_raise_error(ZYL_IO_MISSING_ALPN_MESSAGE);
  }
  auto* impl = static_cast<alpn_handler*>(handler->impl);
  zyl_byte_buf protocol;
  // A shallow copy: protocol.buffer still points at the sender's bytes.
  std::memcpy(&protocol, message->message_data.buffer, sizeof(protocol));
  zyl_channel_slot* new_slot = zyl_channel_slot_new(slot->channel);
  if (new_slot == nullptr) return -1;
  zyl_channel_handler* next = impl->on_protocol_negotiated(new_slot, &protocol, impl->user_data);
  if (next == nullptr) {
    // The callback declined, so the unused slot is released here; the old slot stays in place.
    zyl_mem_release(new_slot->alloc, new_slot);
    return zyl_raise_error(ZYL_IO_UNHANDLED_ALPN_PROTOCOL_MESSAGE);
  }
  // Reached only on success: each error return above leaves the message unreleased.
  zyl_mem_release(message->allocator, message);
  // Replacing the slot destroys this handler: nothing of it is touched afterwards.
  zyl_channel_slot_replace(slot, new_slot);
  zyl_channel_slot_set_handler(new_slot, next);
  return 0;
}

int Shutdown(zyl_channel_handler*, zyl_channel_slot* slot, zyl_channel_direction dir, int error_code,
             bool free_scarce_resources_immediately) {
  // Nothing is buffered here, so completion is reported at once with the arguments unchanged.
  return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

// Room for exactly one message of the size ProcessRead accepts.
size_t InitialWindowSize(zyl_channel_handler*) { return sizeof(zyl_byte_buf); }
size_t MessageOverhead(zyl_channel_handler*) { return 0; }

void Destroy(zyl_channel_handler* handler) {
  // Copied out first, since the handler that holds the pointer is itself released last.
  zyl_allocator* alloc = handler->alloc;
  zyl_mem_release(alloc, handler->impl);
  zyl_mem_release(alloc, handler);
}

const zyl_channel_handler_vtable kAlpnHandlerVtable = {
    ProcessRead, nullptr, nullptr, Shutdown, InitialWindowSize, MessageOverhead, Destroy, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" zyl_channel_handler* zyl_tls_alpn_handler_new(zyl_allocator* allocator,
                                                         zyl_tls_on_protocol_negotiated* on_protocol_negotiated,
                                                         void* user_data) {
  auto* handler = static_cast<zyl_channel_handler*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_channel_handler)));
  auto* impl = static_cast<alpn_handler*>(zyl_mem_calloc(allocator, 1, sizeof(alpn_handler)));
  impl->on_protocol_negotiated = on_protocol_negotiated;
  impl->user_data = user_data;
  handler->vtable = &kAlpnHandlerVtable;
  // Destroy releases both allocations through this allocator.
  handler->alloc = allocator;
  handler->impl = impl;
  return handler;
}
