#include "merge/choose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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
  for (std::size_t j = 0; j < Q_COVERED_SYMBOLS; ++j) s ^= SYNDROME_TABLE[j][pack[j]];
  return q_parity_holds(s);
}

// The symbol most reads hold at slot j; a tie goes to the earliest read.
Pack slot_majority(std::span<const ReadWord> reads) {
  Pack majority{};
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    std::array<unsigned, FIELD_SIZE> votes{};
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

std::uint64_t weighted_agreement(const Pack& candidate, std::span<const ReadWord> reads) {
  std::uint64_t score = 0;
  for (const ReadWord& r : reads) {
    unsigned agree = 0;
    for (std::size_t j = 0; j < PACK_SIZE; ++j) agree += r.symbols[j] == candidate[j];
    score += std::uint64_t{r.weight} * agree;
  }
  return score;
}

// The distinct values the reads hold at one slot, in the order of the reads.
struct Offered {
  std::array<Gf64, FIELD_SIZE> values{};
  std::size_t count = 0;
};

// How many words lie within `e` symbols of one word of n symbols.
double ball(std::size_t e, std::size_t n) {
  double total = 0, term = 1;
  for (std::size_t i = 0; i <= e; ++i) {
    total += term;
    term = term * static_cast<double>(n - i) / static_cast<double>(i + 1) * (FIELD_SIZE - 1);
  }
  return total;
}

// The chance that a word of noise, `erased` slots of it solved for and up to `errors` more
// repaired, gives a codeword whose P and Q parity hold: the words the decode reaches over all.
double chance_of_false(std::size_t erased, std::size_t errors) {
  // Four P syndromes, less one an erasure, and the two Q syndromes must all come out zero.
  constexpr std::size_t CHECKS = 4 + 2;
  return ball(errors, PACK_SIZE - erased) /
         std::pow(double{FIELD_SIZE}, static_cast<double>(CHECKS - erased));
}

// Every combination of the values the reads hold at the disagreeing slots, when there are few,
// in the order of a counter whose first slot turns fastest; only a combination that is a
// codeword as it stands is taken. Returns how many were tried.
struct Found {
  Pack pack;
  std::size_t repaired;  // symbols the P decoder changed in the combination, 0 to 2
};

std::size_t search_offered_values(std::span<const ReadWord> reads, const Pack& base,
                                  std::span<const std::size_t> slots, std::vector<Found>& found) {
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
    if (combinations > SEARCH_BOUND) return 0;
  }
  // From one combination to the next only the slots the counter turns change: the syndromes
  // follow by the table entries of the symbols that leave and come.
  Pack word = base;
  for (std::size_t k = 0; k < slots.size(); ++k) word[slots[k]] = offered[k].values[0];
  PackSyndromes syndromes = pack_syndromes(word.data());
  std::array<std::size_t, PACK_SIZE> digit{};
  for (std::size_t n = 0;;) {
    if (syndromes == 0) {
      found.push_back({word, 0});
    } else {
      // Two more symbols wrong in every read are repaired too: a far likelier false codeword,
      // counted as such.
      Pack repaired = word;
      if (p_parity_correct(repaired, p_syndromes_of(syndromes)) != PCorrection::UNCORRECTABLE &&
          q_holds(repaired))
        found.push_back({repaired, distance(repaired, word)});
    }
    if (++n == combinations) return combinations;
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

// A codeword and what stands behind it.
struct Candidate {
  Pack pack{};
  std::uint32_t whole = 0;     // the reads that hold it as it is
  std::uint32_t repaired = 0;  // the reads whose own repair gives it
  std::size_t backing = 0;     // the reads holding it whole, and the distinct damaged words
  double chance = 1;           // for a combination: that it is false
  unsigned score = 0;          // the read symbols it agrees with
  std::uint64_t weighted = 0;  // the same, each read's symbols by its weight
  // The best placed of the reads holding it whole: a repair of a damaged word may be another
  // codeword (P corrects two symbols, and Q covers only the first four).
  WeakPlace place = WeakPlace::UNPLACED;
};

Candidate& candidate_for(std::vector<Candidate>& candidates, const Pack& pack) {
  for (Candidate& c : candidates) {
    if (c.pack == pack) return c;
  }
  candidates.push_back(Candidate{pack});
  return candidates.back();
}

// Each read's own word as it stands or as its own repair makes it: what backs a codeword.
std::vector<Candidate> backed_candidates(std::span<const ReadWord> reads) {
  std::vector<Candidate> candidates;
  for (std::size_t k = 0; k < reads.size(); ++k) {
    Pack word = reads[k].symbols;
    if (is_codeword(word)) {
      Candidate& c = candidate_for(candidates, word);
      c.whole |= 1U << k;
      ++c.backing;
      c.place = std::min(c.place, reads[k].place);
      continue;
    }
    if (own_repair(word) == PCorrection::UNCORRECTABLE || !is_codeword(word)) continue;
    Candidate& c = candidate_for(candidates, word);
    // A damaged word an earlier read holds alike is damage they share: it backs once.
    bool seen = false;
    for (std::size_t e = 0; e < k && !seen; ++e)
      seen = (c.repaired >> e & 1U) && reads[e].symbols == reads[k].symbols;
    c.repaired |= 1U << k;
    c.backing += !seen;
  }
  return candidates;
}

// Codewords no read backs, reached by combining what the reads hold, each with its chance.
std::vector<Candidate> combined_candidates(std::span<const ReadWord> reads) {
  std::vector<Candidate> candidates;
  const auto add = [&](const Pack& pack, double chance) {
    if (!is_codeword(pack)) return;
    Candidate& c = candidate_for(candidates, pack);
    c.chance = std::min(c.chance, chance);
  };
  const Pack majority = slot_majority(reads);
  const std::vector<std::size_t> slots = disagreeing_slots(reads);
  if (reads.size() >= 3) {
    Pack repaired = majority;
    if (own_repair(repaired) != PCorrection::UNCORRECTABLE)
      add(repaired, chance_of_false(0, distance(repaired, majority)));
  }
  if (!slots.empty()) {
    if (auto repaired = decode_with_erasures(majority, slots)) {
      std::size_t errors = 0;
      for (std::size_t j = 0; j < PACK_SIZE; ++j) {
        errors += (*repaired)[j] != majority[j] &&
                  std::find(slots.begin(), slots.end(), j) == slots.end();
      }
      add(*repaired, chance_of_false(std::min<std::size_t>(slots.size(), 4), errors));
    }
    std::vector<Found> found;
    const std::size_t tried = search_offered_values(reads, majority, slots, found);
    for (const Found& f : found)
      add(f.pack, static_cast<double>(tried) * chance_of_false(0, f.repaired));
  }
  return candidates;
}

// Whether, at a symbol of the codeword that no read holds, two reads hold one and the same
// other value: damage in one place of the disc that every read met alike (a scratch), not two
// reads' own damage, whose wrong values would differ.
bool one_wrong_value_shared(std::span<const ReadWord> words, const Pack& codeword) {
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    std::uint64_t seen = 0;  // the values held here, by bit (symbols are six bits)
    bool supported = false, twice = false;
    for (const ReadWord& w : words) {
      const std::uint64_t bit = std::uint64_t{1} << w.symbols[j];
      supported = supported || w.symbols[j] == codeword[j];
      twice = twice || (seen & bit) != 0;
      seen |= bit;
    }
    if (!supported && twice) return true;
  }
  return false;
}

// The common case: the first read's repair lies within two symbols of every read. Then every
// read's own repair is that codeword, and any other codeword, five symbols away from it, lies
// three or more from each read and agrees with fewer of their symbols: the full choice would
// pick it too.
std::optional<ChosenPack> common_codeword(std::span<const ReadWord> words) {
  Pack repaired = words.front().symbols;
  // The syndromes by table; a repair leaves a P codeword, and only the Q check is left to make.
  const PackSyndromes syndromes = pack_syndromes(repaired.data());
  if (syndromes != 0 &&
      (p_parity_correct(repaired, p_syndromes_of(syndromes)) == PCorrection::UNCORRECTABLE ||
       !q_holds(repaired)))
    return std::nullopt;
  for (const ReadWord& w : words) {
    if (distance(w.symbols, repaired) > 2) return std::nullopt;
  }
  ChosenPack chosen;
  chosen.pack = repaired;
  const bool all_alike = std::all_of(words.begin(), words.end(),
                                     [&](const ReadWord& w) { return w.symbols == repaired; });
  chosen.verdict = all_alike ? Verdict::AGREED : Verdict::REPAIRED;
  // Only a slot where the first read differs can lack support.
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    if (words.front().symbols[j] == repaired[j]) continue;
    chosen.unsupported += std::none_of(
        words.begin(), words.end(), [&](const ReadWord& w) { return w.symbols[j] == repaired[j]; });
  }
  const bool whole = std::any_of(words.begin(), words.end(),
                                 [&](const ReadWord& w) { return w.symbols == repaired; });
  // Every read repairs to it: two different words among them are two reads' evidence, unless
  // they hold one wrong value where none holds the codeword's.
  const bool confirmed = std::any_of(words.begin(), words.end(), [&](const ReadWord& w) {
    return w.symbols != words.front().symbols;
  });
  chosen.shared_damage = chosen.unsupported >= 1 && words.size() >= 2 && !whole &&
                         (!confirmed || one_wrong_value_shared(words, repaired));
  return chosen;
}

