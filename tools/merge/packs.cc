#include <algorithm>
#include <bit>

#include "companion/companion.h"
#include "merge/stages.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::merge {

namespace {

// Two reads are of two discs when most packs that are clean in both differ, over at least this
// many such packs.
constexpr std::uint64_t OTHER_DISC_EVIDENCE = 16;

// Sectors that every voting read holds without an R-W bit: the silence of the lead-in and of
// the gaps between pictures, whose packs are zero codewords in every read.
std::vector<std::uint8_t> silent_sectors(const std::vector<ReadState>& reads, std::size_t sectors,
                                         const std::vector<std::uint8_t>& doubted) {
  std::vector<std::uint8_t> silent(sectors, 1);
  for (std::size_t s = 0; s < sectors; ++s) {
    if (doubted[s]) {
      silent[s] = 0;
      continue;
    }
    for (const ReadState& read : reads) {
      if (!votes(read)) continue;
      if (read.record_of[s] < 0 || read.blank[s] || read.rw[s]) {
        silent[s] = 0;
        break;
      }
    }
  }
  return silent;
}

std::string sides_text(const std::vector<ReadState>& reads, std::span<const std::size_t> holders,
                       std::uint32_t side) {
  std::vector<NativeString> names;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    if (side & (1U << k)) names.push_back(reads[holders[k]].input->name);
  }
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + show_path(names[k]);
  return text;
}

std::string weak_reason(const ChosenPack& chosen, std::size_t holders) {
  if (chosen.weak_place == WeakPlace::OWN_PACKS)
    return "only a read placed there by its own packs holds it";
  if (chosen.weak_place == WeakPlace::FILE_ALONE)
    return "only a read that nothing but its file places there holds it";
  if (chosen.weak_place == WeakPlace::BESIDE_SEAM)
    return "only a read whose packs show a slip near there holds it";
  if (chosen.weak_place == WeakPlace::Q_ELSEWHERE)
    return "only a read whose damaged Q bits put it some sectors away holds it";
  if (chosen.weak_place == WeakPlace::PAST_SILENCE)
    return "only a read placed there across silence, where its slips leave no trace, holds it";
  if (chosen.weak_place == WeakPlace::UNPLACED)
    return "only a read that nothing places there holds it";
  if (chosen.doubted_silence) return "silence, where a read holds data that nothing places";
  if (chosen.combined && chosen.chance > MOST_CHANCE) {
    char chance[32];
    std::snprintf(chance, sizeof chance, "%.1g", chosen.chance);
    return std::string("combined from the reads' symbols, a ") + chance +
           " chance of another codeword";
  }
  if (chosen.unsupported >= 2)
    return count_of(chosen.unsupported, "symbol") + " that no read holds";
  if (chosen.against_silence)
    return "a repair no read holds whole, where a read that returned no R-W data holds another "
           "codeword";
  return count_of(chosen.unsupported, "symbol") + " that none of the " + std::to_string(holders) +
         " reads holds: damage they share";
}

void name_pack(const ChosenPack& chosen, std::size_t n, std::int64_t lead_in,
               const std::vector<ReadState>& reads, std::span<const std::size_t> holders,
               Totals& totals) {
  if (chosen.verdict == Verdict::UNREPAIRABLE) {
    totals.pack_lines.push_back("beyond repair " + pack_name(n, lead_in) +
                                ": no read's symbols make a codeword");
  } else if (chosen.conflict) {
    totals.pack_lines.push_back("conflict " + pack_name(n, lead_in) + ": " +
                                sides_text(reads, holders, chosen.chosen_side) +
                                " hold the codeword written, " +
                                sides_text(reads, holders, chosen.other_side) + " another");
  } else if ((chosen.verdict == Verdict::REPAIRED && chosen.weak()) ||
             chosen.weak_place != WeakPlace::NONE || chosen.doubted_silence ||
             chosen.against_silence) {
    totals.pack_lines.push_back("weak " + pack_name(n, lead_in) + ": " +
                                weak_reason(chosen, holders.size()));
  }
}

