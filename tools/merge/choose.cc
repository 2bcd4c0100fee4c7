#include "merge/choose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "ecc/erasures.h"
#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "ecc/syndrome_table.h"

namespace tolvex::merge {
namespace {

bool q_holds(const Pack& pack) {
  PackSyndromes s = 0;
  for (std::size_t j = 0; j < kQCoveredSymbols; ++j) s ^= SYNDROME_TABLE[j][pack[j]];
  return q_parity_holds(s);
}

// The symbol most reads hold at slot j; a tie goes to the earliest read.
Pack slot_majority(std::span<const ReadWord> reads) {
  Pack majority{};
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    std::array<unsigned, kFieldSize> votes{};
    for (const ReadWord& r : reads) ++votes[r.symbols[j]];
    Gf64 best = reads.front().symbols[j];
    for (const ReadWord& r : reads) {
      if (votes[r.symbols[j]] > votes[best]) best = r.symbols[j];
    }
    majority[j] = best;
  }
  return majority;
}

std::vector<std::size_t> disagreeing_slots(std::span<const ReadWord> reads) {
  std::vector<std::size_t> slots;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const bool differ = std::any_of(reads.begin(), reads.end(), [&](const ReadWord& r) {
      return r.symbols[j] != reads.front().symbols[j];
    });
    if (differ) slots.push_back(j);
  }
  return slots;
}

unsigned agreement(const Pack& candidate, std::span<const ReadWord> reads) {
  unsigned score = 0;
  for (const ReadWord& r : reads) {
    for (std::size_t j = 0; j < PACK_SIZE; ++j) score += r.symbols[j] == candidate[j];
  }
  return score;
}

PackSyndromes syndromes_of(const Pack& pack) {
  PackSyndromes s = 0;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) s ^= SYNDROME_TABLE[j][pack[j]];
  return s;
}

struct Candidates {
  std::vector<Pack> packs;
  void add(const Pack& pack) {
    if (is_codeword(pack) && std::find(packs.begin(), packs.end(), pack) == packs.end())
      packs.push_back(pack);
  }
  // `syndromes` are the word's own.
  void add_decoded(Pack word, PackSyndromes syndromes) {
    if (p_parity_correct(word, p_syndromes_of(syndromes)) != PCorrection::kUncorrectable) add(word);
  }
  void add_decoded(const Pack& word) { add_decoded(word, syndromes_of(word)); }
};

// The distinct values the reads hold at one slot, in the order of the reads.
struct Offered {
  std::array<Gf64, kFieldSize> values{};
  std::size_t count = 0;
};

// Every combination of the values the reads hold at the disagreeing slots, when there are few,
// in the order of a counter whose first slot turns fastest.
void search_offered_values(std::span<const ReadWord> reads, const Pack& base,
                           std::span<const std::size_t> slots, Candidates& candidates) {
  std::array<Offered, PACK_SIZE> offered;
  std::size_t combinations = 1;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    Offered& o = offered[k];
    for (const ReadWord& r : reads) {
      const Gf64 v = r.symbols[slots[k]];
      if (std::find(o.values.begin(), o.values.begin() + o.count, v) == o.values.begin() + o.count)
        o.values[o.count++] = v;
    }
    combinations *= o.count;
    if (combinations > kSearchBound) return;
  }
  // From one combination to the next only the slots the counter turns change: the syndromes
  // follow by the table entries of the symbols that leave and come.
  Pack word = base;
  for (std::size_t k = 0; k < slots.size(); ++k) word[slots[k]] = offered[k].values[0];
  PackSyndromes syndromes = syndromes_of(word);
  std::array<std::size_t, PACK_SIZE> digit{};
  for (std::size_t n = 0;;) {
    candidates.add_decoded(word, syndromes);  // two more symbols wrong in every read are repaired
    if (++n == combinations) return;
    for (std::size_t k = 0;; ++k) {
      const std::size_t j = slots[k];
      if (++digit[k] == offered[k].count) digit[k] = 0;
      const Gf64 v = offered[k].values[digit[k]];
      syndromes ^= SYNDROME_TABLE[j][word[j]] ^ SYNDROME_TABLE[j][v];
      word[j] = v;
      if (digit[k] != 0) break;  // no carry into the next slot
    }
  }
}

