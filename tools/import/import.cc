#include "import/import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "companion/companion.h"
#include "text/paths.h"

namespace tolvex::import {
namespace {

using companion::count_of;
using companion::file_problem;

constexpr std::size_t kLeadInSectors = static_cast<std::size_t>(LBA_OFFSET);
constexpr long long kLeadOutPoint = 0xA2;
constexpr long long kFirstTrackPoint = 1;
constexpr long long kLastTrackPoint = 99;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr long long kLastLba = 0xFFFFFFFFLL;    // a READ TOC address is 32 bits
constexpr std::uint8_t kAudioTrack = 0x10;      // ADR 1, control 0: two-channel audio
constexpr std::size_t kSectorsPerChunk = 4096;  // read and written at a time: memory stays flat
// The layout of a raw+96 rip is judged on its first sectors; a disc's first minutes are
// as telling as all of it.
constexpr std::uint64_t kEvidenceSectors = 16384;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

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
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<long long>(magnitude);
  return magnitude == kMax + 1 ? std::numeric_limits<long long>::min()
                               : -static_cast<long long>(magnitude);
}

using Section = std::map<std::string, std::string>;

// A name or value from the control file as a message shows it: control bytes and other
// unprintable characters escaped, as tolvex quotes a path.
std::string shown(std::string_view text) {
  const std::string quoted = show_path(text);
  return quoted.substr(1, quoted.size() - 2);
}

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
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const auto twice = [&](const std::string& what, std::size_t first) {
      out.error = what + " appears twice: lines " + std::to_string(first) + " and " +
                  std::to_string(number);
    };
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = lower(std::string(trim(line.substr(1, line.size() - 2))));
      if (const auto seen = section_lines.find(current); seen != section_lines.end()) {
        twice("[" + shown(trim(line.substr(1, line.size() - 2))) + "]", seen->second);
        return out;
      }
      section_lines[current] = number;
      out.sections[current];
    } else if (const auto equals = line.find('=');
               section_lines.count(current) && equals != std::string_view::npos) {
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

std::string read_entry(const std::string& name, const Section& section, Entry& entry) {
  const std::pair<const char*, long long*> fields[] = {{"session", &entry.session},
                                                       {"point", &entry.point},
                                                       {"adr", &entry.adr},
                                                       {"control", &entry.control},
                                                       {"plba", &entry.plba}};
  for (const auto& [key, field] : fields) {
    const auto found = section.find(key);
    if (found == section.end()) {
      if (std::string_view(key) == "session") continue;
      return "[" + shown(name) + "] has no " + key;
    }
    const auto value = ccd_number(found->second);
    if (!value)
      return "[" + shown(name) + "] " + key + " is no number: " + show_path(found->second);
    *field = *value;
  }
  return {};
}

std::uint8_t adr_control(const Entry& e) {
  return static_cast<std::uint8_t>(((e.adr & 0xF) << 4) | (e.control & 0xF));
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A control file saved by an editor in another encoding: said by name, not misread.
std::optional<std::string> foreign_encoding(std::string_view text) {
  const auto starts = [&](std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
  };
  if (starts("\xFF\xFE") || (text.size() >= 2 && text[0] != 0 && text[1] == 0))
    return "the file is UTF-16 (little-endian); save it as UTF-8 or ASCII";
  if (starts("\xFE\xFF") || (text.size() >= 2 && text[0] == 0 && text[1] != 0))
    return "the file is UTF-16 (big-endian); save it as UTF-8 or ASCII";
  return std::nullopt;
}

// --- The files of a rip -------------------------------------------------------------------

struct Fail {
  std::string text;
};

std::string extension_of(const NativeString& path) {
  const NativeString name = platform::split_path(path).name;
  const auto dot = name.rfind('.');
  if (dot == NativeString::npos || dot == 0) return {};
  return name.substr(dot);
}

// The names a companion file may have beside `path`: its extension's own case pattern
// carried over to `extension`, then lower case, then upper case.
std::vector<NativeString> beside(const NativeString& path, const std::string& extension) {
  const std::string own = extension_of(path);
  std::string patterned = extension;
  for (std::size_t k = 0; k < patterned.size() && k + 1 < own.size(); ++k) {
    if (std::isupper(static_cast<unsigned char>(own[k + 1])))
      patterned[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(patterned[k])));
  }
  std::string upper = extension;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::vector<NativeString> names;
  for (const std::string& ext : {patterned, extension, upper}) {
    const NativeString name = replace_extension(path, ext);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The first of the names that is there, or the first name, for the message that it is not.
NativeString first_present(const std::vector<NativeString>& names) {
  for (const NativeString& name : names) {
    if (platform::file_identity(name)) return name;
  }
  return names.front();
}

std::optional<NativeString> present(const std::vector<NativeString>& names) {
  for (const NativeString& name : names) {
    if (platform::file_identity(name)) return name;
  }
  return std::nullopt;
}

// An open input file, closed on every way out.
struct InputFile {
  NativeString path;
  platform::NativeFile file = platform::kNoFile;
  std::uint64_t size = 0;
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (file != platform::kNoFile) platform::close_file(file);
  }
};

void open_input(InputFile& input, const NativeString& path) {
  input.path = path;
  const platform::OpenResult opened = platform::open_for_reading(path);
  if (opened.error) throw Fail{companion::open_problem(path, *opened.error)};
  input.file = opened.file;
  const platform::InfoResult info = platform::file_info(opened.file);
  if (info.error) throw Fail{file_problem(path, "cannot read", *info.error)};
  if (info.info.directory) throw Fail{show_path(path) + ": is a directory, not a file"};
  if (!info.info.regular)
    throw Fail{show_path(path) + ": not a plain file, so its sectors cannot be counted"};
  input.size = info.info.size;
}

std::optional<std::string> size_problem(std::size_t record_size, std::uint64_t size) {
  const std::uint64_t over = size % record_size;
  if (over == 0) return std::nullopt;
  std::string text = count_of(size, "byte") + ", not a whole number of " +
                     std::to_string(record_size) + "-byte sectors (" + count_of(over, "byte") +
                     " over, " + count_of(record_size - over, "byte") + " short of the next)";
  if (record_size == kRawSectorSize && size % kAudioSectorSize == 0)
    text += "; it looks like 2352-byte audio sectors without subchannel data";
  return text;
}

}  // namespace

// The rip's subchannel: where its records are and how to make .subcode records of them.
struct Source {
  InputFile input;
  std::size_t record_size = SECTOR_SIZE;
  std::size_t subchannel_offset = 0;  // within a record
  std::uint64_t sectors = 0;
  SubchannelLayout layout = SubchannelLayout::kChannelSplit;
};

namespace {

// Reads the next `count` records' subchannel bytes into `into`.
void read_subchannel(Source& source, std::uint64_t done, std::size_t count,
                     std::vector<std::uint8_t>& chunk, std::span<std::uint8_t> into) {
  chunk.resize(count * source.record_size);
  const platform::ReadSome got = platform::read_fully(source.input.file, chunk);
  if (got.error) throw Fail{file_problem(source.input.path, "cannot read", *got.error)};
  if (got.got != chunk.size())
    throw Fail{show_path(source.input.path) + ": ended at sector " +
               std::to_string(done + got.got / source.record_size) +
               " while being read; it is changing under the import"};
  for (std::size_t s = 0; s < count; ++s)
    std::copy_n(chunk.begin() +
                    static_cast<std::ptrdiff_t>(s * source.record_size + source.subchannel_offset),
                SECTOR_SIZE, into.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
}

std::string judge_layout(Source& source) {
  LayoutEvidence evidence;
  std::vector<std::uint8_t> chunk, records;
  for (std::uint64_t done = 0; done < std::min(source.sectors, kEvidenceSectors);) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.sectors - done, kSectorsPerChunk));
    records.resize(n * SECTOR_SIZE);
    read_subchannel(source, done, n, chunk, records);
    for (std::size_t s = 0; s < n; ++s)
      add_evidence(evidence, SectorBytes(records.data() + s * SECTOR_SIZE, SECTOR_SIZE));
    done += n;
  }
  const LayoutChoice choice = choose_layout(evidence);
  if (!choice.layout)
    throw Fail{show_path(source.input.path) +
               ": cannot tell how its 96 subchannel bytes are laid out: " + choice.evidence};
  source.layout = *choice.layout;
  // Back to the first sector for the import itself.
  const NativeString path = source.input.path;
  platform::close_file(source.input.file);
  source.input.file = platform::kNoFile;
  open_input(source.input, path);
  return show_path(source.input.path) + ": read its subchannel as " + layout_name(source.layout) +
         " (" + choice.evidence + ")";
}

