#pragma once
// Object streams standing in for runtime input streams: InputStream carries a ready runtime
// stream record whose operations call back into the object, and StdIOStreamInputStream reads a
// standard stream through it. The runtime may hold references on the record; while it does, the
// object keeps itself alive (RefCounted).

#include <zyl/io/stream.h>

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "crt/wrappers/ref_counted.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Io {

class InputStream : public std::enable_shared_from_this<InputStream>,
                    public RefCounted<InputStream> {
 public:
  virtual ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  virtual bool IsValid() const;

  // The runtime record; its implementation pointer is this object.
  zyl_input_stream* GetUnderlyingStream() noexcept { return &underlyingStream_; }

 protected:
  explicit InputStream(zyl_allocator* allocator);

  // Adds what it reads to the buffer's free space (capacity - len) and to len.
  virtual bool ReadImpl(zyl_byte_buf& buffer) = 0;
  virtual zyl_stream_status GetStatusImpl() const = 0;
  // Negative on failure.
  virtual int64_t GetLengthImpl() const = 0;
  virtual bool SeekImpl(int64_t offset, zyl_stream_seek_basis basis) = 0;

  zyl_allocator* allocator_;

 private:
  static int Seek(zyl_input_stream* stream, int64_t offset, zyl_stream_seek_basis basis);
  static int Read(zyl_input_stream* stream, zyl_byte_buf* buffer);
  static int GetStatus(zyl_input_stream* stream, zyl_stream_status* status);
  static int GetLength(zyl_input_stream* stream, int64_t* length);
  static void Acquire(zyl_input_stream* stream);
  static void Release(zyl_input_stream* stream);
  static const zyl_input_stream_vtable kVtable;

  zyl_input_stream underlyingStream_;
};

// Reads a standard stream it shares with its creator. The stream's own exception mask applies.
class StdIOStreamInputStream : public InputStream {
 public:
  StdIOStreamInputStream(std::shared_ptr<std::iostream> stream, zyl_allocator* allocator) noexcept;
  ~StdIOStreamInputStream() override;

 protected:
  // True when a byte was read, or none was because the stream is at its end.
  bool ReadImpl(zyl_byte_buf& buffer) override;
  zyl_stream_status GetStatusImpl() const override;
  int64_t GetLengthImpl() const override;
  // Basis 0 from the beginning, 2 from the end; the stream's error states are cleared first.
  bool SeekImpl(int64_t offset, zyl_stream_seek_basis basis) override;

 private:
  std::shared_ptr<std::iostream> stream_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
