#include "subcode/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "disc/cdg.h"
#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "subcode/deinterleave.h"
#include "text/line.h"

namespace tolvex {
namespace {

constexpr std::size_t UNWINDOWED_SECTORS = WINDOW_SECTORS - 1;  // sectors 0 and 1

using Bytes = std::span<const std::uint8_t>;
using PackSymbols = std::span<Gf64, PACK_SIZE>;

Bytes sector_at(Bytes infile, std::size_t index) {
  return infile.subspan(SECTOR_SIZE * index, SECTOR_SIZE);
}

SymbolWindow window_of(Bytes infile, std::size_t index) {
  return SymbolWindow(infile.data() + SECTOR_SIZE * (index - UNWINDOWED_SECTORS), WINDOW_SIZE);
}

bool any_bits(Bytes bytes, std::uint8_t mask) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [mask](std::uint8_t b) { return (b & mask) != 0; });
}

// Eight bytes at a time: the lead-in is long and almost always silent. `bytes` is whole
// sectors or windows, a multiple of eight bytes.
static_assert(SECTOR_SIZE % sizeof(std::uint64_t) == 0);
bool any_rw_bits(Bytes bytes) {
  std::uint64_t seen = 0;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof seen) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    seen |= word;
  }
  return (seen & 0x3F3F3F3F3F3F3F3FULL) != 0;
}

// How many sectors from `index` on lie outside the range with windows that hold no R-W bits,
// so that there is nothing in them to check or say; each sector is looked at once, not in all
// three windows it belongs to. `index` is outside the range and has a window.
std::size_t silent_outside_sectors(Bytes infile, std::size_t index, std::size_t sector_count,
                                   const SectorRange& range) {
  std::size_t silent = 0;
  for (std::size_t k = index - UNWINDOWED_SECTORS; k < sector_count; ++k) {
    if (k >= index && contains(range, k)) break;
    if (any_rw_bits(sector_at(infile, k))) break;
    silent += k >= index;
  }
  return silent;
}

PackSymbols pack_in(SectorSymbols symbols, std::size_t p) {
  return PackSymbols(symbols.data() + PACK_SIZE * p, PACK_SIZE);
}

// The outcome of a pack whose syndromes are known: the P repair runs only where P fails, and the
// Q check then sees the pack as the repair left it.
PackOutcome outcome_of(PackSymbols pack, PackSyndromes syndromes) {
  bool corrected = false, uncorrected = false;
  PackSyndromes q = syndromes;
  if (!p_parity_holds(syndromes)) {
    const PCorrection result = p_parity_correct(pack, p_syndromes_of(syndromes));
    corrected = result == PCorrection::CORRECTED;
    uncorrected = result == PCorrection::UNCORRECTABLE;
    // The Q syndromes of the pack as the repair left it, from the same table: four lookups.
    q = 0;
    for (std::size_t j = 0; j < Q_COVERED_SYMBOLS; ++j) q ^= SYNDROME_TABLE[j][pack[j]];
  }
  // One result built at the end: fields set one by one on separate paths came back through
  // memory, a stalled load for every pack of a damaged sector.
  return PackOutcome{corrected, uncorrected, !q_parity_holds(q)};
}

std::optional<FatalError> report(AnomalyReporter& reporter, const Line& line) {
  reporter.anomaly_reported = true;
  return print(reporter.console, line.view());
}

// "<LBA in at least six columns>.<pack>"
Line& add_pack_place(Line& line, std::size_t index, std::size_t pack) {
  return line.add_decimal(lba_of_index(index), 6).add(".").add_unsigned(pack);
}

// "mm:ss.ff" of an LBA, each part in at least two digits.
Line& add_msf(Line& line, std::int64_t frames) {
  return line.add_decimal(frames / FRAMES_PER_MINUTE, 2, true)
      .add(":")
      .add_decimal((frames / FRAMES_PER_SECOND) % SECONDS_PER_MINUTE, 2, true)
      .add(".")
      .add_decimal(frames % FRAMES_PER_SECOND, 2, true);
}

Line& add_q_symbols_hex(Line& line, std::span<const Gf64> pack) {
  return line.add_hex8((std::uint32_t{pack[0]} << 24) | (std::uint32_t{pack[1]} << 16) |
                       (std::uint32_t{pack[2]} << 8) | pack[3]);
}

