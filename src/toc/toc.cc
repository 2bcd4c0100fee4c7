/*
 * Turns the raw table of contents into a lead-out and a track list, and a lead-out into a range of
 * sector indices. Parsing checks the length field, the descriptor count and the last track number
 * in that order, and the first broken condition ends it with a message in the result instead of an
 * exception. Later reads rely on the earlier checks for their bounds.
 */
#include "toc/toc.h"

#include <cstddef>
#include <cstdio>

#include "disc/disc_time.h"

namespace tolvex {
namespace {

constexpr std::size_t LENGTH_FIELD_SIZE = 2;
constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t DESCRIPTOR_SIZE = 8;

// The caller must have checked that offset + size lies within bytes; at most four bytes fit the
// result.
std::uint32_t read_be(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < size; ++k) value = (value << 8) | bytes[offset + k];
  return value;
}

TocResult failure(std::string error) {
  return TocResult{false, 0, std::move(error), {}};
}

std::string length_mismatch(const char* condition, std::size_t expected, std::size_t actual) {
  return std::string("assertion failed: ") + condition + " (expected length " +
         std::to_string(expected) + ", actual length " + std::to_string(actual) + ")";
}

}  // namespace

TocResult parse_toc(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size < LENGTH_FIELD_SIZE) {
    return failure("assertion failed: toc.len() >= 2 (toc length " + std::to_string(size) + ")");
  }
  const std::size_t data_length = read_be(bytes, 0, LENGTH_FIELD_SIZE);
  if (data_length + LENGTH_FIELD_SIZE != size) {
    return failure(length_mismatch("data_length + 2 == toc.len()", data_length + 2, size));
  }
  // A data length below the first and last track bytes holds no descriptor at all.
  const std::size_t track_count =
      data_length < LENGTH_FIELD_SIZE ? 0 : (data_length - LENGTH_FIELD_SIZE) / DESCRIPTOR_SIZE;
  if (track_count == 0) return failure("assertion failed: track_count > 0");
  // The division above rounds down, so leftover bytes show up here: data length 13 gives one
  // descriptor and 12 bytes, not 15.
  if (HEADER_SIZE + DESCRIPTOR_SIZE * track_count != size) {
    return failure(length_mismatch("4 + 8 * track_count == toc.len()",
                                   HEADER_SIZE + DESCRIPTOR_SIZE * track_count, size));
  }
  const std::size_t last_descriptor = HEADER_SIZE + DESCRIPTOR_SIZE * (track_count - 1);
  const std::uint8_t track_number = bytes[last_descriptor + 2];
  if (track_number != LEAD_OUT_TRACK) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "assertion failed: last track number == 0xAA (found 0x%02X, expected 0xAA)",
                  track_number);
    return failure(text);
  }
  TocResult result{true, read_be(bytes, last_descriptor + 4, 4), {}, {}};
  // Stops before the lead-out, so a table holding nothing else succeeds with no tracks.
  for (std::size_t at = HEADER_SIZE; at < last_descriptor; at += DESCRIPTOR_SIZE) {
    result.tracks.push_back(TocTrack{bytes[at + 2], static_cast<std::uint8_t>(bytes[at + 1] & 0x0F),
                                     read_be(bytes, at + 4, 4)});
  }
  return result;
}

SectorRange make_range(std::uint64_t lead_out) {
  // The sum is 64 bits wide because a lead-out of 0xFFFFFFFF plus the offset would wrap in 32.
  const auto start = static_cast<std::uint64_t>(LBA_OFFSET);
  return SectorRange{start, start + lead_out, lead_out};
}

}  // namespace tolvex
