#include "read/read.h"

#include <algorithm>
#include <cstdio>

#include "disc/disc_time.h"
#include "merge/choose.h"
#include "merge/stages.h"
#include "rip/ccd.h"
#include "rip/layout.h"
#include "subcode/deinterleave.h"
#include "subcode/format.h"
#include "subcode/place.h"
#include "subcode/q_channel.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::read {

namespace {

constexpr unsigned TIMEOUT_MS = 30000;
constexpr std::size_t RAW_SECTOR = drive::AUDIO_BYTES + drive::SUBCHANNEL_BYTES;
constexpr std::size_t PROBES = 4;  // places in the first audio track whose subchannel is looked at
constexpr std::size_t CCD = 0, IMG = 1, SUB = 2, LOG = 3;
constexpr std::uint8_t DATA_CONTROL = 0x4;

struct Answer {
  drive::CommandResult result;
  std::vector<std::uint8_t> data;
};

// The answer into room of its own that the next command of the same size uses again: a disc's
// worth of commands, each handed room filled anew, cost more than reading them.
void ask_into(NativeFile device, const drive::Cdb& cdb, std::size_t bytes, Answer& a) {
  a.data.resize(bytes);
  a.result = drive::run_command(device, cdb.view(), a.data, TIMEOUT_MS);
}

Answer ask(NativeFile device, const drive::Cdb& cdb, std::size_t bytes) {
  Answer a;
  ask_into(device, cdb, bytes, a);
  return a;
}

// What a command that failed said: the sense of a check condition, or the system's error.
std::string failure_text(const drive::CommandResult& r) {
  if (r.error) return platform::error_text(*r.error);
  if (const auto sense = drive::parse_sense(r.sense)) return drive::sense_text(*sense);
  return "SCSI status " + std::to_string(r.status);
}

bool medium_error(const drive::CommandResult& r) {
  const auto sense = drive::parse_sense(r.sense);
  return !r.error && sense && sense->key == drive::MEDIUM_ERROR;
}

Answer read_sectors(NativeFile device, std::int64_t lba, std::uint32_t count) {
  return ask(device, drive::read_cd(lba, count, drive::Subchannel::RAW), count * RAW_SECTOR);
}

void read_sectors_into(NativeFile device, std::int64_t lba, std::uint32_t count, Answer& a) {
  ask_into(device, drive::read_cd(lba, count, drive::Subchannel::RAW), count * RAW_SECTOR, a);
}

// The subchannel records of an answer, one after another.
std::vector<std::uint8_t> records_of(const std::vector<std::uint8_t>& answer, std::size_t count) {
  std::vector<std::uint8_t> records(count * SECTOR_SIZE);
  for (std::size_t k = 0; k < count; ++k)
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(k * RAW_SECTOR + drive::AUDIO_BYTES),
                SECTOR_SIZE, records.begin() + static_cast<std::ptrdiff_t>(k * SECTOR_SIZE));
  return records;
}

bool any_rw(std::span<const std::uint8_t> records) {
  return std::any_of(records.begin(), records.end(),
                     [](std::uint8_t b) { return (b & RW_MASK) != 0; });
}

std::size_t q_holding(std::span<const std::uint8_t> records) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + SECTOR_SIZE <= records.size(); at += SECTOR_SIZE)
    n += q_crc_holds(q_of_sector(SectorBytes(records.data() + at, SECTOR_SIZE)));
  return n;
}

// What the drive's raw P-W bytes hold, from a few places of the first audio track: the layout
// evidence the importer uses on rips, here on the drive's own answers.
std::string classify(NativeFile device, const drive::TocTrack& track, std::int64_t end,
                     Probe& probe) {
  std::vector<std::uint8_t> records;
  for (std::size_t k = 0; k < PROBES; ++k) {
    const std::int64_t span = end - track.start;
    const std::int64_t at = track.start + span * static_cast<std::int64_t>(k) / PROBES;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::int64_t>(SECTORS_A_COMMAND, end - at));
    if (count == 0) continue;
    const Answer a = read_sectors(device, at, count);
    if (medium_error(a.result)) continue;  // a damaged place: another tells
    if (!a.result.good())
      return "READ CD with the raw subchannel at LBA " + std::to_string(at) +
             " failed: " + failure_text(a.result);
    const std::vector<std::uint8_t> got = records_of(a.data, count);
    records.insert(records.end(), got.begin(), got.end());
  }
  const std::size_t sectors = records.size() / SECTOR_SIZE;
  if (sectors == 0) return "every sector sampled in the first audio track failed to read";
  if (!any_rw(records)) {
    const std::size_t q = q_holding(records);
    probe.returns = q > 0 ? Returns::Q_ONLY : Returns::ZEROS;
    probe.evidence = std::to_string(sectors) + " sectors sampled: no R-W bit, " +
                     std::to_string(q) + " with a Q whose CRC holds";
    return {};
  }
  const rip::LayoutChoice choice = rip::choose_layout(rip::gather_evidence(records, sectors));
  probe.evidence = choice.evidence;
  if (!choice.layout)
    return "the drive's subchannel is in no layout tolvex knows: " + choice.evidence;
  switch (*choice.layout) {
    case rip::SubchannelLayout::INTERLEAVED:
      probe.returns = Returns::RAW;
      return {};
    case rip::SubchannelLayout::PACKS:
    case rip::SubchannelLayout::PACKS_WITH_PQ:
      probe.returns = Returns::COOKED;
      return {};
    case rip::SubchannelLayout::CHANNEL_SPLIT:
      break;
  }
  return "the drive returns its subchannel split by channel, not as the disc holds it: " +
         choice.evidence;
}

