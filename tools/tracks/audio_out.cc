/*
 * Encodes a song's samples as MP3, FLAC or WAV, with its tags, through whichever of the three
 * libraries the build has. write_audio puts one Cursor around the caller's WriteAt and hands it to
 * the writer for the form; each_chunk then pulls samples from ReadSamples and passes them to the
 * encoder, whose bytes reach the output through Cursor::put. The Cursor can move back, which lets
 * a header be completed after the audio. It keeps the first write failure, which the writers look
 * up when an encoder stops or closes.
 */
#include "tracks/audio_out.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef TOLVEX_HAVE_LAME
#include <lame/lame.h>
#endif
#ifdef TOLVEX_HAVE_FLAC
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#endif
#ifdef TOLVEX_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "platform/wtf8.h"

namespace tolvex::tracks {
namespace {

// Used by every encoder; a build may have none of them.
[[maybe_unused]] constexpr unsigned SAMPLE_RATE = 44100;
constexpr unsigned CHANNELS = 2;
// A frame is one sample for each channel, so a full chunk holds 37632 frames, or 75264 samples.
constexpr std::size_t FRAMES_PER_CHUNK = 588 * 64;  // 64 sectors, under a second

// An output written at places: where the next bytes go, how far it reaches, the first failure.
struct Cursor {
  // Borrowed from write_audio's caller; it must be set before the first put that has bytes.
  const WriteAt* write = nullptr;
  std::uint64_t position = 0;
  // Stays at the furthest byte when position moves back over a header; wav_length and SEEK_END
  // depend on that.
  std::uint64_t end = 0;
  std::optional<std::string> failure;

  // After a failure nothing more is written, so a caller may pass over the result and look at
  // failure later. Overwriting leaves end alone: with 1000 bytes out, a put of 44 at position 0
  // gives position 44 and end 1000.
  bool put(std::span<const std::uint8_t> bytes) {
    if (failure) return false;
    if (bytes.empty()) return true;
    failure = (*write)(position, bytes);
    position += bytes.size();
    end = std::max(end, position);
    return !failure;
  }
};

// The samples chunk by chunk into `take`, until `frames` are through.
template <typename Take>
std::optional<std::string> each_chunk(std::uint64_t frames, const ReadSamples& read, Take take) {
  std::vector<std::int16_t> chunk;
  // A song of 100 sectors, 58800 frames, comes as chunks of 37632 and 21168 frames. With zero
  // frames neither read nor take is called.
  for (std::uint64_t done = 0; done < frames;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, FRAMES_PER_CHUNK));
    // The size of the span tells read how much to fill, so the last chunk has to be cut to what is
    // left.
    chunk.resize(n * CHANNELS);
    if (auto problem = read(chunk)) return problem;
    if (auto problem = take(std::span<const std::int16_t>(chunk), n)) return problem;
    done += n;
  }
  return std::nullopt;
}

#ifdef TOLVEX_HAVE_LAME

// A UTF-16 text with its byte-order mark, as LAME takes ID3v2 text in any script.
std::vector<unsigned short> utf16_text(const std::string& utf8) {
  // LAME gets only a pointer, hence the closing zero; the mark tells it the byte order of the
  // units.
  std::vector<unsigned short> text{0xFEFF};
  for (const char16_t unit : platform::utf16_from_wtf8(utf8))
    text.push_back(static_cast<unsigned short>(unit));
  text.push_back(0);
  return text;
}