// The common case: the first read's repair lies within two symbols of every read. Then every
// read's own repair is that codeword, and any other codeword, five symbols away from it, lies
// three or more from each read and agrees with fewer of their symbols: the full choice would
// pick it too.
std::optional<ChosenPack> common_codeword(std::span<const ReadWord> words) {
  Pack repaired = words.front().symbols;
  // The syndromes by table; a repair leaves a P codeword, and only the Q check is left to make.
  const PackSyndromes syndromes = syndromes_of(repaired);
  if (syndromes != 0 &&
      (p_parity_correct(repaired, p_syndromes_of(syndromes)) == PCorrection::kUncorrectable ||
       !q_holds(repaired)))
    return std::nullopt;
  for (const ReadWord& w : words) {
    if (distance(w.symbols, repaired) > 2) return std::nullopt;
  }
  ChosenPack chosen;
  chosen.pack = repaired;
  const bool all_alike = std::all_of(words.begin(), words.end(),
                                     [&](const ReadWord& w) { return w.symbols == repaired; });
  chosen.verdict = all_alike ? Verdict::kAgreed : Verdict::kRepaired;
  // Only a slot where the first read differs can lack support.
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    if (words.front().symbols[j] == repaired[j]) continue;
    chosen.unsupported += std::none_of(
        words.begin(), words.end(), [&](const ReadWord& w) { return w.symbols[j] == repaired[j]; });
  }
  return chosen;
}

// The reads' own repairs give another codeword than the one chosen, and the chosen one is not
// the own repair of most reads: nothing proves either side right.
void mark_conflict(std::span<const ReadWord> reads, std::span<const std::optional<Pack>> own,
                   ChosenPack& chosen) {
  std::uint32_t behind = 0, against = 0;
  for (std::size_t k = 0; k < own.size(); ++k) {
    if (!own[k]) continue;
    if (*own[k] == chosen.pack)
      behind |= 1U << k;
    else
      against |= 1U << k;
  }
  const auto count = [](std::uint32_t mask) {
    return static_cast<std::size_t>(std::popcount(mask));
  };
  if (against == 0 || 2 * count(behind) > reads.size()) return;
  chosen.conflict = true;
  chosen.chosen_side = behind;
  chosen.other_side = against;
}

}  // namespace

PCorrection own_repair(Pack& pack) {
  const PackSyndromes syndromes = syndromes_of(pack);
  if (syndromes == 0) return PCorrection::kClean;
  return p_parity_correct(pack, p_syndromes_of(syndromes));
}

bool is_codeword(const Pack& pack) {
  return syndromes_of(pack) == 0;  // P and Q both hold
}

// How many of the 24 symbols differ: three 8-byte words compared at once.
std::size_t distance(const Pack& a, const Pack& b) {
  std::size_t d = 0;
  for (std::size_t w = 0; w < PACK_SIZE; w += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + w, 8);
    std::memcpy(&y, b.data() + w, 8);
    std::uint64_t diff = x ^ y;
    // A byte that differs gets its top bit set; symbols are below 64, so the add cannot carry.
    diff = ((diff + 0x7F7F7F7F7F7F7F7FULL) & 0x8080808080808080ULL) >> 7;
    d += static_cast<std::size_t>((diff * 0x0101010101010101ULL) >> 56);  // the bytes summed
  }
  return d;
}

ChosenPack choose_pack(std::span<const ReadWord> reads) {
  if (reads.empty()) return {};
  if (auto near = common_codeword(reads)) return *near;
  return choose_pack_in_full(reads);
}

ChosenPack choose_pack_in_full(std::span<const ReadWord> reads) {
  ChosenPack chosen;
  if (reads.empty()) return chosen;
  const Pack majority = slot_majority(reads);
  const std::vector<std::size_t> slots = disagreeing_slots(reads);
  Candidates candidates;
  // Each read's own repair, kept: where they give different codewords the reads disagree.
  std::array<std::optional<Pack>, 32> own{};
  for (std::size_t k = 0; k < reads.size(); ++k) {
    Pack word = reads[k].symbols;
    if (own_repair(word) != PCorrection::kUncorrectable && is_codeword(word)) {
      own[k] = word;
      candidates.add(word);
    }
  }
  if (reads.size() >= 3) candidates.add_decoded(majority);
  if (!slots.empty()) {
    if (auto repaired = decode_with_erasures(majority, slots)) candidates.add(*repaired);
    search_offered_values(reads, majority, slots, candidates);
  }
  if (candidates.packs.empty()) {
    chosen.pack = majority;
    return chosen;
  }
  // The most read symbols agree with it; a tie goes to the candidate found first.
  const Pack* best = &candidates.packs.front();
  unsigned best_score = agreement(*best, reads);
  for (const Pack& c : candidates.packs) {
    const unsigned score = agreement(c, reads);
    if (score > best_score) {
      best = &c;
      best_score = score;
    }
  }
  chosen.pack = *best;
  mark_conflict(reads, std::span(own).first(reads.size()), chosen);
  chosen.verdict =
      slots.empty() && chosen.pack == reads.front().symbols ? Verdict::kAgreed : Verdict::kRepaired;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const bool held = std::any_of(reads.begin(), reads.end(), [&](const ReadWord& r) {
      return r.symbols[j] == chosen.pack[j];
    });
    chosen.unsupported += !held;
  }
  return chosen;
}

}  // namespace tolvex::merge