std::optional<FatalError> check_start_sector(Bytes infile, std::size_t index,
                                             AnomalyReporter& reporter) {
  if (!any_bits(sector_at(infile, index), 0xFF)) return std::nullopt;
  Line line;
  line.add("non-zero sector at start of .subcode: ").add_decimal(lba_of_index(index)).add("\n");
  return report(reporter, line);
}

std::optional<FatalError> check_outside_sector(Bytes infile, std::size_t index,
                                               AnomalyReporter& reporter) {
  const SymbolWindow window = window_of(infile, index);
  // Without R-W bits every pack is the zero codeword, whose command is mode 0.
  if (!any_rw_bits(window)) return std::nullopt;
  std::array<Gf64, SECTOR_SIZE> symbols;
  const SectorSyndromes syndromes = deinterleave_checked(window, symbols);
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    const PackSymbols pack = pack_in(symbols, p);
    const PackOutcome outcome = outcome_of(pack, syndromes.pack[p]);
    if (!outcome.uncorrected && !outcome.q_failed && pack[0] <= cdg::HIGHEST_MODE_ZERO_COMMAND) {
      continue;
    }
    Line line;
    add_pack_place(line.add("non-zero pack outside TOC at "), index, p).add("\n");
    if (auto fatal = report(reporter, line)) return fatal;
  }
  return std::nullopt;
}

std::optional<FatalError> report_pack(std::size_t index, std::size_t p, std::span<const Gf64> pack,
                                      const PackOutcome& outcome, AnomalyReporter& reporter) {
  if (outcome.uncorrected) {
    Line line;
    add_pack_place(add_msf(line, lba_of_index(index)).add(": P uncorrected "), index, p).add("\n");
    if (auto fatal = report(reporter, line)) return fatal;
  }
  if (outcome.q_failed) {
    Line line;
    add_pack_place(add_msf(line, lba_of_index(index)).add(": Q error "), index, p).add(": ");
    add_q_symbols_hex(line, pack).add("\n");
    if (auto fatal = report(reporter, line)) return fatal;
  }
  return std::nullopt;
}

void count_outcome(StatGroups& groups, CleanPackTally& clean, Gf64 command,
                   const PackOutcome& outcome) {
  if (!outcome.corrected && !outcome.uncorrected && !outcome.q_failed) {
    ++clean.by_command[command];
    return;
  }
  count_pack(groups, command, outcome.corrected, outcome.uncorrected, outcome.q_failed);
}

// The packs go straight into the .cdg buffer when it has room for the whole sector; otherwise
// they are appended one by one, so the buffer reaches the file at the same packs either way.
SectorSymbols cdg_destination(OutputSink& cdg, std::array<Gf64, SECTOR_SIZE>& spare,
                              bool& in_buffer) {
  in_buffer = cdg.used + SECTOR_SIZE <= OUTPUT_BUFFER_SIZE;
  return in_buffer ? SectorSymbols(cdg.buffer.data() + cdg.used, SECTOR_SIZE)
                   : SectorSymbols(spare);
}

// The sector split into its channels straight into the .sub buffer where it has room; the
// buffer goes to the file first where it has not.
std::optional<FatalError> place_sub_sector(OutputSink& sub, Bytes sector) {
  if (sub.used + SECTOR_SIZE > OUTPUT_BUFFER_SIZE)
    return write_sub_sector(sub, SectorBytes(sector.data(), SECTOR_SIZE));
  split_channels_into(SectorBytes(sector.data(), SECTOR_SIZE),
                      SubRecordSpan(sub.buffer.data() + sub.used, SECTOR_SIZE));
  sub.used += SECTOR_SIZE;
  return std::nullopt;
}