// Settings and tags must be in place before lame_init_params. Then the output gets the ID3v2 tag,
// the audio and, last, the Info frame in the place held for it. Each return after a successful
// lame_init closes the encoder first.
std::optional<std::string> write_mp3(const Tags& tags, unsigned kbps, std::uint64_t frames,
                                     const ReadSamples& read, Cursor& out) {
  lame_global_flags* gf = lame_init();
  if (!gf) return std::string("LAME could not start");
  lame_set_in_samplerate(gf, SAMPLE_RATE);
  lame_set_out_samplerate(gf, SAMPLE_RATE);
  lame_set_num_channels(gf, CHANNELS);
  lame_set_VBR(gf, vbr_off);
  lame_set_brate(gf, static_cast<int>(kbps));
  // The Info tag carries the encoder's delay and padding: a decoder that honours it gives back
  // the track's exact length from its first sample.
  lame_set_bWriteVbrTag(gf, 1);
  // LAME would otherwise put the tag into the encoded stream by itself. It is fetched separately
  // below, so that the position of the first MP3 frame is known.
  lame_set_write_id3tag_automatic(gf, 0);
  id3tag_init(gf);
  id3tag_v2_only(gf);
  // The loop below holds pointers to strings, so the constant needs a std::string that outlives
  // it.
  const std::string genre = GENRE;
  for (const auto& [frame, text] : {std::pair<const char*, const std::string*>{"TIT2", &tags.title},
                                    {"TPE1", &tags.artist},
                                    {"TALB", &tags.album},
                                    {"TPE2", &tags.album_artist},
                                    {"TCON", &genre}}) {
    if (!text->empty()) id3tag_set_textinfo_utf16(gf, frame, utf16_text(*text).data());
  }
  if (!tags.year.empty()) id3tag_set_textinfo_latin1(gf, "TYER", tags.year.c_str());
  // A user-defined frame, "description=value", as LAME takes it.
  if (!tags.disc_id.empty())
    id3tag_set_textinfo_utf16(gf, "TXXX", utf16_text("CATALOGNUMBER=" + tags.disc_id).data());
  // Track 3 of 12 gives "3/12".
  const std::string track = std::to_string(tags.track) + "/" + std::to_string(tags.tracks);
  id3tag_set_textinfo_latin1(gf, "TRCK", track.c_str());
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return std::string("LAME refused its settings");
  }
  // Given no room, the call returns the size it needs; the second call fills the buffer.
  std::vector<unsigned char> tag(lame_get_id3v2_tag(gf, nullptr, 0));
  lame_get_id3v2_tag(gf, tag.data(), tag.size());
  out.put(tag);
  // The Info frame is written here at the end. If the put of the tag failed, a later check of
  // out.failure brings that up.
  const std::uint64_t first_frame = out.position;
  std::vector<unsigned char> encoded;
  auto problem = each_chunk(frames, read, [&](std::span<const std::int16_t> pcm, std::size_t n) {
    // LAME's own bound for the worst case, 1.25 bytes a frame plus 7200: 54240 bytes for a full
    // chunk.
    encoded.resize(n * 5 / 4 + 7200);
    const int got =
        lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data()), static_cast<int>(n),
                                       encoded.data(), static_cast<int>(encoded.size()));
    if (got < 0) return std::optional<std::string>("LAME failed to encode");
    out.put(std::span(encoded).first(static_cast<std::size_t>(got)));
    return out.failure;
  });
  if (!problem) {
    // The flush gives out the samples LAME still holds back, for which it asks 7200 bytes of room.
    encoded.resize(7200);
    const int got = lame_encode_flush(gf, encoded.data(), static_cast<int>(encoded.size()));
    if (got >= 0) out.put(std::span(encoded).first(static_cast<std::size_t>(got)));
    // The frame's contents are known only after the flush. LAME began the stream with an empty
    // frame of the same size, so writing at first_frame covers no audio.
    std::vector<unsigned char> info(lame_get_lametag_frame(gf, nullptr, 0));
    lame_get_lametag_frame(gf, info.data(), info.size());
    const std::uint64_t end = out.position;
    out.position = first_frame;
    out.put(info);
    out.position = end;
    problem = out.failure;
  }
  lame_close(gf);
  return problem;
}

#endif

#ifdef TOLVEX_HAVE_FLAC

