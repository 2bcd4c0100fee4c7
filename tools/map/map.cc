#include "map/map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "companion/companion.h"
#include "disc/disc_time.h"
#include "stats/stats.h"
#include "subcode/deinterleave.h"
#include "subcode/scan.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::map {
namespace {

constexpr std::uint64_t LBA_ZERO_INDEX = static_cast<std::uint64_t>(LBA_OFFSET);
constexpr auto SECTORS_PER_CELL = static_cast<std::uint64_t>(FRAMES_PER_SECOND);  // a cell a second
constexpr std::size_t STRETCHES_SHOWN = 8;  // per track; the rest are counted
constexpr std::uint64_t SECONDS_PER_LINE = 600;

// A sector's marks as one word, a byte a counter in the order SectorMarks declares them: the
// loops over a whole disc's marks test and sum them a word at a time.
static_assert(sizeof(SectorMarks) == 8 && offsetof(SectorMarks, corrected) == 0 &&
              offsetof(SectorMarks, beyond_repair) == 1 && offsetof(SectorMarks, q_failed) == 2 &&
              offsetof(SectorMarks, graphics_corrected) == 3 &&
              offsetof(SectorMarks, graphics_beyond_repair) == 4 &&
              offsetof(SectorMarks, suspect) == 5 && offsetof(SectorMarks, graphics_suspect) == 6 &&
              offsetof(SectorMarks, missing) == 7 && std::endian::native == std::endian::little);
std::uint64_t word_of(const SectorMarks& m) {
  std::uint64_t v;
  std::memcpy(&v, &m, sizeof v);
  return v;
}
constexpr std::uint64_t CORRECTED_BYTE = 0xFF, BEYOND_REPAIR_BYTE = 0xFF00,
                        Q_FAILED_BYTE = 0xFF0000, GRAPHICS_LOST_BYTES = 0x00FF00FF00000000ULL,
                        BEYOND_REPAIR_BYTES = 0x0000FF000000FF00ULL, MISSING_BYTE = 0xFFULL << 56;

constexpr std::uint64_t DAMAGE_BYTES = CORRECTED_BYTE | BEYOND_REPAIR_BYTE | Q_FAILED_BYTE;

// Four sectors' marks at a time, two words a lane: the loops over a whole disc's marks, mostly
// zero, cost a quarter of their word-by-word forms (SSE2 and NEON alike; the compiler's vector
// extension, no intrinsics).
using WordPair = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t QUAD = 4;

struct WordQuad {
  WordPair low, high;
};

WordQuad quad_at(const SectorMarks* m) {
  WordQuad q;
  std::memcpy(&q.low, m, sizeof q.low);
  std::memcpy(&q.high, m + 2, sizeof q.high);
  return q;
}

// The sectors' marks as words folded by `combine` (an or, a sum), four sectors at a time.
template <class Combine>
std::uint64_t fold_marks(std::span<const SectorMarks> sectors, Combine combine) {
  WordPair lanes{0, 0};
  std::size_t k = 0;
  for (; k + QUAD <= sectors.size(); k += QUAD) {
    const WordQuad q = quad_at(sectors.data() + k);
    lanes = combine(lanes, combine(q.low, q.high));
  }
  std::uint64_t folded = combine(lanes[0], lanes[1]);
  for (; k < sectors.size(); ++k) folded = combine(folded, word_of(sectors[k]));
  return folded;
}

// Every bit any of the sectors' marks holds.
std::uint64_t marks_or(std::span<const SectorMarks> sectors) {
  return fold_marks(sectors, [](auto a, auto b) { return a | b; });
}

// The first sector from `at` on, in steps of sixteen, whose block of sixteen holds a mark (or
// the last few, which are not stepped over).
constexpr std::size_t MARKED_STEP = 4 * QUAD;

std::size_t next_marked(std::span<const SectorMarks> sectors, std::size_t at) {
  for (; at + MARKED_STEP <= sectors.size(); at += MARKED_STEP) {
    const SectorMarks* m = sectors.data() + at;
    const WordQuad a = quad_at(m), b = quad_at(m + QUAD), c = quad_at(m + 2 * QUAD),
                   d = quad_at(m + 3 * QUAD);
    static_assert(MARKED_STEP == 4 * QUAD);
    const WordPair any = (a.low | a.high) | (b.low | b.high) | (c.low | c.high) | (d.low | d.high);
    if ((any[0] | any[1]) != 0) break;
  }
  return at;
}

// The sum of the sectors' marks as words; a byte's sum must not carry into the next (see
// totals_of).
std::uint64_t marks_sum(std::span<const SectorMarks> sectors) {
  return fold_marks(sectors, [](auto a, auto b) { return a + b; });
}

// A missing sector holds no counters.
bool damaged(const SectorMarks& m) {
  return (word_of(m) & DAMAGE_BYTES) != 0;
}

// A cell's colour: its kind from the worst of its packs, lost graphics apart from other packs
// beyond repair (empty ones, mostly), and its shade from how many of its packs are damaged.
enum class Cell { CLEAN, CORRECTED, BEYOND_REPAIR, GRAPHICS_LOST, MISSING };

struct CellState {
  Cell kind = Cell::CLEAN;
  int level = 0;  // 1..SHADES for damage, the more packs damaged the darker
  bool q_failed = false;
  // Two cells of one kind and shade are painted alike, whatever their Q checks.
  bool same_fill(const CellState& other) const {
    return kind == other.kind && level == other.level;
  }
};

constexpr int SHADES = 6;

CellState cell_of(std::span<const SectorMarks> sectors) {
  if (marks_or(sectors) == 0) return {};  // most cells of most discs
  // The worst sector's kind is the worst kind any sector's marks show.
  std::uint64_t any = 0, missing = 0, damaged_packs = 0;
  for (const SectorMarks& m : sectors) {
    const std::uint64_t marked = word_of(m);
    if (marked == 0) continue;  // most sectors of most discs
    any |= marked;
    missing += m.missing;
    damaged_packs += std::max<std::uint64_t>(m.corrected + m.beyond_repair, m.q_failed);
  }
  CellState state;
  state.kind = any & MISSING_BYTE          ? Cell::MISSING
               : any & GRAPHICS_LOST_BYTES ? Cell::GRAPHICS_LOST
               : any & BEYOND_REPAIR_BYTES ? Cell::BEYOND_REPAIR
               : any & CORRECTED_BYTE      ? Cell::CORRECTED
                                           : Cell::CLEAN;
  state.q_failed = (any & Q_FAILED_BYTE) != 0;
  const std::uint64_t packs = PACKS_PER_SECTOR * (sectors.size() - missing);
  if (state.kind == Cell::CLEAN || state.kind == Cell::MISSING || packs == 0) return state;
  // On a log scale, so that one damaged pack in a second shows faintly and half of them fully;
  // lost graphics all but full, other packs beyond repair never paler than half.
  const double share =
      std::log1p(static_cast<double>(damaged_packs)) / std::log1p(static_cast<double>(packs) / 2);
  const int floor = state.kind == Cell::CORRECTED       ? 1
                    : state.kind == Cell::GRAPHICS_LOST ? SHADES - 1
                                                        : SHADES / 2;
  state.level = std::clamp(static_cast<int>(std::ceil(share * SHADES)), floor, SHADES);
  return state;
}

const char* colour(Cell cell) {
  switch (cell) {
    case Cell::CLEAN:
      return "#b7dfb9";
    case Cell::CORRECTED:
      return "#f2b418";
    case Cell::BEYOND_REPAIR:
      return "#9467bd";
    case Cell::GRAPHICS_LOST:
      return "#d62728";
    case Cell::MISSING:
      return "#8c8c8c";
  }
  return "";
}

// The kind's colour, mixed with the clean colour by the level.
std::string mixed_fill(const CellState& state) {
  if (state.kind == Cell::CLEAN || state.kind == Cell::MISSING) return colour(state.kind);
  const auto channel = [](const char* hex, int k) {
    return std::stoi(std::string(hex + 1 + 2 * k, 2), nullptr, 16);
  };
  const double t = 0.15 + 0.85 * static_cast<double>(state.level) / SHADES;
  char text[8];
  int rgb[3];
  for (int k = 0; k < 3; ++k)
    rgb[k] = static_cast<int>(std::lround(channel(colour(Cell::CLEAN), k) * (1 - t) +
                                          channel(colour(state.kind), k) * t));
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// Every fill a cell can have, mixed once: a whole disc has thousands of runs of cells.
const std::string& fill_of(const CellState& state) {
  constexpr std::size_t KINDS = static_cast<std::size_t>(Cell::MISSING) + 1;
  static const auto fills = [] {
    std::array<std::array<std::string, SHADES + 1>, KINDS> table;
    for (std::size_t kind = 0; kind < KINDS; ++kind) {
      for (int level = 0; level <= SHADES; ++level)
        table[kind][static_cast<std::size_t>(level)] =
            mixed_fill({static_cast<Cell>(kind), level, false});
    }
    return table;
  }();
  return fills[static_cast<std::size_t>(state.kind)][static_cast<std::size_t>(state.level)];
}

constexpr const char* Q_MARK_COLOUR = "#1a237e";

// Makes text such as a dump's name fit for element content. Bytes from 0x80 up pass unchanged,
// which keeps UTF-8 intact, while tabs and line breaks become '?' along with the other control
// characters.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text at all.
        if (static_cast<unsigned char>(c) < 0x20)
          out += '?';
        else
          out += c;
    }
  }
  return out;
}