// Each pack of a sector with damage among its packs is checked, reported, counted and placed.
// In the buffer, the packs whose syndromes are all zero are counted by their commands without a
// branch and only the others are checked, in order, one after the other. Kept out of line, so
// that the clean sector's few steps stay inline in the run's loop.
[[gnu::noinline]] std::optional<FatalError> finish_damaged_sector(
    std::size_t index, SectorSymbols symbols, const SectorSyndromes& syndromes, bool in_buffer,
    ScanOutputs outputs, StatGroups& groups, CleanPackTally& clean, AnomalyReporter& reporter) {
  if (!in_buffer) {
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      const PackSymbols pack = pack_in(symbols, p);
      const PackOutcome outcome = outcome_of(pack, syndromes.pack[p]);
      if (auto fatal = report_pack(index, p, pack, outcome, reporter)) return fatal;
      count_outcome(groups, clean, pack[0], outcome);
      if (auto fatal = write_cdg_pack(outputs.cdg, pack)) return fatal;
    }
    return std::nullopt;
  }
  unsigned damaged = 0;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    const bool whole = syndromes.pack[p] == 0;
    damaged |= unsigned{!whole} << p;
    clean.by_command[syndromes.commands[p]] += whole;
  }
  for (; damaged != 0; damaged &= damaged - 1) {
    const auto p = static_cast<std::size_t>(std::countr_zero(damaged));
    const PackSymbols pack = pack_in(symbols, p);
    const PackOutcome outcome = outcome_of(pack, syndromes.pack[p]);
    // Most damaged packs are repaired whole and have nothing to say.
    if (outcome.uncorrected || outcome.q_failed) {
      if (auto fatal = report_pack(index, p, pack, outcome, reporter)) {
        outputs.cdg.used += PACK_SIZE * p;  // the packs before this one are in the .cdg
        return fatal;
      }
    }
    count_outcome(groups, clean, pack[0], outcome);
  }
  outputs.cdg.used += SECTOR_SIZE;
  return std::nullopt;
}

void count_clean_sector(const SectorSyndromes& syndromes, CleanPackTally& clean) {
  for (Gf64 command : syndromes.commands) ++clean.by_command[command];
}

// What follows the de-interleave of a sector inside the range: a clean sector in the buffer is
// counted by its commands; otherwise each pack is checked, reported, counted and placed.
std::optional<FatalError> finish_inside_sector(Bytes infile, std::size_t index,
                                               SectorSymbols symbols,
                                               const SectorSyndromes& syndromes, bool in_buffer,
                                               ScanOutputs outputs, StatGroups& groups,
                                               CleanPackTally& clean, AnomalyReporter& reporter) {
  if (in_buffer && syndromes.all_clean) {
    count_clean_sector(syndromes, clean);
    outputs.cdg.used += SECTOR_SIZE;
  } else if (auto fatal = finish_damaged_sector(index, symbols, syndromes, in_buffer, outputs,
                                                groups, clean, reporter)) {
    return fatal;
  }
  if (outputs.sub == nullptr) return std::nullopt;
  return place_sub_sector(*outputs.sub, sector_at(infile, index));
}

std::optional<FatalError> scan_inside_sector(Bytes infile, std::size_t index, ScanOutputs outputs,
                                             StatGroups& groups, CleanPackTally& clean,
                                             AnomalyReporter& reporter) {
  std::array<Gf64, SECTOR_SIZE> spare;
  bool in_buffer = false;
  const SectorSymbols symbols = cdg_destination(outputs.cdg, spare, in_buffer);
  const SectorSyndromes syndromes = deinterleave_checked(window_of(infile, index), symbols);
  return finish_inside_sector(infile, index, symbols, syndromes, in_buffer, outputs, groups, clean,
                              reporter);
}

// How many sectors from `index` on can be de-interleaved in one run straight into the .cdg
// buffer: inside the range, within the data, with room in the buffer and its slack, so that a
// run is cut short only at the range's end; 0 for none.
std::size_t run_length(std::size_t index, std::size_t sector_count, const SectorRange& range,
                       const OutputSink& cdg) {
  if (index < UNWINDOWED_SECTORS || !contains(range, index)) return 0;
  const std::uint64_t in_range = std::min<std::uint64_t>(range.end, sector_count) - index;
  const std::size_t room = (OUTPUT_BUFFER_SIZE + OUTPUT_SLACK - cdg.used) / SECTOR_SIZE;
  // The .sub buffer, never past its size between runs, has the room too.
  static_assert(DEINTERLEAVE_RUN_SECTORS * SECTOR_SIZE <= OUTPUT_SLACK);
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({DEINTERLEAVE_RUN_SECTORS, in_range, room}));
}

// A buffer filled into its slack by a run: its 8192 bytes go to the file, the rest stays.
std::optional<FatalError> drain_run(OutputSink& sink, const char* context) {
  if (auto error = sink_drain_full(sink)) return output_failure(context, *error, sink.subject);
  return std::nullopt;
}