// Backing that the others outweigh together, or a combination of the reads that agrees with
// more of their symbols: nothing proves the chosen side right.
void mark_conflict(std::span<const ReadWord> reads, const std::vector<Candidate>& backed,
                   const Candidate& chosen, const std::vector<Candidate>& combined,
                   ChosenPack& out) {
  std::uint32_t against = 0;
  std::size_t other_backing = 0;
  for (const Candidate& c : backed) {
    if (c.pack == chosen.pack) continue;
    against |= c.whole | c.repaired;
    other_backing += c.backing;
  }
  bool outscored = false;
  for (const Candidate& c : combined) outscored = outscored || c.score > chosen.score;
  if (other_backing == 0 && !outscored) return;
  if (!outscored && chosen.backing > other_backing) return;
  out.conflict = true;
  out.chosen_side = chosen.whole | chosen.repaired;
  out.other_side = against;
  if (outscored) {
    for (std::size_t k = 0; k < reads.size(); ++k) {
      if (!(out.chosen_side >> k & 1U)) out.other_side |= 1U << k;
    }
  }
}

bool better_backed(const Candidate& a, const Candidate& b) {
  const auto whole = [](const Candidate& c) { return std::popcount(c.whole); };
  // A codeword of a read whose place is shown beats any that only weakly placed reads hold;
  // among weakly placed ones, more reads that hold a codeword alike say more than how weakly.
  const bool a_shown = a.place == WeakPlace::NONE, b_shown = b.place == WeakPlace::NONE;
  if (a_shown != b_shown) return a_shown;
  if (a.backing != b.backing) return a.backing > b.backing;
  if (a.place != b.place) return a.place < b.place;
  if (whole(a) != whole(b)) return whole(a) > whole(b);
  // Where the symbol counts tie (two reads each repairing to its own codeword, as far from the
  // other read's word as the other's from its), the likelier is the codeword of the read that is
  // less damaged about here.
  if (a.score != b.score) return a.score > b.score;
  return a.weighted > b.weighted;
}

