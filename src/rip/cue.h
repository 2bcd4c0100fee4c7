#pragma once

// A cue sheet: the text that tells which files hold a disc's sectors, how each track's sectors
// are stored and where its indexes fall, with its titles. Only the text is read here; the files
// it names are measured when the rip is opened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::rip {

struct CueFile {
  std::string name;         // as the sheet gives it, in UTF-8
  std::string raw_name;     // the sheet's own bytes, for a sheet that is not UTF-8
  bool big_endian = false;  // MOTOROLA: audio samples high byte first
  std::size_t line = 0;
};

/// How a track's sectors are stored.
struct TrackFormat {
  const char* name = "";  // as a cue sheet spells it
  std::size_t sector_size = 0;
  bool audio = false;       // 2352 bytes of samples first
  bool subchannel = false;  // 96 subchannel bytes after the 2352
};

struct CueIndex {
  unsigned number = 0;
  std::size_t file = 0;    // into CueSheet::files: a track's pregap may end one file, its
                           // INDEX 01 begin the next
  std::int64_t frame = 0;  // within its file
};

struct CueTrack {
  unsigned number = 0;
  TrackFormat format;
  std::vector<CueIndex> indexes;         // 00 (where given), 01, ...
  std::int64_t pregap = 0, postgap = 0;  // sectors no file holds
  std::uint8_t flags = 0;                // control bits: 4CH 0x8, DCP 0x2, PRE 0x1
  std::string title, performer, songwriter, isrc;
  std::size_t line = 0;
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
  std::string title, performer, songwriter, catalog;
  std::string year;           // a "REM DATE" comment's, as rippers write it; empty where none
  bool windows_1252 = false;  // the text was not UTF-8 and was read as Windows-1252
};

struct CueResult {
  std::optional<CueSheet> sheet;
  std::size_t line = 0;  // where it went wrong; 0 for the sheet as a whole
  std::string error;
};

CueResult parse_cue(std::string_view text);

/// A run of one track's sectors in one file, placed on the disc.
struct CueSegment {
  std::size_t track = 0;  // into CueSheet::tracks
  std::size_t file = 0;
  std::int64_t frame = 0;  // of its first sector, within its file
  std::uint64_t byte = 0;  // where that sector begins in the file
  std::uint64_t sectors = 0;
  std::int64_t first_lba = 0;
};

/// Sectors that a PREGAP or POSTGAP puts on the disc and no file holds.
struct CueGap {
  std::size_t track = 0;
  bool pregap = true;
  std::int64_t first_lba = 0, sectors = 0;
};

struct CueLayout {
  std::vector<CueSegment> segments;                  // in disc order
  std::vector<std::int64_t> starts;                  // per track, the LBA of its INDEX 01
  std::vector<std::optional<std::int64_t>> pregaps;  // and of its INDEX 00 or PREGAP
  std::vector<CueGap> gaps;
  std::int64_t end = 0;  // the lead-out
  std::size_t line = 0;  // of the track or file that does not fit its file
  std::string error;
};

/// Where the sheet's sectors lie in its files, whose sizes are `sizes`, and on the disc: the
/// first file's first sector at LBA 0.
CueLayout lay_out_cue(const CueSheet& cue, std::span<const std::uint64_t> sizes);

/// The track formats a cue sheet names, or nothing for a name that is none of them.
std::optional<TrackFormat> track_format(std::string_view name);

}  // namespace tolvex::rip
