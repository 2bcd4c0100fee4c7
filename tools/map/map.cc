#include "map/map.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "companion/companion.h"
#include "ecc/q_parity.h"
#include "subcode/deinterleave.h"
#include "subcode/scan.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::map {
namespace {

using companion::count_of;

constexpr std::uint64_t kLbaZeroIndex = static_cast<std::uint64_t>(LBA_OFFSET);
constexpr auto kSectorsPerCell = static_cast<std::uint64_t>(kFramesPerSecond);  // a cell a second
constexpr std::size_t kStretchesShown = 8;  // per track; the rest are counted

bool is_graphics(Gf64 command) {
  const unsigned mode = command >> 3, item = command & 7;
  return mode == 1 && (item == 1 || item == 2);
}

// A pack beyond repair has its command symbol only as it was read, damaged as it may be: where
// the Q check fails, the command that the Q parity gives from the instruction and the two Q
// symbols, where they make a Q codeword with it, is taken too. On 40 damaged sample discs (30
// packs with 4 symbols hit each) this finds 64 of the 70 graphics packs beyond repair, where the
// command alone finds 58; each counts 3 packs that were not graphics.
bool graphics_beyond_repair(const Pack& pack) {
  if (is_graphics(pack[0])) return true;
  if (q_parity_check(std::span<const Gf64>(pack.data(), kQCoveredSymbols))) return false;
  const std::array<Gf64, kQCoveredSymbols> recovered{static_cast<Gf64>(pack[1] ^ pack[2] ^ pack[3]),
                                                     pack[1], pack[2], pack[3]};
  return q_parity_check(recovered) && is_graphics(recovered[0]);
}

bool damaged(const SectorMarks& m) {
  return !m.missing && (m.corrected != 0 || m.beyond_repair != 0 || m.q_failed != 0);
}

// The worst of a cell's sectors: what its colour says. Packs beyond repair (or suspect) that are
// not graphics, such as empty packs, are told apart from lost graphics.
enum class Cell { kClean, kCorrected, kBeyondRepair, kGraphicsLost, kMissing };

Cell cell_of(std::span<const SectorMarks> sectors) {
  Cell worst = Cell::kClean;
  for (const SectorMarks& m : sectors) {
    const Cell c = m.missing                                        ? Cell::kMissing
                   : m.graphics_beyond_repair || m.graphics_suspect ? Cell::kGraphicsLost
                   : m.beyond_repair || m.suspect                   ? Cell::kBeyondRepair
                   : m.corrected                                    ? Cell::kCorrected
                                                                    : Cell::kClean;
    worst = std::max(worst, c);
  }
  return worst;
}

bool any_q_failed(std::span<const SectorMarks> sectors) {
  return std::any_of(sectors.begin(), sectors.end(),
                     [](const SectorMarks& m) { return m.q_failed != 0; });
}

const char* colour(Cell cell) {
  switch (cell) {
    case Cell::kClean:
      return "#b7dfb9";
    case Cell::kCorrected:
      return "#f2b418";
    case Cell::kBeyondRepair:
      return "#9467bd";
    case Cell::kGraphicsLost:
      return "#d62728";
    case Cell::kMissing:
      return "#8c8c8c";
  }
  return "";
}

constexpr const char* kQMarkColour = "#1a237e";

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

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string rect(double x, double y, double w, double h, const char* fill) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) +
         "\" height=\"" + number(h) + "\" fill=\"" + fill + "\"/>\n";
}

std::string text_at(double x, double y, std::string_view text, const char* anchor = "start") {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\">" +
         xml_text(text) + "</text>\n";
}

// A row's label fits the room left of the row (about 20 characters at 7 pixels each): a longer
// name keeps its start and its end, which tell reads apart, and loses its middle.
std::string row_label(std::string_view name) {
  constexpr std::size_t kMost = 20, kHead = 8;
  std::vector<std::size_t> starts;  // where each character begins, UTF-8 continuation bytes not
  for (std::size_t k = 0; k < name.size(); ++k) {
    if ((static_cast<unsigned char>(name[k]) & 0xC0) != 0x80) starts.push_back(k);
  }
  if (starts.size() <= kMost) return std::string(name);
  const std::size_t tail = starts[starts.size() - (kMost - kHead - 1)];
  return std::string(name.substr(0, starts[kHead])) + "\u2026" + std::string(name.substr(tail));
}

// The first stretches of a kind as they are, the rest counted.
struct Stretches {
  std::vector<std::string> shown;
  std::size_t more = 0;
  void add(std::string stretch) {
    if (shown.size() < kStretchesShown)
      shown.push_back(std::move(stretch));
    else
      ++more;
  }
  std::string text() const {
    std::string out;
    for (std::size_t k = 0; k < shown.size(); ++k) out += (k ? ", " : "") + shown[k];
    if (more) out += " and " + std::to_string(more) + " more";
    return out;
  }
};

