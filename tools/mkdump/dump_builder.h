#pragma once

// Synthetic disc dumps: a lead-in, a program of packs from LBA 0 and a lead-out area, with the
// faults a damaged disc shows injected on request.

#include <cstdint>
#include <optional>
#include <vector>

#include "subcode/format.h"

namespace tolvex::mkdump {

using Bytes = std::vector<std::uint8_t>;

struct Burst {
  std::int64_t first_lba = 0;
  std::size_t sectors = 0;
};

struct PackDamage {
  std::size_t packs = 0;    // how many packs
  std::size_t symbols = 0;  // damaged symbols in each
};

struct DumpOptions {
  unsigned seed = 1;
  std::size_t lead_out_area = 150;  // sectors recorded after the program
  double symbol_error_rate = 0;     // share of the program's R-W symbols hit at random
  std::vector<Burst> bursts;
  std::vector<PackDamage> damage;
  std::size_t stray_lead_in = 0;    // graphics packs in the lead-in
  std::size_t stray_lead_out = 0;   // graphics packs after the lead-out
  bool dirty_start = false;         // non-zero bytes in the first two sectors
  bool dirty_end = false;           // R-W bits in the last two sectors
  std::int64_t lead_out_shift = 0;  // the TOC's lead-out minus the program's length
};

struct DamagedPack {
  std::size_t pack_number = 0;  // in the file's pack sequence
  std::size_t symbols = 0;
};

struct Dump {
  Bytes subcode;
  Bytes toc;
  std::uint32_t lead_out = 0;  // as the TOC gives it
  std::size_t program_sectors = 0;
  std::vector<Pack> program;         // as laid down: parity set, whole sectors
  std::vector<DamagedPack> damaged;  // the packs of --damage, in pack order
};

/// The program is encoded (Q, then P parity) and laid down from LBA 0 on.
Dump build_dump(std::vector<Pack> program, const DumpOptions& options);

/// A READ TOC response: track 1 at LBA 0, then the lead-out.
Bytes make_toc(std::uint32_t lead_out);

/// The pack number of the first pack that begins at LBA 0.
constexpr std::size_t first_program_pack() {
  return static_cast<std::size_t>(LBA_OFFSET) * PACKS_PER_SECTOR;
}

}  // namespace tolvex::mkdump
