// The scan over arbitrary .subcode bytes of a few sectors with an arbitrary range. The range's
// start is fixed at sector 45150, so the input's sectors are placed there or at the file start
// as its first byte says. The same bytes are then scanned whole, with a range from anywhere in
// them: the runs of sectors the scan de-interleaves at once give what one at a time gives.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "subcode/format.h"
#include "subcode/scan.h"

namespace {

constexpr std::size_t MAX_SECTORS = 16;

struct Scanned {
  std::string messages;
  std::vector<std::uint8_t> cdg, sub;
  tolvex::StatGroups groups = tolvex::make_stat_groups();
  bool operator==(const Scanned& o) const {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const tolvex::StatGroup &a = groups[g], &b = o.groups[g];
      if (a.total != b.total || a.p_corrected != b.p_corrected ||
          a.p_uncorrected != b.p_uncorrected || a.q_errors != b.q_errors)
        return false;
    }
    return messages == o.messages && cdg == o.cdg && sub == o.sub;
  }
};

Scanned scan_whole(std::span<const std::uint8_t> infile, const tolvex::SectorRange& range,
                   bool in_runs) {
  Scanned out;
  tolvex::Console console{&out.messages};
  tolvex::AnomalyReporter reporter{console};
  tolvex::OutputSink cdg, sub;
  cdg.memory = &out.cdg;
  sub.memory = &out.sub;
  if (in_runs) {
    if (tolvex::scan_sectors(infile, range, {cdg, &sub}, out.groups, reporter)) std::abort();
  } else {
    for (std::size_t i = 0; i < infile.size() / tolvex::SECTOR_SIZE; ++i) {
      if (tolvex::scan_sector(infile, i, range, {cdg, &sub}, out.groups, reporter)) std::abort();
    }
  }
  if (tolvex::sink_flush(cdg) || tolvex::sink_flush(sub)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool at_lba_zero = data[0] & 1;
  const std::uint64_t lead_out = data[1] | (std::uint64_t{data[2]} << 8);
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::size_t sectors = std::min(rest.size() / tolvex::SECTOR_SIZE, MAX_SECTORS);
  rest = rest.first(sectors * tolvex::SECTOR_SIZE);

  // Silent sectors before the fuzzed ones put them inside the range when asked. The silent
  // lead-in gives no line and no record, so only its first two sectors are scanned.
  // Each placement keeps its own buffer, whose silent part is never written after it is made.
  static std::vector<std::uint8_t> at_start, before_lba_zero;
  std::vector<std::uint8_t>& infile = at_lba_zero ? before_lba_zero : at_start;
  const std::size_t offset = at_lba_zero ? static_cast<std::size_t>(tolvex::LBA_OFFSET) - 2 : 0;
  infile.resize(offset * tolvex::SECTOR_SIZE);
  infile.insert(infile.end(), rest.begin(), rest.end());
  const std::size_t total = infile.size() / tolvex::SECTOR_SIZE;

  std::string messages;
  tolvex::Console console{&messages};
  tolvex::AnomalyReporter reporter{console};
  std::vector<std::uint8_t> cdg_bytes, sub_bytes;
  tolvex::OutputSink cdg, sub;
  cdg.memory = &cdg_bytes;
  sub.memory = &sub_bytes;
  tolvex::StatGroups groups = tolvex::make_stat_groups();
  const tolvex::SectorRange range = tolvex::make_range(lead_out);
  for (std::size_t i = 0; i < total; ++i) {
    if (i == 2 && offset > 2) i = offset;
    if (i >= total) break;
    if (tolvex::scan_sector(infile, i, range, {cdg, &sub}, groups, reporter)) std::abort();
  }
  if (tolvex::check_subcode_tail(infile, reporter)) std::abort();
  if (tolvex::sink_flush(cdg) || tolvex::sink_flush(sub)) std::abort();

  std::uint64_t inside = 0;
  for (std::size_t i = offset; i < total; ++i) inside += tolvex::contains(range, i);
  if (cdg_bytes.size() != inside * tolvex::SECTOR_SIZE || sub_bytes.size() != cdg_bytes.size())
    std::abort();
  if (groups[0].total != inside * tolvex::PACKS_PER_SECTOR) std::abort();
  for (std::uint8_t b : cdg_bytes) {
    if (b > 63) std::abort();
  }
  std::uint64_t sum = 0;
  for (std::size_t g = 1; g < groups.size(); ++g) sum += groups[g].total;
  if (sum != groups[0].total) std::abort();
  if (reporter.anomaly_reported == messages.empty()) std::abort();
  if (!messages.empty() && messages.back() != '\n') std::abort();

  const std::uint64_t start = data[1] % 4, end = start + data[2] % (MAX_SECTORS + 2);
  const tolvex::SectorRange anywhere{start, end, end};
  if (!(scan_whole(rest, anywhere, true) == scan_whole(rest, anywhere, false))) std::abort();
  return 0;
}
