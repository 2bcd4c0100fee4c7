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

SubRecord split_channels(SectorBytes sector) {
  SubRecord record{};
  for (std::size_t block = 0; block < CHANNEL_COUNT; ++block) {
    const unsigned bit = 7 - static_cast<unsigned>(block);
    for (std::size_t k = 0; k < CHANNEL_BLOCK_SIZE; ++k) {
      unsigned byte = 0;
      for (std::size_t j = 0; j < 8; ++j) byte = (byte << 1) | ((sector[8 * k + j] >> bit) & 1U);
      record[CHANNEL_BLOCK_SIZE * block + k] = static_cast<std::uint8_t>(byte);
    }
  }
  return record;
}

std::optional<FatalError> write_cdg_pack(OutputSink& cdg, const Pack& pack) {
  return append_record(cdg, pack, "write cdg output");
}

std::optional<FatalError> write_sub_sector(OutputSink& sub, SectorBytes sector) {
  return append_record(sub, split_channels(sector), "write sub output");
}

}  // namespace tolvex
