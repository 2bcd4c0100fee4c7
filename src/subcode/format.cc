/*
 * Regroups 96-byte sectors between one byte per slot and one 12-byte block per channel, and
 * appends packs and split sectors to buffered sinks. Both portable regroupings rest on the same
 * 8x8 bit transpose, so each undoes the other. The writers return a FatalError built from the
 * sink's subject when the sink fails, and nothing on success.
 */
#include "subcode/format.h"

#include <string>

namespace tolvex {
namespace {

std::optional<FatalError> append_record(OutputSink& sink, std::span<const std::uint8_t> record,
                                        const char* context) {
  if (auto error = sink_append(sink, record)) {
    return output_failure(context, *error, sink.subject);
  }
  return std::nullopt;
}

}  // namespace

void split_channels_portable(SectorBytes sector, SubRecordSpan out) {
  for (std::size_t k = 0; k < CHANNEL_BLOCK_SIZE; ++k) {
    std::uint64_t rows = 0;
    for (std::size_t j = 0; j < 8; ++j) rows = (rows << 8) | sector[8 * k + j];
    const std::uint64_t columns = transpose_bit_matrix(rows);
    for (std::size_t block = 0; block < CHANNEL_COUNT; ++block) {
      // For k = 1 and block = 2, sector bytes 8..15 give out[25], cut from the columns by a shift
      // of 40.
      out[CHANNEL_BLOCK_SIZE * block + k] = static_cast<std::uint8_t>(columns >> (56 - 8 * block));
    }
  }
}

void merge_channels_portable(SectorBytes record, SubRecordSpan out) {
  for (std::size_t k = 0; k < CHANNEL_BLOCK_SIZE; ++k) {
    std::uint64_t rows = 0;
    for (std::size_t c = 0; c < CHANNEL_COUNT; ++c)
      rows = (rows << 8) | record[CHANNEL_BLOCK_SIZE * c + k];
    const std::uint64_t bytes = transpose_bit_matrix(rows);
    for (std::size_t j = 0; j < 8; ++j)
      out[8 * k + j] = static_cast<std::uint8_t>(bytes >> (56 - 8 * j));
  }
}

SubRecord split_channels(SectorBytes sector) {
  SubRecord record;
  split_channels_into(sector, record);
  return record;
}

std::optional<FatalError> write_cdg_pack(OutputSink& cdg, std::span<const Gf64, PACK_SIZE> pack) {
  return append_record(cdg, pack, "write cdg output");
}

std::optional<FatalError> write_sub_sector(OutputSink& sub, SectorBytes sector) {
  // Room has to come first: the split writes a full 96 bytes at sub.used, which moves on only once
  // they are in place.
  if (auto error = sink_make_room(sub, SECTOR_SIZE)) {
    return output_failure("write sub output", *error, sub.subject);
  }
  split_channels_into(sector, SubRecordSpan(sub.buffer.data() + sub.used, SECTOR_SIZE));
  sub.used += SECTOR_SIZE;
  return std::nullopt;
}

}  // namespace tolvex
