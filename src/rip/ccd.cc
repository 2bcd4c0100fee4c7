/*
 * Reads a CloneCD control file into a table of contents, CD-Text packs and pregaps, and writes
 * such a file from a disc's tracks. parse_ccd rules out UTF-16, splits the text into maps of
 * sections and keys, takes the tracks and the lead-out from the session 1 entries, and then adds
 * CD-Text and pregaps from the same maps. A bad entry ends the parse with an error, whereas
 * unreadable CD-Text leaves a notice and an unusable pregap is dropped. ccd_text goes the other
 * way and appends lines to one string.
 */
#include "rip/ccd.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "text/paths.h"

namespace tolvex::rip {
namespace {

constexpr long long LEAD_OUT_POINT = 0xA2;
// With ADR 1, points in this range are tracks. parse_ccd passes over the others except the
// lead-out, so 0xA0 and 0xA1 are read but not kept.
constexpr long long FIRST_TRACK_POINT = 1;
constexpr long long LAST_TRACK_POINT = 99;
constexpr long long LAST_LBA = 0xFFFFFFFFLL;  // a READ TOC address is 32 bits
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Text of blanks alone gives an empty view. The result points into the argument's bytes and lives
// no longer than they do.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One optional sign, then decimal digits or 0x and hexadecimal digits; nothing else, and
// nothing beyond the range of a long long.
std::optional<long long> ccd_number(std::string_view digits) {
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // More than two characters are asked for, so a bare "0x" stays decimal: from_chars then stops at
  // the x and the number is refused.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits.front())))
    return std::nullopt;
  unsigned long long magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto LARGEST = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative range reaches one further than the positive, so 9223372036854775808 passes after
  // a minus sign and is refused without one. That magnitude does not fit a long long before
  // negation, so the minimum is returned directly below.
  if (magnitude > LARGEST + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<long long>(magnitude);
  return magnitude == LARGEST + 1 ? std::numeric_limits<long long>::min()
                                  : -static_cast<long long>(magnitude);
}

using Section = std::map<std::string, std::string>;

// A name or value from the control file as a message shows it: control bytes and other
// unprintable characters escaped, as tolvex quotes a path.
std::string shown(std::string_view text) {
  const std::string quoted = show_path(text);
  return quoted.substr(1, quoted.size() - 2);
}

// "[name]", built by appending: a literal before a string in one expression makes GCC 12 see
// overlapping copies at -O3.
std::string bracketed(std::string_view name) {
  std::string text = "[";
  text += shown(name);
  text += ']';
  return text;
}

// After a repeat, sections holds just what came before it, so error has to be tested first.
struct Sections {
  std::map<std::string, Section> sections;
  std::string error;  // a section or a key given twice, with both lines
};

// Sections by lower-case name, keys by lower-case name; lines may end in CR LF. A section or a
// key given twice is refused: which of the two was meant cannot be told.
Sections ini_sections(std::string_view text) {
  Sections out;
  std::map<std::string, std::size_t> section_lines;
  std::map<std::string, std::map<std::string, std::size_t>> key_lines;
  std::string current;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto newline = text.find('\n');
    const std::string_view line = trim(text.substr(0, newline));
    // Without a newline the rest of the text is the last line, and removing all of it ends the
    // loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const auto twice = [&](const std::string& what, std::size_t first) {
      out.error = what + " appears twice: lines " + std::to_string(first) + " and " +
                  std::to_string(number);
    };
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = lower(std::string(trim(line.substr(1, line.size() - 2))));
      // The comparison is in lower case, so [Entry 1] and [ENTRY 1] collide, while the message
      // shows the name as written.
      if (const auto seen = section_lines.find(current); seen != section_lines.end()) {
        twice(bracketed(trim(line.substr(1, line.size() - 2))), seen->second);
        return out;
      }
      section_lines[current] = number;
      // Creates the section even when no key follows, so that an empty [CloneCD] still counts as
      // present.
      out.sections[current];
    } else if (const auto equals = line.find('=');
               section_lines.count(current) && equals != std::string_view::npos) {
      // Lines before the first header and lines without "=" do not get here and are passed over.
      // The first "=" divides, so a value may contain more of them.
      const std::string key = lower(std::string(trim(line.substr(0, equals))));
      auto& lines = key_lines[current];
      if (const auto seen = lines.find(key); seen != lines.end()) {
        twice(shown(trim(line.substr(0, equals))) + "= in [" + shown(current) + "]", seen->second);
        return out;
      }
      lines[key] = number;
      out.sections[current][key] = trim(line.substr(equals + 1));
    }
  }
  return out;
}

