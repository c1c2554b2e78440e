#pragma once
// Texts of enumeration values that a service sent but the models do not know, so that a value
// read into a model and written out again keeps its text.

#include <cstdint>
#include <map>
#include <string>

#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Utils {

class EnumParseOverflowContainer {
 public:
  // Keeps the text and returns the value the model stores for it: the text's hash, unless that
  // value already stands for a different text, in which case the next free value after it. The
  // same text always gets the same value back.
  int32_t StoreOverflow(int32_t hash, const std::string& text);

  // The text of a value from StoreOverflow, valid until the container is destroyed; "" (and an
  // Error line) for an unknown value.
  const std::string& RetrieveOverflow(int32_t value) const;

 private:
  mutable Threading::ReaderWriterLock lock_;
  std::map<int32_t, std::string> texts_;
  const std::string empty_;
};

void InitEnumOverflowContainer();
void CleanupEnumOverflowContainer();
// Null outside start-up and shut-down.
EnumParseOverflowContainer* GetEnumOverflowContainer();

}  // namespace Zyl::Utils

namespace Zyl {
using Utils::CleanupEnumOverflowContainer;
using Utils::GetEnumOverflowContainer;
using Utils::InitEnumOverflowContainer;
}  // namespace Zyl
