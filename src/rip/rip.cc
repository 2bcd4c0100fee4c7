/*
 * Opens a rip from a CloneCD control file, a cue sheet or a raw file, then reads its subchannel
 * and its audio. Opening fills a Rip with tracks and with extents, which tie places in its files
 * to LBAs; the sectors themselves are read later, through read_extent. Subchannel records are
 * loaded by LBA, brought into one layout and placed against the audio, and a raw file's tracks are
 * then sought in the Q channel. The inner functions give up by throwing a Failure, which open_rip,
 * read_subchannel and read_audio turn into text for their callers.
 */
#include "rip/rip.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "disc/disc_time.h"
#include "rip/ccd.h"
#include "rip/cue.h"
#include "subcode/place.h"
#include "subcode/q_channel.h"
#include "text/case_key.h"
#include "text/failure.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::rip {
namespace {

constexpr std::uint64_t CUE_SIZE_LIMIT = 1 << 20;
// At a stride of 2448 bytes this makes a read of about 10 MB.
constexpr std::size_t SECTORS_PER_READ = 4096;
// The layout is judged on the first records that hold anything: a disc's first minutes are
// as telling as all of it.
constexpr std::uint64_t EVIDENCE_SECTORS = 16384;
constexpr std::uint64_t TRACK_VOTES = 2;  // sectors whose Q must agree on a track's start

// What no disc's rip is: more sectors than 100 minutes hold. Said before anything is allocated.
void refuse_beyond_a_disc(const NativeString& path, std::uint64_t sectors, const char* what) {
  if (sectors <= static_cast<std::uint64_t>(MOST_DISC_SECTORS)) return;
  fail(show_path(path) + ": " + what + " " + std::to_string(sectors) + " sectors, more than the " +
       std::to_string(MOST_DISC_SECTORS) + " of 100 minutes that a disc holds");
}

std::string lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The extension with its dot and in its own case: "disc.tar.Sub" gives ".Sub". A name without a
// dot, or with only a leading one such as ".cue", has none.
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
  // `own` has its dot and `extension` has not, hence the shift by one. Beside "CD.Ccd", "sub"
  // becomes "Sub"; letters beyond the length of the file's own extension stay as they are.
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
    // Patterns often coincide: beside "cd.ccd" the first two names are the same, so two names are
    // left, not three. The order is kept, because present() takes the first name that exists.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::optional<NativeString> present(const std::vector<NativeString>& names) {
  for (const NativeString& name : names) {
    if (platform::file_identity(name)) return name;
  }
  return std::nullopt;
}

// The first of the names that is there, or the first name, for the message that it is not.
NativeString first_present(const std::vector<NativeString>& names) {
  return present(names).value_or(names.front());
}

// A plain file's length; a directory, a device or a file that cannot be opened is refused.
std::uint64_t measured(const NativeString& path) {
  const platform::OpenResult opened = platform::open_for_reading(path);
  if (opened.error) fail(open_problem(path, *opened.error));
  const platform::InfoResult info = platform::file_info(opened.file);
  // Closed before any of the checks below, so that none of their failures leaves the file open.
  platform::close_file(opened.file);
  if (info.error) fail(file_problem(path, "cannot read", *info.error));
  if (info.info.directory) fail(show_path(path) + ": is a directory, not a file");
  if (!info.info.regular)
    fail(show_path(path) + ": not a plain file, so its sectors cannot be counted");
  return info.info.size;
}

// Nothing when `size` is a whole number of records, which includes an empty file. For 2448-byte
// records a size of 5000 leaves 104 bytes over and is 2344 short of the next.
std::optional<std::string> size_problem(std::size_t record_size, std::uint64_t size) {
  const std::uint64_t over = size % record_size;
  if (over == 0) return std::nullopt;
  std::string text = count_of(size, "byte") + ", not a whole number of " +
                     std::to_string(record_size) + "-byte sectors (" + count_of(over, "byte") +
                     " over, " + count_of(record_size - over, "byte") + " short of the next)";
  // Only a file meant to have 2448-byte sectors gets this hint: its size does not divide by 2448
  // but does by 2352.
  if (record_size == RAW_SECTOR_SIZE && size % AUDIO_SECTOR_SIZE == 0)
    text += "; it looks like 2352-byte audio sectors without subchannel data";
  return text;
}

// An empty file passes and gives 0, so a caller that needs at least one sector checks for that
// itself.
std::uint64_t whole_sectors(const NativeString& path, std::size_t record_size) {
  const std::uint64_t size = measured(path);
  if (auto problem = size_problem(record_size, size)) fail(show_path(path) + ": " + *problem);
  return size / record_size;
}

