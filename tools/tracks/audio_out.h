#pragma once

// A song's audio written through the format's own library: MP3 through LAME (constant bit rate,
// its delay and padding in the Info tag, ID3v2 tags), FLAC through libFLAC (verified, Vorbis
// comments), WAV through libsndfile. The bytes go to places of one output, for the header each
// writer fills in once the samples are through.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tolvex::tracks {

enum class AudioForm { NONE, MP3, FLAC, WAV };

/// Whether this build has the form's library.
bool audio_available(AudioForm form);
const char* audio_extension(AudioForm form);  // "mp3", "flac", "wav"
const char* audio_library(AudioForm form);    // "LAME", "libFLAC", "libsndfile"

struct Tags {
  std::string title, artist, album;  // UTF-8
  std::string album_artist;          // the disc's performer ("Various" too)
  std::string disc_id;               // the maker's catalogue number, such as SC8123
  std::string year;
  unsigned track = 0, tracks = 0;
};

/// Every song's genre: what a karaoke host sorts by.
inline constexpr const char* GENRE = "Karaoke";

/// Bytes at a place in the output: the failure's text, or nothing.
using WriteAt = std::function<std::optional<std::string>(std::uint64_t offset,
                                                         std::span<const std::uint8_t> bytes)>;

/// The song's samples in order, a chunk at a time: left and right, signed 16-bit, 44.1 HZ.
/// Fills the span (the frames of a whole number of sectors, 588 each) or says why it cannot.
using ReadSamples = std::function<std::optional<std::string>(std::span<std::int16_t>)>;

inline constexpr unsigned DEFAULT_MP3_KBPS = 320;

/// Writes `frames` stereo frames as the form asks; the failure's text, or nothing.
std::optional<std::string> write_audio(AudioForm form, const Tags& tags, unsigned mp3_kbps,
                                       std::uint64_t frames, const ReadSamples& read,
                                       const WriteAt& write);

/// The constant bit rates an MP3 may have, in kbit/s.
bool mp3_bitrate_known(unsigned kbps);

}  // namespace tolvex::tracks
