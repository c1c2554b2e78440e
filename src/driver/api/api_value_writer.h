#pragma once
// Writing a value read back from a request into the application's buffer in the width of its
// alternative: 2, 4 or 8 bytes, or text through an OutputStringBuffer.

#include <sql.h>

#include <string>
#include <type_traits>
#include <variant>

#include "driver/common/application_value.h"
#include "driver/string_converter.h"

namespace api {

template <class Variant, class Length>
SQLRETURN WriteValue(const Variant& value, SQLPOINTER destination, Length* length,
                     const OutputStringBuffer<Length>& text_output) {
  return std::visit(
      [&](const auto& alternative) -> SQLRETURN {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return text_output(alternative);
        } else {
          StoreOutput(static_cast<T*>(destination), alternative);
          StoreOutput(length, static_cast<Length>(sizeof(T)));
          return SQL_SUCCESS;
        }
      },
      value);
}

}  // namespace api
