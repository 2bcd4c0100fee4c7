#include "merge_truth.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "ecc/p_parity.h"
#include "merge/choose.h"
#include "subcode/deinterleave.h"
#include "subcode/q_channel.h"
#include "subcode/q_model.h"
#include "toc/toc.h"

namespace tolvex::testing {
namespace {

using mkdump::SET_LEAD_IN;

Pack pack_at(const std::vector<std::uint8_t>& subcode, std::size_t n) {
  Pack pack{};
  const std::size_t first = n / PACKS_PER_SECTOR;
  for (std::size_t j = 0; j < PACK_SIZE; ++j)
    pack[j] = subcode[first * SECTOR_SIZE +
                      DEINTERLEAVE_OFFSETS[PACK_SIZE * (n % PACKS_PER_SECTOR) + j]] &
              0x3F;
  return pack;
}

// What tolvex writes for pack n of a dump, and whether it names it: its P repair, then its Q
// check. A pack the dump does not reach is named: the dump's own length says it is missing.
struct Written {
  Pack pack{};
  bool named = false;
};

bool reaches(const std::vector<std::uint8_t>& subcode, std::size_t n) {
  return (n / PACKS_PER_SECTOR + WINDOW_SECTORS) * SECTOR_SIZE <= subcode.size();
}

Written tolvex_writes(const std::vector<std::uint8_t>& subcode, std::size_t n) {
  Written w;
  if (!reaches(subcode, n)) {
    w.named = true;
    return w;
  }
  w.pack = pack_at(subcode, n);
  const PCorrection repair = merge::own_repair(w.pack);
  w.named = repair == PCorrection::UNCORRECTABLE || !merge::is_codeword(w.pack);
  return w;
}

// The packs the merge's report names, as pack numbers of the dump.
std::set<std::size_t> named_by_merge(const merge::MergeResult& merged) {
  std::set<std::size_t> named;
  for (const std::string& line : merged.lines) {
    for (const char* kind : {"beyond repair ", "conflict ", "weak "}) {
      if (line.rfind(kind, 0) != 0) continue;
      long long lba = 0;
      std::size_t p = 0;
      if (std::sscanf(line.c_str() + std::string(kind).size(), "%*d:%*d.%*d %lld.%zu", &lba, &p) ==
          2)
        named.insert(static_cast<std::size_t>(lba + SET_LEAD_IN - 2) * PACKS_PER_SECTOR + p);
    }
  }
  return named;
}

// The packs tolvex writes: those that the sectors from LBA 0 to the lead-out complete.
std::size_t first_pack() {
  return static_cast<std::size_t>(SET_LEAD_IN - 2) * PACKS_PER_SECTOR;
}

// Whether a record's own Q bits say where it belongs: they agree with the disc's Q of its
// true sector in 88 bits or more, and are no run of zeros or ones.
bool q_tells_place(const mkdump::ReadSet& set, const QModel& model, std::size_t r, std::size_t i,
                   std::int64_t lba) {
  const auto truth_at = static_cast<std::size_t>(lba + SET_LEAD_IN);
  if (truth_at * SECTOR_SIZE >= set.clean.size()) return false;
  const QBytes own = q_of_sector(SectorBytes(set.reads[r].data() + i * SECTOR_SIZE, SECTOR_SIZE));
  const QBytes disc =
      q_of_sector(SectorBytes(set.clean.data() + truth_at * SECTOR_SIZE, SECTOR_SIZE));
  // Where no read's good Q nor the TOC shows the disc's Q, no bits can be held against it.
  if (!predict_q(model, lba).holds(disc)) return false;
  const unsigned clear = agreeing_bits(own, QBytes{});
  return agreeing_bits(own, disc) >= 88 && clear >= 8 && clear <= 88;
}

// Whether some read holds pack n where it truly lies (its three sectors in three records in a
// row, wherever its slips put them), tolvex's repair of it gives the disc's pack, and the read
// shows where: its records stand where the file puts them, or one of their Qs says so. A read
// that slipped where its Q is lost holds the pack where nothing could tell.
bool held_right_by_a_read(const mkdump::ReadSet& set, const QModel& model, std::size_t n,
                          const Pack& truth) {
  const auto first = static_cast<std::int64_t>(n / PACKS_PER_SECTOR) - SET_LEAD_IN;
  for (std::size_t r = 0; r < set.reads.size(); ++r) {
    const auto& holds = set.holds[r];
    for (std::size_t i = 0; i + WINDOW_SECTORS <= holds.size(); ++i) {
      if (holds[i] != first || holds[i + 1] != first + 1 || holds[i + 2] != first + 2) continue;
      const std::size_t m = i * PACKS_PER_SECTOR + n % PACKS_PER_SECTOR;
      if (!reaches(set.reads[r], m) || tolvex_writes(set.reads[r], m).pack != truth) continue;
      const bool in_place = static_cast<std::int64_t>(i) == first + SET_LEAD_IN;
      bool told = in_place;
      for (std::size_t k = 0; k < WINDOW_SECTORS && !told; ++k)
        told = q_tells_place(set, model, r, i + k, first + static_cast<std::int64_t>(k));
      if (told) return true;
    }
  }
  return false;
}

// Whether read r's records of pack n's three sectors are the records of those sectors.
bool holds_in_place(const mkdump::ReadSet& set, std::size_t r, std::size_t n) {
  const std::size_t first = n / PACKS_PER_SECTOR;
  const auto& holds = set.holds[r];
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
    if (first + k >= holds.size() ||
        holds[first + k] != static_cast<std::int64_t>(first + k) - SET_LEAD_IN)
      return false;
  }
  return true;
}

}  // namespace