std::string drive_text(const drive::DriveName& n) {
  return n.vendor + " " + n.product + " " + n.revision;
}

const char* returns_text(Returns r) {
  switch (r) {
    case Returns::RAW:
      return "the raw P-W subchannel";
    case Returns::COOKED:
      return "the R-W packs de-interleaved and corrected by the drive";
    case Returns::Q_ONLY:
      return "the Q channel alone, its R-W bits zero";
    case Returns::ZEROS:
      return "no subchannel: its R-W and Q bits are zero";
  }
  return "";
}

// ---- judging -----------------------------------------------------------------------------

struct Judged {
  std::vector<std::uint8_t> damaged;  // per sector: why it is read again (bits below)
};
constexpr std::uint8_t UNSURE = 1, BAD_Q = 2, FAILED = 4;

const std::uint8_t* record_at(const std::vector<std::uint8_t>& subcode, std::size_t s) {
  return subcode.data() + s * SECTOR_SIZE;
}

QBytes q_of(const std::uint8_t* record) {
  return q_of_sector(SectorBytes(record, SECTOR_SIZE));
}

// Whether a record's Q holds where it stands. Another mode (a catalogue number, an ISRC)
// carries no time: in place wherever it stands.
bool q_in_place(const std::uint8_t* record, std::size_t s) {
  const QBytes q = q_of(record);
  return q_crc_holds(q) && !q_names_another_place(q, static_cast<std::int64_t>(s));
}

// A drive out of step: the record's Q holds and names another sector.
bool out_of_step_at(const std::uint8_t* record, std::size_t s) {
  return q_names_another_place(q_of(record), static_cast<std::int64_t>(s));
}

// Whether a pack is sure as read: whole, or one symbol from a codeword. Codewords lie five
// symbols apart, so a word of up to three wrong symbols is never one symbol from another; a
// repair of two may be a wrong codeword, which another read tells.
bool sure(Pack pack) {
  if (merge::is_codeword(pack)) return true;
  const Pack read = pack;
  if (merge::own_repair(pack) == PCorrection::UNCORRECTABLE || !merge::is_codeword(pack))
    return false;
  std::size_t changed = 0;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) changed += read[j] != pack[j];
  return changed <= 1;
}

// Per pack, by the sector its window begins in: whether no read holds it sure yet. The packs
// are de-interleaved a run at a time with their syndromes, as tolvex does; only a pack whose
// syndromes are not all zero is asked whether one symbol from a codeword.
std::vector<std::uint8_t> unsure_packs(const std::vector<std::uint8_t>& subcode) {
  const std::size_t sectors = subcode.size() / SECTOR_SIZE;
  std::vector<std::uint8_t> unsure(sectors * PACKS_PER_SECTOR, 0);
  std::array<Gf64, DEINTERLEAVE_RUN_SECTORS * SECTOR_SIZE> symbols;
  std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> syndromes;
  for (std::size_t f = 0; f + WINDOW_SECTORS <= sectors;) {
    const std::size_t n = std::min(DEINTERLEAVE_RUN_SECTORS, sectors - (WINDOW_SECTORS - 1) - f);
    deinterleave_run(std::span<const std::uint8_t>(record_at(subcode, f),
                                                   (n + WINDOW_SECTORS - 1) * SECTOR_SIZE),
                     symbols, std::span<SectorSyndromes>(syndromes.data(), n));
    for (std::size_t t = 0; t < n; ++t) {
      if (syndromes[t].all_clean) continue;
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
        if (syndromes[t].pack[p] == 0) continue;
        Pack pack;
        std::copy_n(symbols.begin() + static_cast<std::ptrdiff_t>(t * SECTOR_SIZE + p * PACK_SIZE),
                    PACK_SIZE, pack.begin());
        unsure[(f + t) * PACKS_PER_SECTOR + p] = !sure(pack);
      }
    }
    f += n;
  }
  return unsure;
}

// `bad_q`: per sector, its Q fails or names another place (weighed as the records change, not
// here: a round re-reads a few sectors of the whole disc).
void judge(const std::vector<std::uint8_t>& failed, const std::vector<std::uint8_t>& bad_q,
           const std::vector<std::uint8_t>& unsettled, Judged& j) {
  const std::size_t sectors = failed.size();
  j.damaged.assign(sectors, 0);
  for (std::size_t s = 0; s < sectors; ++s) {
    if (failed[s]) j.damaged[s] |= FAILED;
    if (bad_q[s]) j.damaged[s] |= BAD_Q;
  }
  for (std::size_t n = 0; n < unsettled.size(); ++n) {
    if (!unsettled[n]) continue;
    const std::size_t f = n / PACKS_PER_SECTOR;
    for (std::size_t k = 0; k < WINDOW_SECTORS && f + k < sectors; ++k) j.damaged[f + k] |= UNSURE;
  }
}

