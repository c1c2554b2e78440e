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

// The value a model stores for a text its enumeration (values 1 to lastModelledValue) does not
// model: kept in the container under its hash, so the value writes back as the same text. A hash
// that falls on NOT_SET or a modelled value starts its search in the negative range instead, where
// no modelled value lies. Without the container, and for the empty text, NOT_SET (0).
int32_t EnumOverflowValue(int32_t hash, const std::string& text, int32_t lastModelledValue);
// The text kept for such a value; "" without the container.
std::string EnumOverflowName(int32_t value);

}  // namespace Zyl::Utils

namespace Zyl {
using Utils::CleanupEnumOverflowContainer;
using Utils::EnumOverflowName;
using Utils::EnumOverflowValue;
using Utils::GetEnumOverflowContainer;
using Utils::InitEnumOverflowContainer;
}  // namespace Zyl
