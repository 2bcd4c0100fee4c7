#pragma once

// A rip read whole: which files hold the disc's sectors (a CloneCD image, a cue sheet and its
// files, or a raw file of 2448-byte sectors), its tracks and titles, its audio samples, and its
// subchannel turned into .subcode records and placed against the audio. The importer and the
// songs' companion read rips through this one reading.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rip/layout.h"
#include "subcode/format.h"
#include "toc/toc.h"

namespace tolvex::rip {

using platform::NativeString;

inline constexpr std::size_t AUDIO_SECTOR_SIZE = 2352;
inline constexpr std::size_t RAW_SECTOR_SIZE = AUDIO_SECTOR_SIZE + SECTOR_SIZE;
inline constexpr std::size_t FRAMES_PER_SECTOR = 588;  // stereo sample pairs
inline constexpr std::size_t SAMPLES_PER_SECTOR = 2 * FRAMES_PER_SECTOR;

enum class RipKind { CLONE_CD, CUE_SHEET, RAW };

/// Sectors at consecutive LBAs, one after another in a file: the audio's 2352 bytes, or the
/// subchannel's 96, at `offset` and every `stride` bytes on.
struct Extent {
  std::size_t file = 0;  // into Rip::files
  std::uint64_t offset = 0;
  std::size_t stride = 0;
  std::int64_t first_lba = 0;
  std::uint64_t sectors = 0;
  bool big_endian = false;  // audio samples high byte first
};

struct Track {
  std::uint8_t number = 0;
  std::uint8_t control = 0;                  // 0x4: data
  std::int64_t start = 0;                    // LBA of its INDEX 01
  std::optional<std::int64_t> pregap;        // where its index 0 begins, where known
  std::string title, performer, songwriter;  // UTF-8; empty where unknown
  const char* format = "";                   // how its sectors are stored, as a cue names it
};

struct Rip {
  RipKind kind = RipKind::RAW;
  NativeString path;                // as the user named it
  std::vector<NativeString> files;  // every file it is read from, the named one first
  std::vector<Extent> audio, subchannel;
  std::vector<Track> tracks;  // in number order
  std::int64_t end = 0;       // one past its last sector: the lead-out
  std::uint8_t lead_out_control = 0;
  std::string title, performer;  // of the disc
  std::string disc_id;           // CD-Text's disc id, else a cue sheet's CATALOG; empty: none
  std::string year;              // a cue sheet's REM DATE; empty where none
  std::string titles_from;       // "CD-Text", "the cue sheet"; empty with no titles
  std::size_t sessions_left_out = 0;
  std::vector<std::string> notices;  // said before anything is written
};

struct OpenedRip {
  std::optional<Rip> rip;
  std::string error;  // the one line that says why it cannot be read
};

/// A path's extension, dot included, in lower case; empty where it has none.
std::string lowered_extension(const NativeString& path);

/// Reads the control file or sheet and measures the files; no sector is read.
OpenedRip open_rip(const NativeString& path);

/// The files a rip is read from, as far as they can be named before it is opened: the .sub of
/// a CloneCD image beside its control file.
std::vector<NativeString> companion_files(const NativeString& path);

/// One past the last sector the rip holds: its files, and a cue sheet's gaps no file holds.
std::int64_t sectors_held(const Rip& rip);

inline constexpr std::int64_t MOST_SLIP = 8;  // sectors the subchannel may be off its audio

struct PlacedSubchannel {
  /// A whole .subcode: the lead-in's records (zero but for what the placing put there), then
  /// LBA 0 up to the rip's end.
  std::vector<std::uint8_t> subcode;
  std::optional<SubchannelLayout> layout;  // judged from the bytes (a CloneCD .sub is split)
  std::vector<std::string> notices;        // the layout, where it was placed, what is missing
  std::vector<Track> q_tracks;             // the tracks its Q channel shows, where it has them
  /// Where the subchannel ran late (offset > 0) or early against the audio: from the LBA of
  /// the audio, for so many sectors.
  struct Slip {
    std::int64_t first_lba = 0, sectors = 0, offset = 0;
  };
  std::vector<Slip> slips;
  std::string error;
};

/// The subchannel placed by its Q channel, or, with `offset`, as the user says it runs against the
/// audio: so many sectors late (offset > 0) or early over the whole rip, for a rip whose Q
/// cannot place it.
PlacedSubchannel read_subchannel(const Rip& rip, std::optional<std::int64_t> offset = std::nullopt);

/// The rip's tracks with those its Q channel shows, where a raw rip has nothing else to tell.
void take_q_tracks(Rip& rip, const PlacedSubchannel& placed);

/// The samples of `samples.size() / SAMPLES_PER_SECTOR` sectors from `first_lba` on, left and
/// right, host order; silence where the rip holds no audio (a gap no file holds, a data
/// track). The reason it failed, or nothing.
std::optional<std::string> read_audio(const Rip& rip, std::int64_t first_lba,
                                      std::span<std::int16_t> samples);

const char* kind_name(RipKind kind);

}  // namespace tolvex::rip
