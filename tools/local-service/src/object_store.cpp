/*
 * Answers GET and HEAD for stored objects, single byte ranges included, from files on disk. Handle
 * looks first for a test object placed by PutObject, then for a query's result file, and otherwise
 * answers 404. A GET response carries an open descriptor with an offset and a length instead of
 * the bytes themselves. The mutex guards the map from "bucket/key" to file name; result files are
 * reached through executions_ without it.
 */
#include "object_store.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>
#include <ctime>
#include <optional>

#include "crypto.h"

namespace quarlo_local {
namespace {

// "first" has two meanings: the start offset or, with suffix set, the number of bytes counted from
// the end. "last" is inclusive and stays unset for "bytes=n-".
struct ByteRange {
  bool suffix = false;  // "bytes=-n": the last n bytes
  uint64_t first = 0;
  std::optional<uint64_t> last;
};

// Accepts digits only, up to the end of the text: from_chars takes no sign or space for an
// unsigned type, "12x" stops before the end, and a number beyond 64 bits reports an error, so each
// of these gives false.
bool ReadNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// One range of the "bytes=" unit; anything else is ignored, and the whole object is served.
std::optional<ByteRange> ParseRange(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  const std::string_view range_text = header.substr(kUnit.size());
  if (range_text.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ByteRange range;
  uint64_t value = 0;
  if (dash == 0) {
    if (!ReadNumber(range_text.substr(1), value)) return std::nullopt;
    range.suffix = true;
    range.first = value;
    return range;
  }
  if (!ReadNumber(range_text.substr(0, dash), range.first)) return std::nullopt;
  // "bytes=5-" leaves last unset, meaning up to the end. A reversed range such as "bytes=5-2"
  // counts as malformed, so it is ignored and does not lead to a 416.
  if (dash + 1 < range_text.size()) {
    if (!ReadNumber(range_text.substr(dash + 1), value) || value < range.first) return std::nullopt;
    range.last = value;
  }
  return range;
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point time) {
  // Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January). The names are spelled out because
  // strftime's %a and %b follow the process locale, while HTTP dates are always English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

ObjectStore::~ObjectStore() {
  for (const auto& [key, name] : objects_) objects_folder_->Remove(name);
}

void ObjectStore::PutObject(const std::string& bucket_and_key, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A random name: an earlier run's object, never removed when it was killed, is no obstacle.
  const std::string name = "object-" + RandomHex(8);
  const std::string shown = (objects_folder_->Shown() / name).string();
  // O_EXCL makes a name that is already taken fail here, before the map is touched, where a plain
  // create would write into the existing file.
  const FileDescriptor file = objects_folder_->Open(name, O_WRONLY | O_CREAT | O_EXCL);
  if (!file.Valid()) throw std::runtime_error("cannot create the object file " + shown);
  std::size_t written = 0;
  // write may take fewer bytes than asked for, so each round goes on from where the last one
  // stopped. An empty object skips the loop and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      objects_folder_->Remove(name);
      throw std::runtime_error("cannot write the object file " + shown);
    }
    written += static_cast<std::size_t>(n);
  }
  // The map changes only once the new file is complete, so a failed write leaves the earlier
  // object being served.
  const auto previous = objects_.find(bucket_and_key);
  if (previous != objects_.end()) objects_folder_->Remove(previous->second);
  objects_[bucket_and_key] = name;
}

FileDescriptor ObjectStore::TestObject(const std::string& bucket_and_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = objects_.find(bucket_and_key);
  if (found == objects_.end()) return FileDescriptor();
  // Opened while the lock is held, so PutObject cannot remove the file between the lookup and the
  // open.
  return objects_folder_->Open(found->second, O_RDONLY);
}

ServiceResponse ObjectStore::Handle(const std::string& method, const std::string& bucket,
                                    const std::string& key, const std::string& range_header,
                                    const std::string& request_id) const {
  const std::string resource = "/" + bucket + (key.empty() ? "" : "/" + key);
  if (method != "GET" && method != "HEAD") {
    return XmlError(405, "MethodNotAllowed",
                    "The local service reads result objects only (GET and HEAD).", resource,
                    request_id);
  }
  if (bucket.empty() || key.empty()) {
    return XmlError(501, "NotImplemented", "The local service does not list buckets or objects.",
                    resource, request_id);
  }
  FileDescriptor opened = TestObject(bucket + "/" + key);
  // A result's file lives as long as its table; the answer holds the table until it is sent.
  std::shared_ptr<const ResultTable> result;
  if (!opened.Valid()) {
    result = executions_.ResultOfObject(bucket + "/" + key);
    if (result) opened = result->OpenResultFile();
  }
  struct stat info {};
  if (!opened.Valid() || ::fstat(opened.Get(), &info) != 0) {
    const std::optional<std::string> dropped =
        executions_.DroppedObjectMessage(bucket + "/" + key);
    return XmlError(404, "NoSuchKey", dropped.value_or("The specified key does not exist."),
                    resource, request_id);
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  ServiceResponse response;
  response.owner = result;
  response.content_type = "text/csv";
  response.headers.emplace_back("Accept-Ranges", "bytes");
  // The tag comes from the file's device, inode, size and modification time, so the content need
  // not be read to make it. It is not a hash of the bytes: equal content in two files gets
  // different tags.
  const std::string version = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) +
                              ":" + std::to_string(size) + ":" + std::to_string(info.st_mtime);
  response.headers.emplace_back("ETag", "\"" + Sha256Hex(version).substr(0, 32) + "\"");
  response.headers.emplace_back(
      "Last-Modified", HttpDate(std::chrono::system_clock::from_time_t(info.st_mtime)));
  // HEAD ends here with the full size: its Range header is not looked at and no read is noted.
  if (method == "HEAD") {
    response.head_only = true;
    response.head_length = size;
    return response;
  }
  response.file = std::make_shared<const FileDescriptor>(std::move(opened));
  response.file_length = size;
  const auto range = ParseRange(range_header);
  if (!range || size == 0) {
    executions_.NoteObjectRead(result, 0, size, size);
    return response;  // the whole object; an empty object has no range to refuse
  }
  uint64_t first = range->first;
  // The return above has dealt with size 0, so this cannot wrap around.
  uint64_t last = size - 1;
  if (range->suffix) {
    if (range->first == 0) {
      ServiceResponse refused = XmlError(416, "InvalidRange", "The requested range is not satisfiable",
                                         resource, request_id);
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    // With size 10, "bytes=-4" starts at 6, and "bytes=-20" asks for more than there is and starts
    // at 0.
    first = range->first >= size ? 0 : size - range->first;
  } else {
    if (first >= size) {
      ServiceResponse refused = XmlError(416, "InvalidRange", "The requested range is not satisfiable",
                                         resource, request_id);
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    // An end beyond the object is cut back: with size 10, "bytes=4-100" keeps last at 9 and sends
    // 6 bytes.
    if (range->last && *range->last < last) last = *range->last;
  }
  // The end passed here is exclusive, as in the whole-object call above, while last is inclusive.
  executions_.NoteObjectRead(result, first, last + 1, size);
  response.status = 206;
  response.file_offset = first;
  response.file_length = last - first + 1;
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
  return response;
}

}  // namespace quarlo_local
