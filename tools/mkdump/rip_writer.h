#pragma once

// Rips of a synthetic disc, as the programs users rip with write them: a CloneCD image, a cue
// sheet with one file or one a track, or a raw+96 file; with audio in which every track has a
// signal of its own and every sector tells its LBA, so that a cut or an offset in the wrong
// place shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mkdump/dump_builder.h"
#include "rip/titles.h"

namespace tolvex::mkdump {

enum class RipForm { CLONE_CD, CUE, CUE_PER_TRACK, RAW96 };

/// How the 96 subchannel bytes of a sector are stored in a cue sheet's or a raw file's sectors.
enum class RipLayout {
  INTERLEAVED,    // as a .subcode record
  SPLIT,          // as a CloneCD .sub record
  PACKS,          // the four packs that begin in the sector, P and Q left out
  PACKS_WITH_PQ,  // the same, the record's P and Q bits kept in bits 7 and 6
  RW_ONLY,        // interleaved, P and Q bits cleared
};

using TrackTitle = rip::TitleLine;  // UTF-8

struct RipOptions {
  RipForm form = RipForm::RAW96;
  RipLayout layout = RipLayout::INTERLEAVED;
  std::vector<Slip> late;           // where the subchannel runs late (or early) against the audio
  std::vector<TrackTitle> titles;   // one a track, from track 1
  std::optional<TrackTitle> album;  // the disc's
  std::string disc_id;      // CD-Text's disc id; a cue sheet's CATALOG where it is 13 digits
  bool big_endian = false;  // a cue sheet's audio as MOTOROLA
};

struct RipFile {
  std::string name;  // beside the rip's own name
  Bytes bytes;
};

/// The names of the files a rip of `tracks` tracks is written as.
std::vector<std::string> rip_file_names(const std::string& name, RipForm form, std::size_t tracks);

/// `dump`'s program area, LBA 0 up to the lead-out, as a rip named `name`.
std::vector<RipFile> build_rip(const Dump& dump, const RipOptions& options,
                               const std::string& name);

/// The records of the first `count` sectors of `subcode` in `layout`; `subcode` holds two
/// records more, for the packs that begin in the last ones.
Bytes subchannel_in_layout(std::span<const std::uint8_t> subcode, std::size_t count,
                           RipLayout layout);

/// A sample of the audio: the left channel a triangle wave whose period is the track's own (a
/// pregap is silent), the right channel the sector's LBA (mod 32768), so that every sector tells
/// where it is.
std::int16_t rip_sample(const std::vector<TrackPlan>& tracks, std::int64_t lba, std::size_t frame,
                        int channel);

}  // namespace tolvex::mkdump