std::string seconds_text(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::string totals_text(const Totals& t) {
  std::string text = count_of(t.packs, "pack") + ": " + std::to_string(t.corrected) +
                     " corrected, " + std::to_string(t.beyond_repair) + " beyond repair, " +
                     count_of(t.q_failed, "Q failure");
  if (t.missing_sectors != 0) text += ", " + count_of(t.missing_sectors, "sector") + " missing";
  return text;
}

}  // namespace

std::vector<SectorMarks> scan_dump(std::span<const std::uint8_t> subcode, std::uint64_t lead_out) {
  const std::uint64_t sector_count = subcode.size() / SECTOR_SIZE;
  const std::uint64_t held = sector_count > kLbaZeroIndex ? sector_count - kLbaZeroIndex : 0;
  std::vector<SectorMarks> marks(
      static_cast<std::size_t>(std::min(lead_out, held + kMostMissingMarked)));
  for (std::uint64_t lba = 0; lba < marks.size(); ++lba) {
    SectorMarks& m = marks[lba];
    const std::uint64_t index = kLbaZeroIndex + lba;
    if (index >= sector_count) {
      m.missing = true;
      continue;
    }
    // The packs tolvex names at this LBA: those its window of three sectors completes.
    const SymbolWindow window(subcode.data() + (index - (WINDOW_SECTORS - 1)) * SECTOR_SIZE,
                              WINDOW_SIZE);
    for (Pack& pack : deinterleave_packs(window)) {
      const PackOutcome outcome = check_pack(pack);
      const bool graphics =
          outcome.uncorrected ? graphics_beyond_repair(pack) : is_graphics(pack[0]);
      m.corrected += outcome.corrected;
      m.beyond_repair += outcome.uncorrected;
      m.q_failed += outcome.q_failed;
      m.graphics_corrected += outcome.corrected && graphics;
      m.graphics_beyond_repair += outcome.uncorrected && graphics;
      m.suspect += outcome.corrected && outcome.q_failed;
      m.graphics_suspect += outcome.corrected && outcome.q_failed && graphics;
    }
  }
  return marks;
}

std::vector<Track> toc_tracks(const std::vector<TocTrack>& listed) {
  std::vector<Track> tracks;
  for (const TocTrack& t : listed) tracks.push_back(Track{t.number, t.start});
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.start < b.start; });
  return tracks;
}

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

Totals totals_of(std::span<const SectorMarks> sectors) {
  Totals t;
  for (const SectorMarks& m : sectors) {
    if (m.missing) {
      ++t.missing_sectors;
      continue;
    }
    t.packs += PACKS_PER_SECTOR;
    t.corrected += m.corrected;
    t.beyond_repair += m.beyond_repair;
    t.q_failed += m.q_failed;
    t.graphics_corrected += m.graphics_corrected;
    t.graphics_beyond_repair += m.graphics_beyond_repair;
    t.suspect += m.suspect;
    t.graphics_suspect += m.graphics_suspect;
  }
  return t;
}

Totals totals_of(const DumpMap& dump) {
  Totals t = totals_of(std::span<const SectorMarks>(dump.sectors));
  t.missing_sectors += dump.missing_after;
  return t;
}

ReadMap read_map(const NativeString& name, std::span<const std::uint8_t> subcode,
                 const std::optional<std::vector<std::uint8_t>>& toc) {
  const NativeString subcode_path = replace_extension(name, "subcode");
  if (subcode.size() % SECTOR_SIZE != 0)
    return {std::nullopt, show_path(subcode_path) + ": " + count_of(subcode.size(), "byte") +
                              ", not a whole number of 96-byte sectors"};
  const std::uint64_t sectors = subcode.size() / SECTOR_SIZE;
  DumpMap dump{name, sectors > kLbaZeroIndex ? sectors - kLbaZeroIndex : 0, {{1, 0}}, {}, 0};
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
      if (!damaged(sectors[at])) {
        ++at;
        continue;
      }
      std::size_t last = at;
      bool whole = true;
      for (; last < sectors.size() && damaged(sectors[last]); ++last)
        whole = whole && sectors[last].beyond_repair == 0 && sectors[last].suspect == 0;
      std::string stretch = msf_text(static_cast<std::int64_t>(at));
      if (last - 1 != at) stretch += "\u2013" + msf_text(static_cast<std::int64_t>(last - 1));
      (whole ? repaired : lost).add(stretch);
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
  int rank = 0;
  std::uint64_t count = 0;
  std::string text;
};