// Two decimals at most, rounded as printf's "%.2f" rounds, trailing zeros left out, appended.
// Nearly every coordinate is whole, and is written as the integer it is.
void append_number(std::string& out, double value) {
  char text[64];
  char* end = text;
  if (!std::signbit(value) && value < 1e15 && value == std::floor(value)) {
    end = std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr;
  } else {
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  out.append(text, end);
}

std::string number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

// Appended where it goes: a whole disc's picture has tens of thousands of them.
void append_rect(std::string& out, double x, double y, double w, double h, std::string_view fill) {
  using namespace std::string_view_literals;
  out.append("<rect x=\""sv);
  append_number(out, x);
  out.append("\" y=\""sv);
  append_number(out, y);
  out.append("\" width=\""sv);
  append_number(out, w);
  out.append("\" height=\""sv);
  append_number(out, h);
  out.append("\" fill=\""sv).append(fill).append("\"/>\n"sv);
}

// Escapes the text itself: callers pass it raw, since a second escape would show in the picture. y
// is the baseline, not the top.
std::string text_at(double x, double y, std::string_view text, const char* anchor = "start") {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\">" +
         xml_text(text) + "</text>\n";
}

// A row's label fits the room left of the row (about 20 characters at 7 pixels each): a longer
// name keeps its start and its end, which tell reads apart, and loses its middle.
std::string row_label(std::string_view name) {
  constexpr std::size_t MOST = 20, HEAD = 8;
  std::vector<std::size_t> starts;  // where each character begins, UTF-8 continuation bytes not
  for (std::size_t k = 0; k < name.size(); ++k) {
    if ((static_cast<unsigned char>(name[k]) & 0xC0) != 0x80) starts.push_back(k);
  }
  if (starts.size() <= MOST) return std::string(name);
  const std::size_t tail = starts[starts.size() - (MOST - HEAD - 1)];
  return std::string(name.substr(0, starts[HEAD])) + "\u2026" + std::string(name.substr(tail));
}

// The first stretches of a kind as they are, the rest counted.
struct Stretches {
  std::vector<std::string> shown;
  std::size_t more = 0;
  // Frames from the track's start; only what is shown is written out (a disc at 10 % has a
  // stretch every few sectors).
  void add(std::int64_t first, std::int64_t last) {
    if (shown.size() == STRETCHES_SHOWN) {
      ++more;
      return;
    }
    std::string stretch = msf_text(first);
    if (last != first) stretch += "\u2013" + msf_text(last);
    shown.push_back(std::move(stretch));
  }
  std::string text() const {
    std::string out;
    for (std::size_t k = 0; k < shown.size(); ++k) out += (k ? ", " : "") + shown[k];
    if (more) out += " and " + std::to_string(more) + " more";
    return out;
  }
};

std::string totals_text(const Totals& t) {
  std::string text = count_of(t.packs, "pack") + ": " + std::to_string(t.corrected) +
                     " corrected, " + std::to_string(t.beyond_repair) + " beyond repair, " +
                     count_of(t.q_failed, "Q failure");
  if (t.missing_sectors != 0) text += ", " + count_of(t.missing_sectors, "sector") + " missing";
  return text;
}

SectorMarks marks_of(Gf64* symbols, const SectorSyndromes& syndromes) {
  SectorMarks m;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    if (syndromes.pack[p] == 0) continue;
    const std::span<Gf64, PACK_SIZE> pack(symbols + p * PACK_SIZE, PACK_SIZE);
    const PackOutcome outcome = check_pack(pack, syndromes.pack[p]);
    // A pack beyond repair is graphics by its command, or by the one its Q parity gives (on 40
    // damaged sample discs, 30 packs with 4 symbols hit each: 64 of the 70 graphics packs
    // beyond repair found, where the command alone finds 58; 3 counted that were not).
    const bool graphics = (outcome.uncorrected ? graphics_kind_beyond_repair(pack)
                                               : graphics_kind(pack[0])) != GraphicsKind::NONE;
    m.corrected += outcome.corrected;
    m.beyond_repair += outcome.uncorrected;
    m.q_failed += outcome.q_failed;
    m.graphics_corrected += outcome.corrected && graphics;
    m.graphics_beyond_repair += outcome.uncorrected && graphics;
    m.suspect += outcome.corrected && outcome.q_failed;
    m.graphics_suspect += outcome.corrected && outcome.q_failed && graphics;
  }
  return m;
}

}  // namespace

