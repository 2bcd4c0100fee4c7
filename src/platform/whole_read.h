#pragma once

// The whole-file read that both platform layers share: a buffer sized from the file's length,
// not zero-filled, and a one-byte read once it is full to tell whether the file goes on (a
// device, a pipe, a file that grew meanwhile); then the buffer doubles, so that an input of n
// bytes costs O(n) copying. A buffer that cannot be had is reported with its size.

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/platform.h"

namespace tolvex::platform {

struct Filled {
  std::optional<SystemError> error;
  std::optional<std::uint64_t> unallocated_size;
};

inline std::optional<std::uint64_t> resize_or_size(FileBytes& bytes, std::size_t size) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return size;
  } catch (const std::length_error&) {
    return size;
  }
  return std::nullopt;
}

/// `read(into, wanted)` reads from the open file once.
template <typename Read>
Filled read_to_end(FileBytes& bytes, std::size_t expected, Read read) {
  constexpr std::size_t FIRST_GROWTH = 65536;
  if (auto size = resize_or_size(bytes, expected)) return Filled{std::nullopt, size};
  std::size_t filled = 0;
  for (;;) {
    std::uint8_t probe = 0;
    const bool room = filled < bytes.size();
    const ReadSome some =
        room ? read(bytes.data() + filled, bytes.size() - filled) : read(&probe, 1);
    if (some.error) return Filled{some.error, std::nullopt};
    if (some.got == 0) break;
    if (!room) {
      const std::size_t grown = std::max(2 * bytes.size(), FIRST_GROWTH);
      if (auto size = resize_or_size(bytes, grown)) return Filled{std::nullopt, size};
      bytes[filled] = probe;
    }
    filled += some.got;
  }
  bytes.resize(filled);
  return {};
}

}  // namespace tolvex::platform