// What each read's own decode made of the pack, who alone had it right, and whether a read
// clean where the first voting read is clean agrees with it.
void tally_reads(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                 std::span<const std::size_t> holders, std::uint32_t weak, std::uint32_t twinned,
                 const ChosenPack& chosen, std::size_t first_voter) {
  std::size_t right = 0, last_right = 0, last_right_at = 0;
  // Two discs show in their packs of graphics: those the first voting read holds clean. A read
  // placed there by nothing but its own packs or its file may hold another place's pack.
  const Pack* first_clean = nullptr;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (holders[k] == first_voter && words[k].symbols[0] != 0 && is_codeword(words[k].symbols) &&
        !(weak & (1U << k)))
      first_clean = &words[k].symbols;
  }
  const Pack zero{};
  for (std::size_t k = 0; k < words.size(); ++k) {
    ReadState& read = reads[holders[k]];
    Pack own = words[k].symbols;
    // Within two symbols of the chosen codeword a read's own repair is that codeword.
    const std::size_t off =
        chosen.verdict == Verdict::UNREPAIRABLE ? PACK_SIZE : distance(own, chosen.pack);
    PCorrection result = PCorrection::CLEAN;
    if (off > 2) {
      result = own_repair(own);
    } else if (off > 0) {
      result = PCorrection::CORRECTED;
      own = chosen.pack;
    }
    read.own.clean += result == PCorrection::CLEAN;
    read.own.corrected += result == PCorrection::CORRECTED;
    read.own.beyond += result == PCorrection::UNCORRECTABLE;
    if (result != PCorrection::UNCORRECTABLE && own == chosen.pack) {
      ++right;
      last_right = holders[k];
      last_right_at = k;
    }
    if (first_clean && holders[k] != first_voter && !(weak & (1U << k)) &&
        is_codeword(words[k].symbols) && (*first_clean != zero || words[k].symbols != zero)) {
      ++read.both_clean;
      read.both_clean_differ += words[k].symbols != *first_clean;
    }
  }
  // A read whose twin (see same_window) held the pack too did not supply it alone.
  if (right == 1 && words.size() > 1 && chosen.verdict == Verdict::REPAIRED &&
      !(twinned & (1U << last_right_at)))
    ++reads[last_right].own.alone;
}

// A read whose symbols differ from the chosen codeword in this many holds another pack there
// (a record out of its place), not a damaged one.
constexpr std::size_t ANOTHER_PACK = 8;

// Reads that hold another pack at this place are a conflict too, unless most reads stand behind
// the one chosen: a read out of place for a stretch no Q tells of. A read holds another pack
// where its word lies far from the chosen codeword, or where its own repair makes another
// codeword of data (`other_data`, by bit): packs a stream sends one after another may differ
// in a symbol or two and their parity, and a wrong repair that P and Q both pass is rare.
void mark_other_packs(std::span<const ReadWord> words, std::uint32_t other_data,
                      ChosenPack& chosen) {
  if (chosen.verdict == Verdict::UNREPAIRABLE || chosen.conflict) return;
  std::uint32_t near = 0, far = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if ((other_data & (1U << k)) || distance(words[k].symbols, chosen.pack) >= ANOTHER_PACK)
      far |= 1U << k;
    else
      near |= 1U << k;
  }
  // Silence has no majority over a read that holds a command there: a drive's blank, read
  // again, is silence every time.
  bool command_against_silence = false;
  if (chosen.pack == Pack{}) {
    for (std::size_t k = 0; k < words.size(); ++k)
      command_against_silence =
          command_against_silence || ((far & (1U << k)) && words[k].symbols[0] != 0);
  }
  if (far == 0 || (2 * static_cast<std::size_t>(std::popcount(near)) > words.size() &&
                   !command_against_silence))
    return;
  chosen.conflict = true;
  chosen.chosen_side = near;
  chosen.other_side = far;
}

void count_verdict(const ChosenPack& chosen, Totals& totals) {
  ++totals.packs;
  totals.agreed += chosen.verdict == Verdict::AGREED;
  totals.repaired += chosen.verdict == Verdict::REPAIRED;
  totals.unrepairable += chosen.verdict == Verdict::UNREPAIRABLE;
  totals.weak += chosen.verdict != Verdict::UNREPAIRABLE &&
                 (chosen.weak_place != WeakPlace::NONE || chosen.doubted_silence ||
                  chosen.against_silence || (chosen.verdict == Verdict::REPAIRED && chosen.weak()));
  totals.conflicts += chosen.conflict;
}

void write_back(const Gf64* pack, std::size_t n, std::vector<std::uint8_t>& out) {
  const std::size_t first = n / PACKS_PER_SECTOR;
  const auto& offsets = DEINTERLEAVE_OFFSETS;
  const std::size_t base = first * SECTOR_SIZE;
  const std::size_t p = PACK_SIZE * (n % PACKS_PER_SECTOR);
  if (base + WINDOW_SECTORS * SECTOR_SIZE <= out.size()) {
    // Nearly every pack: its window lies within the dump, no slot to check.
    std::uint8_t* window = out.data() + base;
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      std::uint8_t& byte = window[offsets[p + j]];
      byte = static_cast<std::uint8_t>((byte & ~RW_MASK) | pack[j]);
    }
    return;
  }
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const std::size_t offset = slot_offset(n, j);
    if (offset < out.size())
      out[offset] = static_cast<std::uint8_t>((out[offset] & ~RW_MASK) | pack[j]);
  }
}

void write_back(const Pack& pack, std::size_t n, std::vector<std::uint8_t>& out) {
  write_back(pack.data(), n, out);
}