namespace {

// Whether every sector of a whole run is clean: its flags tested together, without a branch
// each.
bool run_clean(const std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS>& syndromes) {
  bool clean = true;
  for (const SectorSyndromes& s : syndromes) clean &= s.all_clean;
  return clean;
}

}  // namespace

Marks scan_dump(std::span<const std::uint8_t> subcode, std::uint64_t lead_out) {
  const std::uint64_t sector_count = subcode.size() / SECTOR_SIZE;
  const std::uint64_t held = sector_count > LBA_ZERO_INDEX ? sector_count - LBA_ZERO_INDEX : 0;
  Marks marks(static_cast<std::size_t>(std::min(lead_out, held + MOST_MISSING_MARKED)));
  const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(marks.size(), held));
  for (std::size_t lba = present; lba < marks.size(); ++lba) marks[lba].missing = true;
  // The packs tolvex names at an LBA are those its window of three sectors completes: runs of
  // sectors go through the scan's de-interleave, which gathers every pack's syndromes on the
  // way, and only a sector with a pack that fails them is looked at further.
  std::array<Gf64, DEINTERLEAVE_RUN_SECTORS * SECTOR_SIZE> symbols;
  std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> syndromes;
  for (std::size_t lba = 0; lba < present;) {
    const std::size_t n = std::min(DEINTERLEAVE_RUN_SECTORS, present - lba);
    const std::size_t first = LBA_ZERO_INDEX + lba - (WINDOW_SECTORS - 1);
    deinterleave_run(subcode.subspan(first * SECTOR_SIZE, (n + WINDOW_SECTORS - 1) * SECTOR_SIZE),
                     symbols, std::span(syndromes).first(n));
    lba += n;
    if (n == DEINTERLEAVE_RUN_SECTORS && run_clean(syndromes)) continue;  // most runs
    for (std::size_t t = 0; t < n; ++t) {
      if (!syndromes[t].all_clean)
        marks[lba - n + t] = marks_of(symbols.data() + t * SECTOR_SIZE, syndromes[t]);
    }
  }
  return marks;
}