struct Entry {
  long long session = 1, point = 0, adr = 0, control = 0, plba = 0;
};

// Fills entry through a table of key names and field addresses and returns an empty string on
// success. On failure the fields before the faulty one are already written, so the caller has to
// discard the entry.
std::string read_entry(const std::string& name, const Section& section, Entry& entry) {
  const std::pair<const char*, long long*> fields[] = {{"session", &entry.session},
                                                       {"point", &entry.point},
                                                       {"adr", &entry.adr},
                                                       {"control", &entry.control},
                                                       {"plba", &entry.plba}};
  for (const auto& [key, field] : fields) {
    const auto found = section.find(key);
    if (found == section.end()) {
      // An entry without Session= keeps the default and belongs to session 1.
      if (std::string_view(key) == "session") continue;
      return bracketed(name) + " has no " + key;
    }
    const auto value = ccd_number(found->second);
    if (!value) return bracketed(name) + " " + key + " is no number: " + show_path(found->second);
    *field = *value;
  }
  return {};
}

// ADR goes in the high four bits and control in the low four: ADR 1 with control 4 gives 0x14.
// Higher bits of either are masked off.
std::uint8_t adr_control(const Entry& e) {
  return static_cast<std::uint8_t>(((e.adr & 0xF) << 4) | (e.control & 0xF));
}

// A control file saved by an editor in another encoding: said by name, not misread.
std::optional<std::string> foreign_encoding(std::string_view text) {
  const auto starts = [&](std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
  };
  // Without a byte-order mark the first character decides: "[" is 5B 00 in little-endian UTF-16
  // and 00 5B in big-endian.
  if (starts("\xFF\xFE") || (text.size() >= 2 && text[0] != 0 && text[1] == 0))
    return "the file is UTF-16 (little-endian); save it as UTF-8 or ASCII";
  if (starts("\xFE\xFF") || (text.size() >= 2 && text[0] == 0 && text[1] != 0))
    return "the file is UTF-16 (big-endian); save it as UTF-8 or ASCII";
  return std::nullopt;
}

// The [CDText] section: Entries=N, then "Entry k=" and sixteen hexadecimal bytes. A section
// that cannot be read costs the titles, not the import.
void read_cd_text(const std::map<std::string, Section>& sections, CloneCd& ccd) {
  const auto found = sections.find("cdtext");
  if (found == sections.end()) return;
  const Section& section = found->second;
  const auto entries = section.find("entries");
  const auto count = entries == section.end() ? std::nullopt : ccd_number(entries->second);
  // Clears the packs already stored, so a fault in Entry 5 leaves no packs at all rather than the
  // first five.
  const auto unread = [&](const std::string& why) {
    ccd.cd_text.clear();
    ccd.notices.push_back("its [CDText] is left out: " + why);
  };
  if (!count || *count < 0 || *count > 0xFFFF) return unread("Entries= gives no count");
  for (long long k = 0; k < *count; ++k) {
    const auto entry = section.find("entry " + std::to_string(k));
    if (entry == section.end()) return unread("it has no Entry " + std::to_string(k));
    CdTextPack pack{};
    std::string_view hex = entry->second;
    for (std::uint8_t& byte : pack) {
      // Trimming before each byte makes the blanks between bytes optional: "80 00" and "8000" read
      // alike.
      hex = trim(hex);
      // Two digits a byte: a last byte of one digit is no byte.
      const auto [end, error] =
          hex.size() < 2 ? std::from_chars_result{hex.data(), std::errc::invalid_argument}
                         : std::from_chars(hex.data(), hex.data() + 2, byte, 16);
      if (error != std::errc{} || end != hex.data() + 2)
        return unread("Entry " + std::to_string(k) + " is not sixteen hexadecimal bytes");
      hex.remove_prefix(2);
    }
    // Anything left after sixteen bytes refuses the pack, so one that still has its two CRC bytes
    // is not quietly cut short.
    if (!trim(hex).empty())
      return unread("Entry " + std::to_string(k) + " is not sixteen hexadecimal bytes");
    ccd.cd_text.push_back(pack);
  }
}

