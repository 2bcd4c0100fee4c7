#include "import/import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "main/paths.h"
#include "platform/platform.h"

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLeadInSectors = static_cast<std::size_t>(LBA_OFFSET);
constexpr int kLeadOutPoint = 0xA2;
constexpr int kFirstTrackPoint = 1;
constexpr int kLastTrackPoint = 99;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr long long kLastLba = 0xFFFFFFFFLL;  // a READ TOC address is 32 bits
constexpr std::uint8_t kAudioTrack = 0x10;      // ADR 1, control 0: two-channel audio
constexpr std::size_t kSectorsPerChunk = 4096;  // read and written at a time: memory stays flat

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Decimal or 0x hexadecimal, with an optional minus sign.
std::optional<long long> ccd_number(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return std::nullopt;
  return negative ? -value : value;
}

using Section = std::map<std::string, std::string>;

// Sections by lower-case name, keys by lower-case name; lines may end in CR LF.
std::map<std::string, Section> ini_sections(const std::string& text) {
  std::map<std::string, Section> sections;
  Section* current = nullptr;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &sections[lower(trim(line.substr(1, line.size() - 2)))];
    } else if (const auto equals = line.find('='); current && equals != std::string::npos) {
      (*current)[lower(trim(line.substr(0, equals)))] = trim(line.substr(equals + 1));
    }
  }
  return sections;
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
      return "[" + name + "] has no " + key;
    }
    const auto value = ccd_number(found->second);
    if (!value) return "[" + name + "] " + key + " is no number: \"" + found->second + "\"";
    *field = *value;
  }
  return {};
}

std::uint8_t adr_control(const Entry& e) {
  return static_cast<std::uint8_t>(((e.adr & 0xF) << 4) | (e.control & 0xF));
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string quoted(const fs::path& path) {
  return quote_path(path.string());
}

std::string count_of(std::uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// The subchannel source: where its sectors are and how to turn one into a .subcode sector.
struct Source {
  fs::path path;
  std::size_t record_size = SECTOR_SIZE;
  std::uint64_t sectors = 0;
};

std::optional<std::string> size_problem(const Source& source, std::uintmax_t size) {
  const std::uintmax_t over = size % source.record_size;
  if (over == 0) return std::nullopt;
  std::string text = count_of(size, "byte") + ", not a whole number of " +
                     std::to_string(source.record_size) + "-byte sectors (" +
                     count_of(over, "byte") + " over, " +
                     count_of(source.record_size - over, "byte") + " short of the next)";
  if (source.record_size == kRawSectorSize && size % kAudioSectorSize == 0)
    text += "; it looks like 2352-byte audio sectors without subchannel data";
  return text;
}

struct Fail {
  std::string text;
};

// Writes `bytes` to the stream or says which file failed.
void put(std::ofstream& out, const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) throw Fail{quoted(path) + ": cannot write"};
}

void write_subcode(const Source& source, RipForm form, const fs::path& temporary) {
  std::ifstream in(source.path, std::ios::binary);
  if (!in) throw Fail{quoted(source.path) + ": cannot open for reading"};
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) throw Fail{quoted(temporary) + ": cannot create"};
  const std::vector<std::uint8_t> silence(kSectorsPerChunk * SECTOR_SIZE, 0);
  for (std::size_t left = kLeadInSectors; left > 0;) {
    const std::size_t n = std::min(left, kSectorsPerChunk);
    put(out, temporary, silence.data(), n * SECTOR_SIZE);
    left -= n;
  }
  std::vector<std::uint8_t> chunk(kSectorsPerChunk * source.record_size);
  std::vector<std::uint8_t> sectors(kSectorsPerChunk * SECTOR_SIZE);
  for (std::uint64_t done = 0; done < source.sectors;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(source.sectors - done, kSectorsPerChunk));
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n * source.record_size));
    if (static_cast<std::size_t>(in.gcount()) != n * source.record_size)
      throw Fail{quoted(source.path) + ": read failed at sector " + std::to_string(done)};
    for (std::size_t s = 0; s < n; ++s) {
      const std::uint8_t* record = chunk.data() + s * source.record_size;
      std::uint8_t* sector = sectors.data() + s * SECTOR_SIZE;
      if (form == RipForm::kRaw) {
        std::copy_n(record + kAudioSectorSize, SECTOR_SIZE, sector);
      } else {
        const SubRecord merged = merge_channels(SectorBytes(record, SECTOR_SIZE));
        std::copy(merged.begin(), merged.end(), sector);
      }
    }
    put(out, temporary, sectors.data(), n * SECTOR_SIZE);
    done += n;
  }
  out.close();
  if (!out) throw Fail{quoted(temporary) + ": cannot write"};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Fail{quoted(path) + ": cannot create"};
  put(out, path, bytes.data(), bytes.size());
  out.close();
  if (!out) throw Fail{quoted(path) + ": cannot write"};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Fail{quoted(path) + ": cannot open for reading"};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw Fail{quoted(path) + ": " + error.message()};
  return size;
}