TableOfContents raw_toc(std::uint64_t sectors) {
  TableOfContents toc;
  toc.tracks.push_back(Track{1, kAudioTrack, 0});
  toc.lead_out = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kLastLba));
  toc.lead_out_adr_control = kAudioTrack;
  return toc;
}

// --- Writing ------------------------------------------------------------------------------

// The lead-in as zeros, then every record of the rip turned into a .subcode record.
void write_subcode(Source& source, const companion::StreamWrite& write) {
  const auto put = [&](std::span<const std::uint8_t> bytes) {
    if (auto problem = write(bytes)) throw Fail{*problem};
  };
  std::vector<std::uint8_t> sectors(kSectorsPerChunk * SECTOR_SIZE, 0);
  for (std::size_t left = kLeadInSectors; left > 0;) {
    const std::size_t n = std::min(left, kSectorsPerChunk);
    put(std::span(sectors).first(n * SECTOR_SIZE));
    left -= n;
  }
  LayoutConverter converter{source.layout};
  std::vector<std::uint8_t> chunk, records;
  for (std::uint64_t done = 0; done < source.sectors;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.sectors - done, kSectorsPerChunk));
    records.resize(n * SECTOR_SIZE);
    read_subchannel(source, done, n, chunk, records);
    convert_records(converter, records, std::span(sectors).first(n * SECTOR_SIZE));
    put(std::span(sectors).first(n * SECTOR_SIZE));
    done += n;
  }
}

}  // namespace