// The symbols where a codeword differs from the word the output holds already (the first read's):
// one or two of them, where a pack is only damaged.
void write_differing(const Gf64* pack, const Gf64* held, std::size_t n,
                     std::vector<std::uint8_t>& out) {
  const std::size_t base = n / PACKS_PER_SECTOR * SECTOR_SIZE;
  if (base + WINDOW_SECTORS * SECTOR_SIZE > out.size()) return write_back(pack, n, out);
  std::uint8_t* window = out.data() + base;
  const std::size_t p = PACK_SIZE * (n % PACKS_PER_SECTOR);
  for (std::size_t w = 0; w < PACK_SIZE; w += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, pack + w, 8);
    std::memcpy(&y, held + w, 8);
    std::uint64_t diff = x ^ y;
    while (diff != 0) {
      const auto byte_at = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      diff &= ~(std::uint64_t{0xFF} << (8 * byte_at));
      const std::size_t j = w + byte_at;
      std::uint8_t& byte = window[DEINTERLEAVE_OFFSETS[p + j]];
      byte = static_cast<std::uint8_t>((byte & ~RW_MASK) | pack[j]);
    }
  }
}

}  // namespace

std::size_t first_voter_of(const std::vector<ReadState>& reads) {
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (votes(reads[r])) return r;
  }
  return 0;
}

namespace {

// Every read holds the same codeword: each clean, and where it is graphics, evidence of one disc.
void count_agreed(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                  std::span<const std::size_t> holders, std::size_t first_voter, Totals& totals) {
  ++totals.packs;
  ++totals.agreed;
  const bool graphics = words[0].symbols[0] != 0 && holders[0] == first_voter;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    ReadState& read = reads[holders[k]];
    ++read.own.clean;
    read.both_clean += graphics && k > 0;
  }
}

// The commonest damage: every read but one holds the same codeword, and that one lies within two
// symbols of it. Its own repair is that codeword, and so is the choice: decided here at once, as
// choose_pack and the tally would decide it.
bool one_read_off(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                  std::span<const std::size_t> holders, std::uint32_t clean,
                  std::size_t first_voter, std::size_t n, bool counted,
                  std::vector<std::uint8_t>& out, Totals& totals) {
  const std::size_t held = words.size();
  const std::uint32_t damaged = ((std::uint32_t{1} << held) - 1) & ~clean;
  if (held < 2 || damaged == 0 || (damaged & (damaged - 1)) != 0) return false;  // not just one
  const auto off = static_cast<std::size_t>(std::countr_zero(damaged));
  const std::size_t model = off == 0 ? 1 : 0;
  const Pack& codeword = words[model].symbols;
  for (std::size_t k = 0; k < held; ++k) {
    if (k != off && !same_bytes<PACK_SIZE>(words[k].symbols.data(), codeword.data())) return false;
  }
  if (distance(words[off].symbols, codeword) > 2) return false;
  if (holders[0] != first_voter || off == 0) write_back(codeword, n, out);
  if (!counted) return true;
  ++totals.packs;
  ++totals.repaired;
  const bool evidence = holders[0] == first_voter && off != 0 && codeword[0] != 0;
  for (std::size_t k = 0; k < held; ++k) {
    ReadState& read = reads[holders[k]];
    if (k == off) {
      ++read.own.corrected;
      continue;
    }
    ++read.own.clean;
    read.both_clean += evidence && k != 0;
  }
  return true;
}

// Where nothing else makes a codeword of a pack, the silence of a read that was not trusted for
// it (it returned no R-W data beside it) is the best there is: written, and named.
std::optional<Pack> silence_of_a_blank_read(const std::vector<ReadState>& reads, std::size_t n,
                                            std::size_t sectors) {
  const std::size_t first = n / PACKS_PER_SECTOR;
  for (const ReadState& read : reads) {
    if (!votes(read)) continue;
    bool blank = false;
    for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < sectors; ++k)
      blank = blank || read.blank[first + k];
    Pack word;
    if (blank && word_of(read, n, sectors, word, false) && is_codeword(word)) return word;
  }
  return std::nullopt;
}

bool silence_against_sound(const std::vector<ReadState>& reads, std::span<const ReadWord> words,
                           std::span<const std::size_t> holders, std::size_t first,
                           std::size_t sectors) {
  if (!std::all_of(words.begin(), words.end(),
                   [](const ReadWord& w) { return w.symbols == Pack{}; }))
    return false;
  // A zero pack among packs of data is the disc's; silent records, a drive's blank as often.
  for (const std::size_t h : holders) {
    for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < sectors; ++k) {
      const std::uint8_t* record = record_bytes(reads[h], first + k);
      if (record && data_symbols(record) >= FEWEST_DATA_SYMBOLS) return false;
    }
  }
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (!votes(reads[r]) || std::find(holders.begin(), holders.end(), r) != holders.end()) continue;
    // A read left out as a copy holds the pack; one that lacks a record of the window cannot.
    bool lacks = false, data = false;
    for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < sectors; ++k) {
      const std::uint8_t* record = record_bytes(reads[r], first + k);
      lacks = lacks || record == nullptr;
      data = data || (record && reads[r].rw[first + k] && !reads[r].blank[first + k] &&
                      data_symbols(record) >= FEWEST_DATA_SYMBOLS);
    }
    if (lacks && data) return true;
  }
  return false;
}