// The .sub beside a .ccd: the same stem, the extension in the same case.
fs::path sub_beside(const fs::path& ccd) {
  const std::string extension = ccd.extension().string();
  const bool upper = extension.size() == 4 && std::isupper(static_cast<unsigned char>(extension[1]));
  return fs::path(replace_extension(ccd.string(), upper ? "SUB" : "sub"));
}

TableOfContents raw_toc(std::uint64_t sectors) {
  TableOfContents toc;
  toc.tracks.push_back(Track{1, kAudioTrack, 0});
  toc.lead_out = static_cast<std::uint32_t>(sectors);
  toc.lead_out_adr_control = kAudioTrack;
  return toc;
}

void refuse_outputs_naming_inputs(const ImportResult& result, const std::vector<fs::path>& inputs) {
  for (const fs::path& output : {result.subcode_path, result.toc_path}) {
    for (const fs::path& input : inputs) {
      if (platform::same_file(output.string(), input.string()))
        throw Fail{quoted(output) + ": is the same file as the input " + quoted(input)};
    }
  }
}

}  // namespace

CcdResult parse_ccd(const std::string& text) {
  const auto sections = ini_sections(text);
  if (!sections.count("clonecd")) return {std::nullopt, "not a CloneCD control file: no [CloneCD] section"};
  TableOfContents toc;
  bool lead_out_seen = false;
  std::set<long long> later_sessions;
  for (const auto& [name, section] : sections) {
    if (name.rfind("entry", 0) != 0) continue;
    Entry entry;
    if (std::string error = read_entry(name, section, entry); !error.empty()) return {std::nullopt, error};
    if (entry.session != 1) {
      later_sessions.insert(entry.session);
      continue;
    }
    if (entry.point == kLeadOutPoint) {
      if (entry.plba < 0 || entry.plba > kLastLba)
        return {std::nullopt, "the lead-out [" + name + "] lies outside LBA 0.." + std::to_string(kLastLba)};
      toc.lead_out = static_cast<std::uint32_t>(entry.plba);
      toc.lead_out_adr_control = adr_control(entry);
      lead_out_seen = true;
    } else if (entry.adr == 1 && entry.point >= kFirstTrackPoint && entry.point <= kLastTrackPoint) {
      if (entry.plba < 0 || entry.plba > kLastLba)
        return {std::nullopt, "track [" + name + "] starts outside LBA 0.." + std::to_string(kLastLba)};
      toc.tracks.push_back(Track{static_cast<std::uint8_t>(entry.point), adr_control(entry),
                                 static_cast<std::uint32_t>(entry.plba)});
    }
  }
  if (!lead_out_seen) return {std::nullopt, "no lead-out entry (Point=0xa2) in session 1"};
  if (toc.tracks.empty()) return {std::nullopt, "no track entry (Point 1..99, ADR 1) in session 1"};
  std::sort(toc.tracks.begin(), toc.tracks.end(),
            [](const Track& a, const Track& b) { return a.number < b.number; });
  toc.sessions_left_out = later_sessions.size();
  return {toc, {}};
}