TruthCount count_against_truth(const mkdump::ReadSet& set, const merge::MergeResult& merged) {
  TruthCount count;
  const std::size_t end = first_pack() + set.program_sectors * PACKS_PER_SECTOR;
  count.best_read_wrong = UINT64_MAX;
  std::vector<Pack> truth;
  for (std::size_t n = first_pack(); n < end; ++n)
    truth.push_back(tolvex_writes(set.clean, n).pack);
  const auto right = [&](const std::vector<std::uint8_t>& subcode, std::size_t n,
                         const Written& w) {
    return reaches(subcode, n) && w.pack == truth[n - first_pack()];
  };
  // A read's pack is right where its records of the pack's three sectors hold those sectors:
  // a record of another sector that happens to hold the same symbols (silence, mostly) is luck,
  // which no merge that keeps to evidence can share.
  for (std::size_t r = 0; r < set.reads.size(); ++r) {
    const auto& read = set.reads[r];
    std::uint64_t wrong = 0;
    for (std::size_t n = first_pack(); n < end; ++n)
      wrong += !right(read, n, tolvex_writes(read, n)) || !holds_in_place(set, r, n);
    count.best_read_wrong = std::min(count.best_read_wrong, wrong);
  }
  if (merged.error) {
    count.refused = true;
    count.refusal = *merged.error;
    return count;
  }
  const std::set<std::size_t> named = named_by_merge(merged);
  // The disc's Q as the reads and the first TOC among them show it, as the merge learns it.
  QEvidence evidence;
  for (const auto& read : set.reads) gather_q_evidence(read, evidence);
  const auto with_toc = std::find(set.has_toc.begin(), set.has_toc.end(), true);
  const TocResult toc = parse_toc(set.toc);
  const QModel model = build_q_model(evidence, with_toc != set.has_toc.end() ? &toc : nullptr);
  for (std::size_t n = first_pack(); n < end; ++n) {
    const Written w = tolvex_writes(merged.subcode, n);
    if (right(merged.subcode, n, w)) continue;
    ++count.wrong;
    if (w.named || named.count(n)) {
      ++count.named;
      continue;
    }
    const bool some_read_right = held_right_by_a_read(set, model, n, truth[n - first_pack()]);
    if (!some_read_right) {
      ++count.unknowable;
      continue;
    }
    if (count.silent++ == 0)
      count.first_silent =
          std::to_string(static_cast<long long>(n / PACKS_PER_SECTOR) + 2 - SET_LEAD_IN) + "." +
          std::to_string(n % PACKS_PER_SECTOR);
  }
  const std::size_t sectors = std::min(merged.subcode.size(), set.clean.size()) / SECTOR_SIZE;
  for (std::size_t s = 0; s < sectors; ++s) {
    const QBytes q = q_of_sector(SectorBytes(merged.subcode.data() + s * SECTOR_SIZE, SECTOR_SIZE));
    if (!q_crc_holds(q) ||
        q == q_of_sector(SectorBytes(set.clean.data() + s * SECTOR_SIZE, SECTOR_SIZE)))
      continue;
    if (count.q_silent++ == 0 && count.first_silent.empty())
      count.first_silent = "Q at LBA " + std::to_string(static_cast<long long>(s) - SET_LEAD_IN);
  }
  return count;
}

std::vector<merge::ReadInput> merge_inputs(const mkdump::ReadSet& set) {
  std::vector<merge::ReadInput> inputs;
  for (std::size_t k = 0; k < set.reads.size(); ++k) {
    merge::ReadInput input;
    input.name = "r-" + std::to_string(k + 1);
    input.subcode.assign(set.reads[k].begin(), set.reads[k].end());
    if (set.has_toc[k]) input.toc = set.toc;
    inputs.push_back(std::move(input));
  }
  return inputs;
}

TruthCount merge_against_truth(const mkdump::ReadSet& set) {
  return count_against_truth(set, merge::merge_reads(merge_inputs(set), SET_MAX_SLIP, SET_LEAD_IN));
}

bool broken(const TruthCount& c) {
  return c.refused || c.silent != 0 || c.q_silent != 0 || c.wrong > c.best_read_wrong;
}

std::string describe(const TruthCount& c) {
  if (c.refused) return "refused: " + c.refusal;
  return std::to_string(c.wrong) + " wrong, " + std::to_string(c.named) + " named, " +
         std::to_string(c.silent) + " silent (" + std::to_string(c.unknowable) +
         " more that no read holds), " + std::to_string(c.q_silent) + " silent Q; best read " +
         std::to_string(c.best_read_wrong) +
         (c.first_silent.empty() ? "" : "; first silent " + c.first_silent);
}

}  // namespace tolvex::testing
