/*
 * Finds the packs of a .cdg whose P parity fails and treats them in place by the chosen policy.
 * treat_beyond_repair tests each pack with p_holds, then puts its first symbols to the Q check to
 * judge the command; for MEND, mended_by_q looks for a correction of one symbol. Packs whose P
 * parity holds are not touched.
 */
#include "tracks/beyond_repair.h"

#include <algorithm>
#include <array>

#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "subcode/format.h"

namespace tolvex::tracks {
namespace {

// Both directions of the lookup read this table, so a policy missing here would have no name and
// could not be asked for.
constexpr std::pair<std::string_view, BeyondRepair> NAMES[] = {
    {"as-read", BeyondRepair::AS_READ},
    {"drop", BeyondRepair::DROP},
    {"drop-unsure", BeyondRepair::DROP_UNSURE},
    {"mend", BeyondRepair::MEND},
};

bool p_holds(std::span<const std::uint8_t> pack) {
  std::array<Gf64, PACK_SIZE> symbols{};
  std::transform(pack.begin(), pack.end(), symbols.begin(),
                 [](std::uint8_t b) { return static_cast<Gf64>(b & 0x3F); });
  return all_zero(p_parity_syndromes(symbols));
}

using QWord = std::array<Gf64, Q_COVERED_SYMBOLS>;

// The Q code's distance is 3: where one of its four symbols is wrong, one value in one place
// makes a codeword again, and no other single change does.
std::optional<QWord> mended_by_q(QWord word) {
  // At most 63 other values in each of four places, 252 checks. The word must have failed the Q
  // check already, as the value read is skipped.
  for (std::size_t at = 0; at < word.size(); ++at) {
    const Gf64 read = word[at];
    for (Gf64 value = 0; value < 64; ++value) {
      if (value == read) continue;
      word[at] = value;
      if (q_parity_check(word)) return word;
    }
    // Put back before the next place is tried, or two symbols would differ at once.
    word[at] = read;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BeyondRepair> beyond_repair_named(std::string_view name) {
  for (const auto& [known, policy] : NAMES)
    if (known == name) return policy;
  return std::nullopt;
}

std::string_view name_of(BeyondRepair policy) {
  for (const auto& [known, p] : NAMES)
    if (p == policy) return known;
  return {};
}

Treated treat_beyond_repair(std::span<std::uint8_t> cdg, BeyondRepair policy) {
  Treated treated;
  // A tail shorter than a pack is left as it is.
  for (std::size_t at = 0; at + PACK_SIZE <= cdg.size(); at += PACK_SIZE) {
    const std::span<std::uint8_t> pack = cdg.subspan(at, PACK_SIZE);
    if (p_holds(pack)) continue;
    ++treated.beyond_repair;
    QWord q{};
    std::transform(pack.begin(), pack.begin() + Q_COVERED_SYMBOLS, q.begin(),
                   [](std::uint8_t b) { return static_cast<Gf64>(b & 0x3F); });
    const bool q_holds = q_parity_check(q);
    const auto drop = [&] {
      // Zeros satisfy the P parity, so a dropped pack passes p_holds if the data is treated again.
      std::fill(pack.begin(), pack.end(), std::uint8_t{0});
      ++treated.dropped;
    };
    switch (policy) {
      case BeyondRepair::AS_READ:
        break;
      case BeyondRepair::DROP:
        drop();
        break;
      case BeyondRepair::DROP_UNSURE:
        if (!q_holds) drop();
        break;
      case BeyondRepair::MEND:
        if (q_holds) break;
        if (const auto mended = mended_by_q(q)) {
          // Only the symbols under Q are replaced; the rest of the pack stays as read.
          std::copy(mended->begin(), mended->end(), pack.begin());
          ++treated.mended;
        } else {
          drop();
        }
        break;
    }
  }
  return treated;
}

}  // namespace tolvex::tracks
