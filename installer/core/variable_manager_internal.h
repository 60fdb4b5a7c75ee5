// Helpers shared by the store's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace variable_detail {

// Copies at most size - 1 characters of `text` into `buffer` and terminates
// it; nothing for a null buffer or a size below 1.
void copyOut(char* buffer, int32_t size, std::string_view text) noexcept;

}  // namespace variable_detail

// The condition buffer starts at, and grows in multiples of, this many bytes.
constexpr int32_t kConditionBufferStep = 2048;