// The .cdg buffer full in the middle of a run: its 8192 bytes go to the file, and what the run
// placed beyond them (the rest of this sector and the sectors after it) moves to its start.
std::optional<FatalError> drain_cdg_in_run(OutputSink& cdg, std::size_t& run_end) {
  const std::size_t used = cdg.used;
  cdg.used = run_end;
  const auto error = sink_drain_full(cdg);
  cdg.used = used - OUTPUT_BUFFER_SIZE;
  run_end -= OUTPUT_BUFFER_SIZE;
  if (error) return output_failure("write cdg output", *error, cdg.subject);
  return std::nullopt;
}

// Packs [from, to) of a sector in the run, `symbols` at pack `from`: each whole one counted by
// its command, each damaged one checked, reported and counted, in order. A failed report leaves
// `placed` at the packs before it.
std::optional<FatalError> finish_packs(std::size_t index, const Gf64* symbols,
                                       const SectorSyndromes& syndromes, std::size_t from,
                                       std::size_t to, StatGroups& groups, CleanPackTally& clean,
                                       AnomalyReporter& reporter, std::size_t& placed) {
  for (std::size_t p = from; p < to; ++p, symbols += PACK_SIZE) {
    if (syndromes.pack[p] == 0) {
      ++clean.by_command[syndromes.commands[p]];
      continue;
    }
    const PackSymbols pack(const_cast<Gf64*>(symbols), PACK_SIZE);
    const PackOutcome outcome = outcome_of(pack, syndromes.pack[p]);
    if (outcome.uncorrected || outcome.q_failed) {
      if (auto fatal = report_pack(index, p, pack, outcome, reporter)) {
        placed = p - from;
        return fatal;
      }
    }
    count_outcome(groups, clean, pack[0], outcome);
  }
  placed = to - from;
  return std::nullopt;
}

// The one sector of a run during which the .cdg buffer fills: its packs up to the one that
// fills it, the buffer to the file, then its other packs. A failed write stops the run there,
// before any later line or record, as when the packs are written one by one.
std::optional<FatalError> finish_filling_sector(std::size_t index, const SectorSyndromes& syndromes,
                                                OutputSink& cdg, std::size_t& run_end,
                                                StatGroups& groups, CleanPackTally& clean,
                                                AnomalyReporter& reporter) {
  const std::size_t at = cdg.used;
  const std::size_t fills = (OUTPUT_BUFFER_SIZE - at - 1) / PACK_SIZE + 1;  // packs up to it
  std::size_t placed = 0;
  auto fatal = finish_packs(index, cdg.buffer.data() + at, syndromes, 0, fills, groups, clean,
                            reporter, placed);
  cdg.used = at + PACK_SIZE * placed;
  if (fatal) return fatal;
  if (auto failed = drain_cdg_in_run(cdg, run_end)) return failed;
  fatal = finish_packs(index, cdg.buffer.data() + cdg.used, syndromes, fills, PACKS_PER_SECTOR,
                       groups, clean, reporter, placed);
  cdg.used += PACK_SIZE * placed;
  return fatal;
}

// The sectors of a run go through one de-interleave into the .cdg buffer; a clean sector is then
// counted by its commands, a damaged one checked pack by pack, and each split into the .sub
// buffer. Each buffer goes to the file in the sector where it fills, so that a failed write ends
// the run where writing one record at a time would: no line after it, the other output holding
// the records before it.
std::optional<FatalError> scan_inside_run(Bytes infile, std::size_t index, std::size_t n,
                                          ScanOutputs outputs, StatGroups& groups,
                                          CleanPackTally& clean, AnomalyReporter& reporter) {
  std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> syndromes;
  OutputSink& cdg = outputs.cdg;
  deinterleave_run(infile.subspan(SECTOR_SIZE * (index - UNWINDOWED_SECTORS),
                                  SECTOR_SIZE * (n + UNWINDOWED_SECTORS)),
                   std::span<Gf64>(cdg.buffer.data() + cdg.used, SECTOR_SIZE * n),
                   std::span<SectorSyndromes>(syndromes.data(), n));
  std::size_t run_end = cdg.used + SECTOR_SIZE * n;
  OutputSink* sub = outputs.sub;
  for (std::size_t t = 0; t < n; ++t) {
    if (cdg.used + SECTOR_SIZE >= OUTPUT_BUFFER_SIZE) {
      if (auto fatal =
              finish_filling_sector(index + t, syndromes[t], cdg, run_end, groups, clean, reporter))
        return fatal;
    } else if (syndromes[t].all_clean) {
      count_clean_sector(syndromes[t], clean);
      cdg.used += SECTOR_SIZE;
    } else if (auto fatal = finish_damaged_sector(
                   index + t, SectorSymbols(cdg.buffer.data() + cdg.used, SECTOR_SIZE),
                   syndromes[t], true, outputs, groups, clean, reporter)) {
      return fatal;
    }
    if (sub != nullptr) {
      split_channels_into(SectorBytes(sector_at(infile, index + t).data(), SECTOR_SIZE),
                          SubRecordSpan(sub->buffer.data() + sub->used, SECTOR_SIZE));
      sub->used += SECTOR_SIZE;
      if (sub->used >= OUTPUT_BUFFER_SIZE) {
        if (auto fatal = drain_run(*sub, "write sub output")) return fatal;
      }
    }
  }
  return std::nullopt;
}