// `end` is one past the last sector, and the text names the last one: 10 and 12 give "LBA 10 to
// 11". The range must hold at least one sector.
std::string lba_range(std::int64_t first, std::int64_t end) {
  return "LBA " + std::to_string(first) + " to " + std::to_string(end - 1);
}

// --- CloneCD ------------------------------------------------------------------------------

void take_cd_text(Rip& rip, const std::vector<CdTextPack>& packs) {
  CdText text = decode_cd_text(packs);
  for (const std::string& notice : text.notices)
    rip.notices.push_back(show_path(rip.path) + ": " + notice);
  // The decoder's notices are kept even when it found no texts; `titles_from` then stays as it
  // was.
  if (text.tracks.empty()) return;
  // Entry 0 holds the disc's own texts and entry n those of track n, so a track's number serves as
  // its index below. A track numbered beyond the table keeps its empty texts.
  rip.title = text.tracks[0].title;
  rip.performer = text.tracks[0].performer;
  rip.disc_id = text.tracks[0].disc_id;
  for (Track& track : rip.tracks) {
    if (track.number >= text.tracks.size()) continue;
    const TrackTexts& t = text.tracks[track.number];
    track.title = t.title;
    track.performer = t.performer;
    track.songwriter = t.songwriter;
  }
  rip.titles_from = "CD-Text";
}

// The control file gives the tracks, the lead-out and the CD-Text; the sectors lie in companion
// files of the same name. The .sub with its 96-byte records is required, the .img with its
// 2352-byte sectors is not. Both are taken to begin at LBA 0.
Rip open_clone_cd(const NativeString& path) {
  const SmallRead text = read_small_file(path, CCD_SIZE_LIMIT);
  if (text.problem) fail(*text.problem);
  const CcdResult parsed = parse_ccd(text.text);
  if (!parsed.ccd) fail(show_path(path) + ": " + parsed.error);
  const CloneCd& ccd = *parsed.ccd;
  Rip rip;
  rip.kind = RipKind::CLONE_CD;
  rip.path = path;
  const NativeString sub = first_present(beside(path, "sub"));
  const std::uint64_t sectors = whole_sectors(sub, SECTOR_SIZE);
  if (sectors == 0) fail(show_path(sub) + ": is empty: the rip holds no subchannel to import");
  // Extents name their file by its position here: the control file is 0, the .sub 1 and the .img,
  // where it is added, 2. A change of this order must be carried into the extents.
  rip.files = {path, sub};
  rip.subchannel.push_back({1, 0, SECTOR_SIZE, 0, sectors, false});
  // The audio is wanted for songs, not for the subchannel: an image without it still imports.
  if (const auto img = present(beside(path, "img"))) {
    const std::uint64_t size = measured(*img);
    // An image that is not a whole number of 2352-byte sectors is left out as if it were absent,
    // and the import goes on without audio.
    if (size % AUDIO_SECTOR_SIZE == 0) {
      rip.files.push_back(*img);
      rip.audio.push_back({2, 0, AUDIO_SECTOR_SIZE, 0, size / AUDIO_SECTOR_SIZE, false});
    }
  }
  for (const TocEntry& entry : ccd.toc.tracks) {
    const auto pregap = ccd.pregaps.find(entry.number);
    Track track;
    track.number = entry.number;
    // The low four bits are the control field and the high four the ADR: 0x14 gives control 4.
    track.control = static_cast<std::uint8_t>(entry.adr_control & 0x0F);
    track.start = entry.start;
    if (pregap != ccd.pregaps.end()) track.pregap = pregap->second;
    rip.tracks.push_back(track);
  }
  rip.end = ccd.toc.lead_out;
  refuse_beyond_a_disc(path, ccd.toc.lead_out, "its lead-out lies");
  rip.lead_out_control = ccd.toc.lead_out_adr_control & 0x0F;
  rip.sessions_left_out = ccd.sessions_left_out;
  for (const std::string& notice : ccd.notices)
    rip.notices.push_back(show_path(path) + ": " + notice);
  take_cd_text(rip, ccd.cd_text);
  return rip;
}

// --- Cue sheets ---------------------------------------------------------------------------

std::string sheet_line(const NativeString& sheet, std::size_t line) {
  return show_path(sheet) + (line ? ", line " + std::to_string(line) : std::string()) + ": ";
}