void count_silence(std::size_t n, std::int64_t lead_in, Totals& totals) {
  ++totals.packs;
  ++totals.repaired;
  ++totals.weak;
  totals.pack_lines.push_back("weak " + pack_name(n, lead_in) +
                              ": only a read that returned no R-W data beside it holds it");
}

// A read's own pack counted as its own repair makes it.
void tally_own(Pack own, bool codeword, OwnTally& tally) {
  const PCorrection result = codeword ? PCorrection::CLEAN : own_repair(own);
  tally.clean += result == PCorrection::CLEAN;
  tally.corrected += result == PCorrection::CORRECTED;
  tally.beyond += result == PCorrection::UNCORRECTABLE;
}

// Whether two reads hold the records of a window byte for byte alike.
bool same_window(const ReadState& a, const ReadState& b, std::size_t first) {
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
    const std::uint8_t* x = record_bytes(a, first + k);
    const std::uint8_t* y = record_bytes(b, first + k);
    if (x == nullptr || y == nullptr || !same_bytes<SECTOR_SIZE>(x, y)) return false;
  }
  return true;
}

// Whether a pack whose window begins in sector `first` touches a doubted sector.
bool window_doubted(const std::vector<std::uint8_t>& doubted, std::size_t first) {
  std::uint8_t any = 0;
  for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < doubted.size(); ++k)
    any |= doubted[first + k];
  return any != 0;
}

// One pack, chosen from what the voting reads hold: from their runs where they have them.
// Fixed room for every read's word, made once for the loop over the packs.
struct WordRoom {
  std::array<ReadWord, MOST_READS> words;
  std::array<std::size_t, MOST_READS> holders;
  std::size_t first_voter = 0;  // the read the output starts from; the same for every pack
  bool short_cuts = true;       // else every pack goes to the chooser
  std::array<std::uint32_t, MOST_READS> weight{};      // each read's, as the chooser takes it
  const std::vector<std::uint8_t>* doubted = nullptr;  // per sector, see doubted_sectors
};

// The earlier holder whose word read r's (in the room's next place) equals and whose records
// of the window it holds byte for byte alike, if any.
std::optional<std::size_t> twin_among(const std::vector<ReadState>& reads, const WordRoom& room,
                                      std::size_t held, std::size_t r, std::size_t first) {
  for (std::size_t k = 0; k < held; ++k) {
    // Their words alike first: nearly always they are not.
    if (same_bytes<PACK_SIZE>(room.words[k].symbols.data(), room.words[held].symbols.data()) &&
        same_window(reads[room.holders[k]], reads[r], first))
      return k;
  }
  return std::nullopt;
}

// How damaged each read is about here: of its packs in the last eight blocks it held (64
// sectors), how many are no codeword; its symbols weigh as many as it holds clean
// (ReadWord::weight). Counted in integers, so that every build weighs alike.
constexpr std::size_t DAMAGE_BLOCKS = 8;

struct DamageTrack {
  std::array<std::array<std::uint16_t, DAMAGE_BLOCKS>, MOST_READS> damaged{};
  std::array<std::uint8_t, MOST_READS> next{};
  std::array<std::uint32_t, MOST_READS> sum{};
};

void follow_damage(std::span<const ReadRun> runs, std::size_t n, DamageTrack& track,
                   WordRoom& room) {
  constexpr std::uint32_t WINDOW_PACKS =
      DAMAGE_BLOCKS * DEINTERLEAVE_RUN_SECTORS * PACKS_PER_SECTOR;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].loaded) continue;
    std::uint16_t damaged = 0;
    for (std::size_t t = 0; t < n; ++t) {
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
        damaged = static_cast<std::uint16_t>(damaged + (runs[r].syndromes[t].pack[p] != 0));
    }
    std::uint16_t& slot = track.damaged[r][track.next[r]];
    track.sum[r] = track.sum[r] - slot + damaged;
    slot = damaged;
    track.next[r] = static_cast<std::uint8_t>((track.next[r] + 1) % DAMAGE_BLOCKS);
    room.weight[r] = WINDOW_PACKS - track.sum[r];
  }
}

// What the holders' own words make of the codeword chosen: the holders that back it (as they
// read it, or by their own repair), and those whose own codeword of data is another.
struct Backing {
  std::uint32_t backs = 0, other_data = 0;
};

Backing backing_of(std::span<const ReadWord> words, const ChosenPack& chosen) {
  Backing backing;
  for (std::size_t k = 0; k < words.size(); ++k) {
    Pack own = words[k].symbols;
    const bool codeword = own_repair(own) != PCorrection::UNCORRECTABLE && is_codeword(own);
    if (codeword && own == chosen.pack)
      backing.backs |= 1U << k;
    else if (codeword && own != Pack{})
      backing.other_data |= 1U << k;
  }
  return backing;
}