CcdResult parse_ccd(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (auto encoding = foreign_encoding(text))
    return {std::nullopt, "not a CloneCD control file in UTF-8: " + *encoding};
  const Sections read = ini_sections(text);
  if (!read.error.empty()) return {std::nullopt, read.error};
  const auto& sections = read.sections;
  if (!sections.count("clonecd"))
    return {std::nullopt, "not a CloneCD control file: no [CloneCD] section"};
  TableOfContents toc;
  std::optional<std::string> lead_out_entry;
  std::map<long long, std::string> track_entries;
  std::set<long long> later_sessions;
  for (const auto& [name, section] : sections) {
    if (name.rfind("entry", 0) != 0) continue;
    Entry entry;
    if (std::string error = read_entry(name, section, entry); !error.empty())
      return {std::nullopt, error};
    if (entry.session != 1) {
      later_sessions.insert(entry.session);
      continue;
    }
    if (entry.point == kLeadOutPoint) {
      if (lead_out_entry)
        return {std::nullopt, "two lead-out entries (Point=0xa2) in session 1: [" +
                                  shown(*lead_out_entry) + "] and [" + shown(name) + "]"};
      if (entry.plba < 0 || entry.plba > kLastLba)
        return {std::nullopt, "the lead-out [" + shown(name) + "] lies outside LBA 0.." +
                                  std::to_string(kLastLba)};
      toc.lead_out = static_cast<std::uint32_t>(entry.plba);
      toc.lead_out_adr_control = adr_control(entry);
      lead_out_entry = name;
    } else if (entry.adr == 1 && entry.point >= kFirstTrackPoint &&
               entry.point <= kLastTrackPoint) {
      if (entry.plba < 0 || entry.plba > kLastLba)
        return {std::nullopt,
                "track [" + shown(name) + "] starts outside LBA 0.." + std::to_string(kLastLba)};
      if (const auto seen = track_entries.find(entry.point); seen != track_entries.end())
        return {std::nullopt, "track " + std::to_string(entry.point) +
                                  " appears twice in session 1: [" + shown(seen->second) +
                                  "] and [" + shown(name) + "]"};
      track_entries.emplace(entry.point, name);
      toc.tracks.push_back(Track{static_cast<std::uint8_t>(entry.point), adr_control(entry),
                                 static_cast<std::uint32_t>(entry.plba)});
    }
  }
  if (!lead_out_entry) return {std::nullopt, "no lead-out entry (Point=0xa2) in session 1"};
  if (toc.tracks.empty()) return {std::nullopt, "no track entry (Point 1..99, ADR 1) in session 1"};
  std::sort(toc.tracks.begin(), toc.tracks.end(),
            [](const Track& a, const Track& b) { return a.number < b.number; });
  toc.sessions_left_out = later_sessions.size();
  return {toc, {}};
}