std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc) {
  const std::size_t descriptors = toc.tracks.size() + 1;
  const std::size_t data_length = 2 + 8 * descriptors;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(data_length >> 8),
                                static_cast<std::uint8_t>(data_length),
                                toc.tracks.front().number, toc.tracks.back().number};
  for (const Track& track : toc.tracks) {
    out.insert(out.end(), {0, track.adr_control, track.number, 0});
    put_be32(out, track.start);
  }
  out.insert(out.end(), {0, toc.lead_out_adr_control, kLeadOutTrack, 0});
  put_be32(out, toc.lead_out);
  return out;
}

SubRecord merge_channels(SectorBytes record) {
  SubRecord sector{};
  for (std::size_t k = 0; k < CHANNEL_BLOCK_SIZE; ++k) {
    std::uint64_t rows = 0;
    for (std::size_t c = 0; c < CHANNEL_COUNT; ++c)
      rows = (rows << 8) | record[CHANNEL_BLOCK_SIZE * c + k];
    const std::uint64_t bytes = transpose_bit_matrix(rows);
    for (std::size_t j = 0; j < 8; ++j) sector[8 * k + j] = static_cast<std::uint8_t>(bytes >> (56 - 8 * j));
  }
  return sector;
}

ImportResult import_rip(const ImportRequest& request) {
  ImportResult result;
  result.subcode_path = fs::path(replace_extension(request.image_name.string(), "subcode"));
  result.toc_path = fs::path(replace_extension(result.subcode_path.string(), "toc"));
  const fs::path subcode_temporary = result.subcode_path.string() + ".import-part";
  const fs::path toc_temporary = result.toc_path.string() + ".import-part";
  try {
    const RipForm form = lower(request.rip.extension().string()) == ".ccd" ? RipForm::kCloneCd : RipForm::kRaw;
    Source source;
    if (form == RipForm::kCloneCd) {
      source.path = sub_beside(request.rip);
      refuse_outputs_naming_inputs(result, {request.rip, source.path});
      const CcdResult ccd = parse_ccd(read_text(request.rip));
      if (!ccd.toc) throw Fail{quoted(request.rip) + ": " + ccd.error};
      result.toc = *ccd.toc;
    } else {
      source.path = request.rip;
      source.record_size = kRawSectorSize;
      refuse_outputs_naming_inputs(result, {request.rip});
    }
    const std::uintmax_t size = size_of(source.path);
    if (auto problem = size_problem(source, size)) throw Fail{quoted(source.path) + ": " + *problem};
    source.sectors = size / source.record_size;
    if (form == RipForm::kRaw) result.toc = raw_toc(source.sectors);
    if (request.lead_out) result.toc.lead_out = *request.lead_out;
    if (result.toc.lead_out > source.sectors) {
      throw Fail{quoted(source.path) + ": holds " + count_of(source.sectors, "sector") + ", " +
                 std::to_string(result.toc.lead_out - source.sectors) +
                 " short of the lead-out at LBA " + std::to_string(result.toc.lead_out)};
    }
    write_subcode(source, form, subcode_temporary);
    write_file(toc_temporary, toc_bytes(result.toc));
    std::error_code error;
    fs::rename(subcode_temporary, result.subcode_path, error);
    if (!error) fs::rename(toc_temporary, result.toc_path, error);
    if (error) throw Fail{quoted(result.subcode_path) + ": cannot put in place: " + error.message()};
  } catch (const Fail& fail) {
    std::error_code ignored;
    fs::remove(subcode_temporary, ignored);
    fs::remove(toc_temporary, ignored);
    result.error = fail.text;
    return result;
  }
  result.ok = true;
  result.sectors = size_of(result.subcode_path) / SECTOR_SIZE;
  result.notices.push_back("the rip has no lead-in: wrote " + std::to_string(kLeadInSectors) +
                           " zero sectors before LBA 0 (its real content is lost; tolvex only watches it)");
  if (result.toc.sessions_left_out != 0) {
    result.notices.push_back("left out " + count_of(result.toc.sessions_left_out, "later session") +
                             ": the .toc holds the first session's " +
                             count_of(result.toc.tracks.size(), "track") + " and its lead-out");
  }
  return result;
}

}  // namespace tolvex::import
