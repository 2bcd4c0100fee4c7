// The layout evidence on a short disc of the input's packs, damaged at the input's rate and
// written in the input's layout, and on the input's bytes as they are: whatever the damage, the
// layout chosen is none or reads the records as the layout they were written in reads them
// (an all-zero R-W reads alike in several).

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disc/disc_time.h"
#include "ecc/encode.h"
#include "mkdump/rip_writer.h"
#include "rip/layout.h"
#include "subcode/interleave.h"
#include "subcode/q_channel.h"

namespace {

using tolvex::mkdump::RipLayout;
using tolvex::rip::SubchannelLayout;

constexpr RipLayout WRITTEN[] = {RipLayout::INTERLEAVED, RipLayout::SPLIT, RipLayout::PACKS,
                                 RipLayout::PACKS_WITH_PQ, RipLayout::RW_ONLY};
constexpr SubchannelLayout READ[] = {SubchannelLayout::INTERLEAVED, SubchannelLayout::CHANNEL_SPLIT,
                                     SubchannelLayout::PACKS, SubchannelLayout::PACKS_WITH_PQ,
                                     SubchannelLayout::INTERLEAVED};

std::vector<std::uint8_t> disc(const std::uint8_t* data, std::size_t size, std::size_t sectors) {
  std::vector<tolvex::Pack> packs(sectors * tolvex::PACKS_PER_SECTOR);
  for (std::size_t k = 0; k < packs.size(); ++k) {
    for (std::size_t j = 0; j < tolvex::PACK_SIZE; ++j)
      packs[k][j] = size ? data[(k * tolvex::PACK_SIZE + j) % size] & 0x3F : 0;
    tolvex::encode_pack(packs[k]);
  }
  std::vector<std::uint8_t> subcode((sectors + 2) * tolvex::SECTOR_SIZE, 0);
  tolvex::interleave_packs(packs, 0, subcode);
  for (std::size_t s = 0; s < sectors; ++s) {
    tolvex::QBytes q{0x01, 0x01, 0x01};
    tolvex::put_bcd_msf(q.data() + 3, static_cast<std::int64_t>(s));
    tolvex::put_bcd_msf(q.data() + 7, static_cast<std::int64_t>(s) + tolvex::PREGAP_FRAMES);
    tolvex::set_q_crc(q);
    tolvex::put_q_in_sector(q, std::span<std::uint8_t, tolvex::SECTOR_SIZE>(
                                   subcode.data() + s * tolvex::SECTOR_SIZE, tolvex::SECTOR_SIZE));
  }
  return subcode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t form = data[0] % 5;
  const unsigned rate = data[1];
  const std::size_t sectors = 3 + data[2] % 16;
  std::uint32_t state = 0x9E3779B9u ^ data[3];
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<std::uint8_t> subcode = disc(data + 4, size - 4, sectors);
  for (std::uint8_t& byte : subcode) {
    if ((next() & 0xFF) < rate) byte ^= static_cast<std::uint8_t>(next());
  }
  const std::vector<std::uint8_t> records =
      tolvex::mkdump::subchannel_in_layout(subcode, sectors, WRITTEN[form]);
  const tolvex::rip::LayoutChoice choice =
      tolvex::rip::choose_layout(tolvex::rip::gather_evidence(records, 1 << 20));
  if (choice.layout && *choice.layout != READ[form]) {
    std::vector<std::uint8_t> chosen(records.size()), written(records.size());
    tolvex::rip::convert_records(*choice.layout, records, chosen);
    tolvex::rip::convert_records(READ[form], records, written);
    if (chosen != written) std::abort();
  }
  // The input's own bytes, whatever they are: judged without a fault, converted in full.
  const std::size_t raw = (size / tolvex::SECTOR_SIZE) * tolvex::SECTOR_SIZE;
  const std::span<const std::uint8_t> bytes(data, raw);
  const tolvex::rip::LayoutChoice any =
      tolvex::rip::choose_layout(tolvex::rip::gather_evidence(bytes, 1 << 20));
  std::vector<std::uint8_t> converted(raw);
  tolvex::rip::convert_records(any.layout.value_or(SubchannelLayout::INTERLEAVED), bytes,
                               converted);
  return 0;
}