std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc) {
  // At most 99 tracks and the lead-out: the 16-bit length cannot wrap.
  const std::size_t descriptors = toc.tracks.size() + 1;
  const std::size_t data_length = 2 + 8 * descriptors;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(data_length >> 8),
                                static_cast<std::uint8_t>(data_length), toc.tracks.front().number,
                                toc.tracks.back().number};
  for (const Track& track : toc.tracks) {
    out.insert(out.end(), {0, track.adr_control, track.number, 0});
    put_be32(out, track.start);
  }
  out.insert(out.end(), {0, toc.lead_out_adr_control, kLeadOutTrack, 0});
  put_be32(out, toc.lead_out);
  return out;
}

ImportNames import_names(const ImportRequest& request) {
  ImportNames names;
  names.subcode_path = replace_extension(request.image_name, "subcode");
  names.toc_path = replace_extension(names.subcode_path, "toc");
  names.inputs.push_back({"input", request.rip});
  if (lower(extension_of(request.rip)) == ".ccd")
    names.inputs.push_back({"input", first_present(beside(request.rip, "sub"))});
  return names;
}

PreparedImport prepare_import(const ImportRequest& request) {
  PreparedImport result;
  result.source = std::make_shared<Source>();
  Source& source = *result.source;
  try {
    const ImportNames names = import_names(request);
    if (names.inputs.size() == 2) {
      const companion::SmallRead ccd = companion::read_small_file(request.rip, kCcdSizeLimit);
      if (ccd.problem) throw Fail{*ccd.problem};
      const CcdResult parsed = parse_ccd(ccd.text);
      if (!parsed.toc) throw Fail{show_path(request.rip) + ": " + parsed.error};
      result.toc = *parsed.toc;
      open_input(source.input, names.inputs[1].path);
    } else {
      const std::string extension = lower(extension_of(request.rip));
      if (extension == ".img" || extension == ".sub") {
        if (auto ccd = present(beside(request.rip, "ccd")))
          throw Fail{show_path(request.rip) + ": part of a CloneCD image: give its control file " +
                     show_path(*ccd)};
      }
      open_input(source.input, request.rip);
      source.record_size = kRawSectorSize;
      source.subchannel_offset = kAudioSectorSize;
    }
    if (auto problem = size_problem(source.record_size, source.input.size))
      throw Fail{show_path(source.input.path) + ": " + *problem};
    source.sectors = source.input.size / source.record_size;
    if (source.sectors == 0) throw Fail{show_path(source.input.path) + ": holds no sector"};
    const bool raw = source.record_size == kRawSectorSize;
    if (raw) result.toc = raw_toc(source.sectors);
    if (request.lead_out) result.toc.lead_out = *request.lead_out;
    if (result.toc.lead_out > source.sectors) {
      throw Fail{show_path(source.input.path) + ": holds " + count_of(source.sectors, "sector") +
                 ", " + std::to_string(result.toc.lead_out - source.sectors) +
                 " short of the lead-out at LBA " + std::to_string(result.toc.lead_out)};
    }
    if (raw) result.notices.push_back(judge_layout(source));
  } catch (const Fail& fail) {
    result.error = fail.text;
    return result;
  }
  result.sectors = kLeadInSectors + source.sectors;
  result.report.push_back(
      "the rip has no lead-in: wrote " + std::to_string(kLeadInSectors) +
      " zero sectors before LBA 0 (its real content is lost; tolvex only watches it)");
  if (result.toc.sessions_left_out != 0) {
    result.report.push_back("left out " + count_of(result.toc.sessions_left_out, "later session") +
                            ": the .toc holds the first session's " +
                            count_of(result.toc.tracks.size(), "track") + " and its lead-out");
  }
  return result;
}

std::optional<std::string> stream_subcode(PreparedImport& prepared,
                                          const companion::StreamWrite& write) {
  try {
    write_subcode(*prepared.source, write);
  } catch (const Fail& fail) {
    return fail.text;
  }
  return std::nullopt;
}

}  // namespace tolvex::import