// ---- re-reads ----------------------------------------------------------------------------

// Every read of the sectors read again, beside the first: the records in the order read.
struct Versions {
  std::vector<std::vector<std::uint8_t>> of;  // per sector; empty for one read once
};

// The pack at `first`, place p, made of each read's records: read r of each sector of the
// window (its last where it has fewer: version 0 is the first pass), with the version taken of
// each of the three sectors.
struct WindowWord {
  merge::ReadWord word;
  std::array<std::size_t, WINDOW_SECTORS> version{};
};

std::vector<WindowWord> words_of(const std::vector<std::uint8_t>& first_pass, const Versions& v,
                                 std::size_t first, std::size_t p) {
  std::size_t reads = 1;
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k)
    reads = std::max(reads, 1 + v.of[first + k].size() / SECTOR_SIZE);
  std::vector<WindowWord> words;
  for (std::size_t r = 0; r < reads; ++r) {
    std::array<std::uint8_t, WINDOW_SIZE> window;
    WindowWord w;
    for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
      const std::vector<std::uint8_t>& again = v.of[first + k];
      w.version[k] = std::min(r, again.size() / SECTOR_SIZE);
      const std::uint8_t* record = w.version[k] == 0
                                       ? record_at(first_pass, first + k)
                                       : again.data() + (w.version[k] - 1) * SECTOR_SIZE;
      std::copy_n(record, SECTOR_SIZE,
                  window.begin() + static_cast<std::ptrdiff_t>(k * SECTOR_SIZE));
    }
    w.word.symbols = deinterleave_packs(SymbolWindow(window.data(), WINDOW_SIZE))[p];
    words.push_back(w);
  }
  return words;
}

std::vector<merge::ReadWord> read_words(const std::vector<WindowWord>& words) {
  std::vector<merge::ReadWord> out;
  for (const WindowWord& w : words) out.push_back(w.word);
  return out;
}

// A chosen pack's symbols put back where the disc holds them, the records' P and Q bits kept.
void write_back(const Pack& pack, std::size_t first, std::size_t p,
                std::vector<std::uint8_t>& subcode) {
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const merge::Slot& slot = merge::SLOTS[p][j];
    std::uint8_t& byte = subcode[(first + slot.sectors_on) * SECTOR_SIZE + slot.byte];
    byte = static_cast<std::uint8_t>((byte & ~RW_MASK) | pack[j]);
  }
}

// The codeword a pack's reads make sure: one read holds it sure, or two reads of no record in
// common repair to it (two independent repairs do not meet on a wrong codeword; two that share
// a record share its damage).
std::optional<Pack> settle(const std::vector<WindowWord>& words) {
  std::vector<std::pair<const WindowWord*, Pack>> repairs;
  for (const WindowWord& w : words) {
    Pack pack = w.word.symbols;
    if (sure(pack)) {
      merge::own_repair(pack);
      return pack;
    }
    if (merge::own_repair(pack) == PCorrection::UNCORRECTABLE || !merge::is_codeword(pack))
      continue;
    for (const auto& [other, repair] : repairs) {
      bool apart = true;
      for (std::size_t k = 0; k < WINDOW_SECTORS; ++k)
        apart = apart && other->version[k] != w.version[k];
      if (apart && repair == pack) return pack;
    }
    repairs.push_back({&w, pack});
  }
  return std::nullopt;
}

// The damaged sectors in runs a command can read, each after a read far from it.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::uint8_t>& damaged) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t s = 0; s < damaged.size();) {
    if (!damaged[s]) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < damaged.size() && damaged[e] && e - s < SECTORS_A_COMMAND) ++e;
    runs.push_back({s, e});
    s = e;
  }
  return runs;
}

// ---- the rip's files ---------------------------------------------------------------------

// Where each track's pregap (index 0) begins, by the subchannel's Q: the drive's TOC gives only
// index 1. None where no Q of the track's index 0 holds.
std::vector<std::optional<std::int64_t>> pregaps(const drive::DriveToc& toc,
                                                 const std::vector<std::uint8_t>& subcode) {
  std::vector<std::optional<std::int64_t>> out(toc.tracks.size());
  const std::size_t sectors = subcode.size() / SECTOR_SIZE;
  for (std::size_t s = 0; s < sectors; ++s) {
    const QBytes q = q_of_sector(SectorBytes(subcode.data() + s * SECTOR_SIZE, SECTOR_SIZE));
    if ((q[0] & 0x0F) != 1 || q[2] != 0 || !q_crc_holds(q)) continue;
    for (std::size_t t = 0; t < toc.tracks.size(); ++t) {
      const unsigned bcd = (toc.tracks[t].number / 10) << 4 | toc.tracks[t].number % 10;
      if (q[1] == bcd && !out[t] && static_cast<std::int64_t>(s) < toc.tracks[t].start)
        out[t] = static_cast<std::int64_t>(s);
    }
  }
  return out;
}

