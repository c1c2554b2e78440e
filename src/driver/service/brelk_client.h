#pragma once
// The driver's wrapper around the SDK's object-storage client, used by the result download for
// two things only: the result object's length (HeadObject) and one byte range of it read straight
// into memory that the caller set aside (a ranged GetObject). A client is used by one thread at a
// time; every reader of a stream or of a part has its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driver/service/brelk_range.h"
#include "driver/sql_exception.h"

class ConnectionSettings;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
namespace Zyl::Brelk {
class BrelkClient;
}
namespace Zyl::Client {
class ClientConfiguration;
}

// Object storage refused to let the result object be read. Its SQLSTATE is HY000; the automatic
// fetcher choice recognises the type and streams the result instead.
class BrelkAccessDenied : public SqlException {
 public:
  using SqlException::SqlException;
  ~BrelkAccessDenied() override;
};

// What the block reader needs of object storage; tests serve it from memory.
class BrelkObjectReader {
 public:
  virtual ~BrelkObjectReader() = default;
  // The object's length. Failures: BrelkAccessDenied, else SqlException HY000.
  virtual uint64_t FetchBrelkFileLength(const BrelkFileInfo& info) = 0;
  // Reads the range of `info` (position to position + blockSize, cut at info.fileLength) into
  // [room, room + roomSize), roomSize being the range's length, and returns the bytes written.
  // A reply that is not exactly that range of an object of info.fileLength bytes is SqlException
  // HY000 naming the range. The read ends early (HY000) once `stop` reads true.
  virtual uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room,
                                         uint64_t roomSize, const std::atomic<bool>& stop) = 0;
};

// A reader over the connection's settings (kept by reference: the caller keeps them alive) and
// credentials provider.
using BrelkReaderMaker =
    std::function<std::unique_ptr<BrelkObjectReader>(const ConnectionSettings& settings)>;

class BrelkClient : public BrelkObjectReader {
 public:
  // Builds the SDK client; the settings' read failures (a timeout that is no number) leave here.
  BrelkClient(const ConnectionSettings& settings,
              std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider);
  ~BrelkClient() override;
  BrelkClient(const BrelkClient&) = delete;
  BrelkClient& operator=(const BrelkClient&) = delete;

  uint64_t FetchBrelkFileLength(const BrelkFileInfo& info) override;
  uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room, uint64_t roomSize,
                                 const std::atomic<bool>& stop) override;

 private:
  const ConnectionSettings& settings_;
  std::unique_ptr<Zyl::Brelk::BrelkClient> client_;
};

// The query clients' configuration (Zyl::Client::ClientConfiguration of the connection) with the
// endpoint override of object storage: BrelkEndpointOverride, else none (the rule set decides).
Zyl::Client::ClientConfiguration BuildBrelkConfiguration(const ConnectionSettings& settings);

// The makers of BrelkClient readers over `provider`.
BrelkReaderMaker BrelkClientMaker(std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider);