// The fatal status makes libFLAC stop; the reason stays in the Cursor, where write_flac finds it.
FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          std::size_t bytes, unsigned, unsigned, void* client) {
  auto& out = *static_cast<Cursor*>(client);
  return out.put(std::span<const std::uint8_t>(buffer, bytes))
             ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// libFLAC goes back at the finish to complete STREAMINFO, which holds the sample count and the MD5
// sum. Only the position changes here, and the next put writes there.
FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                        void* client) {
  static_cast<Cursor*>(client)->position = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                        void* client) {
  *offset = static_cast<Cursor*>(client)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::optional<std::string> write_flac(const Tags& tags, std::uint64_t frames,
                                      const ReadSamples& read, Cursor& out) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (!encoder) return std::string("libFLAC could not start");
  // libFLAC decodes its output as it goes and compares it with the input, so a mismatch shows up
  // as a failed call.
  FLAC__stream_encoder_set_verify(encoder, true);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  FLAC__stream_encoder_set_channels(encoder, CHANNELS);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, SAMPLE_RATE);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  const std::string track = std::to_string(tags.track), total = std::to_string(tags.tracks);
  const std::string genre = GENRE;
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"TITLE", &tags.title},
        {"ARTIST", &tags.artist},
        {"ALBUM", &tags.album},
        {"ALBUMARTIST", &tags.album_artist},
        {"GENRE", &genre},
        {"DATE", &tags.year},
        {"CATALOGNUMBER", &tags.disc_id},
        {"TRACKNUMBER", &track},
        {"TRACKTOTAL", &total}}) {
    if (value->empty()) continue;
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // The false passed to append hands the entry's memory over to comments, which is why it is not
    // freed here.
    if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name,
                                                                       value->c_str()))
      FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
  }
  // The encoder keeps the pointer to comments without copying what it points to, so the object
  // must live until the encoder is finished and deleted.
  FLAC__stream_encoder_set_metadata(encoder, &comments, 1);
  std::optional<std::string> problem;
  if (FLAC__stream_encoder_init_stream(encoder, flac_write, flac_seek, flac_tell, nullptr, &out) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    problem = "libFLAC refused its settings";
  } else {
    // libFLAC takes each sample as 32 bits; assign widens them with value and sign unchanged.
    std::vector<FLAC__int32> wide;
    problem = each_chunk(frames, read, [&](std::span<const std::int16_t> pcm, std::size_t n) {
      wide.assign(pcm.begin(), pcm.end());
      if (!FLAC__stream_encoder_process_interleaved(encoder, wide.data(), static_cast<unsigned>(n)))
        return out.failure ? out.failure
                           : std::optional<std::string>(
                                 std::string("libFLAC failed to encode: ") +
                                 FLAC__stream_encoder_get_resolved_state_string(encoder));
      return std::optional<std::string>();
    });
    // Called after a failed chunk as well. Its result counts only when nothing went wrong before,
    // so the first reason is the one returned.
    const bool finished = FLAC__stream_encoder_finish(encoder);
    if (!problem && !finished)
      problem =
          out.failure ? *out.failure : std::string("libFLAC's check of its own output failed");
  }
  FLAC__stream_encoder_delete(encoder);
  FLAC__metadata_object_delete(comments);
  return problem;
}

#endif

#ifdef TOLVEX_HAVE_SNDFILE

// The length is end, not position, which may stand back at the header.
sf_count_t wav_length(void* client) {
  return static_cast<sf_count_t>(static_cast<Cursor*>(client)->end);
}

// With position 100 and end 500, an offset of -20 from SEEK_END gives 480. A result below zero is
// held at 0, as position is unsigned.
sf_count_t wav_seek(sf_count_t offset, int whence, void* client) {
  auto& out = *static_cast<Cursor*>(client);
  const auto base = whence == SEEK_CUR   ? static_cast<sf_count_t>(out.position)
                    : whence == SEEK_END ? static_cast<sf_count_t>(out.end)
                                         : 0;
  out.position = static_cast<std::uint64_t>(std::max<sf_count_t>(0, base + offset));
  return static_cast<sf_count_t>(out.position);
}

sf_count_t wav_read(void*, sf_count_t, void*) {
  return 0;  // the writer never needs to read back what it wrote
}

// All or nothing: a count below the one asked for tells libsndfile that the write failed.
sf_count_t wav_write(const void* bytes, sf_count_t count, void* client) {
  auto& out = *static_cast<Cursor*>(client);
  return out.put(
             std::span(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count)))
             ? count
             : 0;
}

sf_count_t wav_tell(void* client) {
  return static_cast<sf_count_t>(static_cast<Cursor*>(client)->position);
}