// "INDEX 0=" of a [TRACK n] section; an index that is no number or lies after the track's start
// tells nothing.
void read_pregaps(const std::map<std::string, Section>& sections, CloneCd& ccd) {
  for (const TocEntry& track : ccd.toc.tracks) {
    const auto section = sections.find("track " + std::to_string(track.number));
    if (section == sections.end()) continue;
    const auto index = section->second.find("index 0");
    if (index == section->second.end()) continue;
    const auto lba = ccd_number(index->second);
    // A track that starts at LBA 0 gets no pregap here, since no value is both at least 0 and
    // below 0.
    if (lba && *lba >= 0 && *lba < track.start) ccd.pregaps[track.number] = *lba;
  }
}

}  // namespace

CcdResult parse_ccd(std::string_view text) {
  // Left in place, the mark would stand before the first "[" and hide that section header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (auto encoding = foreign_encoding(text))
    return {std::nullopt, "not a CloneCD control file in UTF-8: " + *encoding};
  const Sections read = ini_sections(text);
  if (!read.error.empty()) return {std::nullopt, read.error};
  const auto& sections = read.sections;
  if (!sections.count("clonecd"))
    return {std::nullopt, "not a CloneCD control file: no [CloneCD] section"};
  CloneCd ccd;
  // toc refers into ccd, so it must not be used once ccd has been moved into the result.
  TableOfContents& toc = ccd.toc;
  std::optional<std::string> lead_out_entry;
  std::map<long long, std::string> track_entries;
  std::set<long long> later_sessions;
  for (const auto& [name, section] : sections) {
    if (name.rfind("entry", 0) != 0) continue;
    Entry entry;
    if (std::string error = read_entry(name, section, entry); !error.empty())
      return {std::nullopt, error};
    if (entry.session != 1) {
      // A set counts each session once: entries for sessions 2, 2 and 3 make sessions_left_out 2.
      later_sessions.insert(entry.session);
      continue;
    }
    if (entry.point == LEAD_OUT_POINT) {
      if (lead_out_entry)
        return {std::nullopt, "two lead-out entries (Point=0xa2) in session 1: [" +
                                  shown(*lead_out_entry) + "] and [" + shown(name) + "]"};
      // Checked before the cast, which would turn a negative PLBA into a large address.
      if (entry.plba < 0 || entry.plba > LAST_LBA)
        return {std::nullopt, "the lead-out [" + shown(name) + "] lies outside LBA 0.." +
                                  std::to_string(LAST_LBA)};
      toc.lead_out = static_cast<std::uint32_t>(entry.plba);
      toc.lead_out_adr_control = adr_control(entry);
      lead_out_entry = name;
    } else if (entry.adr == 1 && entry.point >= FIRST_TRACK_POINT &&
               entry.point <= LAST_TRACK_POINT) {
      if (entry.plba < 0 || entry.plba > LAST_LBA)
        return {std::nullopt,
                "track " + bracketed(name) + " starts outside LBA 0.." + std::to_string(LAST_LBA)};
      if (const auto seen = track_entries.find(entry.point); seen != track_entries.end())
        return {std::nullopt, "track " + std::to_string(entry.point) +
                                  " appears twice in session 1: [" + shown(seen->second) +
                                  "] and [" + shown(name) + "]"};
      track_entries.emplace(entry.point, name);
      toc.tracks.push_back(TocEntry{static_cast<std::uint8_t>(entry.point), adr_control(entry),
                                    static_cast<std::uint32_t>(entry.plba)});
    }
  }
  if (!lead_out_entry) return {std::nullopt, "no lead-out entry (Point=0xa2) in session 1"};
  if (toc.tracks.empty()) return {std::nullopt, "no track entry (Point 1..99, ADR 1) in session 1"};
  // The map runs in text order, where "entry 10" comes before "entry 2", so the tracks may have
  // arrived out of sequence.
  std::sort(toc.tracks.begin(), toc.tracks.end(),
            [](const TocEntry& a, const TocEntry& b) { return a.number < b.number; });
  ccd.sessions_left_out = later_sessions.size();
  read_cd_text(sections, ccd);
  // Needs toc.tracks filled, because it looks up a [TRACK n] section for each track found there.
  read_pregaps(sections, ccd);
  return {std::move(ccd), {}};
}