// Sorted by start because track_lines and track_band take the next entry's start as a track's end.
// The .toc's own order is not relied on.
std::vector<Track> toc_tracks(const std::vector<TocTrack>& listed) {
  std::vector<Track> tracks;
  for (const TocTrack& t : listed) tracks.push_back(Track{t.number, t.start});
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.start < b.start; });
  return tracks;
}

// Has to cover the same counts as totals_of: a new one must be added in both.
Totals& Totals::operator+=(const Totals& other) {
  packs += other.packs;
  corrected += other.corrected;
  beyond_repair += other.beyond_repair;
  q_failed += other.q_failed;
  graphics_corrected += other.graphics_corrected;
  graphics_beyond_repair += other.graphics_beyond_repair;
  missing_sectors += other.missing_sectors;
  suspect += other.suspect;
  graphics_suspect += other.graphics_suspect;
  return *this;
}

// A disc's marks are summed as words, a byte a counter, in blocks short enough that no byte's
// sum carries into the next (a counter is at most PACKS_PER_SECTOR, the missing mark at most 1).
Totals totals_of(std::span<const SectorMarks> sectors) {
  constexpr std::size_t BLOCK = 255 / PACKS_PER_SECTOR / QUAD * QUAD;
  Totals t;
  for (std::size_t first = 0; first < sectors.size(); first += BLOCK) {
    const std::size_t end = std::min(sectors.size(), first + BLOCK);
    const std::uint64_t sum = marks_sum(sectors.subspan(first, end - first));
    const auto byte = [sum](unsigned k) { return (sum >> (8 * k)) & 0xFF; };
    const std::uint64_t missing = byte(7);
    t.missing_sectors += missing;
    t.packs += PACKS_PER_SECTOR * (end - first - missing);
    t.corrected += byte(0);
    t.beyond_repair += byte(1);
    t.q_failed += byte(2);
    t.graphics_corrected += byte(3);
    t.graphics_beyond_repair += byte(4);
    t.suspect += byte(5);
    t.graphics_suspect += byte(6);
  }
  return t;
}