std::optional<FatalError> scan_one(Bytes infile, std::size_t index, const SectorRange& range,
                                   ScanOutputs outputs, StatGroups& groups, CleanPackTally& clean,
                                   AnomalyReporter& reporter) {
  if (index < UNWINDOWED_SECTORS) return check_start_sector(infile, index, reporter);
  if (!contains(range, index)) return check_outside_sector(infile, index, reporter);
  return scan_inside_sector(infile, index, outputs, groups, clean, reporter);
}

}  // namespace

PackOutcome check_pack(Pack& pack) {
  return outcome_of(PackSymbols(pack), pack_syndromes(pack.data()));
}

PackOutcome check_pack(std::span<Gf64, PACK_SIZE> pack, PackSyndromes syndromes) {
  return outcome_of(PackSymbols(pack), syndromes);
}

std::optional<FatalError> scan_sector(std::span<const std::uint8_t> infile, std::size_t index,
                                      const SectorRange& range, ScanOutputs outputs,
                                      StatGroups& groups, AnomalyReporter& reporter) {
  CleanPackTally clean;
  auto fatal = scan_one(infile, index, range, outputs, groups, clean, reporter);
  count_clean_packs(groups, clean);
  return fatal;
}

std::optional<FatalError> scan_sectors(std::span<const std::uint8_t> infile,
                                       const SectorRange& range, ScanOutputs outputs,
                                       StatGroups& groups, AnomalyReporter& reporter) {
  const std::size_t sector_count = infile.size() / SECTOR_SIZE;
  CleanPackTally clean;
  for (std::size_t index = 0; index < sector_count;) {
    const std::size_t n = run_length(index, sector_count, range, outputs.cdg);
    if (n > 0) {
      if (auto fatal = scan_inside_run(infile, index, n, outputs, groups, clean, reporter))
        return fatal;
      index += n;
    } else if (const std::size_t silent =
                   index < UNWINDOWED_SECTORS || contains(range, index)
                       ? 0
                       : silent_outside_sectors(infile, index, sector_count, range)) {
      index += silent;
    } else {
      if (auto fatal = scan_one(infile, index, range, outputs, groups, clean, reporter))
        return fatal;
      ++index;
    }
  }
  count_clean_packs(groups, clean);
  return std::nullopt;
}

std::optional<FatalError> check_subcode_tail(std::span<const std::uint8_t> infile,
                                             AnomalyReporter& reporter) {
  const std::size_t sector_count = infile.size() / SECTOR_SIZE;
  // A file of fewer than two sectors has its tail checked over the sectors it has.
  const std::size_t first =
      sector_count < UNWINDOWED_SECTORS ? 0 : sector_count - UNWINDOWED_SECTORS;
  for (std::size_t index = first; index < sector_count; ++index) {
    if (!any_bits(sector_at(infile, index), RW_MASK)) continue;
    Line line;
    line.add("non-zero RW in sector at end of .subcode: ").add_decimal(lba_of_index(index));
    if (auto fatal = report(reporter, line.add("\n"))) return fatal;
  }
  return std::nullopt;
}

std::optional<FatalError> check_subcode_length(std::span<const std::uint8_t> infile,
                                               const SectorRange& range,
                                               AnomalyReporter& reporter) {
  const std::uint64_t sector_count = infile.size() / SECTOR_SIZE;
  if (range.end <= sector_count) return std::nullopt;
  Line line;
  line.add(".subcode ends ").add_unsigned(range.end - sector_count);
  line.add(" sectors before the lead-out at LBA ").add_unsigned(range.total).add("\n");
  return report(reporter, line);
}

}  // namespace tolvex