std::string ccd_text(const drive::DriveToc& toc, const std::vector<std::uint8_t>& subcode) {
  const auto gaps = pregaps(toc, subcode);
  rip::CcdDisc disc;
  for (std::size_t k = 0; k < toc.tracks.size(); ++k)
    disc.tracks.push_back(
        {toc.tracks[k].number, toc.tracks[k].control, toc.tracks[k].start, gaps[k]});
  disc.lead_out = toc.lead_out;
  disc.lead_out_control = toc.lead_out_control;
  return rip::ccd_text(disc);
}

std::vector<std::uint8_t> sub_bytes(const std::vector<std::uint8_t>& subcode) {
  std::vector<std::uint8_t> out(subcode.size());
  for (std::size_t at = 0; at < subcode.size(); at += SECTOR_SIZE) {
    const SubRecord split = split_channels(SectorBytes(subcode.data() + at, SECTOR_SIZE));
    std::copy(split.begin(), split.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string why_text(std::uint8_t why) {
  std::string out;
  const auto add = [&](const char* t) { out += (out.empty() ? "" : ", ") + std::string(t); };
  if (why & FAILED) add("its read failed");
  if (why & UNSURE) add("packs beyond repair or repaired unsurely");
  if (why & BAD_Q) add("its Q damaged or out of place");
  return out;
}

// ---- the first pass kept -------------------------------------------------------------------

// The file's first line, then the disc it was read from (lead-out, and each track's number,
// control and start), then one entry a sector of the first pass: a byte (1 where its read
// failed) and the sector's audio and subchannel as the drive returned them.
constexpr std::string_view RESUME_MAGIC = "tolvex-read resume 1\n";
constexpr std::size_t RESUME_ENTRY = 1 + RAW_SECTOR;

std::string disc_line(const drive::DriveToc& toc) {
  std::string line = "disc ";
  line += std::to_string(toc.lead_out);
  for (const drive::TocTrack& t : toc.tracks) {
    line += ' ';
    line += std::to_string(t.number);
    line += ':';
    line += std::to_string(t.control);
    line += ':';
    line += std::to_string(t.start);
  }
  line += '\n';
  return line;
}

struct Journal {
  NativeFile file = platform::NO_FILE;
  std::uint64_t header = 0;  // bytes before the first entry
};

// A new journal for this disc, any old one at the path replaced.
std::optional<std::string> start_journal(const NativeString& path, const drive::DriveToc& toc,
                                         Journal& journal) {
  const platform::OpenResult opened = platform::open_for_writing(path);
  if (opened.error) return file_problem(path, "cannot be written", *opened.error);
  journal.file = opened.file;
  const std::string head = std::string(RESUME_MAGIC) + disc_line(toc);
  journal.header = head.size();
  if (auto error =
          platform::write_at(journal.file, 0,
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(head.data()), head.size())))
    return file_problem(path, "cannot be written", *error);
  return std::nullopt;
}

// The first pass of an earlier read of this disc: each entry's sector handed to `take`, in
// order, up to the last whole entry; the journal left open to go on after it.
template <typename Take>
std::optional<std::string> resume_journal(const NativeString& path, const drive::DriveToc& toc,
                                          Journal& journal, std::size_t& entries, Take take) {
  const platform::OpenResult opened = platform::open_for_reading(path);
  if (opened.error) return file_problem(path, "cannot be read to go on from", *opened.error);
  const std::string head = std::string(RESUME_MAGIC) + disc_line(toc);
  std::vector<std::uint8_t> room(std::max(head.size(), SECTORS_A_COMMAND * RESUME_ENTRY));
  const auto failed_read = [&](platform::SystemError error) {
    platform::close_file(opened.file);
    return file_problem(path, "cannot be read to go on from", error);
  };
  const platform::ReadSome got_head =
      platform::read_at(opened.file, 0, std::span<std::uint8_t>(room.data(), head.size()));
  if (got_head.error) return failed_read(*got_head.error);
  const std::string text(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(got_head.got));
  if (text.rfind(RESUME_MAGIC, 0) != 0 || text != head) {
    platform::close_file(opened.file);
    return text.rfind(RESUME_MAGIC, 0) != 0
               ? show_path(path) + " is not what an earlier tolvex-read left"
               : show_path(path) + " was read from another disc than the one in the drive";
  }
  entries = 0;
  for (;;) {
    const platform::ReadSome got =
        platform::read_at(opened.file, head.size() + entries * RESUME_ENTRY,
                          std::span<std::uint8_t>(room.data(), SECTORS_A_COMMAND * RESUME_ENTRY));
    if (got.error) return failed_read(*got.error);
    const std::size_t whole = got.got / RESUME_ENTRY;
    for (std::size_t k = 0; k < whole; ++k) {
      if (auto problem =
              take(entries + k, room[k * RESUME_ENTRY] != 0, room.data() + k * RESUME_ENTRY + 1)) {
        platform::close_file(opened.file);
        return problem;
      }
    }
    entries += whole;
    if (whole < SECTORS_A_COMMAND) break;
  }
  platform::close_file(opened.file);
  const platform::OutputOpen again = platform::open_output_file(path);
  if (again.error) return file_problem(path, "cannot be written", *again.error);
  journal.file = again.file;
  journal.header = head.size();
  return std::nullopt;
}

// A command's sectors added to the journal: `raw` their answer, `failed` per sector.
std::optional<std::string> keep_in_journal(const NativeString& path, const Journal& journal,
                                           std::size_t first, std::size_t count,
                                           const std::uint8_t* raw, const std::uint8_t* failed,
                                           std::vector<std::uint8_t>& room) {
  // The room of the last command used again: only what this one holds is written into it.
  room.resize(count * RESUME_ENTRY);
  for (std::size_t k = 0; k < count; ++k) {
    room[k * RESUME_ENTRY] = failed[k];
    const auto at = room.begin() + static_cast<std::ptrdiff_t>(k * RESUME_ENTRY + 1);
    if (failed[k])
      std::fill_n(at, RAW_SECTOR, 0);
    else
      std::copy_n(raw + k * RAW_SECTOR, RAW_SECTOR, at);
  }
  if (auto error = platform::write_at(journal.file, journal.header + first * RESUME_ENTRY, room))
    return file_problem(path, "cannot be written", *error);
  return std::nullopt;
}

}  // namespace

NativeString resume_file(const NativeString& name) {
  return name + ".resume";
}

std::vector<NativeString> rip_files(const NativeString& name) {
  return {name + ".ccd", name + ".img", name + ".sub", name + ".log"};
}

std::vector<std::string> list_drives() {
  std::vector<std::string> lines;
  for (const NativeString& name : drive::drive_names()) {
    const platform::OpenResult opened = drive::open_device(name);
    if (opened.error) {
      if (!platform::is_not_found(*opened.error))
        lines.push_back(file_problem(name, "cannot be opened", *opened.error));
      continue;
    }
    const Answer who = ask(opened.file, drive::inquiry(), drive::INQUIRY_BYTES);
    const auto found = who.result.good() ? drive::parse_inquiry(who.data) : std::nullopt;
    lines.push_back(show_path(name) + ": " +
                    (found ? drive_text(*found) : "answers no INQUIRY as a drive does"));
    platform::close_file(opened.file);
  }
  return lines;
}

Probe probe_drive(const ReadRequest& request) {
  Probe probe;
  const platform::OpenResult opened = drive::open_device(request.device);
  if (opened.error) {
    probe.error = file_problem(request.device, "cannot open the drive", *opened.error);
    return probe;
  }
  probe.device = opened.file;
  const Answer who = ask(probe.device, drive::inquiry(), drive::INQUIRY_BYTES);
  const auto name = who.result.good() ? drive::parse_inquiry(who.data) : std::nullopt;
  if (!name) {
    probe.error = show_path(request.device) + " answers no INQUIRY as a drive does: " +
                  (who.result.good() ? "its answer is too short" : failure_text(who.result));
    return probe;
  }
  probe.name = *name;
  const Answer toc = ask(probe.device, drive::read_toc(0), drive::TOC_BYTES);
  const auto parsed = toc.result.good() ? drive::parse_toc(toc.data) : std::nullopt;
  if (!parsed) {
    probe.error =
        drive_text(probe.name) + " gives no table of contents" +
        (toc.result.good() ? std::string(" tolvex can read") : ": " + failure_text(toc.result)) +
        " (is there a disc in it?)";
    return probe;
  }
  probe.toc = *parsed;
  const auto audio =
      std::find_if(probe.toc.tracks.begin(), probe.toc.tracks.end(),
                   [](const drive::TocTrack& t) { return !(t.control & DATA_CONTROL); });
  if (audio == probe.toc.tracks.end()) {
    probe.error = "the disc in " + drive_text(probe.name) + " has no audio track";
    return probe;
  }
  const std::int64_t end =
      audio + 1 == probe.toc.tracks.end() ? probe.toc.lead_out : (audio + 1)->start;
  if (request.speed) {
    const auto kbytes = static_cast<std::uint16_t>(
        std::min<unsigned>(*request.speed * drive::KBYTES_PER_SPEED, 0xFFFE));
    ask(probe.device, drive::set_cd_speed(kbytes), 0);
  }
  if (std::string problem = classify(probe.device, *audio, end, probe); !problem.empty()) {
    probe.error = drive_text(probe.name) + ": " + problem;
    return probe;
  }
  if (probe.returns == Returns::Q_ONLY || probe.returns == Returns::ZEROS) {
    probe.error = drive_text(probe.name) + " returns " + returns_text(probe.returns) + " (" +
                  probe.evidence +
                  "): it cannot read CD+G graphics; use a drive that returns the raw P-W "
                  "subchannel (the README lists what to look for)";
  }
  return probe;
}

std::optional<companion::StepFailure> read_disc(const ReadRequest& request, const Probe& probe,
                                                const companion::PlacedWrite& write,
                                                const companion::WorkLine& line,
                                                ReadTotals& totals) {
  const auto sectors = static_cast<std::size_t>(probe.toc.lead_out);
  totals.sectors = sectors;
  std::vector<std::uint8_t> subcode(sectors * SECTOR_SIZE, 0), failed(sectors, 0);
  const NativeString kept = resume_file(request.name);
  Journal journal;
  // Where the first pass was cut short: what it read stays in the journal.
  const auto cut_off = [&](const std::string& why, std::size_t read_so_far) {
    if (journal.file != platform::NO_FILE) platform::close_file(journal.file);
    return companion::StepFailure{companion::FailedStep::INPUT,
                                  why + "; nothing was written but the " +
                                      std::to_string(read_so_far) + " sectors read so far, in " +
                                      show_path(kept) + ": --resume goes on from them"};
  };
  std::size_t lba = 0;  // the first pass's next sector: those before it are in the journal
  const auto stopped = [&](std::int64_t at, const drive::CommandResult& r) {
    return cut_off(drive_text(probe.name) + " stopped answering at LBA " + std::to_string(at) +
                       " (" + failure_text(r) + ")",
                   lba);
  };
  // A sector read again whose first read failed: its audio into the image.
  const auto keep = [&](std::size_t s, const std::uint8_t* raw) -> std::optional<std::string> {
    std::copy_n(raw + drive::AUDIO_BYTES, SECTOR_SIZE,
                subcode.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
    return write(IMG, s * drive::AUDIO_BYTES,
                 std::span<const std::uint8_t>(raw, drive::AUDIO_BYTES));
  };
  // A command's sectors (`failed` per sector, its raw bytes zero there): their audio into the
  // image in one write, their records into the subchannel, all of it into the journal.
  std::vector<std::uint8_t> audio(SECTORS_A_COMMAND * drive::AUDIO_BYTES), entry_room;
  const auto keep_all = [&](std::size_t first, std::size_t count, const std::uint8_t* raw,
                            const std::uint8_t* failed_here) -> std::optional<std::string> {
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* sector = raw + k * RAW_SECTOR;
      std::copy_n(sector, drive::AUDIO_BYTES,
                  audio.begin() + static_cast<std::ptrdiff_t>(k * drive::AUDIO_BYTES));
      std::copy_n(sector + drive::AUDIO_BYTES, SECTOR_SIZE,
                  subcode.begin() + static_cast<std::ptrdiff_t>((first + k) * SECTOR_SIZE));
      failed[first + k] = failed_here[k];
      totals.failed_reads += failed_here[k];
    }
    if (auto problem =
            write(IMG, first * drive::AUDIO_BYTES,
                  std::span<const std::uint8_t>(audio.data(), count * drive::AUDIO_BYTES)))
      return problem;
    return keep_in_journal(kept, journal, first, count, raw, failed_here, entry_room);
  };
  if (request.resume) {
    auto problem = resume_journal(
        kept, probe.toc, journal, lba,
        [&](std::size_t s, bool was_failed, const std::uint8_t* raw) -> std::optional<std::string> {
          if (s >= sectors) return show_path(kept) + " holds more sectors than the disc";
          std::copy_n(raw + drive::AUDIO_BYTES, SECTOR_SIZE,
                      subcode.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
          failed[s] = was_failed;
          totals.failed_reads += was_failed;
          return write(IMG, s * drive::AUDIO_BYTES,
                       std::span<const std::uint8_t>(raw, drive::AUDIO_BYTES));
        });
    if (problem) return companion::StepFailure{companion::FailedStep::INPUT, *problem};
    totals.log.push_back("resumed: " + std::to_string(lba) + " sectors from " + show_path(kept));
  } else if (auto problem = start_journal(kept, probe.toc, journal)) {
    return companion::StepFailure{companion::FailedStep::OUTPUT, *problem};
  }
  // The first pass, in order; a command that meets a medium error is read again sector by sector.
  Answer pass;
  std::vector<std::uint8_t> by_sector(SECTORS_A_COMMAND * RAW_SECTOR);
  std::array<std::uint8_t, SECTORS_A_COMMAND> failed_here{};
  while (lba < sectors) {
    if (platform::stop_asked()) return cut_off("interrupted at LBA " + std::to_string(lba), lba);
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(SECTORS_A_COMMAND, sectors - lba));
    read_sectors_into(probe.device, static_cast<std::int64_t>(lba), count, pass);
    failed_here.fill(0);
    const std::uint8_t* raw = pass.data.data();
    if (medium_error(pass.result)) {
      std::fill(by_sector.begin(), by_sector.end(), 0);
      for (std::size_t k = 0; k < count; ++k) {
        const Answer one = read_sectors(probe.device, static_cast<std::int64_t>(lba + k), 1);
        if (one.result.good()) {
          std::copy_n(one.data.begin(), RAW_SECTOR,
                      by_sector.begin() + static_cast<std::ptrdiff_t>(k * RAW_SECTOR));
        } else if (medium_error(one.result)) {
          failed_here[k] = 1;
        } else {
          return stopped(static_cast<std::int64_t>(lba + k), one.result);
        }
      }
      raw = by_sector.data();
    } else if (!pass.result.good()) {
      return stopped(static_cast<std::int64_t>(lba), pass.result);
    }
    if (auto problem = keep_all(lba, count, raw, failed_here.data()))
      return companion::StepFailure{companion::FailedStep::OUTPUT, *problem};
    lba += count;
    line("read " + std::to_string(lba) + " of " + std::to_string(sectors) + " sectors",
         companion::WorkLineKind::PROGRESS);
  }
  platform::close_file(journal.file);
  journal.file = platform::NO_FILE;
  if (probe.returns == Returns::COOKED) {
    // The drive's own packs, de-interleaved and corrected: placed back as the disc holds them.
    std::vector<std::uint8_t> raw = subcode;
    rip::convert_records(rip::SubchannelLayout::PACKS_WITH_PQ, raw, subcode);
  }
  std::vector<std::uint8_t> unsettled = unsure_packs(subcode);
  // A record whose Q holds and names another sector came out of step (a neighbour's
  // subchannel): no pack it reaches is sure until a read of it in step stands in its place.
  std::vector<std::uint8_t> out_of_step(sectors, 0);
  const auto unsettle_around = [&](std::size_t s) {
    for (std::size_t f = s >= WINDOW_SECTORS - 1 ? s - (WINDOW_SECTORS - 1) : 0;
         f <= s && f + WINDOW_SECTORS <= sectors; ++f)
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) unsettled[f * PACKS_PER_SECTOR + p] = 1;
  };
  std::vector<std::uint8_t> bad_q(sectors, 0);
  for (std::size_t s = 0; s < sectors; ++s) {
    const QBytes q = q_of(record_at(subcode, s));
    const bool holds = q_crc_holds(q);
    const bool elsewhere = holds && q_names_another_place(q, static_cast<std::int64_t>(s));
    bad_q[s] = !holds || elsewhere;
    if (!elsewhere) continue;
    out_of_step[s] = 1;
    unsettle_around(s);
  }
  Judged judged;
  judge(failed, bad_q, unsettled, judged);
  Versions versions;
  versions.of.resize(sectors);
  std::vector<std::uint8_t> ever(sectors, 0);  // why each sector was read again, over all rounds
  std::vector<std::uint8_t> first_pass = subcode;
  bool cache_said = false;
  for (unsigned round = 0; round < request.rereads && probe.returns == Returns::RAW; ++round) {
    const auto runs = runs_of(judged.damaged);
    if (runs.empty()) break;
    for (const auto& [from, to] : runs) {
      if (platform::stop_asked())
        return cut_off("interrupted while damaged sectors were read again", sectors);
      // A read far away first: a drive asked for a sector it has just read may answer from its
      // cache.
      const std::size_t far = from < sectors / 2 ? sectors - 1 : 0;
      read_sectors(probe.device, static_cast<std::int64_t>(far), 1);
      ++totals.reread_commands;
      const auto count = static_cast<std::uint32_t>(to - from);
      for (std::size_t s = from; s < to; ++s) ever[s] |= judged.damaged[s];
      const Answer a = read_sectors(probe.device, static_cast<std::int64_t>(from), count);
      ++totals.reread_commands;
      if (!a.result.good()) {
        if (!medium_error(a.result)) return stopped(static_cast<std::int64_t>(from), a.result);
        continue;
      }
      bool same = true;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t s = from + k;
        const std::uint8_t* raw = a.data.data() + k * RAW_SECTOR;
        std::vector<std::uint8_t>& again = versions.of[s];
        const std::uint8_t* last =
            again.empty() ? record_at(first_pass, s) : again.data() + again.size() - SECTOR_SIZE;
        same = same && std::equal(last, last + SECTOR_SIZE, raw + drive::AUDIO_BYTES);
        // A read out of step is another sector's: no read of this one.
        if (out_of_step_at(raw + drive::AUDIO_BYTES, s)) continue;
        if (out_of_step[s] && q_in_place(raw + drive::AUDIO_BYTES, s)) {
          // The first read of it was a neighbour's: this one stands in its place.
          std::copy_n(raw + drive::AUDIO_BYTES, SECTOR_SIZE,
                      first_pass.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
          std::copy_n(raw + drive::AUDIO_BYTES, SECTOR_SIZE,
                      subcode.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
          out_of_step[s] = 0;
          bad_q[s] = 0;
          unsettle_around(s);
        }
        again.insert(again.end(), raw + drive::AUDIO_BYTES, raw + RAW_SECTOR);
        if (failed[s]) {
          if (auto problem = keep(s, raw))
            return companion::StepFailure{companion::FailedStep::OUTPUT, *problem};
          failed[s] = 0;
          bad_q[s] = !q_in_place(record_at(subcode, s), s);
        }
        if (bad_q[s] && q_in_place(raw + drive::AUDIO_BYTES, s)) {
          std::uint8_t* out = subcode.data() + s * SECTOR_SIZE;
          for (std::size_t b = 0; b < SECTOR_SIZE; ++b)
            out[b] = static_cast<std::uint8_t>((out[b] & ~Q_BIT) |
                                               (raw[drive::AUDIO_BYTES + b] & Q_BIT));
          bad_q[s] = 0;
        }
      }
      if (same && !cache_said && (judged.damaged[from] & UNSURE)) {
        cache_said = true;
        totals.log.push_back("LBA " + std::to_string(from) + "–" + std::to_string(to - 1) +
                             " came back byte for byte as before, after a distant read: the "
                             "damage is the disc's own, or the drive answers from a cache it "
                             "does not flush");
      }
    }
    // Every pack not yet sure, held against all its reads.
    for (std::size_t n = 0; n < unsettled.size(); ++n) {
      if (!unsettled[n]) continue;
      const std::size_t f = n / PACKS_PER_SECTOR, p = n % PACKS_PER_SECTOR;
      const auto settled = settle(words_of(first_pass, versions, f, p));
      if (!settled) continue;
      write_back(*settled, f, p, subcode);
      unsettled[n] = 0;
      ++totals.recovered;
    }
    judge(failed, bad_q, unsettled, judged);
  }
  for (std::size_t s = 0; s < sectors; ++s) totals.reread_sectors += ever[s] != 0;
  // What no read holds sure: the reads' likeliest codeword written, and named; where there is
  // none, the pack as first read, named as tolvex names it.
  for (std::size_t n = 0; n < unsettled.size(); ++n) {
    if (!unsettled[n]) continue;
    const std::size_t f = n / PACKS_PER_SECTOR, p = n % PACKS_PER_SECTOR;
    const merge::ChosenPack chosen =
        merge::choose_pack(read_words(words_of(first_pass, versions, f, p)));
    if (chosen.verdict != merge::Verdict::UNREPAIRABLE) {
      write_back(chosen.pack, f, p, subcode);
      totals.beyond_repair.push_back("unsure " + merge::pack_name(n, 0) +
                                     ": no read holds it sure; the likeliest codeword is written");
    } else {
      totals.beyond_repair.push_back("beyond repair " + merge::pack_name(n, 0) +
                                     ": no read of it repairs");
    }
  }
  for (std::size_t s = 0; s < sectors; ++s) {
    if (failed[s])
      totals.beyond_repair.push_back("LBA " + std::to_string(s) + ": no read of it succeeded");
  }
  // The log: the drive, what it returns, the passes, every sector read again and why.
  std::vector<std::string> log = {
      "drive: " + drive_text(probe.name),
      "returns: " + std::string(returns_text(probe.returns)) + " (" + probe.evidence + ")",
      "speed: " + (request.speed ? std::to_string(*request.speed) + "x"
                                 : std::string("the drive's fastest")),
      "sectors: " + std::to_string(sectors) + ", read again: " +
          std::to_string(totals.reread_sectors) + " in " + std::to_string(totals.reread_commands) +
          " commands (up to " + std::to_string(request.rereads) + " times each)",
      "packs recovered by reading again: " + std::to_string(totals.recovered),
  };
  for (std::size_t s = 0; s < sectors;) {
    if (!ever[s]) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < sectors && ever[e] == ever[s]) ++e;
    log.push_back("read again: LBA " + std::to_string(s) +
                  (e - s > 1 ? "–" + std::to_string(e - 1) : "") + ": " + why_text(ever[s]));
    s = e;
  }
  log.insert(log.end(), totals.log.begin(), totals.log.end());
  log.insert(log.end(), totals.beyond_repair.begin(), totals.beyond_repair.end());
  log.push_back(std::string("verdict: ") + (totals.beyond_repair.empty()
                                                ? (totals.recovered ? "repaired" : "clean")
                                                : "damaged"));
  totals.log = log;
  std::string log_text;
  for (const std::string& l : log) log_text += l + "\n";
  for (const auto& [k, bytes] :
       {std::pair{CCD, bytes_of(ccd_text(probe.toc, subcode))}, std::pair{SUB, sub_bytes(subcode)},
        std::pair{LOG, bytes_of(log_text)}}) {
    if (auto problem = write(k, 0, bytes))
      return companion::StepFailure{companion::FailedStep::OUTPUT, *problem};
  }
  return std::nullopt;
}

std::vector<std::string> report_lines(const ReadRequest&, const Probe& probe,
                                      const ReadTotals& totals) {
  std::vector<std::string> lines = totals.beyond_repair;
  lines.push_back("read " + std::to_string(totals.sectors) + " sectors from " +
                  drive_text(probe.name) + " (" + returns_text(probe.returns) +
                  "): " + std::to_string(totals.reread_sectors) + " read again, " +
                  std::to_string(totals.recovered) + " packs recovered by it, " +
                  std::to_string(totals.beyond_repair.size()) + " beyond repair");
  return lines;
}

}  // namespace tolvex::read
