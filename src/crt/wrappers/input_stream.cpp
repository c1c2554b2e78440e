/*
 * Lets the runtime read C++ stream objects through a table of plain functions. Each table entry
 * recovers the object from the record's implementation pointer and forwards to a virtual method,
 * turning a false or negative result into a raised runtime error. The standard-stream class at the
 * end supplies those methods on top of an iostream, whose position and error flags are the state
 * that successive calls share.
 */
#include "crt/wrappers/input_stream.h"

#include <zyl/common/error.h>
#include <zyl/io/io.h>

#include <istream>

namespace Zyl {
namespace Crt {
namespace Io {

namespace {
InputStream* ObjectOf(zyl_input_stream* stream) { return static_cast<InputStream*>(stream->impl); }
}  // namespace

// The entries are positional, so their order has to match the fields of the runtime's table.
const zyl_input_stream_vtable InputStream::kVtable = {Seek,      Read,    GetStatus,
                                                      GetLength, Acquire, Release};

InputStream::InputStream(zyl_allocator* allocator) : allocator_(allocator), underlyingStream_{} {
  underlyingStream_.impl = this;
  underlyingStream_.vtable = &kVtable;
}

InputStream::~InputStream() = default;

bool InputStream::IsValid() const { return GetStatusImpl().is_valid; }

int InputStream::Seek(zyl_input_stream* stream, int64_t offset, zyl_stream_seek_basis basis) {
  // Cleared first, so that a code found after a failure comes from this call and not from an
  // earlier one.
  zyl_reset_error();
  if (ObjectOf(stream)->SeekImpl(offset, basis)) return 0;
  // A code the implementation raised itself says more than the generic one.
  return zyl_raise_error(zyl_last_error() != 0 ? zyl_last_error() : ZYL_IO_STREAM_SEEK_FAILED);
}

int InputStream::Read(zyl_input_stream* stream, zyl_byte_buf* buffer) {
  zyl_reset_error();
  if (ObjectOf(stream)->ReadImpl(*buffer)) return 0;
  return zyl_raise_error(zyl_last_error() != 0 ? zyl_last_error() : ZYL_IO_STREAM_READ_FAILED);
}

int InputStream::GetStatus(zyl_input_stream* stream, zyl_stream_status* status) {
  *status = ObjectOf(stream)->GetStatusImpl();
  return 0;
}

int InputStream::GetLength(zyl_input_stream* stream, int64_t* length) {
  const int64_t value = ObjectOf(stream)->GetLengthImpl();
  // The length is written on success alone; after a failure the caller's variable keeps its old
  // value.
  if (value < 0) return zyl_raise_error(ZYL_IO_STREAM_READ_FAILED);
  *length = value;
  return 0;
}

void InputStream::Acquire(zyl_input_stream* stream) { ObjectOf(stream)->AcquireRef(); }

void InputStream::Release(zyl_input_stream* stream) { ObjectOf(stream)->ReleaseRef(); }

StdIOStreamInputStream::StdIOStreamInputStream(std::shared_ptr<std::iostream> stream,
                                               zyl_allocator* allocator) noexcept
    : InputStream(allocator), stream_(std::move(stream)) {}

StdIOStreamInputStream::~StdIOStreamInputStream() = default;

bool StdIOStreamInputStream::ReadImpl(zyl_byte_buf& buffer) {
  // With a capacity of 4096 and len 1000, up to 3096 bytes are requested; if 500 arrive, len
  // becomes 1500.
  const size_t room = buffer.capacity - buffer.len;
  stream_->read(reinterpret_cast<char*>(buffer.buffer + buffer.len),
                static_cast<std::streamsize>(room));
  const std::streamsize read = stream_->gcount();
  buffer.len += static_cast<size_t>(read);
  // End of stream is tested before the status, because a read cut short by the end sets failbit
  // along with eofbit and the status would then call the stream invalid.
  if (read > 0 || stream_->eof()) return true;
  const zyl_stream_status status = GetStatusImpl();
  return status.is_valid && !status.is_end_of_stream;
}

zyl_stream_status StdIOStreamInputStream::GetStatusImpl() const {
  zyl_stream_status status;
  status.is_end_of_stream = stream_->eof();
  status.is_valid = !stream_->fail() && !stream_->bad();
  return status;
}

int64_t StdIOStreamInputStream::GetLengthImpl() const {
  // The result covers the whole stream, not what is left: at position 4 of 10 bytes it is 10, and
  // the position goes back to 4.
  const std::streampos position = stream_->tellg();
  stream_->seekg(0, std::ios_base::end);
  int64_t length = -1;
  if (!stream_->fail() && !stream_->bad()) length = static_cast<int64_t>(stream_->tellg());
  stream_->seekg(position);
  return length;
}

bool StdIOStreamInputStream::SeekImpl(int64_t offset, zyl_stream_seek_basis basis) {
  // A stream that throws on its bad state throws here, by its own choice.
  stream_->clear();
  std::ios_base::seekdir direction;
  if (basis == ZYL_SSB_BEGIN) {
    direction = std::ios_base::beg;
  } else if (basis == ZYL_SSB_END) {
    direction = std::ios_base::end;
  } else {
    // Raised here so that Seek passes this code on instead of its generic seek failure.
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return false;
  }
  stream_->seekg(static_cast<std::streamoff>(offset), direction);
  return !stream_->fail() && !stream_->bad();
}


}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