std::optional<std::string> write_wav(const Tags& tags, std::uint64_t frames,
                                     const ReadSamples& read, Cursor& out) {
  // The functions stand in the order in which SF_VIRTUAL_IO declares them: length, seek, read,
  // write, tell.
  SF_VIRTUAL_IO io{wav_length, wav_seek, wav_read, wav_write, wav_tell};
  SF_INFO info{};
  info.samplerate = SAMPLE_RATE;
  info.channels = CHANNELS;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &out);
  // A failed open leaves no handle to ask, so the null one is used to get the error of that open.
  if (!file) return "libsndfile could not start: " + std::string(sf_strerror(nullptr));
  // Texts are set before the first samples, so that libsndfile can place them in the header ahead
  // of the audio.
  if (!tags.title.empty()) sf_set_string(file, SF_STR_TITLE, tags.title.c_str());
  if (!tags.artist.empty()) sf_set_string(file, SF_STR_ARTIST, tags.artist.c_str());
  if (!tags.album.empty()) sf_set_string(file, SF_STR_ALBUM, tags.album.c_str());
  sf_set_string(file, SF_STR_GENRE, GENRE);
  if (!tags.year.empty()) sf_set_string(file, SF_STR_DATE, tags.year.c_str());
  const std::string number = std::to_string(tags.track);
  sf_set_string(file, SF_STR_TRACKNUMBER, number.c_str());
  // A WAV's INFO list has no album artist or catalogue number: they go into its comment.
  std::string comment;
  // With both known the comment reads "album artist Various; disc id SC8123"; the separator
  // appears only when the first part is there.
  if (!tags.album_artist.empty()) comment += "album artist " + tags.album_artist;
  if (!tags.disc_id.empty())
    comment += (comment.empty() ? "" : "; ") + std::string("disc id ") + tags.disc_id;
  if (!comment.empty()) sf_set_string(file, SF_STR_COMMENT, comment.c_str());
  auto problem = each_chunk(frames, read, [&](std::span<const std::int16_t> pcm, std::size_t n) {
    // Fewer frames than asked is an error. The Cursor's text goes first, since it says why the
    // output refused the bytes.
    if (sf_writef_short(file, pcm.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
      return out.failure ? out.failure : std::optional<std::string>(sf_strerror(file));
    return std::optional<std::string>();
  });
  // Closing completes the header through wav_seek and wav_write, so out.failure has to be read
  // after it.
  sf_close(file);
  return problem ? problem : out.failure;
}

#endif

}  // namespace

// Answered at compile time by the same macros that guard the writers. NONE needs no library and so
// is there in every build.
bool audio_available(AudioForm form) {
  switch (form) {
    case AudioForm::NONE:
      return true;
    case AudioForm::MP3:
#ifdef TOLVEX_HAVE_LAME
      return true;
#else
      return false;
#endif
    case AudioForm::FLAC:
#ifdef TOLVEX_HAVE_FLAC
      return true;
#else
      return false;
#endif
    case AudioForm::WAV:
#ifdef TOLVEX_HAVE_SNDFILE
      return true;
#else
      return false;
#endif
  }
  return false;
}

const char* audio_extension(AudioForm form) {
  switch (form) {
    case AudioForm::MP3:
      return "mp3";
    case AudioForm::FLAC:
      return "flac";
    case AudioForm::WAV:
      return "wav";
    case AudioForm::NONE:
      break;
  }
  return "";
}

// Gives the name even where the library is not built in, as write_audio needs it to say which one
// is lacking.
const char* audio_library(AudioForm form) {
  switch (form) {
    case AudioForm::MP3:
      return "LAME";
    case AudioForm::FLAC:
      return "libFLAC";
    case AudioForm::WAV:
      return "libsndfile";
    case AudioForm::NONE:
      break;
  }
  return "";
}

// Only an exact match counts: 100 lies between 96 and 112 and is refused.
bool mp3_bitrate_known(unsigned kbps) {
  constexpr unsigned RATES[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  return std::find(std::begin(RATES), std::end(RATES), kbps) != std::end(RATES);
}

// A build without a library uses none of the song's parts for its form.
std::optional<std::string> write_audio(AudioForm form, [[maybe_unused]] const Tags& tags,
                                       [[maybe_unused]] unsigned mp3_kbps,
                                       [[maybe_unused]] std::uint64_t frames,
                                       [[maybe_unused]] const ReadSamples& read,
                                       const WriteAt& write) {
  // One Cursor a song: position and end start at 0, and write is borrowed for the length of the
  // call.
  Cursor out;
  out.write = &write;
  switch (form) {
#ifdef TOLVEX_HAVE_LAME
    case AudioForm::MP3:
      return write_mp3(tags, mp3_kbps, frames, read, out);
#endif
#ifdef TOLVEX_HAVE_FLAC
    case AudioForm::FLAC:
      return write_flac(tags, frames, read, out);
#endif
#ifdef TOLVEX_HAVE_SNDFILE
    case AudioForm::WAV:
      return write_wav(tags, frames, read, out);
#endif
    // A form whose case was compiled out lands here and gets the message below.
    default:
      break;
  }
  return std::string("this build has no ") + audio_library(form);
}

}  // namespace tolvex::tracks