ReadMap read_map(const NativeString& name, std::span<const std::uint8_t> subcode,
                 const std::optional<std::vector<std::uint8_t>>& toc) {
  const NativeString subcode_path = replace_extension(name, "subcode");
  if (subcode.size() % SECTOR_SIZE != 0)
    return {std::nullopt, show_path(subcode_path) + ": " + count_of(subcode.size(), "byte") +
                              ", not a whole number of 96-byte sectors"};
  const std::uint64_t sectors = subcode.size() / SECTOR_SIZE;
  DumpMap dump{name, sectors > LBA_ZERO_INDEX ? sectors - LBA_ZERO_INDEX : 0, {{1, 0}}, {}, 0};
  if (toc) {
    const TocResult parsed = parse_toc(*toc);
    if (!parsed.ok)
      return {std::nullopt, show_path(replace_extension(subcode_path, "toc")) +
                                ": not a READ TOC response tolvex reads (" + parsed.error + ")"};
    dump.lead_out = parsed.lead_out;
    if (!parsed.tracks.empty()) dump.tracks = toc_tracks(parsed.tracks);
  }
  dump.sectors = scan_dump(subcode, dump.lead_out);
  dump.missing_after = dump.lead_out - dump.sectors.size();
  return {std::move(dump), {}};
}