// A pack chosen only as holders placed there by nothing but their own packs or their file hold
// it (`weak`, by bit), where another holder holds a codeword of data (whole or by its own
// repair) that differs: a conflict, whatever the count. Their packs may have run over a drop,
// and two reads of one drive (a read and its near copy) then outvote with the same wrong pack
// the one that stands where it belongs.
void mark_weak_majority(std::size_t holders, std::uint32_t weak, const Backing& backing,
                        ChosenPack& chosen) {
  if ((backing.backs & ~weak) != 0 || (backing.other_data & ~weak) == 0) return;
  chosen.conflict = true;
  chosen.chosen_side = backing.backs;
  chosen.other_side = ((std::uint32_t{1} << holders) - 1) & ~backing.backs;
}

// A pack is placed no better than the best placed of the holders that back it: where only weakly
// placed ones do, damage that no repair undoes outvotes nothing, and backs nothing either. The
// short cuts never meet this: every holder they decide for backs the codeword.
WeakPlace weakest_backing(std::span<const ReadWord> words, std::uint32_t backs) {
  if (backs == 0) return WeakPlace::NONE;
  WeakPlace place = WeakPlace::BESIDE_SEAM;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (backs & (1U << k)) place = std::min(place, words[k].place);
  }
  return place;
}

// Where no placed record serves a pack, the codeword a read makes of its records that no
// evidence places, each where the records around it put it (with its placed ones, where it has
// them): a guess, never written unnamed. A codeword as read is taken before one its P parity
// repairs.
std::optional<Pack> guessed_pack(const std::vector<ReadState>& reads, std::size_t n,
                                 std::size_t sectors) {
  const std::size_t first = n / PACKS_PER_SECTOR;
  if (first + WINDOW_SECTORS > sectors) return std::nullopt;
  std::optional<Pack> repaired;
  for (const ReadState& read : reads) {
    if (read.guess_of.empty()) continue;
    const std::uint8_t* records[WINDOW_SECTORS] = {};
    bool guessed = false, whole = true;
    for (std::size_t k = 0; k < WINDOW_SECTORS && whole; ++k) {
      std::int32_t record = read.blank[first + k] ? -1 : read.record_of[first + k];
      if (record < 0 && !read.blank[first + k]) {
        record = read.guess_of[first + k];
        guessed = true;
      }
      whole = record >= 0;
      if (whole)
        records[k] = read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
    }
    if (!whole || !guessed) continue;
    Pack word;
    gather_word(records, n % PACKS_PER_SECTOR, word);
    const PCorrection repair = own_repair(word);
    if (repair == PCorrection::UNCORRECTABLE || !is_codeword(word)) continue;
    if (repair == PCorrection::CLEAN) return word;
    if (!repaired) repaired = word;
  }
  return repaired;
}

// A guessed codeword written and named.
void write_guess(const Pack& word, std::size_t n, std::int64_t lead_in, bool counted,
                 std::vector<std::uint8_t>& out, Totals& totals) {
  write_back(word, n, out);
  if (!counted) return;
  ChosenPack chosen;
  chosen.pack = word;
  chosen.verdict = Verdict::REPAIRED;
  chosen.weak_place = WeakPlace::UNPLACED;
  count_verdict(chosen, totals);
  name_pack(chosen, n, lead_in, {}, {}, totals);
}