// A track's sectors in one file and the next follow each other: one line a track.
void say_tracks_without_subchannel(const NativeString& sheet, const CueSheet& cue,
                                   const std::vector<CueSegment>& segments, Rip& rip) {
  for (std::size_t k = 0; k < segments.size();) {
    const CueSegment& s = segments[k];
    const TrackFormat& format = cue.tracks[s.track].format;
    std::int64_t end = s.first_lba + static_cast<std::int64_t>(s.sectors);
    std::size_t next = k + 1;
    for (; next < segments.size() && segments[next].track == s.track; ++next)
      end = segments[next].first_lba + static_cast<std::int64_t>(segments[next].sectors);
    // A range without sectors gets no line; lba_range could not name its last sector.
    if (!format.subchannel && end > s.first_lba) {
      rip.notices.push_back(show_path(sheet) + ": track " +
                            std::to_string(cue.tracks[s.track].number) + " (" + format.name + ", " +
                            std::to_string(format.sector_size) +
                            "-byte sectors) holds no subchannel: " + lba_range(s.first_lba, end) +
                            " written as zero sectors");
    }
    // Goes on behind the last segment of this track, so that a track spread over several files is
    // told of once, with the LBA range from its first segment to its last.
    k = next;
  }
}

// A file a sheet names but whose name's case differs on the disk ("cue.bin" beside CUE.BIN, as
// a sheet written on Windows has it): the one name of its folder that is the same but for case.
std::optional<NativeString> same_but_for_case(const NativeString& named) {
  const platform::PathParts parts = platform::split_path(named);
  // A bare file name has no directory part: the current directory is searched for it, and the
  // match is given back bare as well.
  const auto names =
      platform::directory_names(parts.directory.empty() ? NativeString(".") : parts.directory);
  if (!names) return std::nullopt;
  const std::string key = case_key_of(parts.name);
  std::optional<NativeString> found;
  for (const NativeString& name : *names) {
    if (case_key_of(name) != key) continue;
    if (found) return std::nullopt;  // two of them: neither is taken for it
    found = name;
  }
  if (!found) return std::nullopt;
  return parts.directory.empty() ? *found : path_beside(named, *found);
}

