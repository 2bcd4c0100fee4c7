#pragma once

// Buffered outputs and the console, over the platform layer or, in tests, over memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fatal.h"
#include "platform/platform.h"

namespace tolvex {

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;
/// Room past the buffer's size that a writer may fill in place before the buffer goes to the
/// file (by sink_drain_full): a run of packs need not stop short at the buffer's end.
inline constexpr std::size_t OUTPUT_SLACK = 1024;

/// A write buffer in front of a file, or in front of a byte vector in tests. It holds
/// OUTPUT_BUFFER_SIZE bytes; only a writer that drains it with sink_drain_full goes beyond.
struct OutputSink {
  platform::NativeFile file = platform::NO_FILE;
  std::vector<std::uint8_t>* memory = nullptr;
  std::array<std::uint8_t, OUTPUT_BUFFER_SIZE + OUTPUT_SLACK> buffer{};
  std::size_t used = 0;
  /// The output as a fatal report names it, e.g. `output "out.cdg"`.
  std::string subject;
};

/// Appends one record (at most a buffer long); the buffer goes to the file first when it
/// cannot take the record.
std::optional<platform::SystemError> sink_append(OutputSink& sink,
                                                 std::span<const std::uint8_t> record);
/// Writes the buffer to its file (or memory) and empties it.
std::optional<platform::SystemError> sink_drain(OutputSink& sink);
/// For a buffer filled into its slack: writes its first OUTPUT_BUFFER_SIZE bytes and keeps the
/// rest, moved to its start.
std::optional<platform::SystemError> sink_drain_full(OutputSink& sink);

/// Room for `size` more bytes (at most a buffer) behind `used`, the buffer going to the file
/// first when it cannot take them.
inline std::optional<platform::SystemError> sink_make_room(OutputSink& sink, std::size_t size) {
  if (sink.used + size <= OUTPUT_BUFFER_SIZE) return std::nullopt;
  return sink_drain(sink);
}
/// Writes out whatever the buffer holds.
std::optional<platform::SystemError> sink_flush(OutputSink& sink);

/// The fatal error of an output: the context ("write cdg output", …), the system error and the
/// output it concerns.
FatalError output_failure(const char* context, platform::SystemError error, std::string subject);

/// Standard error, or a string in tests.
struct Console {
  std::string* capture = nullptr;
};

/// Writes one finished message with one call; a failure is fatal for the run.
std::optional<FatalError> print(Console& console, std::string_view text);

}  // namespace tolvex