void merge_pack(std::vector<ReadState>& reads, std::span<const ReadRun> runs, std::size_t t,
                std::size_t n, std::vector<std::uint8_t>& out, std::int64_t lead_in,
                std::size_t program_end, const std::vector<std::uint8_t>& silent, WordRoom& room,
                Totals& totals) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  const std::size_t first = n / PACKS_PER_SECTOR;
  const std::size_t p = n % PACKS_PER_SECTOR;
  const bool whole = first + WINDOW_SECTORS <= sectors;
  const std::size_t completed_by = first + WINDOW_SECTORS - 1;
  const bool counted =
      completed_by >= static_cast<std::size_t>(lead_in) && completed_by < program_end;
  bool doubt = window_doubted(*room.doubted, first);
  if (room.short_cuts && whole && silent[first] && silent[first + 1] && silent[first + 2]) {
    // Zero in every read: agreed, clean in each, and the output's slots are zero already.
    if (!counted) return;
    ++totals.packs;
    ++totals.agreed;
    for (ReadState& read : reads) read.own.clean += votes(read);
    return;
  }
  std::array<ReadWord, MOST_READS>& word_room = room.words;
  std::array<std::size_t, MOST_READS>& holders = room.holders;
  std::size_t held = 0;
  std::uint32_t clean = 0;    // the holders whose word is a codeword
  std::uint32_t twinned = 0;  // the holders another read held the window alike with
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (!votes(reads[r])) continue;
    bool codeword = false;
    if (runs[r].loaded) {
      std::copy_n(runs[r].pack(t, p).begin(), PACK_SIZE, word_room[held].symbols.begin());
      codeword = runs[r].syndromes[t].pack[p] == 0;
    } else if (word_of(reads[r], n, sectors, word_room[held].symbols)) {
      codeword = is_codeword(word_room[held].symbols);
    } else {
      continue;
    }
    // A copy's word that its original holds alike is the same read again.
    const std::optional<std::size_t> original = reads[r].copy_of;
    if (original && held > 0 &&
        std::any_of(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(held),
                    [&](std::size_t h) { return h == *original; })) {
      const auto at = static_cast<std::size_t>(
          std::find(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(held),
                    *original) -
          holders.begin());
      if (same_bytes<PACK_SIZE>(word_room[at].symbols.data(), word_room[held].symbols.data()))
        continue;
    }
    // A read that holds the pack's three records to the last bit of P and Q as an earlier one
    // does is that read again (a near copy), or both are whole there: one vote either way.
    if (const auto twin = twin_among(reads, room, held, r, first)) {
      twinned |= 1U << *twin;
      if (counted) tally_own(word_room[held].symbols, codeword, reads[r].own);
      continue;
    }
    clean |= std::uint32_t{codeword} << held;
    word_room[held].weight = room.weight[r];
    word_room[held].place = window_weak_place(reads[r], n);
    holders[held++] = r;
  }
  const bool all_clean = clean == (std::uint32_t{1} << held) - 1;
  if (held == 0) {
    // The last packs reach past every read; any other pack no read holds is lost.
    if (!whole) return;
    if (const auto guess = guessed_pack(reads, n, sectors); guess && (*guess)[0] != 0) {
      write_guess(*guess, n, lead_in, counted, out, totals);
      return;
    }
    if (const auto silence = silence_of_a_blank_read(reads, n, sectors)) {
      write_back(*silence, n, out);
      if (counted) count_silence(n, lead_in, totals);
      return;
    }
    if (!counted) return;
    ++totals.packs;
    ++totals.missing;
    totals.pack_lines.push_back("beyond repair " + pack_name(n, lead_in) +
                                ": no read holds all its sectors with data");
    return;
  }
  const std::span<const ReadWord> words(word_room.data(), held);
  const std::span<const std::size_t> by(holders.data(), held);
  // Silence that the holders alone hold, where a read that cannot make the pack (a record of
  // the window missing) holds data beside, not a stray bit of damage: the silence is no proof,
  // and is named.
  doubt = doubt || silence_against_sound(reads, words, by, first, sectors);
  // The holders whose records here nothing but their own packs or their file placed (`weak`, by
  // bit); where every holder's are, no short cut, and the pack is named for the likeliest kind.
  std::uint32_t weak = 0;
  WeakPlace weak_place = WeakPlace::BESIDE_SEAM;  // the weakest a holder's can be
  for (std::size_t k = 0; k < by.size(); ++k) {
    const WeakPlace kind = words[k].place;
    weak |= std::uint32_t{kind != WeakPlace::NONE} << k;
    weak_place = std::min(weak_place, kind);
  }
  const bool alike = std::all_of(words.begin(), words.end(), [&](const ReadWord& w) {
    return same_bytes<PACK_SIZE>(w.symbols.data(), words[0].symbols.data());
  });
  // The output starts as the first voting read's records: a pack chosen as that read holds it
  // is in place already.
  const std::size_t first_voter = room.first_voter;
  const bool first_holds = holders[0] == first_voter;
  const bool short_cuts = room.short_cuts && weak_place == WeakPlace::NONE && !doubt;
  if (short_cuts && alike && all_clean) {
    if (!first_holds) write_back(words[0].symbols, n, out);
    if (counted) count_agreed(reads, words, by, first_voter, totals);
    return;
  }
  if (short_cuts && one_read_off(reads, words, by, clean, first_voter, n, counted, out, totals))
    return;
  ChosenPack chosen = choose_pack(words);
  chosen.weak_place = weak_place;
  if (chosen.verdict == Verdict::REPAIRED && chosen.unsupported > 0) {
    const auto silence = silence_of_a_blank_read(reads, n, sectors);
    chosen.against_silence = silence && *silence != chosen.pack;
  }
  chosen.doubted_silence =
      doubt && chosen.verdict != Verdict::UNREPAIRABLE && chosen.pack == Pack{};
  if (chosen.verdict == Verdict::UNREPAIRABLE) {
    if (const auto guess = guessed_pack(reads, n, sectors)) {
      write_guess(*guess, n, lead_in, counted, out, totals);
      return;
    }
    if (const auto silence = silence_of_a_blank_read(reads, n, sectors)) {
      write_back(*silence, n, out);
      if (counted) count_silence(n, lead_in, totals);
      return;
    }
  }
  if (!first_holds || !same_bytes<PACK_SIZE>(chosen.pack.data(), words[0].symbols.data()))
    write_back(chosen.pack, n, out);
  if (!counted) return;
  const Backing backing =
      chosen.verdict == Verdict::UNREPAIRABLE ? Backing{} : backing_of(words, chosen);
  mark_other_packs(words, backing.other_data, chosen);
  if (weak_place == WeakPlace::NONE && weak != 0 && chosen.verdict != Verdict::UNREPAIRABLE &&
      !chosen.conflict) {
    mark_weak_majority(words.size(), weak, backing, chosen);
    if (!chosen.conflict) chosen.weak_place = weakest_backing(words, backing.backs);
  }
  count_verdict(chosen, totals);
  name_pack(chosen, n, lead_in, reads, by, totals);
  tally_reads(reads, words, by, weak, twinned, chosen, first_voter);
}