// Parses the sheet, finds and measures each file it names, has lay_out_cue place the sectors, and
// turns the segments into extents. `sizes` must have one entry for each of the sheet's files, in
// the sheet's order, because segments refer to files by that index.
Rip open_cue(const NativeString& path) {
  const SmallRead text = read_small_file(path, CUE_SIZE_LIMIT);
  if (text.problem) fail(*text.problem);
  const CueResult parsed = parse_cue(text.text);
  if (!parsed.sheet) fail(sheet_line(path, parsed.line) + parsed.error);
  const CueSheet& cue = *parsed.sheet;
  Rip rip;
  rip.kind = RipKind::CUE_SHEET;
  rip.path = path;
  rip.files.push_back(path);
  if (cue.windows_1252)
    rip.notices.push_back(show_path(path) + ": not UTF-8, so its text was read as Windows-1252");
  std::vector<std::uint64_t> sizes;
  for (const CueFile& file : cue.files) {
    // The sheet's own bytes name the file as the system that wrote it knows it.
    NativeString name = path_beside(path, file.raw_name);
    // The UTF-8 form is tried only when the raw bytes name nothing here and the two differ. If it
    // is not there either, it is still the name that the search by case and the error message go
    // by.
    if (!platform::file_identity(name) && file.name != file.raw_name)
      name = path_beside(path, file.name);
    if (!platform::file_identity(name)) {
      if (const auto found = same_but_for_case(name)) {
        rip.notices.push_back(sheet_line(path, file.line) + show_path(name) + " is not there; " +
                              show_path(*found) + ", the same name but for case, is read");
        name = *found;
      }
    }
    try {
      // measured() knows only the file, so its failure is raised again with the sheet and the line
      // that names the file put in front.
      sizes.push_back(measured(name));
    } catch (const Failure& failure) {
      fail(sheet_line(path, file.line) + failure.text);
    }
    rip.files.push_back(name);
  }
  const CueLayout layout = lay_out_cue(cue, sizes);
  if (!layout.error.empty()) fail(sheet_line(path, layout.line) + layout.error);
  rip.end = layout.end;
  for (const CueGap& gap : layout.gaps) {
    rip.notices.push_back(show_path(path) + ": track " +
                          std::to_string(cue.tracks[gap.track].number) + "'s " +
                          (gap.pregap ? "PREGAP (" : "POSTGAP (") +
                          lba_range(gap.first_lba, gap.first_lba + gap.sectors) +
                          ") is in no file: written as zero sectors");
  }
  const std::vector<CueSegment>& segments = layout.segments;
  for (const CueSegment& s : segments) {
    const CueTrack& track = cue.tracks[s.track];
    const std::size_t file = s.file + 1;  // the sheet is file 0
    if (s.sectors == 0) continue;
    // One segment can give two extents over the same LBAs. For a track of 2448-byte sectors whose
    // segment begins at byte 4896, the samples start at 4896 and the subchannel at 7248; both step
    // by 2448.
    if (track.format.audio) {
      rip.audio.push_back({file, s.byte, track.format.sector_size, s.first_lba, s.sectors,
                           cue.files[s.file].big_endian});
    }
    if (track.format.subchannel) {
      rip.subchannel.push_back({file, s.byte + AUDIO_SECTOR_SIZE, track.format.sector_size,
                                s.first_lba, s.sectors, false});
    }
  }
  say_tracks_without_subchannel(path, cue, segments, rip);
  if (rip.subchannel.empty()) {
    fail(show_path(path) +
         ": no track holds subchannel data (CDG tracks of 2448-byte sectors carry it; "
         "AUDIO and data tracks carry none): there is nothing to import");
  }
  for (std::size_t t = 0; t < cue.tracks.size(); ++t) {
    const CueTrack& c = cue.tracks[t];
    // `starts` and `pregaps` have one entry for each of the sheet's tracks, so `t` fits all three.
    // The values are matched to Track's fields by position alone.
    rip.tracks.push_back({static_cast<std::uint8_t>(c.number), c.flags, layout.starts[t],
                          layout.pregaps[t], c.title, c.performer, c.songwriter, c.format.name});
  }
  rip.title = cue.title;
  rip.performer = cue.performer;
  rip.disc_id = cue.catalog;
  rip.year = cue.year;
  // A title or a performer, of the disc or of any track, makes the sheet the source of titles; a
  // songwriter or a catalog number alone does not.
  const bool titled = !cue.title.empty() || !cue.performer.empty() ||
                      std::any_of(rip.tracks.begin(), rip.tracks.end(), [](const Track& t) {
                        return !t.title.empty() || !t.performer.empty();
                      });
  if (titled) rip.titles_from = "the cue sheet";
  // A negative end is raised to 0 first, since as an unsigned number it would look like an
  // enormous disc.
  refuse_beyond_a_disc(path, static_cast<std::uint64_t>(std::max<std::int64_t>(rip.end, 0)),
                       "the disc it describes runs to");
  return rip;
}

// --- Raw files ----------------------------------------------------------------------------

Rip open_raw(const NativeString& path) {
  // With a .ccd beside it, an .img or .sub is one half of an image, audio or subchannel alone, and
  // not 2448-byte sectors that hold both. Without one it is tried as a raw file.
  if (const std::string extension = lowered_extension(path);
      extension == ".img" || extension == ".sub") {
    if (auto ccd = present(beside(path, "ccd")))
      fail(show_path(path) + ": part of a CloneCD image: give its control file " + show_path(*ccd));
  }
  const std::uint64_t sectors = whole_sectors(path, RAW_SECTOR_SIZE);
  if (sectors == 0) fail(show_path(path) + ": holds no sector");
  refuse_beyond_a_disc(path, sectors, "holds");
  Rip rip;
  rip.kind = RipKind::RAW;
  rip.path = path;
  rip.files = {path};
  // Two extents over the same sectors of the same file: 2352 bytes of samples, then the 96
  // subchannel bytes, both repeating every 2448 bytes.
  rip.audio.push_back({0, 0, RAW_SECTOR_SIZE, 0, sectors, false});
  rip.subchannel.push_back({0, AUDIO_SECTOR_SIZE, RAW_SECTOR_SIZE, 0, sectors, false});
  // The file itself names no tracks, so track 1 covers all of it until take_q_tracks puts in those
  // that the Q channel tells of.
  rip.tracks.push_back({1, 0, 0, std::nullopt, {}, {}, {}, "CDG"});
  rip.end = static_cast<std::int64_t>(sectors);
  return rip;
}

// --- Reading sectors ----------------------------------------------------------------------