Verdict verdict_of(const Totals& t) {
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

std::string verdict_line(const std::vector<DumpMap>& dumps) {
  Verdict worst;
  std::size_t which = 0;
  for (std::size_t k = 0; k < dumps.size(); ++k) {
    Verdict v = verdict_of(totals_of(dumps[k]));
    if (k == 0 || v.rank > worst.rank || (v.rank == worst.rank && v.count > worst.count)) {
      worst = std::move(v);
      which = k;
    }
  }
  if (dumps.size() < 2) return "verdict: " + worst.text;
  return "verdict: " + worst.text + " (the worst of " + std::to_string(dumps.size()) +
         " dumps: " + show_path(dumps[which].name) + ")";
}

std::string map_svg(const std::vector<DumpMap>& dumps) {
  // The axis runs as far as the marks do: a lead-out far past a dump's end is counted in its
  // totals, not drawn.
  std::uint64_t lead_out = 1;
  for (const DumpMap& d : dumps) lead_out = std::max<std::uint64_t>(lead_out, d.sectors.size());
  const std::uint64_t seconds = (lead_out + kSectorsPerCell - 1) / kSectorsPerCell;
  const double cell = std::clamp(960.0 / static_cast<double>(seconds), 1.0, 48.0);
  const double left = 160, top = 56, row = 26, gap = 8, band = 22;
  // Room on the right for the longest row's totals, at about 7 pixels a character.
  std::size_t longest = 0;
  for (const DumpMap& d : dumps) longest = std::max(longest, totals_text(totals_of(d)).size());
  const double width =
      left + cell * static_cast<double>(seconds) + 30 + 7.0 * static_cast<double>(longest);
  const double rows_end = top + static_cast<double>(dumps.size()) * (row + gap);
  const double height = rows_end + 48;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " +
      number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += rect(0, 0, width, height, "#ffffff");
  const auto x_of = [&](std::uint64_t lba) {
    return left + cell * static_cast<double>(lba) / kSectorsPerCell;
  };
  // The tracks of the first dump with a .toc's worth of them, as bands with their numbers.
  const DumpMap& first = dumps.front();
  for (std::size_t k = 0; k < first.tracks.size(); ++k) {
    const std::uint64_t drawn = first.sectors.size();
    const std::uint64_t start = std::min(first.tracks[k].start, drawn);
    const std::uint64_t end =
        k + 1 < first.tracks.size() ? std::min(first.tracks[k + 1].start, drawn) : drawn;
    svg += rect(x_of(start), 4, x_of(end) - x_of(start), band, k % 2 ? "#d9d9d9" : "#ececec");
    svg += text_at((x_of(start) + x_of(end)) / 2, 19, std::to_string(first.tracks[k].number),
                   "middle");
  }
  svg += text_at(left - 8, 19, "track", "end");
  // A tick a minute, or every ten seconds on a short disc.
  const std::uint64_t step = seconds > 600 ? 60 : seconds > 60 ? 10 : 1;
  for (std::uint64_t s = 0; s <= seconds; s += step) {
    const double x = left + cell * static_cast<double>(s);
    svg += rect(x, top - 20, 1, 6, "#000000");
    if (s % (step * (seconds > 600 ? 5 : seconds > 60 ? 6 : 1)) == 0)
      svg += text_at(x, top - 24, seconds_text(s), "middle");
  }
  for (std::size_t r = 0; r < dumps.size(); ++r) {
    const DumpMap& d = dumps[r];
    const double y = top + static_cast<double>(r) * (row + gap);
    svg += text_at(left - 8, y + 17, row_label(d.name), "end");
    const std::uint64_t drawn = d.sectors.size();
    const std::uint64_t cells = (drawn + kSectorsPerCell - 1) / kSectorsPerCell;
    svg += rect(left, y, cell * static_cast<double>(cells), row, colour(Cell::kClean));
    // Runs of cells of one colour as one rectangle: a whole disc stays a small file.
    for (std::uint64_t c = 0; c < cells;) {
      const auto cell_span = [&](std::uint64_t k) {
        const std::uint64_t from = k * kSectorsPerCell;
        return std::span<const SectorMarks>(d.sectors.data() + from,
                                            std::min(drawn, from + kSectorsPerCell) - from);
      };
      const Cell state = cell_of(cell_span(c));
      std::uint64_t end = c + 1;
      while (end < cells && cell_of(cell_span(end)) == state) ++end;
      if (state != Cell::kClean)
        svg += rect(left + cell * static_cast<double>(c), y, cell * static_cast<double>(end - c),
                    row, colour(state));
      for (std::uint64_t k = c; k < end; ++k) {
        if (any_q_failed(cell_span(k)))
          svg += rect(left + cell * static_cast<double>(k), y, cell, 4, kQMarkColour);
      }
      c = end;
    }
    svg +=
        text_at(left + cell * static_cast<double>(seconds) + 10, y + 17, totals_text(totals_of(d)));
  }
  // The legend.
  const struct {
    const char* fill;
    const char* label;
  } legend[] = {{colour(Cell::kClean), "clean"},
                {colour(Cell::kCorrected), "corrected"},
                {colour(Cell::kBeyondRepair), "beyond repair or suspect, no graphics"},
                {colour(Cell::kGraphicsLost), "graphics lost"},
                {colour(Cell::kMissing), "missing (dump cut short)"},
                {kQMarkColour, "Q check failed (bar on top)"}};
  double x = left;
  for (const auto& item : legend) {
    svg += rect(x, rows_end + 14, 14, 14, item.fill);
    svg += text_at(x + 20, rows_end + 26, item.label);
    x += 40 + 7.0 * static_cast<double>(std::string_view(item.label).size());
  }
  svg += text_at(left, rows_end + 44, "one cell a second; the worst pack in it gives its colour");
  svg += "</svg>\n";
  return svg;
}

}  // namespace tolvex::map
