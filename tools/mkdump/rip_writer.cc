/*
 * Turns a dump into the files of a CD rip, held in memory: one raw bin, a CloneCD trio, or a cue
 * sheet with its bins. build_rip makes the drive's read of the subcode, skips the lead-in,
 * converts the program's records to the wanted layout, then joins them with sectors computed from
 * the track plan. From there on record 0 is LBA 0. The cue text and the bins are made separately,
 * so they have to agree on where each file starts and how large each track's sectors are.
 */
#include "mkdump/rip_writer.h"

#include <algorithm>
#include <array>

#include "disc/disc_time.h"
#include "platform/platform.h"
#include "rip/ccd.h"
#include "subcode/deinterleave.h"
#include "toc/toc.h"

namespace tolvex::mkdump {
namespace {

constexpr std::size_t AUDIO_SIZE = 2352;
constexpr std::size_t RAW_SIZE = AUDIO_SIZE + SECTOR_SIZE;
constexpr std::size_t FRAMES = 588;
constexpr std::uint8_t PQ_BITS = P_BIT | Q_BIT;
constexpr int AMPLITUDE = 8000;
constexpr std::size_t CD_TEXT_BYTES = 12;

// --- Sectors ------------------------------------------------------------------------------

// Every sector of the program lies in a track; the last one takes any beyond.
const TrackPlan& track_of(const std::vector<TrackPlan>& tracks, std::int64_t lba) {
  // A track runs from its pregap up to but not including end, so a gap belongs to the track it
  // leads into. The list must not be empty.
  for (const TrackPlan& t : tracks) {
    if (lba >= t.pregap && lba < t.end) return t;
  }
  return tracks.back();
}

void put16(Bytes& out, std::size_t at, std::int16_t value, bool big_endian) {
  // Made unsigned first so that the shift moves plain bits. 0x1234 is stored as 12 34 big-endian
  // and 34 12 otherwise.
  const auto v = static_cast<std::uint16_t>(value);
  out[at + (big_endian ? 1 : 0)] = static_cast<std::uint8_t>(v);
  out[at + (big_endian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
}

// A mode-1 data sector as a drive reads it raw: the sync pattern, its address, then nothing.
void put_data_sector(Bytes& out, std::size_t at, std::int64_t lba) {
  // Zeroing the whole sector first leaves bytes 0 and 11 of the sync at 0 around the ten 0xFF. No
  // error-correction data is worked out, so the bytes from 16 on stay 0.
  std::fill_n(out.begin() + static_cast<long>(at), AUDIO_SIZE, 0);
  std::fill_n(out.begin() + static_cast<long>(at + 1), 10, 0xFF);
  put_bcd_msf(out.data() + at + 12, lba + PREGAP_FRAMES);
  out[at + 15] = 0x01;
}

void put_audio(Bytes& out, std::size_t at, const std::vector<TrackPlan>& tracks, std::int64_t lba,
               bool big_endian) {
  if (track_of(tracks, lba).data) return put_data_sector(out, at, lba);
  for (std::size_t f = 0; f < FRAMES; ++f) {
    put16(out, at + 4 * f, rip_sample(tracks, lba, f, 0), big_endian);
    put16(out, at + 4 * f + 2, rip_sample(tracks, lba, f, 1), big_endian);
  }
}

// One record in `layout`; `window` holds it and the two records after it, which the packs that
// begin in it reach.
void put_record(std::uint8_t* out, std::span<const std::uint8_t> window, RipLayout layout) {
  const SectorBytes record(window.data(), SECTOR_SIZE);
  switch (layout) {
    case RipLayout::INTERLEAVED:
      std::copy(record.begin(), record.end(), out);
      return;
    case RipLayout::RW_ONLY:
      for (std::size_t k = 0; k < SECTOR_SIZE; ++k) out[k] = record[k] & RW_MASK;
      return;
    case RipLayout::SPLIT: {
      const SubRecord split = split_channels(record);
      std::copy(split.begin(), split.end(), out);
      return;
    }
    case RipLayout::PACKS:
    case RipLayout::PACKS_WITH_PQ: {
      // A pack's symbols are spread over the records that follow, so this needs the whole window.
      // With 24 symbols a pack, byte 50 is symbol 2 of pack 2.
      const SectorPacks packs = deinterleave_packs(SymbolWindow(window.data(), WINDOW_SIZE));
      for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
        const auto symbol = static_cast<std::uint8_t>(packs[k / PACK_SIZE][k % PACK_SIZE]);
        // P and Q are not interleaved with the packs, so they come from this record's own byte at
        // the same place.
        out[k] = layout == RipLayout::PACKS
                     ? symbol
                     : static_cast<std::uint8_t>(symbol | (record[k] & PQ_BITS));
      }
      return;
    }
  }
}

// The dump as the drive hands it over: late where asked, two records beyond its end for the
// packs that reach there.
Bytes drive_read(const Dump& dump, const RipOptions& options) {
  Bytes read = options.late.empty() ? dump.subcode : apply_slips(dump.subcode, options.late);
  read.resize(read.size() + 2 * SECTOR_SIZE, 0);
  return read;
}

// --- Text ---------------------------------------------------------------------------------

std::string two_digits(std::int64_t n) {
  std::string text = std::to_string(n);
  if (n < 10) text.insert(text.begin(), '0');
  return text;
}

std::string file_name_of(const std::string& path) {
  return platform::split_path(path).name;
}

// UTF-8 to ISO 8859-1 for CD-Text: what it has no byte for becomes '?'.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    // Three- and four-byte characters lie beyond ISO 8859-1, so each becomes one '?' and is
    // skipped whole.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1) {
      out += static_cast<char>(lead);
    } else if (length == 2 && i + 1 < utf8.size()) {
      // The bytes C3 A9 give C0 | 29 = E9 in hex, the ISO 8859-1 code for an e with an acute
      // accent.
      const unsigned code =
          ((lead & 0x1Fu) << 6) | (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu);
      out += code < 0x100 ? static_cast<char>(code) : '?';
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

const TrackTitle* title_of(const RipOptions& options, std::size_t track) {
  // Tracks count from 1, titles from 0. Null means no title was given; otherwise the pointer leads
  // into options and lasts as long as it does.
  return track >= 1 && track <= options.titles.size() ? &options.titles[track - 1] : nullptr;
}

std::string field_of(const TrackTitle* t, bool performer) {
  return t ? (performer ? t->performer : t->title) : std::string();
}

// CD-Text packs of the titles and performers (a TAB where a track's text is the one before's),
// then the size information that names the character code, ISO 8859-1.
std::vector<std::array<std::uint8_t, 16>> cd_text_packs(const RipOptions& options,
                                                        std::size_t tracks) {
  std::vector<std::array<std::uint8_t, 16>> packs;
  std::uint8_t sequence = 0;
  // The pack types for titles, performers and the disc id. The sequence number runs on from one
  // type to the next.
  for (const std::uint8_t type : {std::uint8_t{0x80}, std::uint8_t{0x81}, std::uint8_t{0x86}}) {
    const bool performer = type == 0x81, disc_id = type == 0x86;
    if (disc_id && options.disc_id.empty()) continue;
    std::string bytes;
    // Closing zeros have an entry too, so a pack can be labelled by its first byte wherever the
    // cut falls.
    std::vector<std::pair<std::uint8_t, std::size_t>> owner;  // per byte: track, position
    // The disc id is the disc's alone: one string, for track 0.
    for (std::size_t t = 0; t <= (disc_id ? 0 : tracks); ++t) {
      std::string text = disc_id
                             ? latin1(options.disc_id)
                             : latin1(field_of(t == 0 ? (options.album ? &*options.album : nullptr)
                                                      : title_of(options, t),
                                               performer));
      // Compared with the earlier track's real text, not its TAB, so three equal titles become the
      // text, TAB, TAB. It starts at track 2 because entry 0 is the album.
      if (t >= 2 && !text.empty() && text == latin1(field_of(title_of(options, t - 1), performer)))
        text.assign(1, '\t');
      // An empty text still gets its zero, which keeps the strings in step with the track numbers.
      text.push_back('\0');
      for (std::size_t k = 0; k < text.size(); ++k)
        owner.push_back({static_cast<std::uint8_t>(t), k});
      bytes += text;
    }
    // Strings run on across packs, and zeros pad the last one. A 13-letter album title puts its
    // last letter first in the second pack, labelled track 0, position 12.
    for (std::size_t at = 0; at < bytes.size(); at += CD_TEXT_BYTES) {
      std::array<std::uint8_t, 16> pack{};
      pack[0] = type;
      pack[1] = owner[at].first;
      pack[2] = sequence++;
      // Capped at 15 to fit in four bits: a pack that starts at position 24 says 15.
      pack[3] = static_cast<std::uint8_t>(std::min<std::size_t>(owner[at].second, 15));
      for (std::size_t k = 0; k < CD_TEXT_BYTES && at + k < bytes.size(); ++k)
        pack[4 + k] = static_cast<std::uint8_t>(bytes[at + k]);
      packs.push_back(pack);
    }
  }
  std::array<std::uint8_t, 16> size{
      0x8F, 0, sequence, 0, 0x00, 1, static_cast<std::uint8_t>(tracks)};
  packs.push_back(size);
  return packs;
}

std::string ccd_text(const Dump& dump, const RipOptions& options) {
  const bool titled = !options.titles.empty() || options.album || !options.disc_id.empty();
  rip::CcdDisc disc;
  for (const TrackPlan& t : dump.tracks) {
    disc.tracks.push_back(
        {t.number, static_cast<std::uint8_t>(t.data ? DATA_TRACK_CONTROL : 0), t.start, t.pregap});
  }
  disc.lead_out = static_cast<std::int64_t>(dump.program_sectors);
  // The lead-out takes the last track's control, so there must be at least one track.
  disc.lead_out_control = disc.tracks.back().control;
  if (titled) disc.cd_text = cd_text_packs(options, dump.tracks.size());
  return rip::ccd_text(disc);
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

void cue_titles(std::string& text, const TrackTitle* t, const char* indent) {
  if (!t) return;
  // Titles go in as given, without the ISO 8859-1 step CD-Text takes, and an empty one gets no
  // line.
  if (!t->title.empty()) text += std::string(indent) + "TITLE " + quoted(t->title) + "\r\n";
  if (!t->performer.empty())
    text += std::string(indent) + "PERFORMER " + quoted(t->performer) + "\r\n";
}

// A track's sectors: CDG, or raw mode-1 data.
std::size_t sector_size(const TrackPlan& t) {
  // Data sectors carry no subchannel in a cue sheet's bin, so a mixed file has sectors of two
  // sizes.
  return t.data ? AUDIO_SIZE : RAW_SIZE;
}

std::string cue_text(const Dump& dump, const RipOptions& options,
                     const std::vector<std::string>& bins) {
  const auto& tracks = dump.tracks;
  const std::string type = options.big_endian ? " MOTOROLA" : " BINARY";
  std::string text = "REM COMMENT \"tolvex-mkdump\"\r\n";
  if (options.disc_id.size() == 13 && std::all_of(options.disc_id.begin(), options.disc_id.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
    text += "CATALOG " + options.disc_id + "\r\n";
  cue_titles(text, options.album ? &*options.album : nullptr, "");
  // The per-track form with a single track also has one bin, and is then written as one file.
  const bool per_track = bins.size() > 1;
  // Per track, the gaps go with the track before, as audio rippers write them by default: a
  // file from a track's index 1 to the next one's.
  std::int64_t file_start = 0;
  text += "FILE " + quoted(file_name_of(bins[0])) + type + "\r\n";
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const TrackPlan& t = tracks[k];
    text += "  TRACK " + two_digits(t.number) + (t.data ? " MODE1/2352" : " CDG") + "\r\n";
    cue_titles(text, title_of(options, t.number), "    ");
    // Written before the FILE line changes, so the gap is timed in the previous track's file. With
    // track 1 from 0, a pregap at 1000 and index 1 at 1150, INDEX 00 is sector 1000 of the first
    // file and INDEX 01 sector 0 of the second; in a single file they are 1000 and 1150.
    if (t.pregap < t.start) text += "    INDEX 00 " + cue_msf_text(t.pregap - file_start) + "\r\n";
    if (per_track && k > 0) {
      text += "FILE " + quoted(file_name_of(bins[k])) + type + "\r\n";
      file_start = t.start;
    }
    text += "    INDEX 01 " + cue_msf_text(t.start - file_start) + "\r\n";
  }
  return text;
}

// Sectors [first, end) as a cue sheet's file holds them, each in its track's format.
Bytes cue_bin(const Dump& dump, const Bytes& records, const RipOptions& options, std::int64_t first,
              std::int64_t end) {
  std::size_t bytes = 0;
  for (std::int64_t lba = first; lba < end; ++lba) bytes += sector_size(track_of(dump.tracks, lba));
  Bytes out(bytes, 0);
  std::size_t at = 0;
  for (std::int64_t lba = first; lba < end; ++lba) {
    const TrackPlan& t = track_of(dump.tracks, lba);
    put_audio(out, at, dump.tracks, lba, options.big_endian);
    if (!t.data) {
      // records starts at LBA 0 whatever first is, so the source is found by LBA while at counts
      // within this file.
      const std::size_t from = static_cast<std::size_t>(lba) * SECTOR_SIZE;
      std::copy_n(records.begin() + static_cast<long>(from), SECTOR_SIZE,
                  out.begin() + static_cast<long>(at + AUDIO_SIZE));
    }
    at += sector_size(t);
  }
  return out;
}

}  // namespace

// Each record is read with WINDOW_SIZE bytes from its start, so subcode must go on past the last
// counted record; the two that drive_read adds see to that.
Bytes subchannel_in_layout(std::span<const std::uint8_t> subcode, std::size_t count,
                           RipLayout layout) {
  Bytes records(count * SECTOR_SIZE, 0);
  for (std::size_t s = 0; s < count; ++s)
    put_record(records.data() + s * SECTOR_SIZE, subcode.subspan(s * SECTOR_SIZE, WINDOW_SIZE),
               layout);
  return records;
}

std::int16_t rip_sample(const std::vector<TrackPlan>& tracks, std::int64_t lba, std::size_t frame,
                        int channel) {
  // This channel names the sector: each frame holds the low 15 bits of the LBA, in gaps too, so a
  // misplaced sector shows. The values repeat after 32768 sectors.
  if (channel == 1) return static_cast<std::int16_t>(lba & 0x7FFF);
  const TrackPlan& track = track_of(tracks, lba);
  if (track.data || lba < track.start || lba >= track.end) return 0;
  // The period tells the tracks apart: 48 frames for track 1, 56 for track 2.
  const auto period = static_cast<std::int64_t>(40 + 8 * track.number);
  const std::int64_t at =
      (lba * static_cast<std::int64_t>(FRAMES) + static_cast<std::int64_t>(frame)) % period;
  // A triangle wave. For track 1, at = 0 gives -8000, at = 12 gives 12 * 32000 / 48 - 8000 = 0,
  // and at = 24 gives the peak of 8000.
  const std::int64_t rise = at < period / 2 ? at : period - at;
  return static_cast<std::int16_t>(rise * 4 * AMPLITUDE / period - AMPLITUDE);
}

// build_rip takes these names by position: a sheet comes before its data files, and the bins
// follow track order.
std::vector<std::string> rip_file_names(const std::string& name, RipForm form, std::size_t tracks) {
  switch (form) {
    case RipForm::CLONE_CD:
      return {name + ".ccd", name + ".img", name + ".sub"};
    case RipForm::CUE:
      return {name + ".cue", name + ".bin"};
    case RipForm::CUE_PER_TRACK: {
      std::vector<std::string> names{name + ".cue"};
      for (std::size_t k = 1; k <= tracks; ++k)
        names.push_back(name + " (Track " + two_digits(static_cast<std::int64_t>(k)) + ").bin");
      return names;
    }
    case RipForm::RAW96:
      return {name + ".bin"};
  }
  return {};
}

std::vector<RipFile> build_rip(const Dump& dump, const RipOptions& options,
                               const std::string& name) {
  const std::vector<std::string> names = rip_file_names(name, options.form, dump.tracks.size());
  const Bytes read = drive_read(dump, options);
  const auto sectors = static_cast<std::int64_t>(dump.program_sectors);
  // Skips the lead-in, so the dump must hold LBA_OFFSET records before LBA 0. This is a view into
  // read, which has to outlive it.
  const std::span<const std::uint8_t> program =
      std::span(read).subspan(static_cast<std::size_t>(LBA_OFFSET) * SECTOR_SIZE);
  // CloneCD's .sub has a fixed layout, so options.layout is not looked at for that form.
  const Bytes records =
      subchannel_in_layout(program, static_cast<std::size_t>(sectors),
                           options.form == RipForm::CLONE_CD ? RipLayout::SPLIT : options.layout);
  std::vector<RipFile> files;
  switch (options.form) {
    case RipForm::RAW96: {
      Bytes bin(static_cast<std::size_t>(sectors) * RAW_SIZE, 0);
      for (std::int64_t lba = 0; lba < sectors; ++lba) {
        const std::size_t at = static_cast<std::size_t>(lba) * RAW_SIZE;
        put_audio(bin, at, dump.tracks, lba, false);
        // Data sectors get their subchannel here too, unlike in cue_bin, so each sector's place is
        // simply lba * RAW_SIZE.
        std::copy_n(records.begin() + lba * static_cast<std::int64_t>(SECTOR_SIZE), SECTOR_SIZE,
                    bin.begin() + static_cast<long>(at + AUDIO_SIZE));
      }
      files.push_back({names[0], std::move(bin)});
      break;
    }
    case RipForm::CLONE_CD: {
      const std::string ccd = ccd_text(dump, options);
      Bytes img(static_cast<std::size_t>(sectors) * AUDIO_SIZE, 0);
      Bytes sub(static_cast<std::size_t>(sectors) * SECTOR_SIZE, 0);
      for (std::int64_t lba = 0; lba < sectors; ++lba) {
        put_audio(img, static_cast<std::size_t>(lba) * AUDIO_SIZE, dump.tracks, lba, false);
        std::copy_n(records.begin() + lba * static_cast<std::int64_t>(SECTOR_SIZE), SECTOR_SIZE,
                    sub.begin() + lba * static_cast<std::int64_t>(SECTOR_SIZE));
      }
      files.push_back({names[0], Bytes(ccd.begin(), ccd.end())});
      files.push_back({names[1], std::move(img)});
      files.push_back({names[2], std::move(sub)});
      break;
    }
    case RipForm::CUE:
    case RipForm::CUE_PER_TRACK: {
      const std::vector<std::string> bins(names.begin() + 1, names.end());
      const std::string cue = cue_text(dump, options, bins);
      files.push_back({names[0], Bytes(cue.begin(), cue.end())});
      if (bins.size() == 1) {
        files.push_back({bins[0], cue_bin(dump, records, options, 0, sectors)});
        break;
      }
      for (std::size_t k = 0; k < dump.tracks.size(); ++k) {
        // These borders must match file_start in cue_text. The first file starts at 0 and keeps
        // its own pregap, and each later one starts at its track's index 1. Starts of 0 and 1150
        // in 3000 sectors give 0 to 1149 and 1150 to 2999.
        const std::int64_t first = k == 0 ? 0 : dump.tracks[k].start;
        const std::int64_t end = k + 1 < dump.tracks.size() ? dump.tracks[k + 1].start : sectors;
        files.push_back({bins[k], cue_bin(dump, records, options, first, end)});
      }
      break;
    }
  }
  return files;
}

}  // namespace tolvex::mkdump