// Calls `take(lba, bytes)` with the `width` bytes of each sector of the extent in
// [first, end), read a few thousand sectors at a time.
template <typename Take>
void read_extent(const Rip& rip, const Extent& extent, std::size_t width, std::int64_t first,
                 std::int64_t end, Take take) {
  first = std::max(first, extent.first_lba);
  end = std::min(end, extent.first_lba + static_cast<std::int64_t>(extent.sectors));
  // An extent that does not meet the range returns here, before its file is opened.
  if (first >= end) return;
  const NativeString& path = rip.files[extent.file];
  const platform::OpenResult opened = platform::open_for_reading(path);
  if (opened.error) fail(open_problem(path, *opened.error));
  std::vector<std::uint8_t> chunk;
  try {
    for (std::int64_t lba = first; lba < end;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(end - lba, static_cast<std::int64_t>(SECTORS_PER_READ)));
      const std::uint64_t at =
          extent.offset + static_cast<std::uint64_t>(lba - extent.first_lba) * extent.stride;
      // The last sector needs only its `width` bytes, not a full stride. Three sectors' subchannel
      // takes 2 * 2448 + 96 = 4992 bytes from byte 2352; three full strides from there would run
      // past the end of a file of three sectors.
      chunk.resize((n - 1) * extent.stride + width);
      const platform::ReadSome got = platform::read_at(opened.file, at, chunk);
      if (got.error) fail(file_problem(path, "cannot read", *got.error));
      // The extents were worked out from the size measured at opening, so a short read means that
      // the file has shrunk since.
      if (got.got != chunk.size())
        fail(show_path(path) + ": ended at byte " + std::to_string(at + got.got) +
             " while being read; it is changing under the reading");
      for (std::size_t s = 0; s < n; ++s)
        take(lba + static_cast<std::int64_t>(s), chunk.data() + s * extent.stride);
      lba += static_cast<std::int64_t>(n);
    }
  } catch (const Failure&) {
    platform::close_file(opened.file);
    throw;
  }
  platform::close_file(opened.file);
}

// The file whose subchannel holds LBA `lba`, for the messages.
const NativeString& subchannel_file(const Rip& rip, std::int64_t lba) {
  // An LBA that lies in no extent is put down to the first extent's file, so the rip must have at
  // least one subchannel extent.
  for (const Extent& e : rip.subchannel) {
    if (lba >= e.first_lba && lba < e.first_lba + static_cast<std::int64_t>(e.sectors))
      return rip.files[e.file];
  }
  return rip.files[rip.subchannel.front().file];
}

}  // namespace

// One past the last LBA the rip accounts for. A cue sheet counts up to its own end, so that gaps
// and tracks without extents have their place as zero sectors; the other kinds go by their extents
// alone, whatever lead-out a control file gives.
std::int64_t sectors_held(const Rip& rip) {
  std::int64_t end = rip.kind == RipKind::CUE_SHEET ? rip.end : 0;
  for (const auto* extents : {&rip.audio, &rip.subchannel}) {
    for (const Extent& e : *extents)
      end = std::max(end, e.first_lba + static_cast<std::int64_t>(e.sectors));
  }
  return end;
}