bool better_combined(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.chance < b.chance;
}

}  // namespace

PCorrection own_repair(Pack& pack) {
  const PackSyndromes syndromes = pack_syndromes(pack.data());
  if (syndromes == 0) return PCorrection::CLEAN;
  return p_parity_correct(pack, p_syndromes_of(syndromes));
}

bool is_codeword(const Pack& pack) {
  return pack_syndromes(pack.data()) == 0;  // P and Q both hold
}

// How many of the 24 symbols differ: three 8-byte words compared at once.
ChosenPack choose_pack(std::span<const ReadWord> reads) {
  if (reads.empty()) return {};
  if (auto near = common_codeword(reads)) return *near;
  return choose_pack_in_full(reads);
}

ChosenPack choose_pack_in_full(std::span<const ReadWord> reads) {
  ChosenPack chosen;
  if (reads.empty()) return chosen;
  std::vector<Candidate> backed = backed_candidates(reads);
  for (Candidate& c : backed) {
    c.score = agreement(c.pack, reads);
    c.weighted = weighted_agreement(c.pack, reads);
  }
  // A codeword backed by one read's repair alone is held against what the reads combined give.
  const bool firm = std::any_of(backed.begin(), backed.end(),
                                [&](const Candidate& c) { return c.whole != 0 || c.backing >= 2; });
  std::vector<Candidate> combined;
  if (backed.empty() || !firm) {
    combined = combined_candidates(reads);
    for (Candidate& c : combined) c.score = agreement(c.pack, reads);
    std::erase_if(combined, [&](const Candidate& c) {
      return std::any_of(backed.begin(), backed.end(),
                         [&](const Candidate& b) { return b.pack == c.pack; });
    });
  }
  const Candidate* best = nullptr;
  if (!backed.empty()) {
    best = &*std::min_element(backed.begin(), backed.end(), better_backed);
    mark_conflict(reads, backed, *best, combined, chosen);
  } else if (!combined.empty()) {
    best = &*std::min_element(combined.begin(), combined.end(), better_combined);
    chosen.combined = true;
    chosen.chance = best->chance;
    for (const Candidate& c : combined) {
      if (&c != best && c.score == best->score) chosen.conflict = true;
    }
    if (chosen.conflict) chosen.other_side = (1U << reads.size()) - 1;
  }
  if (best == nullptr) {
    chosen.pack = slot_majority(reads);
    return chosen;
  }
  chosen.pack = best->pack;
  const bool alike = std::all_of(reads.begin(), reads.end(), [&](const ReadWord& r) {
    return r.symbols == reads.front().symbols;
  });
  chosen.verdict =
      alike && chosen.pack == reads.front().symbols ? Verdict::AGREED : Verdict::REPAIRED;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const bool held = std::any_of(reads.begin(), reads.end(), [&](const ReadWord& r) {
      return r.symbols[j] == chosen.pack[j];
    });
    chosen.unsupported += !held;
  }
  const bool whole = std::any_of(reads.begin(), reads.end(),
                                 [&](const ReadWord& r) { return r.symbols == chosen.pack; });
  // Two different damaged words that repair to it are two reads' evidence, not one, unless
  // they hold one wrong value where none holds the codeword's.
  const bool confirmed = best->backing >= 2;
  chosen.shared_damage = chosen.unsupported >= 1 && reads.size() >= 2 && !whole &&
                         (!confirmed || one_wrong_value_shared(reads, chosen.pack));
  return chosen;
}

bool ChosenPack::weak() const {
  return unsupported >= 2 || (combined && chance > MOST_CHANCE) || shared_damage ||
         weak_place != WeakPlace::NONE;
}

}  // namespace tolvex::merge