// Nearly every sector: every voting read holds its four packs in a run, clean and alike. They
// stand in the output already (the first voting read's), and are counted agreed at once.
bool agreed_sector(std::vector<ReadState>& reads, std::span<const ReadRun> runs, std::size_t t,
                   std::size_t first, std::int64_t lead_in, std::size_t program_end,
                   Totals& totals) {
  const ReadRun* model = nullptr;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (!votes(reads[r])) continue;
    if (!runs[r].loaded || !runs[r].syndromes[t].all_clean) return false;
    const Gf64* symbols = runs[r].symbols.data() + t * SECTOR_SIZE;
    if (model && !same_bytes<SECTOR_SIZE>(symbols, model->symbols.data() + t * SECTOR_SIZE))
      return false;
    if (!model) model = &runs[r];
  }
  if (!model) return false;
  const std::size_t completed_by = first + WINDOW_SECTORS - 1;
  if (completed_by < static_cast<std::size_t>(lead_in) || completed_by >= program_end) return true;
  std::uint64_t graphics = 0;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
    graphics += model->syndromes[t].commands[p] != 0;
  totals.packs += PACKS_PER_SECTOR;
  totals.agreed += PACKS_PER_SECTOR;
  bool first_voter = true;
  for (ReadState& read : reads) {
    if (!votes(read)) continue;
    read.own.clean += PACKS_PER_SECTOR;
    if (!first_voter) read.both_clean += graphics;
    first_voter = false;
  }
  return true;
}

// The packs the short cuts decide, by the reads damaged in them (bit r for read r): counted
// once at the end, a pack costing one addition.
constexpr std::size_t QUICK_READS = 6;
constexpr std::uint32_t QUICK_MASKS = 1U << QUICK_READS;
struct QuickTally {
  std::array<std::uint64_t, QUICK_MASKS> packs{};
  std::array<std::uint64_t, QUICK_MASKS> graphics{};
};

// The commonest packs, decided from the reads' runs where they stand, as merge_pack decides
// them: every read holds the same codeword (agreed), or some hold it and each of the others
// lies within two symbols of it, so that its own repair is that codeword (repaired, backed by
// every read). Asked only where every read votes, holds the sector in a run and is no copy.
// The packs of the sector it leaves undecided, by bit.
std::uint32_t quick_packs(std::size_t count, std::span<const ReadRun> runs, std::size_t t,
                          std::size_t first, bool counted, std::vector<std::uint8_t>& out,
                          QuickTally& tally) {
  std::uint32_t undecided = 0;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    std::array<const Gf64*, MOST_READS> symbols;
    std::uint32_t clean = 0;
    for (std::size_t r = 0; r < count; ++r) {
      symbols[r] = runs[r].symbols.data() + t * SECTOR_SIZE + p * PACK_SIZE;
      clean |= std::uint32_t{runs[r].syndromes[t].pack[p] == 0} << r;
    }
    if (clean == 0) {
      undecided |= 1U << p;
      continue;
    }
    // Codewords lie five symbols apart or more: a word within two of a clean one is damaged,
    // and its repair is that codeword.
    const auto model = static_cast<std::size_t>(std::countr_zero(clean));
    std::uint32_t damaged = 0;
    bool decided = true;
    for (std::size_t r = 0; r < count && decided; ++r) {
      if (r == model) continue;
      const std::size_t d = symbols_differing(symbols[r], symbols[model]);
      if (d == 0) continue;
      decided = d <= 2;
      damaged |= 1U << r;
    }
    if (!decided) {
      undecided |= 1U << p;
      continue;
    }
    const Gf64* codeword = symbols[model];
    // The output holds the first read's symbols already.
    if (damaged & 1U) write_differing(codeword, symbols[0], (first * PACKS_PER_SECTOR) + p, out);
    if (!counted) continue;
    ++tally.packs[damaged];
    // Two discs show in the graphics packs that the first read holds clean.
    tally.graphics[damaged] += codeword[0] != 0 && (damaged & 1U) == 0;
  }
  return undecided;
}