std::vector<std::string> track_lines(const DumpMap& dump) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < dump.tracks.size(); ++k) {
    const std::uint64_t start = std::min(dump.tracks[k].start, dump.lead_out);
    const std::uint64_t end = k + 1 < dump.tracks.size()
                                  ? std::min(dump.tracks[k + 1].start, dump.lead_out)
                                  : dump.lead_out;
    // The track's marks, and its sectors past them, which are missing.
    const std::uint64_t marked = dump.sectors.size();
    const std::span<const SectorMarks> sectors(dump.sectors.data() + std::min(start, marked),
                                               std::min(end, marked) - std::min(start, marked));
    const std::uint64_t unmarked = (end - start) - sectors.size();
    char head[32];
    std::snprintf(head, sizeof head, "track %02u", dump.tracks[k].number);
    std::string line = show_path(dump.name) + " " + head + " (" +
                       msf_text(static_cast<std::int64_t>(end - start)) + "): ";
    // The stretches not whole come first, so that a scratch is never hidden among repairs.
    Stretches lost, repaired;
    for (std::size_t at = 0; at < sectors.size();) {
      if (word_of(sectors[at]) == 0) {
        ++at;
        // Most of most discs is clean: from a block's start, sixteen sectors' marks at a time.
        if (at % MARKED_STEP == 0) at = next_marked(sectors, at);
        continue;
      }
      if (!damaged(sectors[at])) {  // missing
        ++at;
        continue;
      }
      std::size_t last = at;
      bool whole = true;
      for (; last < sectors.size() && damaged(sectors[last]); ++last) {
        whole = whole && (word_of(sectors[last]) & BEYOND_REPAIR_BYTES) == 0;
      }
      (whole ? repaired : lost)
          .add(static_cast<std::int64_t>(at), static_cast<std::int64_t>(last - 1));
      at = last;
    }
    Totals t = totals_of(sectors);
    t.missing_sectors += unmarked;
    if (!lost.shown.empty() || !repaired.shown.empty()) {
      if (!lost.shown.empty()) line += "beyond repair or suspect " + lost.text() + "; ";
      if (!repaired.shown.empty()) line += "repaired " + repaired.text() + "; ";
      line += std::to_string(t.corrected) + " corrected (" + std::to_string(t.graphics_corrected) +
              " graphics), " +
              (t.suspect ? std::to_string(t.suspect) + " of them suspect (" +
                               std::to_string(t.graphics_suspect) + " graphics), "
                         : std::string()) +
              std::to_string(t.beyond_repair) + " beyond repair (" +
              std::to_string(t.graphics_beyond_repair) + " graphics), " +
              count_of(t.q_failed, "Q failure");
    } else if (t.missing_sectors < end - start) {
      line += "clean";
    }
    if (t.missing_sectors != 0) {
      const auto first_missing = static_cast<std::int64_t>(end - start - t.missing_sectors);
      line += std::string(t.missing_sectors < end - start ? "; " : "") +
              count_of(t.missing_sectors, "sector") + " missing from " + msf_text(first_missing) +
              ", where the dump ends";
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

// A dump's verdict, ranked: the worse, the higher; within a rank, the larger count.
struct Verdict {
  // Compared by verdict_line, rank first and count second; the text takes no part in it.
  int rank = 0;
  std::uint64_t count = 0;
  std::string text;
};

Verdict verdict_of(const Totals& t) {
  // A dump of no program sector says nothing of the disc: it is no clean one.
  if (t.packs == 0 && t.missing_sectors == 0)
    return {5, 0, "incomplete: the dump holds no sector of the program area"};
  if (t.missing_sectors)
    return {
        5, t.missing_sectors,
        "incomplete: " + count_of(t.missing_sectors, "sector") + " missing before the lead-out"};
  if (t.graphics_beyond_repair)
    return {4, t.graphics_beyond_repair,
            "damaged: " + count_of(t.graphics_beyond_repair, "graphics pack") + " beyond repair"};
  if (t.suspect)
    return {3, t.suspect,
            "suspect: " + count_of(t.suspect, "pack") +
                " repaired by P into a codeword whose Q check fails (likely miscorrected), " +
                std::to_string(t.graphics_suspect) + " of them graphics"};
  if (t.beyond_repair)
    return {2, t.beyond_repair,
            "intact: the picture is whole; " + count_of(t.beyond_repair, "pack") +
                " beyond repair, none of them graphics"};
  if (t.corrected || t.q_failed) return {1, 0, "repaired: every damaged pack was repaired"};
  return {0, 0, "clean"};
}

}  // namespace

std::string verdict_line(const std::vector<DumpMap>& dumps, const std::vector<Totals>& totals) {
  Verdict worst;
  std::size_t which = 0;
  for (std::size_t k = 0; k < dumps.size(); ++k) {
    Verdict v = verdict_of(totals[k]);
    if (k == 0 || v.rank > worst.rank || (v.rank == worst.rank && v.count > worst.count)) {
      worst = std::move(v);
      which = k;
    }
  }
  if (dumps.size() < 2) return "verdict: " + worst.text;
  return "verdict: " + worst.text + " (the worst of " + std::to_string(dumps.size()) +
         " dumps: " + show_path(dumps[which].name) + ")";
}

namespace {

constexpr double LEFT = 160;         // room for the rows' names
constexpr double LINE_WIDTH = 1200;  // a line's cells
constexpr double ROW_HEIGHT = 22, ROW_GAP = 6;
constexpr double LINE_HEAD = 40;  // a line's times and its track band, above its rows
constexpr double LINE_GAP = 18;
constexpr double LETTER_WIDTH = 7;  // at font size 12, about

// The totals of one dump within one line, beside its row.
std::string row_totals_text(const Totals& t) {
  std::vector<std::string> parts;
  if (t.corrected) parts.push_back(std::to_string(t.corrected) + " corrected");
  if (t.suspect) parts.push_back(std::to_string(t.suspect) + " suspect");
  if (t.beyond_repair)
    parts.push_back(std::to_string(t.beyond_repair) + " beyond repair (" +
                    std::to_string(t.graphics_beyond_repair) + " graphics)");
  if (t.q_failed) parts.push_back(count_of(t.q_failed, "Q failure"));
  if (t.missing_sectors) parts.push_back(count_of(t.missing_sectors, "sector") + " missing");
  if (parts.empty()) return "clean";
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The marks of a dump's sectors from `first` for `count` at most, as far as it has marks.
std::span<const SectorMarks> marks_in(const DumpMap& d, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t held = d.sectors.size();
  // Cut to the number of marks first, so the pointer stays within the vector and the length cannot
  // wrap. A start past the end gives an empty span.
  const std::uint64_t from = std::min(first, held);
  return std::span<const SectorMarks>(d.sectors.data() + from,
                                      std::min(held, first + count) - from);
}

struct Legend {
  std::string fill;
  const char* label;
};

std::vector<Legend> legend() {
  return {{colour(Cell::CLEAN), "clean"},
          {fill_of({Cell::CORRECTED, 1, false}), "one pack corrected"},
          {fill_of({Cell::CORRECTED, SHADES, false}), "half or more corrected"},
          {fill_of({Cell::BEYOND_REPAIR, SHADES, false}), "beyond repair or suspect, no graphics"},
          {fill_of({Cell::GRAPHICS_LOST, SHADES, false}), "graphics lost"},
          {colour(Cell::MISSING), "missing (dump cut short)"},
          {Q_MARK_COLOUR, "Q check failed (bar on top)"}};
}

double legend_width() {
  double width = 0;
  for (const Legend& item : legend())
    width += 40 + LETTER_WIDTH * static_cast<double>(std::string_view(item.label).size());
  return width;
}

}  // namespace

MapLayout map_layout(const std::vector<DumpMap>& dumps) {
  MapLayout l;
  // The axis runs as far as the marks do: a lead-out far past a dump's end is counted in its
  // totals, not drawn.
  std::uint64_t sectors = 1;
  for (const DumpMap& d : dumps) sectors = std::max<std::uint64_t>(sectors, d.sectors.size());
  l.seconds = (sectors + SECTORS_PER_CELL - 1) / SECTORS_PER_CELL;
  l.seconds_per_line = std::min<std::uint64_t>(l.seconds, SECONDS_PER_LINE);
  l.lines = (l.seconds + l.seconds_per_line - 1) / l.seconds_per_line;
  l.cell = std::clamp(LINE_WIDTH / static_cast<double>(l.seconds_per_line), 1.0, 48.0);
  l.left = LEFT;
  l.row = ROW_HEIGHT;
  l.first_row = 8 + LINE_HEAD;
  l.line_height = LINE_HEAD + static_cast<double>(dumps.size()) * (ROW_HEIGHT + ROW_GAP) + LINE_GAP;
  // Each dump's totals within each line, summed once for the room their text needs and for
  // the text; the whole from them.
  std::size_t longest = 0;
  for (const DumpMap& d : dumps) {
    std::vector<Totals>& lines = l.line_totals.emplace_back();
    Totals& whole = l.totals.emplace_back();
    for (std::uint64_t line = 0; line < l.lines; ++line) {
      const std::uint64_t first = line * l.seconds_per_line * SECTORS_PER_CELL;
      const std::uint64_t count = l.seconds_per_line * SECTORS_PER_CELL;
      lines.push_back(totals_of(marks_in(d, first, count)));
      whole += lines.back();
      longest = std::max(longest, row_totals_text(lines.back()).size());
    }
    whole.missing_sectors += d.missing_after;  // the lines cover every mark
  }
  const double cells_end = l.left + l.cell * static_cast<double>(l.seconds_per_line);
  l.width = std::max(cells_end + 12 + LETTER_WIDTH * static_cast<double>(longest),
                     l.left + legend_width());
  for (std::size_t k = 0; k < dumps.size(); ++k) {
    const std::string whole = row_label(dumps[k].name) + ": " + totals_text(l.totals[k]);
    l.width = std::max(l.width, l.left + LETTER_WIDTH * static_cast<double>(whole.size()) + 20);
  }
  const double rows_end = 8 + static_cast<double>(l.lines) * l.line_height;
  l.height = rows_end + 60 + 18 * static_cast<double>(dumps.size());
  return l;
}

// With 600 seconds a line and cells 2 wide, second 725 is in column 125, at 160 + 250 = 410.
double MapLayout::cell_x(std::uint64_t second) const {
  return left + cell * static_cast<double>(second % seconds_per_line);
}

double MapLayout::row_y(std::uint64_t second, std::size_t dump) const {
  return first_row + static_cast<double>(second / seconds_per_line) * line_height +
         static_cast<double>(dump) * (ROW_HEIGHT + ROW_GAP);
}

namespace {

// One line's track band: the tracks of the first dump that fall within it, with their numbers.
std::string track_band(const DumpMap& first, const MapLayout& l, std::uint64_t line, double y) {
  std::string svg;
  const std::uint64_t line_first = line * l.seconds_per_line * SECTORS_PER_CELL;
  const std::uint64_t line_end = std::min<std::uint64_t>(
      first.sectors.size(), line_first + l.seconds_per_line * SECTORS_PER_CELL);
  const auto x_of = [&](std::uint64_t lba) {
    return l.left + l.cell * static_cast<double>(lba - line_first) / SECTORS_PER_CELL;
  };
  for (std::size_t k = 0; k < first.tracks.size(); ++k) {
    const std::uint64_t start = std::clamp(first.tracks[k].start, line_first, line_end);
    const std::uint64_t end = std::clamp(
        k + 1 < first.tracks.size() ? first.tracks[k + 1].start : line_end, line_first, line_end);
    if (end <= start) continue;
    append_rect(svg, x_of(start), y, x_of(end) - x_of(start), 18, k % 2 ? "#d9d9d9" : "#ececec");
    if (x_of(end) - x_of(start) >= 16)
      svg += text_at((x_of(start) + x_of(end)) / 2, y + 13, std::to_string(first.tracks[k].number),
                     "middle");
  }
  return svg;
}

// A line's ticks: a minute apart on a long line, ten seconds or one on a short disc's, with the
// disc's own times.
std::string ticks(const MapLayout& l, std::uint64_t line, double y) {
  std::string svg;
  const std::uint64_t first = line * l.seconds_per_line;
  const std::uint64_t end = std::min(l.seconds, first + l.seconds_per_line);
  const std::uint64_t step = l.seconds_per_line > 60 ? 60 : 1;
  const std::uint64_t labelled = l.seconds_per_line > 60 ? 60 : l.seconds_per_line > 10 ? 5 : 1;
  for (std::uint64_t s = first; s <= end; s += step) {
    const double x = l.left + l.cell * static_cast<double>(s - first);
    append_rect(svg, x, y + 10, 1, 5, "#000000");
    if (s % labelled == 0) svg += text_at(x, y + 8, minutes_seconds_text(s), "middle");
  }
  return svg;
}

// One dump's cells within one line: runs of one fill as one rectangle, so that a whole disc
// stays a small file; a bar on top where a Q check failed.
std::string row_cells(const DumpMap& d, const MapLayout& l, std::uint64_t line, double y) {
  std::string svg;
  const std::uint64_t first = line * l.seconds_per_line;
  const std::uint64_t held = (d.sectors.size() + SECTORS_PER_CELL - 1) / SECTORS_PER_CELL;
  const double held_seconds = static_cast<double>(d.sectors.size()) / SECTORS_PER_CELL;
  const std::uint64_t end = std::min(held, first + l.seconds_per_line);
  if (end <= first) return svg;
  const auto state_at = [&](std::uint64_t second) {
    return cell_of(marks_in(d, second * SECTORS_PER_CELL, SECTORS_PER_CELL));
  };
  std::vector<CellState> states;
  for (std::uint64_t s = first; s < end; ++s) states.push_back(state_at(s));
  for (std::size_t c = 0; c < states.size();) {
    const std::string fill = fill_of(states[c]);
    std::size_t to = c + 1;
    while (to < states.size() && states[to].same_fill(states[c])) ++to;
    // The dump's last second may be part of one.
    const double to_x =
        std::min(static_cast<double>(to), held_seconds - static_cast<double>(first));
    append_rect(svg, l.left + l.cell * static_cast<double>(c), y,
                l.cell * (to_x - static_cast<double>(c)), l.row, fill.c_str());
    c = to;
  }
  for (std::size_t c = 0; c < states.size();) {
    if (!states[c].q_failed) {
      ++c;
      continue;
    }
    std::size_t to = c + 1;
    while (to < states.size() && states[to].q_failed) ++to;
    append_rect(svg, l.left + l.cell * static_cast<double>(c), y,
                l.cell * static_cast<double>(to - c), 4, Q_MARK_COLOUR);
    c = to;
  }
  return svg;
}

}  // namespace

std::string map_svg(const std::vector<DumpMap>& dumps) {
  return map_svg(dumps, map_layout(dumps));
}

std::string map_svg(const std::vector<DumpMap>& dumps, const MapLayout& l) {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      number(l.width) + "\" height=\"" + number(l.height) + "\" viewBox=\"0 0 " + number(l.width) +
      " " + number(l.height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  append_rect(svg, 0, 0, l.width, l.height, "#ffffff");
  const double cells_end = l.left + l.cell * static_cast<double>(l.seconds_per_line);
  for (std::uint64_t line = 0; line < l.lines; ++line) {
    const double top = 8 + static_cast<double>(line) * l.line_height;
    const std::uint64_t first = line * l.seconds_per_line;
    svg += ticks(l, line, top);
    svg += text_at(l.left - 8, top + 31, "track", "end");
    svg += track_band(dumps.front(), l, line, top + 18);
    for (std::size_t r = 0; r < dumps.size(); ++r) {
      const double y = l.row_y(first, r);
      svg += text_at(l.left - 8, y + 16, row_label(dumps[r].name), "end");
      svg += row_cells(dumps[r], l, line, y);
      svg += text_at(cells_end + 12, y + 16, row_totals_text(l.line_totals[r][line]));
    }
  }
  const double rows_end = 8 + static_cast<double>(l.lines) * l.line_height;
  double x = l.left;
  for (const Legend& item : legend()) {
    append_rect(svg, x, rows_end, 14, 14, item.fill.c_str());
    svg += text_at(x + 20, rows_end + 12, item.label);
    x += 40 + LETTER_WIDTH * static_cast<double>(std::string_view(item.label).size());
  }
  svg += text_at(l.left, rows_end + 32,
                 "one cell a second, coloured by its worst pack, darker the more of its packs are "
                 "damaged; a line ten minutes");
  for (std::size_t r = 0; r < dumps.size(); ++r)
    svg += text_at(l.left, rows_end + 56 + 18 * static_cast<double>(r),
                   row_label(dumps[r].name) + ": " + totals_text(l.totals[r]));
  svg += "</svg>\n";
  return svg;
}

}  // namespace tolvex::map
