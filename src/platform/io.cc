/*
 * Collects output bytes in a fixed buffer, hands them on to a file or a byte vector in larger
 * pieces, and prints messages to standard error or into a string. An append first drains a buffer
 * too full for the record, so what the last append left needs a closing sink_flush. Errors come
 * back as values.
 */
#include "platform/io.h"

#include <algorithm>
#include <utility>

namespace tolvex {

std::optional<platform::SystemError> sink_drain(OutputSink& sink) {
  const std::span<const std::uint8_t> pending{sink.buffer.data(), sink.used};
  // Emptied before the write, so the bytes of a failed write are dropped and a later flush does
  // not send them again.
  sink.used = 0;
  if (sink.memory != nullptr) {
    sink.memory->insert(sink.memory->end(), pending.begin(), pending.end());
    return std::nullopt;
  }
  return platform::write_all(sink.file, pending);
}

std::optional<platform::SystemError> sink_drain_full(OutputSink& sink) {
  // Needs used to be at least OUTPUT_BUFFER_SIZE, or the subtraction wraps. 8200 used bytes leave
  // a rest of 8, moved to the start even when the write fails.
  const std::size_t rest = sink.used - OUTPUT_BUFFER_SIZE;
  sink.used = OUTPUT_BUFFER_SIZE;
  const auto error = sink_drain(sink);
  std::copy_n(sink.buffer.begin() + OUTPUT_BUFFER_SIZE, rest, sink.buffer.begin());
  sink.used = rest;
  return error;
}

std::optional<platform::SystemError> sink_append(OutputSink& sink,
                                                 std::span<const std::uint8_t> record) {
  if (auto error = sink_make_room(sink, record.size())) return error;
  std::copy(record.begin(), record.end(),
            sink.buffer.begin() + static_cast<std::ptrdiff_t>(sink.used));
  sink.used += record.size();
  return std::nullopt;
}

std::optional<platform::SystemError> sink_flush(OutputSink& sink) {
  if (sink.used == 0) return std::nullopt;
  return sink_drain(sink);
}

FatalError output_failure(const char* context, platform::SystemError error, std::string subject) {
  return FatalError{std::string(context) + ": " + platform::error_record(error),
                    std::move(subject)};
}

std::optional<FatalError> print(Console& console, std::string_view text) {
  if (console.capture != nullptr) {
    console.capture->append(text);
    return std::nullopt;
  }
  if (auto error = platform::write_stderr(text)) {
    return FatalError{"failed printing to stderr: " + platform::error_text(*error)};
  }
  return std::nullopt;
}

}  // namespace tolvex