// The short cuts' packs, counted as merge_pack counts each: agreed or repaired, each read clean
// or corrected, and the graphics packs clean in the first read as evidence of one disc.
void add_quick_tally(const QuickTally& tally, std::vector<ReadState>& reads, Totals& totals) {
  for (std::uint32_t damaged = 0; damaged < QUICK_MASKS; ++damaged) {
    const std::uint64_t packs = tally.packs[damaged];
    if (packs == 0) continue;
    totals.packs += packs;
    (damaged == 0 ? totals.agreed : totals.repaired) += packs;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      if (damaged & (1U << r)) {
        reads[r].own.corrected += packs;
        continue;
      }
      reads[r].own.clean += packs;
      if (r != 0) reads[r].both_clean += tally.graphics[damaged];
    }
  }
}

}  // namespace

// The packs tolvex writes are counted and named: those a sector of the program area completes.
// The others are merged all the same. Eight sectors at a time, each read's packs de-interleaved
// in one run.
void merge_packs(std::vector<ReadState>& reads, std::vector<std::uint8_t>& out,
                 std::int64_t lead_in, std::size_t program_end,
                 const std::vector<std::uint8_t>& doubted, MergePath path, Totals& totals) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  const std::vector<std::uint8_t> silent = silent_sectors(reads, sectors, doubted);
  std::vector<ReadRun> runs(reads.size());
  WordRoom room;
  room.first_voter = first_voter_of(reads);
  DamageTrack damage;
  room.short_cuts = path == MergePath::SHORT_CUTS;
  room.doubted = &doubted;
  QuickTally tally;
  const bool quick = room.short_cuts && room.first_voter == 0 && reads.size() <= QUICK_READS &&
                     std::all_of(reads.begin(), reads.end(),
                                 [](const ReadState& r) { return votes(r) && !r.copy_of; });
  for (std::size_t block = 0; block < sectors; block += DEINTERLEAVE_RUN_SECTORS) {
    const std::size_t n = std::min(DEINTERLEAVE_RUN_SECTORS, sectors - block);
    const bool all_silent =
        std::all_of(silent.begin() + static_cast<std::ptrdiff_t>(block),
                    silent.begin() + static_cast<std::ptrdiff_t>(std::min(sectors, block + n + 2)),
                    [](std::uint8_t b) { return b != 0; });
    for (std::size_t r = 0; r < reads.size(); ++r) {
      runs[r].loaded = false;
      if (votes(reads[r]) && !all_silent) load_run(reads[r], block, n, sectors, true, runs[r]);
    }
    follow_damage(runs, n, damage, room);
    const bool all_loaded =
        std::all_of(runs.begin(), runs.end(), [](const ReadRun& run) { return run.loaded; });
    for (std::size_t t = 0; t < n; ++t) {
      const bool doubt = window_doubted(doubted, block + t);
      if (room.short_cuts && !doubt &&
          agreed_sector(reads, runs, t, block + t, lead_in, program_end, totals))
        continue;
      const std::size_t completed_by = block + t + WINDOW_SECTORS - 1;
      const bool counted =
          completed_by >= static_cast<std::size_t>(lead_in) && completed_by < program_end;
      const std::uint32_t undecided =
          quick && all_loaded && !doubt
              ? quick_packs(reads.size(), runs, t, block + t, counted, out, tally)
              : (1U << PACKS_PER_SECTOR) - 1;
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
        if (undecided & (1U << p))
          merge_pack(reads, runs, t, (block + t) * PACKS_PER_SECTOR + p, out, lead_in, program_end,
                     silent, room, totals);
      }
    }
  }
  add_quick_tally(tally, reads, totals);
}

// The R-W bits of the first voting read's records, where it holds the sector, and zeros where
// it does not, one sector after another: nearly every pack is chosen as it holds it, and need
// not be written again. Each byte is written once (no zeroing of the whole first).
void start_from_first_voter(const std::vector<ReadState>& reads, std::size_t sectors,
                            std::vector<std::uint8_t>& out) {
  const ReadState& first = reads[first_voter_of(reads)];
  out.clear();
  out.reserve(sectors * SECTOR_SIZE);
  std::array<std::uint8_t, SECTOR_SIZE> sector;
  for (std::size_t s = 0; s < sectors; ++s) {
    const std::uint8_t* bytes = record_bytes(first, s);
    for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
      std::uint64_t v = 0;
      if (bytes != nullptr) std::memcpy(&v, bytes + w, sizeof v);
      v &= RW_WORDS;
      std::memcpy(sector.data() + w, &v, sizeof v);
    }
    out.insert(out.end(), sector.begin(), sector.end());
  }
}

std::optional<std::string> other_disc(const std::vector<ReadState>& reads) {
  const ReadState& first = reads[first_voter_of(reads)];
  for (const ReadState& read : reads) {
    if (read.both_clean < OTHER_DISC_EVIDENCE || 2 * read.both_clean_differ <= read.both_clean)
      continue;
    return show_path(read.input->name) + " is not a read of the disc of " +
           show_path(first.input->name) + ": of " + std::to_string(read.both_clean) +
           " packs clean in both, " + std::to_string(read.both_clean_differ) + " differ";
  }
  return std::nullopt;
}

}  // namespace tolvex::merge
