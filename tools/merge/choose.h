#pragma once

// The heart of merging several reads of one disc: for one pack, the 24 symbols each read holds
// in its slots (the reads already placed at the same LBAs), the codeword that they most likely
// are. A codeword some read holds whole, or that its own repair gives, is backed by that read;
// a damaged word that several reads hold alike is damage they share and backs once. The
// codeword most reads back wins, one held whole before one only repaired, then the one that
// agrees with the most read symbols. Only where no read backs any codeword are the decode of
// the slot-wise most frequent symbols, the decode that treats the slots where reads disagree as
// erasures, and a bounded search over the values the reads offer there tried, each with the
// chance that it gives a false codeword counted.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ecc/p_parity.h"
#include "subcode/format.h"

namespace tolvex::merge {

/// How a record was placed where nothing else shows its place.
enum class WeakPlace : std::uint8_t {
  NONE,
  OWN_PACKS,     // beside placed records of its read, by its own packs
  PAST_SILENCE,  // by the anchors around it alone, silence parting it from both
  FILE_ALONE,    // where its file puts it, after its read's last anchor
  Q_ELSEWHERE,   // in a stretch no Q proves, whose damaged Q bits hold it some sectors away
  BESIDE_SEAM,   // by the anchors around it alone, where its read's packs show a slip
  UNPLACED,      // where the records around it put it: no evidence places it
};

/// What the symbols of one read say. A read that is a copy of another, or holds no data there,
/// gives no word at all.
struct ReadWord {
  Pack symbols{};
  /// How much one of its symbols agreeing with a codeword says for that codeword, higher for a
  /// read less damaged about here: what breaks a tie of the symbol counts. Equal weights leave
  /// the order of the reads to break it.
  std::uint32_t weight = 1;
  /// How weakly its read is placed here (NONE: by evidence). Placing comes before the count:
  /// a codeword of a read whose place is shown beats one only weakly placed reads hold.
  WeakPlace place = WeakPlace::NONE;
};

enum class Verdict {
  AGREED,        // every read holds the same codeword
  REPAIRED,      // a codeword chosen from what the reads hold
  UNREPAIRABLE,  // no candidate is a codeword that passes the Q check
};

struct ChosenPack {
  Pack pack{};  // the codeword, or for an unrepairable pack the slot-wise most frequent symbols
  Verdict verdict = Verdict::UNREPAIRABLE;
  std::size_t unsupported = 0;  // symbols of the result that no read holds
  /// Reads whose own repairs give different codewords, and no majority of the reads stands
  /// behind the one chosen: the reads on each side, by their place in the span.
  bool conflict = false;
  std::uint32_t chosen_side = 0, other_side = 0;
  /// No read holds the codeword or repairs to it: it was reached by combining what the reads
  /// hold, and `chance` is how likely that way was to give a codeword had the reads' symbols
  /// been no better than noise.
  bool combined = false;
  double chance = 0;
  /// Several reads hold the pack, none holds the codeword whole, and some symbol of it none
  /// holds: damage they share, which a repair may have turned into another codeword.
  bool shared_damage = false;
  /// Only reads whose records here nothing but their own packs or their file placed hold it:
  /// which of the two, for the report.
  WeakPlace weak_place = WeakPlace::NONE;
  /// Silence chosen where a read holds data that no evidence places.
  bool doubted_silence = false;
  /// A repair no read holds whole, where a read set aside for its silence holds another
  /// codeword: the repair of damaged silence reaches a wrong codeword as often as not.
  bool against_silence = false;
  /// Two or more symbols no read holds, or a combination likelier than MOST_CHANCE to be
  /// false: the pack may be a wrong codeword.
  bool weak() const;
};

/// The combinations the search over disagreeing slots tries at most.
inline constexpr std::size_t SEARCH_BOUND = 4096;
/// A codeword reached by combining the reads is taken without a word when the chance of a
/// false one is below this.
inline constexpr double MOST_CHANCE = 1e-9;

ChosenPack choose_pack(std::span<const ReadWord> reads);
/// The same choice made the long way, every candidate built and scored: what choose_pack's
/// short cut must agree with.
ChosenPack choose_pack_in_full(std::span<const ReadWord> reads);

/// Both the P and the Q parity hold.
bool is_codeword(const Pack& pack);

/// A read's own repair of a pack, as tolvex makes it: the P decoder, from syndromes by table.
PCorrection own_repair(Pack& pack);

/// How many of two packs' symbols differ, eight at a time.
inline std::size_t symbols_differing(const Gf64* a, const Gf64* b) {
  std::size_t d = 0;
  for (std::size_t w = 0; w < PACK_SIZE; w += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + w, 8);
    std::memcpy(&y, b + w, 8);
    std::uint64_t diff = x ^ y;
    // A byte that differs gets its top bit set; symbols are below 64, so the add cannot carry.
    diff = ((diff + 0x7F7F7F7F7F7F7F7FULL) & 0x8080808080808080ULL) >> 7;
    d += static_cast<std::size_t>((diff * 0x0101010101010101ULL) >> 56);  // the bytes summed
  }
  return d;
}

inline std::size_t distance(const Pack& a, const Pack& b) {
  return symbols_differing(a.data(), b.data());
}

}  // namespace tolvex::merge
