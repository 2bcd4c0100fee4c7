#pragma once

// A disc cut into the files karaoke players take: per song, the .cdg of the packs that begin in
// its sectors (tolvex's own scan of the disc's subchannel) beside its audio with one base name,
// or the two in one .zip.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/skeleton.h"
#include "platform/platform.h"
#include "rip/rip.h"
#include "rip/titles.h"
#include "tracks/audio_out.h"
#include "tracks/beyond_repair.h"
#include "tracks/video_out.h"

namespace tolvex::tracks {

using platform::NativeString;

/// What becomes of a song whose files stand in the folder already (another disc's, as often as
/// not): the run is refused, they are replaced (--force), or the song is not made
/// (--skip-existing).
enum class ExistingSongs { REFUSE, REPLACE, SKIP };

struct TracksRequest {
  NativeString input, folder;
  std::optional<std::string> track_list;  // "1-3,7"
  std::optional<AudioForm> audio;         // unset: MP3 for a rip, none for a dump
  unsigned mp3_kbps = DEFAULT_MP3_KBPS;
  std::optional<NativeString> titles_file;
  std::optional<std::string> pattern;
  std::string disc_id;  // over the rip's own
  bool zip = false;
  bool preview = false;               // a contact sheet of each song's screens beside its files
  VideoForm video = VideoForm::NONE;  // a video of each song beside its files (or alone)
  std::string video_encoder;          // libavcodec's name; empty: H.264 where the build has it
  unsigned jobs = 0;                  // 0: every core
  BeyondRepair beyond_repair = DEFAULT_BEYOND_REPAIR;
  ExistingSongs existing = ExistingSongs::REFUSE;
  bool list = false;  // the song list, as <disc>.m3u8 and <disc>.csv in the folder
  std::optional<std::int64_t> sub_offset;  // the subchannel placed by hand, not by its Q
};

/// The track numbers of a list such as "1-3,7", or why it is none.
struct TrackList {
  std::vector<unsigned> numbers;
  std::string error;
};
TrackList parse_track_list(std::string_view text);

using rip::parse_titles;
using rip::TitleLine;
using rip::TitlesFile;

struct SongCounts {
  std::uint64_t corrected = 0, beyond_repair = 0;
  std::uint64_t graphics_corrected = 0, graphics_beyond_repair = 0;
  std::uint64_t empty = 0;                // packs no record holds, written as empty packs
  std::uint64_t mended = 0, dropped = 0;  // of those beyond repair
};

struct Song {
  unsigned number = 0;
  std::int64_t first = 0, end = 0;  // its sectors: INDEX 01 up to the next track's
  std::string title, performer;
  std::string folder;                // the pattern's folder level in the folder; empty: none
  std::string stem;                  // the files' name without extension
  std::vector<std::size_t> outputs;  // into the plan's outputs: the .zip, or .cdg and audio
                                     // (neither for a video alone); then the video, the preview
  std::vector<std::string> offsets;  // where its subchannel was placed against its audio
  SongCounts counts;
};

/// A disc read and cut, its songs named: everything the work needs, or the line that says why
/// it cannot be had.
struct Disc {
  std::string error;
  std::vector<std::string> notices;
  std::optional<rip::Rip> rip;        // with the audio; none for a dump
  std::vector<std::uint8_t> subcode;  // placed, as a .subcode
  std::int64_t lead_out = 0;
  unsigned track_count = 0;
  std::string album, album_performer;
  std::string disc_id;               // --disc-id, else the rip's own; empty where unknown
  std::string year;                  // a cue sheet's REM DATE
  std::vector<std::string> folders;  // the songs' folder levels, made in the folder
  AudioForm audio = AudioForm::NONE;
  unsigned mp3_kbps = DEFAULT_MP3_KBPS;
  bool zip = false;
  bool preview = false;
  VideoRequest video;  // form NONE: no video
  BeyondRepair beyond_repair = DEFAULT_BEYOND_REPAIR;
  std::vector<Song> songs;
  std::vector<NativeString> outputs;
  std::vector<std::size_t> list;  // the song list's outputs, .m3u8 then .csv; none: no list
  /// The songs whose files stand, a line each, when they are not to be replaced: nothing is
  /// written, and the run ends with `refusal`.
  std::vector<std::string> standing;
  std::string refusal;
  std::vector<NativeString> replaced;  // files that stood, replaced on request
  std::size_t skipped = 0;             // songs left as they stand
  std::vector<NativeString> inputs;
  std::vector<rip::PlacedSubchannel::Slip> slips;  // where the subchannel was placed
};

Disc read_disc(const TracksRequest& request);

/// A name within the folder: "songs" and "01.cdg" make "songs/01.cdg".
NativeString in_folder(const NativeString& folder, const std::string& name);

/// Every song's files made, `jobs` songs at a time.
std::optional<companion::StepFailure> make_songs(Disc& disc, unsigned jobs,
                                                 const companion::PlacedWrite& write,
                                                 const companion::WorkLine& line);

/// A line a song, then the whole.
std::vector<std::string> report_lines(const Disc& disc, const NativeString& folder);

}  // namespace tolvex::tracks