namespace {

std::string hex_byte(unsigned v) {
  constexpr char HEX[] = "0123456789abcdef";
  return {HEX[(v >> 4) & 0x0F], HEX[v & 0x0F]};
}

constexpr std::uint8_t DATA_CONTROL = 0x4;

}  // namespace

// disc.tracks must not be empty, because front() and back() are called on it without a test.
// Tracks are written in the order given, not sorted.
std::string ccd_text(const CcdDisc& disc) {
  std::string text;
  const auto line = [&](const std::string& l) { text += l + "\r\n"; };
  std::size_t n = 0;
  // n is shared by the calls, so their order sets the section numbers: a disc of 2 tracks gets
  // [Entry 0] to [Entry 4].
  const auto entry = [&](unsigned point, unsigned control, std::int64_t plba) {
    line("[Entry " + std::to_string(n++) + "]");
    line("Session=1");
    line("Point=0x" + hex_byte(point));
    line("ADR=0x01");
    line("Control=0x" + hex_byte(control));
    line("PLBA=" + std::to_string(plba));
  };
  line("[CloneCD]");
  line("Version=3");
  line("[Disc]");
  // The three extra entries are 0xA0, 0xA1 and the lead-out. The sum has to match the number of
  // entry() calls below: 12 tracks give 15.
  line("TocEntries=" + std::to_string(disc.tracks.size() + 3));
  line("Sessions=1");
  line("DataTracksScrambled=0");
  // Counts 18 bytes a pack, CRC included, though the lines below write 16: 4 packs give 72.
  line("CDTextLength=" + std::to_string(disc.cd_text.size() * 18));
  if (!disc.cd_text.empty()) {
    line("[CDText]");
    line("Entries=" + std::to_string(disc.cd_text.size()));
    for (std::size_t k = 0; k < disc.cd_text.size(); ++k) {
      std::string bytes;
      for (const std::uint8_t b : disc.cd_text[k]) {
        if (!bytes.empty()) bytes.push_back(' ');
        bytes.append(hex_byte(b));
      }
      line("Entry " + std::to_string(k) + "=" + bytes);
    }
  }
  line("[Session 1]");
  line("PreGapMode=0");
  line("PreGapSubC=0");
  // A0 and A1 give the first and last track's control; their PLBA is CloneCD's own -150.
  entry(0xA0, disc.tracks.front().control, -150);
  entry(0xA1, disc.tracks.back().control, -150);
  entry(static_cast<unsigned>(LEAD_OUT_POINT), disc.lead_out_control, disc.lead_out);
  for (const CcdTrack& t : disc.tracks) entry(t.number, t.control, t.start);
  for (const CcdTrack& t : disc.tracks) {
    line("[TRACK " + std::to_string(t.number) + "]");
    line(std::string("MODE=") + ((t.control & DATA_CONTROL) ? "1" : "0"));
    // An index 0 at or after the track's start is not written, just as read_pregaps would not take
    // it.
    if (t.pregap && *t.pregap < t.start) line("INDEX 0=" + std::to_string(*t.pregap));
    line("INDEX 1=" + std::to_string(t.start));
  }
  return text;
}

}  // namespace tolvex::rip