namespace {

// Every track whose start at least two sectors' Q agree on (the absolute time less the time
// within the track, in index 1 and beyond), from the sectors whose Q's time is their place; and
// where its pregap begins, the first sector of index 0 that counts down to that start.
std::vector<Track> tracks_from_q(std::span<const std::uint8_t> subcode) {
  // Votes by track number: first for each start, then for each control value. Counting them lets
  // the bulk of the sectors outweigh a stray one whose CRC holds.
  std::map<int, std::map<std::int64_t, std::uint64_t>> starts;
  std::map<int, std::map<int, std::uint64_t>> controls;
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> pregap_sectors;  // LBA, start
  const std::size_t records = subcode.size() / SECTOR_SIZE;
  // `subcode` begins LBA_OFFSET sectors before LBA 0, and those sectors are passed over here.
  for (std::size_t i = static_cast<std::size_t>(LBA_OFFSET); i < records; ++i) {
    const QBytes q = q_of_sector(SectorBytes(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
    const auto lba = static_cast<std::int64_t>(i) - LBA_OFFSET;
    if (!q_crc_holds(q) || q_time(q) != lba) continue;
    const int number = from_bcd(q[1]);
    if (q[1] == LEAD_OUT_TRACK || number < 1 || number > 99) continue;
    const std::int64_t within = bcd_msf_frames(q.data() + 3);
    if (from_bcd(q[2]) == 0) {
      // In index 0 the time within the track runs down to the start: a sector at LBA 750 with 50
      // frames left points to a start at 800.
      pregap_sectors[number].push_back({lba, lba + within});
      continue;
    }
    // From index 1 on, the time counts up from the start: a sector at LBA 1000 that is 200 frames
    // into its track votes for 800.
    ++starts[number][lba - within];
    ++controls[number][q[0] >> 4];
  }
  std::vector<Track> tracks;
  for (const auto& [number, votes] : starts) {
    // On a tie max_element returns the first, which in a map ordered by start is the earliest one.
    const auto best =
        std::max_element(votes.begin(), votes.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best->second < TRACK_VOTES) continue;
    const auto& c = controls[number];
    const auto control = std::max_element(
        c.begin(), c.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    Track track;
    track.number = static_cast<std::uint8_t>(number);
    track.control = static_cast<std::uint8_t>(control->first);
    track.start = best->first;
    track.format = "CDG";
    for (const auto& [lba, start] : pregap_sectors[number]) {
      // Only sectors that count down to the chosen start may set the pregap, and the earliest of
      // them does. With none of them the track has no pregap.
      if (start == track.start && (!track.pregap || lba < *track.pregap)) track.pregap = lba;
    }
    tracks.push_back(track);
  }
  // A table of contents runs on in both number and place; anything else is not trusted.
  for (std::size_t k = 1; k < tracks.size(); ++k) {
    // One break discards the whole list: tracks 1, 2 and 4 give none at all, and take_q_tracks
    // then leaves the rip's tracks alone. The first number need not be 1.
    if (tracks[k].number != tracks[k - 1].number + 1 || tracks[k].start <= tracks[k - 1].start)
      return {};
  }
  return tracks;
}

// The missing LBAs as half-open runs in rising order: 3, 4, 5 and 9 give [3, 6) and [9, 10).
std::vector<std::pair<std::int64_t, std::int64_t>> runs_of(const std::vector<bool>& missing) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (!missing[i]) continue;
    const auto lba = static_cast<std::int64_t>(i);
    if (!runs.empty() && runs.back().second == lba)
      ++runs.back().second;
    else
      runs.push_back({lba, lba + 1});
  }
  return runs;
}

void say_slips(const Rip& rip, const Placement& placed, const std::vector<bool>& held,
               PlacedSubchannel& out) {
  for (const Stretch& s : placed.slips) {
    // The stretch is cut at both ends to sectors that an extent filled, and is passed over if it
    // has none. Unfilled sectors in its middle stay within the reported range.
    std::int64_t first = s.first_lba, end = s.first_lba + static_cast<std::int64_t>(s.records);
    while (first < end && !held[static_cast<std::size_t>(first)]) ++first;
    while (end > first && !held[static_cast<std::size_t>(end - 1)]) --end;
    if (first == end) continue;
    out.slips.push_back({first, end - first, s.offset});
    const auto by = static_cast<std::uint64_t>(std::abs(s.offset));
    out.notices.push_back(show_path(subchannel_file(rip, first)) + ": its subchannel runs " +
                          count_of(by, "sector") + (s.offset > 0 ? " late" : " early") +
                          " against its audio from " + lba_range(first, end) +
                          "; placed against the audio");
  }
}

// Loads the records by LBA, settles their layout, converts them, finds an LBA for each and copies
// them there. The order matters: placement works on converted records, and the track search on
// placed ones. A given `offset` takes the place of the search for slips, and the rip must have at
// least one subchannel extent.
PlacedSubchannel place_subchannel(const Rip& rip, std::optional<std::int64_t> offset) {
  PlacedSubchannel out;
  const std::int64_t sectors = sectors_held(rip);
  const auto count = static_cast<std::size_t>(sectors);
  std::vector<std::uint8_t> records(count * SECTOR_SIZE, 0);
  // Marks the sectors that an extent filled. The others are gaps or tracks without subchannel,
  // whose zeros must not pass for records later.
  std::vector<bool> held(count, false);
  bool anything = false;
  for (const Extent& e : rip.subchannel) {
    read_extent(rip, e, SECTOR_SIZE, 0, sectors, [&](std::int64_t lba, const std::uint8_t* bytes) {
      const auto at = static_cast<std::size_t>(lba);
      std::copy_n(bytes, SECTOR_SIZE, records.begin() + static_cast<long>(at * SECTOR_SIZE));
      held[at] = true;
      anything =
          anything || std::any_of(bytes, bytes + SECTOR_SIZE, [](std::uint8_t b) { return b; });
    });
  }
  const NativeString& named = rip.files[rip.subchannel.front().file];
  if (!anything)
    fail(show_path(named) +
         ": its subchannel is all zero (the drive returned none): there is nothing to import");
  // A CloneCD .sub has one fixed layout, so nothing is judged and no notice about it is given; the
  // other kinds are judged by their bytes.
  if (rip.kind == RipKind::CLONE_CD) {
    out.layout = SubchannelLayout::CHANNEL_SPLIT;
  } else {
    const LayoutChoice choice = choose_layout(gather_evidence(records, EVIDENCE_SECTORS));
    if (!choice.layout)
      fail(show_path(named) +
           ": cannot tell how its 96 subchannel bytes are laid out: " + choice.evidence);
    out.layout = choice.layout;
    out.notices.push_back(show_path(named) + ": read its subchannel as " +
                          layout_name(*choice.layout) + " (" + choice.evidence + ")");
  }
  std::vector<std::uint8_t> converted(records.size());
  convert_records(*out.layout, records, converted);
  records = {};
  Placement placed;
  if (offset) {
    // Each record at the LBA the user says: the file's record i is LBA i - offset's.
    placed.lba.resize(count);
    // With an offset of 2, record 5 goes to LBA 3; with -2, to LBA 7. Records that this carries
    // out of range are dropped in the copying below.
    for (std::size_t i = 0; i < count; ++i)
      placed.lba[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(i) - *offset);
    out.notices.push_back(show_path(named) + ": its subchannel placed " +
                          (*offset == 0
                               ? std::string("where the rip has it")
                               : count_of(static_cast<std::uint64_t>(std::abs(*offset)), "sector") +
                                     (*offset > 0 ? " late" : " early")) +
                          " against its audio, as --sub-offset says");
  } else {
    placed = place_read(converted, MOST_SLIP, 0);
  }
  // LBA n lies at (n + LBA_OFFSET) * SECTOR_SIZE, which leaves room for records placed before LBA
  // 0. Whatever no record reaches stays zero.
  out.subcode.assign((static_cast<std::size_t>(LBA_OFFSET) + count) * SECTOR_SIZE, 0);
  // Starts from `held` and not from all true, so that sectors no extent covers are not reported as
  // missing records.
  std::vector<bool> missing = held;
  if (placed.failed_at) {
    out.notices.push_back(show_path(subchannel_file(rip, *placed.failed_at)) +
                          ": its subchannel is more than " + count_of(MOST_SLIP, "sector") +
                          " off its audio at LBA " + std::to_string(*placed.failed_at) +
                          ": left where the rip has it");
  }
  std::vector<bool> placed_at(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    // A gap's zeros are not a record: once shifted, they could claim an LBA ahead of the real
    // record that belongs there.
    if (!held[i]) continue;
    // When placement failed, all records stay at their own index, not only those from the failing
    // LBA on.
    const std::int64_t lba = placed.failed_at ? static_cast<std::int64_t>(i) : placed.lba[i];
    if (lba < -LBA_OFFSET || lba >= sectors) continue;
    // `placed_at` and `missing` begin at LBA 0, so a record before it is copied without being
    // entered in either; there a later record overwrites an earlier one.
    if (lba >= 0) {
      const auto at = static_cast<std::size_t>(lba);
      if (placed_at[at]) continue;  // a record the drive gave twice: the first stands
      placed_at[at] = true;
      missing[at] = false;
    }
    std::copy_n(converted.begin() + static_cast<long>(i * SECTOR_SIZE), SECTOR_SIZE,
                out.subcode.begin() + static_cast<long>((lba + LBA_OFFSET) * SECTOR_SIZE));
  }
  // Slips are told only where the search placed the records; after a failure nothing was moved,
  // and a given offset has its own notice.
  if (!placed.failed_at && !offset) say_slips(rip, placed, held, out);
  for (const auto& [first, end] : runs_of(missing)) {
    // The cause is read from where the run lies. An offset of 2 on 100 filled sectors leaves LBA
    // 98 and 99 empty, at the rip's end; an offset of -2 leaves 0 and 1, at its beginning.
    const char* why = end == sectors ? "they would come after the rip's last sector"
                      : first == 0   ? "they came before the rip's first sector"
                                     : "the drive gave other sectors' records in their place";
    out.notices.push_back(show_path(subchannel_file(rip, first)) +
                          ": no record holds the subchannel of " + lba_range(first, end) + " (" +
                          why + "): written as zero sectors");
  }
  // Only a raw file lacks a track list of its own. After a failed placement the sectors' places
  // are in doubt, so no tracks are drawn from them.
  if (rip.kind == RipKind::RAW && !placed.failed_at) out.q_tracks = tracks_from_q(out.subcode);
  return out;
}

void put_samples(const std::uint8_t* bytes, bool big_endian, std::int16_t* samples) {
  for (std::size_t k = 0; k < SAMPLES_PER_SECTOR; ++k) {
    // Each sample is put together from its two bytes by value, so the byte order of the machine
    // does not matter: 34 12 gives 0x1234, and so does 12 34 with `big_endian` set.
    const std::uint8_t low = bytes[2 * k + (big_endian ? 1 : 0)];
    const std::uint8_t high = bytes[2 * k + (big_endian ? 0 : 1)];
    samples[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
}

// A track's sectors run from its pregap to the next one's; a data track's pregap is data too.
bool in_data_track(const Rip& rip, std::int64_t lba) {
  const auto first = [](const Track& t) { return t.pregap.value_or(t.start); };
  for (std::size_t k = 0; k < rip.tracks.size(); ++k) {
    // The last track has no successor and runs to rip.end.
    const std::int64_t end = k + 1 < rip.tracks.size() ? first(rip.tracks[k + 1]) : rip.end;
    if (lba >= first(rip.tracks[k]) && lba < end)
      return (rip.tracks[k].control & DATA_TRACK_CONTROL) != 0;
  }
  // Sectors before the first track or from rip.end on belong to no track and are treated as audio.
  return false;
}

}  // namespace

std::string lowered_extension(const NativeString& path) {
  // The dot is kept, so callers compare with ".cue" and not "cue"; a name without an extension
  // gives an empty string.
  return lower(extension_of(path));
}

std::vector<NativeString> companion_files(const NativeString& path) {
  // The .sub is named even when no candidate exists, as the first name tried. For other extensions
  // the list is empty, also for a cue sheet, whose files only its text tells.
  if (lowered_extension(path) == ".ccd") return {first_present(beside(path, "sub"))};
  return {};
}

// The extension alone picks the reader, in any case of letters; whatever is neither .ccd nor .cue,
// or has no extension, is opened as a raw file. The result has either a rip or the text of the
// failure.
OpenedRip open_rip(const NativeString& path) {
  try {
    const std::string extension = lowered_extension(path);
    if (extension == ".ccd") return {open_clone_cd(path), {}};
    if (extension == ".cue") return {open_cue(path), {}};
    return {open_raw(path), {}};
  } catch (const Failure& failure) {
    return {std::nullopt, failure.text};
  }
}

void take_q_tracks(Rip& rip, const PlacedSubchannel& placed) {
  // Belongs between read_subchannel and read_audio: the single track of a freshly opened raw file
  // has control 0, so until this has run read_audio takes data sectors for samples.
  if (rip.kind == RipKind::RAW && !placed.q_tracks.empty()) rip.tracks = placed.q_tracks;
}

PlacedSubchannel read_subchannel(const Rip& rip, std::optional<std::int64_t> offset) {
  try {
    return place_subchannel(rip, offset);
  } catch (const Failure& failure) {
    // A failure gives back a fresh result with only its error set; notices gathered before it are
    // dropped.
    PlacedSubchannel out;
    out.error = failure.text;
    return out;
  }
}

std::optional<std::string> read_audio(const Rip& rip, std::int64_t first_lba,
                                      std::span<std::int16_t> samples) {
  // Zeroed first, so whatever no extent fills is silence: gaps, data tracks and sectors outside
  // the rip. After a failure the buffer may already hold some of the samples.
  std::fill(samples.begin(), samples.end(), 0);
  // Only whole sectors are read: samples left over at the end of the buffer, fewer than a
  // sector's, stay zero.
  const std::int64_t end =
      first_lba + static_cast<std::int64_t>(samples.size() / SAMPLES_PER_SECTOR);
  try {
    for (const Extent& e : rip.audio) {
      read_extent(rip, e, AUDIO_SECTOR_SIZE, first_lba, end,
                  [&](std::int64_t lba, const std::uint8_t* bytes) {
                    // Bytes of a data track would be noise if played, so its sectors keep their
                    // zeros.
                    if (in_data_track(rip, lba)) return;
                    put_samples(bytes, e.big_endian,
                                samples.data() +
                                    static_cast<std::size_t>(lba - first_lba) * SAMPLES_PER_SECTOR);
                  });
    }
  } catch (const Failure& failure) {
    return failure.text;
  }
  return std::nullopt;
}

const char* kind_name(RipKind kind) {
  switch (kind) {
    case RipKind::CLONE_CD:
      return "a CloneCD image";
    case RipKind::CUE_SHEET:
      return "a cue sheet";
    case RipKind::RAW:
      return "a raw+96 file";
  }
  return "";
}

}  // namespace tolvex::rip
