#pragma once

// A song as a video, for the players that take nothing else (venue players, TVs, queues that
// play files): its screens drawn pack by pack by tolvex's own renderer at a constant frame
// rate, beside its audio as AAC, through libavformat and libavcodec. The video runs exactly as
// long as the audio: its last frame ends less than a frame after the last sample.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tracks/audio_out.h"

namespace tolvex::tracks {

enum class VideoForm { NONE, MP4, MKV };

inline constexpr unsigned VIDEO_FPS = 30;  // 300 packs a second: ten a frame

/// Whether this build has libavformat and libavcodec (with libswscale); why not where it has not.
bool video_available();
const char* video_extension(VideoForm form);  // "mp4", "mkv"
std::optional<VideoForm> video_form_named(std::string_view name);

/// The encoder a song's pictures go through: libavcodec's encoder of that name, or where none is
/// asked the best the build has for H.264 (then MPEG-4 Part 2, said in `notice`).
struct VideoEncoder {
  std::string name;
  std::string notice;   // said once a run where the encoder is not the one players expect
  std::string problem;  // why the build has none
};
VideoEncoder choose_video_encoder(const std::string& asked);

struct VideoRequest {
  VideoForm form = VideoForm::NONE;
  std::string encoder;  // as choose_video_encoder named it
};

/// Writes the song's video: `cdg` its packs (a whole number of them), `frames` its stereo
/// frames of audio as `read` gives them. The failure's text, or nothing.
std::optional<std::string> write_video(const VideoRequest& request, const Tags& tags,
                                       std::span<const std::uint8_t> cdg, std::uint64_t frames,
                                       const ReadSamples& read, const WriteAt& write);

}  // namespace tolvex::tracks
