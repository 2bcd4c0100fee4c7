#include "tracks/video_out.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#if defined(TOLVEX_HAVE_AVFORMAT) && defined(TOLVEX_HAVE_AVCODEC) && \
    defined(TOLVEX_HAVE_AVUTIL) && defined(TOLVEX_HAVE_SWSCALE)
#define TOLVEX_HAVE_VIDEO 1
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

#include "rip/rip.h"
#include "screen/screen.h"

namespace tolvex::tracks {

const char* video_extension(VideoForm form) {
  return form == VideoForm::MKV ? "mkv" : "mp4";
}

std::optional<VideoForm> video_form_named(std::string_view name) {
  if (name == "mp4") return VideoForm::MP4;
  if (name == "mkv") return VideoForm::MKV;
  return std::nullopt;
}

#ifndef TOLVEX_HAVE_VIDEO

bool video_available() {
  return false;
}

VideoEncoder choose_video_encoder(const std::string&) {
  return {{}, {}, "this build has no libavcodec"};
}

std::optional<std::string> write_video(const VideoRequest&, const Tags&,
                                       std::span<const std::uint8_t>, std::uint64_t,
                                       const ReadSamples&, const WriteAt&) {
  return "this build has no libavcodec";
}

#else

bool video_available() {
  return true;
}

namespace {

constexpr int SAMPLE_RATE = 44100;
constexpr int CHANNELS = 2;
constexpr std::int64_t AAC_BIT_RATE = 192000;
constexpr std::size_t PACKS_PER_FRAME = screen::PACKS_PER_SECOND / VIDEO_FPS;
static_assert(PACKS_PER_FRAME * VIDEO_FPS == screen::PACKS_PER_SECOND);
constexpr int KEY_FRAME_EVERY = 10 * VIDEO_FPS;  // a seek finds a picture within ten seconds
constexpr std::size_t IO_BUFFER = 1 << 16;

std::string av_text(int error) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(error, text.data(), text.size());
  return text.data();
}

bool lossless_encoder(const AVCodec* codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
  return d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

// The pictures' pixel format: what players take (4:2:0) from an encoder that loses anyway, the
// screen's own RGB from one that loses nothing.
AVPixelFormat pixel_format(const AVCodec* codec) {
  const AVPixelFormat* formats = codec->pix_fmts;
  if (formats == nullptr) return AV_PIX_FMT_YUV420P;
  const auto has = [formats](AVPixelFormat f) {
    for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == f) return true;
    return false;
  };
  const AVPixelFormat rgb[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR24, AV_PIX_FMT_GBRP,
                               AV_PIX_FMT_RGB32};
  if (lossless_encoder(codec)) {
    for (const AVPixelFormat f : rgb)
      if (has(f)) return f;
  }
  if (has(AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat f : rgb)
    if (has(f)) return f;
  return formats[0];
}

// The output as libavformat writes it: at places, through the song's own writer.
struct Sink {
  const WriteAt* write = nullptr;
  std::int64_t position = 0, end = 0;
  std::optional<std::string> failure;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int put_bytes(void* opaque, const std::uint8_t* bytes, int n) {
#else
int put_bytes(void* opaque, std::uint8_t* bytes, int n) {
#endif
  Sink& sink = *static_cast<Sink*>(opaque);
  if (sink.failure) return AVERROR(EIO);
  sink.failure = (*sink.write)(static_cast<std::uint64_t>(sink.position),
                               std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n)));
  if (sink.failure) return AVERROR(EIO);
  sink.position += n;
  sink.end = std::max(sink.end, sink.position);
  return n;
}

std::int64_t seek_to(void* opaque, std::int64_t offset, int whence) {
  Sink& sink = *static_cast<Sink*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return sink.end;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += sink.position;
      break;
    case SEEK_END:
      offset += sink.end;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  sink.position = offset;
  return offset;
}

struct FreeIo {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FreeFormat {
  void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct FreeCodec {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeScaler {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

struct Encoding {
  std::unique_ptr<AVCodecContext, FreeCodec> codec;
  AVStream* stream = nullptr;
};

// The metadata players list a song by.
void put_tags(AVDictionary*& metadata, const Tags& tags) {
  const auto put = [&metadata](const char* key, const std::string& value) {
    if (!value.empty()) av_dict_set(&metadata, key, value.c_str(), 0);
  };
  put("title", tags.title);
  put("artist", tags.artist);
  put("album", tags.album);
  put("album_artist", tags.album_artist);
  put("genre", GENRE);
  put("date", tags.year);
  if (!tags.disc_id.empty()) put("comment", tags.disc_id);
  if (tags.track != 0) {
    std::string track = std::to_string(tags.track);
    if (tags.tracks != 0) track.append("/").append(std::to_string(tags.tracks));
    put("track", track);
  }
}

// What a call failed at, in words, or nothing where it did not.
std::optional<std::string> failed(int status, const char* what) {
  if (status >= 0) return std::nullopt;
  return std::string(what) + ": " + av_text(status);
}

// The encoder's packets so far into the file, in the stream's time.
std::optional<std::string> drain(AVFormatContext* format, Encoding& e, AVPacket* packet,
                                 const Sink& sink) {
  for (;;) {
    const int status = avcodec_receive_packet(e.codec.get(), packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
    if (status < 0) return "cannot encode: " + av_text(status);
    av_packet_rescale_ts(packet, e.codec->time_base, e.stream->time_base);
    packet->stream_index = e.stream->index;
    const int written = av_interleaved_write_frame(format, packet);
    if (written < 0) return sink.failure ? *sink.failure : "cannot write: " + av_text(written);
  }
}

std::optional<std::string> send(AVFormatContext* format, Encoding& e, AVFrame* frame,
                                AVPacket* packet, const Sink& sink) {
  if (auto problem = failed(avcodec_send_frame(e.codec.get(), frame), "cannot encode"))
    return problem;
  return drain(format, e, packet, sink);
}

std::optional<std::string> open_video(AVFormatContext* format, const AVCodec* codec, Encoding& e) {
  e.codec.reset(avcodec_alloc_context3(codec));
  if (!e.codec) return std::string("out of memory");
  AVCodecContext* c = e.codec.get();
  c->width = screen::WIDTH;
  c->height = screen::HEIGHT;
  c->time_base = AVRational{1, static_cast<int>(VIDEO_FPS)};
  c->framerate = AVRational{static_cast<int>(VIDEO_FPS), 1};
  c->pix_fmt = pixel_format(codec);
  c->gop_size = KEY_FRAME_EVERY;
  c->sample_aspect_ratio = AVRational{1, 1};
  // The songs are made at once, a song on each core: one thread an encoder.
  c->thread_count = 1;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (std::string_view(codec->name) == "libx264" || std::string_view(codec->name) == "libx264rgb") {
    av_dict_set(&options, "preset", "medium", 0);
    av_dict_set(&options, "crf", "18", 0);
  }
  const int opened = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (auto problem = failed(opened, "cannot open the video encoder")) return problem;
  e.stream = avformat_new_stream(format, nullptr);
  if (e.stream == nullptr) return std::string("out of memory");
  e.stream->time_base = c->time_base;
  e.stream->avg_frame_rate = c->framerate;
  e.stream->sample_aspect_ratio = c->sample_aspect_ratio;
  return failed(avcodec_parameters_from_context(e.stream->codecpar, c),
                "cannot describe the video");
}

std::optional<std::string> open_audio(AVFormatContext* format, Encoding& e) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return std::string("this build's libavcodec has no AAC encoder");
  e.codec.reset(avcodec_alloc_context3(codec));
  if (!e.codec) return std::string("out of memory");
  AVCodecContext* c = e.codec.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = SAMPLE_RATE;
  av_channel_layout_default(&c->ch_layout, CHANNELS);
  c->bit_rate = AAC_BIT_RATE;
  c->time_base = AVRational{1, SAMPLE_RATE};
  c->thread_count = 1;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (auto problem = failed(avcodec_open2(c, codec, nullptr), "cannot open the AAC encoder"))
    return problem;
  e.stream = avformat_new_stream(format, nullptr);
  if (e.stream == nullptr) return std::string("out of memory");
  e.stream->time_base = c->time_base;
  return failed(avcodec_parameters_from_context(e.stream->codecpar, c),
                "cannot describe the audio");
}

// The screen, pack by pack, as frames: frame k shows what the packs before k's time drew, as
// a player shows it then.
struct Pictures {
  std::span<const std::uint8_t> cdg;
  screen::Screen screen;
  screen::DrawCounts counts;
  std::size_t drawn = 0;
  std::unique_ptr<SwsContext, FreeScaler> scaler;
  std::optional<std::uint64_t> converted;  // the packs drawn when the frame was last converted

  // Draws the packs before frame k's time.
  void draw_to(std::uint64_t k) {
    const std::size_t packs = cdg.size() / PACK_SIZE;
    const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(k * PACKS_PER_FRAME, packs));
    for (; drawn < to; ++drawn) {
      Pack pack;
      std::copy_n(cdg.begin() + static_cast<std::ptrdiff_t>(drawn * PACK_SIZE), PACK_SIZE,
                  pack.begin());
      screen::draw_pack(screen, pack, counts);
    }
  }
};

// The picture converted for the encoder where the packs since the last changed it: most
// frames show what the one before showed.
std::optional<std::string> fill_picture(Pictures& p, AVFrame* frame) {
  if (auto problem = failed(av_frame_make_writable(frame), "out of memory")) return problem;
  if (p.converted && *p.converted == p.counts.drawn) return std::nullopt;
  p.converted = p.counts.drawn;
  const auto rgb = screen::picture_of(p.screen);
  const std::uint8_t* source[1] = {rgb.data()};
  const int stride[1] = {screen::WIDTH * 3};
  sws_scale(p.scaler.get(), source, stride, 0, screen::HEIGHT, frame->data, frame->linesize);
  return std::nullopt;
}

// The song's samples as the encoder takes them, `n` stereo frames at a time as planar floats.
// The rip gives them a whole number of sectors at a time: what a chunk leaves waits for the next.
struct SampleQueue {
  static constexpr std::size_t SECTORS_A_READ = 16;
  const ReadSamples* read = nullptr;
  std::uint64_t left = 0;  // stereo frames not yet read from the rip
  std::vector<std::int16_t> held;
  std::size_t at = 0;  // into `held`, in samples

  std::optional<std::string> take(int n, AVFrame* frame) {
    if (auto problem = failed(av_frame_make_writable(frame), "out of memory")) return problem;
    auto* left_plane = reinterpret_cast<float*>(frame->data[0]);
    auto* right_plane = reinterpret_cast<float*>(frame->data[1]);
    for (int i = 0; i < n; ++i) {
      if (at == held.size()) {
        if (auto problem = refill()) return problem;
      }
      left_plane[i] = static_cast<float>(held[at]) / 32768.0F;
      right_plane[i] = static_cast<float>(held[at + 1]) / 32768.0F;
      at += CHANNELS;
    }
    frame->nb_samples = n;
    return std::nullopt;
  }

  std::optional<std::string> refill() {
    constexpr std::uint64_t FRAMES_A_READ = SECTORS_A_READ * rip::FRAMES_PER_SECTOR;
    const std::uint64_t n = std::min(left, FRAMES_A_READ);
    if (n == 0) return std::string("the rip ended before the song's last sample");
    held.resize(static_cast<std::size_t>(n) * CHANNELS);
    at = 0;
    left -= n;
    return (*read)(held);
  }
};

void pad_with_silence(AVFrame* frame, int from, int to) {
  for (int channel = 0; channel < CHANNELS; ++channel) {
    auto* plane = reinterpret_cast<float*>(frame->data[channel]);
    std::fill(plane + from, plane + to, 0.0F);
  }
  frame->nb_samples = to;
}

std::unique_ptr<AVFrame, FreeFrame> new_frame() {
  return std::unique_ptr<AVFrame, FreeFrame>(av_frame_alloc());
}

}  // namespace

VideoEncoder choose_video_encoder(const std::string& asked) {
  // The libraries' own lines would come between the run's: what fails is said by the run.
  av_log_set_level(AV_LOG_QUIET);
  if (!asked.empty()) {
    const AVCodec* codec = avcodec_find_encoder_by_name(asked.c_str());
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO)
      return {{}, {}, "this build's libavcodec has no video encoder \"" + asked + "\""};
    return {asked, {}, {}};
  }
  if (avcodec_find_encoder_by_name("libx264")) return {"libx264", {}, {}};
  if (const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264)) return {h264->name, {}, {}};
  if (const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4))
    return {mpeg4->name,
            "this build's libavcodec has no H.264 encoder: the videos are MPEG-4 Part 2",
            {}};
  return {{}, {}, "this build's libavcodec has neither an H.264 nor an MPEG-4 encoder"};
}

std::optional<std::string> write_video(const VideoRequest& request, const Tags& tags,
                                       std::span<const std::uint8_t> cdg, std::uint64_t frames,
                                       const ReadSamples& read, const WriteAt& write) {
  const AVCodec* codec = avcodec_find_encoder_by_name(request.encoder.c_str());
  if (codec == nullptr) return "this build's libavcodec has no encoder \"" + request.encoder + "\"";
  AVFormatContext* raw_format = nullptr;
  const char* muxer = request.form == VideoForm::MKV ? "matroska" : "mp4";
  if (auto problem = failed(avformat_alloc_output_context2(&raw_format, nullptr, muxer, nullptr),
                            "cannot make the video"))
    return problem;
  std::unique_ptr<AVFormatContext, FreeFormat> format(raw_format);
  Sink sink;
  sink.write = &write;
  auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
  if (buffer == nullptr) return std::string("out of memory");
  std::unique_ptr<AVIOContext, FreeIo> io(
      avio_alloc_context(buffer, IO_BUFFER, 1, &sink, nullptr, put_bytes, seek_to));
  if (!io) {
    av_free(buffer);
    return std::string("out of memory");
  }
  io->seekable = AVIO_SEEKABLE_NORMAL;
  format->pb = io.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  put_tags(format->metadata, tags);

  Encoding video, audio;
  if (auto problem = open_video(format.get(), codec, video)) return problem;
  if (auto problem = open_audio(format.get(), audio)) return problem;
  if (auto problem = failed(avformat_write_header(format.get(), nullptr), "cannot begin the video"))
    return sink.failure ? sink.failure : problem;

  Pictures pictures;
  pictures.cdg = cdg;
  pictures.scaler.reset(sws_getContext(screen::WIDTH, screen::HEIGHT, AV_PIX_FMT_RGB24,
                                       screen::WIDTH, screen::HEIGHT, video.codec->pix_fmt,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr));
  auto picture = new_frame(), samples = new_frame();
  std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
  if (!pictures.scaler || !picture || !samples || !packet) return std::string("out of memory");
  picture->format = video.codec->pix_fmt;
  picture->width = screen::WIDTH;
  picture->height = screen::HEIGHT;
  samples->format = AV_SAMPLE_FMT_FLTP;
  samples->sample_rate = SAMPLE_RATE;
  av_channel_layout_default(&samples->ch_layout, CHANNELS);
  const int chunk_frames = audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
  samples->nb_samples = chunk_frames;
  if (auto problem = failed(av_frame_get_buffer(picture.get(), 0), "out of memory")) return problem;
  if (auto problem = failed(av_frame_get_buffer(samples.get(), 0), "out of memory")) return problem;

  // Exactly as long as the audio: the last frame is the one the last sample falls in.
  const std::uint64_t pictures_total =
      (frames * VIDEO_FPS + static_cast<std::uint64_t>(SAMPLE_RATE) - 1) /
      static_cast<std::uint64_t>(SAMPLE_RATE);
  SampleQueue queue{&read, frames, {}, 0};
  std::uint64_t next_picture = 0, samples_done = 0;
  // In time order, so that the muxer holds little: a picture where it is due before the audio.
  while (next_picture < pictures_total || samples_done < frames) {
    const bool picture_due =
        next_picture < pictures_total &&
        (samples_done >= frames ||
         next_picture * static_cast<std::uint64_t>(SAMPLE_RATE) <= samples_done * VIDEO_FPS);
    if (picture_due) {
      pictures.draw_to(next_picture);
      if (auto problem = fill_picture(pictures, picture.get())) return problem;
      picture->pts = static_cast<std::int64_t>(next_picture++);
      if (auto problem = send(format.get(), video, picture.get(), packet.get(), sink))
        return problem;
      continue;
    }
    const int n = static_cast<int>(
        std::min<std::uint64_t>(frames - samples_done, static_cast<std::uint64_t>(chunk_frames)));
    if (auto problem = queue.take(n, samples.get())) return problem;
    // An encoder that takes no short last frame has it filled out with silence.
    if (n < chunk_frames && !(audio.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
      pad_with_silence(samples.get(), n, chunk_frames);
    samples->pts = static_cast<std::int64_t>(samples_done);
    samples_done += static_cast<std::uint64_t>(n);
    if (auto problem = send(format.get(), audio, samples.get(), packet.get(), sink)) return problem;
  }
  if (auto problem = send(format.get(), video, nullptr, packet.get(), sink)) return problem;
  if (auto problem = send(format.get(), audio, nullptr, packet.get(), sink)) return problem;
  if (auto problem = failed(av_write_trailer(format.get()), "cannot end the video"))
    return sink.failure ? sink.failure : problem;
  avio_flush(io.get());
  if (sink.failure) return sink.failure;
  return std::nullopt;
}

#endif

}  // namespace tolvex::tracks
