/*
 * Turns a rip or a subchannel dump of a disc into karaoke files, one set for each song. read_disc
 * gathers tracks, titles and options into a Disc, cuts a Song from each chosen audio track, names
 * the outputs and settles what to do with files that already stand; a Failure on the way ends up
 * in disc.error. make_songs then lets several threads claim songs by index, and each writes its
 * own song's files and counts. Songs and the song list refer to files by index into disc.outputs,
 * so the order song_extensions gives must match the one the writers expect. report_lines sums up
 * the counts afterwards.
 */
#include "tracks/tracks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include "companion/companion.h"
#include "disc/disc_time.h"
#include "platform/io.h"
#include "rip/encoding.h"
#include "screen/png_out.h"
#include "screen/screen.h"
#include "screen/sheet.h"
#include "stats/stats.h"
#include "subcode/scan.h"
#include "text/failure.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "toc/toc.h"
#include "tracks/names.h"
#include "tracks/zip_out.h"

namespace tolvex::tracks {

// The name may hold one folder level with '/', which is turned into the platform's separator. An
// empty folder gives a relative path, and a folder that already ends in a separator gets no second
// one: "/" and "a" make "/a".
NativeString in_folder(const NativeString& folder, const std::string& name) {
  // Windows takes '/' as well, but a message showing both is a puzzle: its own separator.
  const char separator = NATIVE_PATH_STYLE == PathStyle::WINDOWS ? '\\' : '/';
  NativeString within = name;
  std::replace(within.begin(), within.end(), '/', separator);
  if (folder.empty()) return within;
  const char last = folder.back();
  const bool separated = last == '/' || (NATIVE_PATH_STYLE == PathStyle::WINDOWS && last == '\\');
  NativeString path = folder;
  if (!separated) path += separator;
  return path + within;
}

namespace {

constexpr std::uint64_t TITLES_SIZE_LIMIT = 1 << 20;
constexpr std::size_t PACK_SPAN = 2;      // the packs of a sector end two sectors on
constexpr int SCRATCH_ATTEMPTS = 100000;  // numbered beyond the set's own temporaries

std::string two_digits(std::int64_t n) {
  std::string text = std::to_string(n);
  if (n < 10) text.insert(text.begin(), '0');
  return text;
}

// --- The disc -----------------------------------------------------------------------------

struct DiscTrack {
  unsigned number = 0;
  bool data = false;
  std::int64_t start = 0;
  // Empty for a dump, and for a rip's track that has none known; cut_songs then uses the start
  // instead.
  std::optional<std::int64_t> pregap;
  std::string title, performer;
};

void read_rip(const TracksRequest& request, Disc& disc, std::vector<DiscTrack>& tracks) {
  rip::OpenedRip opened = rip::open_rip(request.input);
  // fail leaves by throwing a Failure, which read_disc catches, so the code after such a check can
  // rely on what was checked.
  if (!opened.rip) fail(opened.error);
  rip::Rip& rip = *opened.rip;
  disc.inputs = rip.files;
  rip::PlacedSubchannel placed = rip::read_subchannel(rip, request.sub_offset);
  if (!placed.error.empty()) fail(placed.error);
  // Has to come before the notices and the tracks are copied out below, since it works on the rip
  // itself and the copies would not follow.
  rip::take_q_tracks(rip, placed);
  disc.notices = rip.notices;
  disc.notices.insert(disc.notices.end(), placed.notices.begin(), placed.notices.end());
  disc.subcode = std::move(placed.subcode);
  disc.slips = placed.slips;
  disc.lead_out = rip.end;
  disc.album = rip.title;
  disc.album_performer = rip.performer;
  disc.disc_id = rip.disc_id;
  disc.year = rip.year;
  for (const rip::Track& t : rip.tracks) {
    tracks.push_back(
        {t.number, (t.control & DATA_TRACK_CONTROL) != 0, t.start, t.pregap, t.title, t.performer});
  }
  // Last, because `rip` refers into `opened` and the lines above still read from it.
  disc.rip = std::move(rip);
}

void read_dump(const TracksRequest& request, Disc& disc, std::vector<DiscTrack>& tracks) {
  companion::DumpFiles dump = companion::read_dump_files(request.input);
  // Set before the checks below, so that the Disc names its input files even when one of them ends
  // the reading.
  disc.inputs = {dump.subcode_path, dump.toc_path};
  if (dump.problem) fail(*dump.problem);
  if (!dump.toc) fail(show_path(dump.toc_path) + ": not there: a dump's tracks come from its .toc");
  const TocResult toc = parse_toc(*dump.toc);
  if (!toc.ok) fail(show_path(dump.toc_path) + ": " + toc.error);
  // tolvex itself takes any lead-out; a song of a disc ends within the 100 minutes it holds.
  if (toc.lead_out > static_cast<std::uint64_t>(MOST_DISC_SECTORS))
    fail(show_path(dump.toc_path) + ": its lead-out lies " + std::to_string(toc.lead_out) +
         " sectors on, more than the " + std::to_string(MOST_DISC_SECTORS) +
         " of 100 minutes that a disc holds");
  disc.subcode.assign(dump.subcode.begin(), dump.subcode.end());
  disc.lead_out = toc.lead_out;
  for (const TocTrack& t : toc.tracks)
    tracks.push_back({t.number, (t.control & DATA_TRACK_CONTROL) != 0, t.start, {}, {}, {}});
  // In order of start rather than of number, so that the songs of a dump come out in the order
  // they lie on the disc.
  std::sort(tracks.begin(), tracks.end(),
            [](const DiscTrack& a, const DiscTrack& b) { return a.start < b.start; });
}

// A rip is named by its control file or sheet, or is a raw file; anything else names a dump.
bool names_a_rip(const NativeString& input) {
  // The extension settles the known kinds without touching the disk. Any other name counts as a
  // rip only if it opens as a regular file; a base name with no such file goes to read_dump.
  const std::string extension = rip::lowered_extension(input);
  if (extension == ".ccd" || extension == ".cue") return true;
  if (extension == ".subcode" || extension == ".toc") return false;
  const platform::OpenResult opened = platform::open_for_reading(input);
  if (opened.error) return false;
  const platform::InfoResult info = platform::file_info(opened.file);
  platform::close_file(opened.file);
  return !info.error && info.info.regular;
}

// A video takes the rip's audio: a dump has none. With --audio none it is the song's one file.
void choose_video(const TracksRequest& request, Disc& disc) {
  if (request.video == VideoForm::NONE) return;
  const std::string option = std::string("--video ") + video_extension(request.video);
  if (!video_available()) {
#ifdef _WIN32
    fail("the Windows build has no libavcodec, so " + option +
         " cannot be written: the Linux build writes videos");
#else
    fail("this build has no libavcodec, so " + option + " cannot be written");
#endif
  }
  if (!disc.rip || disc.rip->audio.empty())
    fail(show_path(request.input) + ": holds no audio, which " + option + " needs");
  if (disc.zip && disc.audio == AudioForm::NONE)
    fail("--zip holds a song's .cdg and its audio, and --audio none " + option +
         " makes the video alone: give one of them");
  // Settled once for the whole disc: the encoder's name is stored in disc.video, and each song's
  // video is made from that request.
  const VideoEncoder encoder = choose_video_encoder(request.video_encoder);
  if (!encoder.problem.empty()) fail(encoder.problem + ", so " + option + " cannot be written");
  if (!encoder.notice.empty()) disc.notices.push_back(encoder.notice);
  disc.video = VideoRequest{request.video, encoder.name};
}

// True where the video replaces the .cdg and the audio. song_extensions and make_song both ask
// this, so that the files named are the files written.
bool video_alone(const Disc& disc) {
  return disc.video.form != VideoForm::NONE && disc.audio == AudioForm::NONE;
}

void choose_audio(const TracksRequest& request, Disc& disc) {
  const bool has_audio = disc.rip && !disc.rip->audio.empty();
  // Without --audio, a rip with audio gives MP3 and anything else gives the .cdg alone. An
  // explicit choice is kept, and refused below if there is no audio to fill it.
  disc.audio = request.audio.value_or(has_audio ? AudioForm::MP3 : AudioForm::NONE);
  disc.mp3_kbps = request.mp3_kbps;
  disc.zip = request.zip;
  disc.preview = request.preview;
  disc.beyond_repair = request.beyond_repair;
  if (disc.preview && !screen::png_available())
    fail("this build has no libpng, so --preview cannot be written");
  if (disc.audio != AudioForm::NONE && !has_audio) {
    fail(show_path(request.input) +
         (disc.rip ? std::string(": holds no audio (a CloneCD image without its .img)")
                   : std::string(": a dump holds no audio")) +
         ", so --audio none is the one to give");
  }
  if (!audio_available(disc.audio)) {
    fail(std::string("this build has no ") + audio_library(disc.audio) + ", so --audio " +
         audio_extension(disc.audio) + " cannot be written");
  }
  if (disc.zip && !zip_available())
    fail("this build has no zip library, so --zip cannot be written");
  // Comes last, since it tests the audio and zip choices made above.
  choose_video(request, disc);
}

std::vector<TitleLine> titles_from_file(const NativeString& path) {
  // A file over the limit of 1 << 20 bytes (1 MiB) is refused by the reader and not cut short.
  const SmallRead read = read_small_file(path, TITLES_SIZE_LIMIT);
  if (read.problem) fail(*read.problem);
  const TitlesFile titles = parse_titles(read.text);
  if (!titles.error.empty())
    fail(show_path(path) + (titles.line ? ", line " + std::to_string(titles.line) : "") + ": " +
         titles.error);
  return titles.lines;
}

// Without a list all tracks are chosen, data tracks included; cut_songs sorts those out. The list
// comes back sorted and without repeats, so "3,1,3" yields track 1 and then track 3.
std::vector<DiscTrack> chosen_tracks(const TracksRequest& request,
                                     const std::vector<DiscTrack>& tracks) {
  if (!request.track_list) return tracks;
  const TrackList list = parse_track_list(*request.track_list);
  if (!list.error.empty()) fail("--tracks " + show_path(*request.track_list) + ": " + list.error);
  std::vector<DiscTrack> chosen;
  for (const unsigned number : list.numbers) {
    const auto found = std::find_if(tracks.begin(), tracks.end(),
                                    [&](const DiscTrack& t) { return t.number == number; });
    if (found == tracks.end()) {
      fail("--tracks names track " + std::to_string(number) + ", which is not on the disc (" +
           count_of(tracks.size(), "track") + ")");
    }
    chosen.push_back(*found);
  }
  return chosen;
}

// Karaoke hosts sort by "SC8123-01 - Performer - Title": where the disc has an id, it leads.
std::string default_pattern(const Song& song, bool disc_id) {
  const std::string number = disc_id ? "%d-%n" : "%n";
  if (song.title.empty()) return number;
  return number + (song.performer.empty() ? " - %t" : " - %a - %t");
}

// A song's folder level and file name from the pattern, each part made safe: a file part whose
// fields are all empty here is the track's number, a folder part of empty fields is left out.
std::string song_name(const TracksRequest& request, const Disc& disc, const Song& song) {
  const NameFields fields{song.number,    disc.track_count, song.title,
                          song.performer, disc.album,       disc.disc_id};
  // Kept in a local because `parts` below holds views into it.
  const std::string pattern =
      request.pattern.value_or(default_pattern(song, !disc.disc_id.empty()));
  const PatternParts parts = pattern_parts(pattern);
  const std::string number = two_digits(song.number);
  // The number serves twice: as the whole name when the part's fields are all empty, and as the
  // fallback when safe_stem has nothing left of the text.
  std::string name = fields_all_empty(parts.file, fields)
                         ? number
                         : safe_stem(tidy_separators(expand_pattern(parts.file, fields)), number);
  if (!parts.folder.empty() && !fields_all_empty(parts.folder, fields)) {
    // An empty fallback here means that no folder level is made, where a file must have a name at
    // all costs.
    const std::string folder = safe_stem(tidy_separators(expand_pattern(parts.folder, fields)), "");
    if (!folder.empty()) name = folder + "/" + name;
  }
  return name;
}

// A song's files, in the order of its outputs: the .zip, or the .cdg and its audio (neither
// where the video is the song's one file); then the video and the preview.
std::vector<std::string> song_extensions(const Disc& disc) {
  std::vector<std::string> extensions;
  if (disc.zip) {
    extensions.push_back("zip");
  } else if (!video_alone(disc)) {
    extensions.push_back("cdg");
    if (disc.audio != AudioForm::NONE) extensions.push_back(audio_extension(disc.audio));
  }
  if (disc.video.form != VideoForm::NONE) extensions.push_back(video_extension(disc.video.form));
  if (disc.preview) extensions.push_back("png");
  return extensions;
}

void name_songs(const TracksRequest& request, Disc& disc) {
  std::vector<std::string> names;
  for (const Song& song : disc.songs) names.push_back(song_name(request, disc, song));
  // Compared with the folder level included, so that "A/01" and "B/01" both keep their names.
  names = distinct_stems(std::move(names));
  for (std::size_t k = 0; k < disc.songs.size(); ++k) {
    Song& song = disc.songs[k];
    // The one '/' here is the one song_name put in, as safe_stem turns a slash inside a title into
    // '_'.
    const auto slash = names[k].find('/');
    song.folder = slash == std::string::npos ? std::string() : names[k].substr(0, slash);
    song.stem = slash == std::string::npos ? names[k] : names[k].substr(slash + 1);
    // Each folder is listed once, in the order of the first song that needs it.
    if (!song.folder.empty() &&
        std::find(disc.folders.begin(), disc.folders.end(), song.folder) == disc.folders.end())
      disc.folders.push_back(song.folder);
    for (const std::string& extension : song_extensions(disc)) {
      // The index is taken before the push, so it is the one the path is about to get.
      song.outputs.push_back(disc.outputs.size());
      disc.outputs.push_back(in_folder(request.folder, names[k] + "." + extension));
    }
  }
}

// The song list is named for the disc: its id, else its title, else the rip's own name.
void name_list(const TracksRequest& request, Disc& disc) {
  const std::string stem = platform::split_path(request.input).name;
  // rfind gives npos for a name without a dot, and the min turns that into the full length:
  // "disc.cue" gives "disc", "disc" stays whole.
  const std::string own = stem.substr(0, std::min(stem.rfind('.'), stem.size()));
  const std::string name = safe_stem(!disc.disc_id.empty() ? disc.disc_id
                                     : !disc.album.empty() ? disc.album
                                                           : own,
                                     "songs");
  // The playlist is first and the table second; make_songs and report_lines read disc.list[0] and
  // disc.list[1] by that order.
  for (const char* extension : {".m3u8", ".csv"}) {
    disc.list.push_back(disc.outputs.size());
    disc.outputs.push_back(in_folder(request.folder, name + extension));
  }
}

// "\"a\"", "\"a\" and \"b\"", "\"a\", \"b\" and \"c\"".
std::string paths_text(const std::vector<NativeString>& paths) {
  std::string text;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // The last path gets " and ", the ones between get ", ", and a single path gets neither.
    if (k != 0) text += k + 1 == paths.size() ? " and " : ", ";
    text += show_path(paths[k]);
  }
  return text;
}

// A group's files (a song's, or the song list's) that stand in the folder already. A folder, a
// FIFO or a device of such a name is none: the frame refuses it.
std::vector<NativeString> standing_files(const Disc& disc, const std::vector<std::size_t>& group) {
  std::vector<NativeString> standing;
  for (const std::size_t k : group) {
    if (platform::output_target(disc.outputs[k]).kind == platform::TargetKind::PLAIN_FILE)
      standing.push_back(disc.outputs[k]);
  }
  return standing;
}

// What the request makes of a group whose files stand: said, for the run to be refused; left as
// it stands (false: the group is not made); or replaced, and said in the report.
bool make_over_standing(const TracksRequest& request, Disc& disc, const std::string& group,
                        const std::vector<NativeString>& standing, const char* left) {
  // A group with nothing standing is made whatever the request says about existing files.
  if (standing.empty()) return true;
  const std::string there = group + ": " + paths_text(standing) +
                            (standing.size() == 1 ? " is" : " are") + " there already";
  switch (request.existing) {
    case ExistingSongs::REFUSE:
      // Returns true although the run will be refused, so that settle_existing goes on and gathers
      // all the standing songs for one message.
      disc.standing.push_back(there);
      return true;
    case ExistingSongs::SKIP:
      disc.notices.push_back(there + ": " + left);
      return false;
    case ExistingSongs::REPLACE:
      disc.replaced.insert(disc.replaced.end(), standing.begin(), standing.end());
      return true;
  }
  return true;
}

// A group's outputs moved to the end of `outputs`: their new indices.
std::vector<std::size_t> moved(const Disc& disc, const std::vector<std::size_t>& group,
                               std::vector<NativeString>& outputs) {
  // disc.outputs is only read here. If a first song with files 0 and 1 is skipped, the next one's
  // files 2 and 3 become 0 and 1 in the new vector, so old indices must not be used with it.
  std::vector<std::size_t> kept;
  for (const std::size_t k : group) {
    kept.push_back(outputs.size());
    outputs.push_back(disc.outputs[k]);
  }
  return kept;
}

// Songs whose files stand in the folder already, most often another disc's of the same names:
// each said and the run refused, or left as they stand and not made, or replaced and said. The
// song list follows the same rule.
void settle_existing(const TracksRequest& request, Disc& disc) {
  std::vector<Song> made;
  std::vector<NativeString> outputs;
  // Songs are moved out of disc.songs as they are kept, so the old vector must not be read again
  // before it is replaced below.
  for (Song& song : disc.songs) {
    if (!make_over_standing(request, disc, "track " + two_digits(song.number),
                            standing_files(disc, song.outputs), "the song is left as it stands")) {
      ++disc.skipped;
      continue;
    }
    song.outputs = moved(disc, song.outputs, outputs);
    made.push_back(std::move(song));
  }
  // Counted before the list is judged, because make_over_standing puts the list into the same
  // vector and the message tells the two apart.
  const std::size_t songs_standing = disc.standing.size();
  const bool list_standing = !standing_files(disc, disc.list).empty();
  disc.list = make_over_standing(request, disc, "the song list", standing_files(disc, disc.list),
                                 "it is left as it stands")
                  ? moved(disc, disc.list, outputs)
                  : std::vector<std::size_t>{};
  // Songs and outputs are replaced together: the kept songs already hold indices into the new
  // vector.
  disc.songs = std::move(made);
  disc.outputs = std::move(outputs);
  // disc.standing is filled only under REFUSE, so a run that skips or replaces ends here without a
  // refusal.
  if (disc.standing.empty()) return;
  const std::string what = songs_standing == 0
                               ? "the song list of this disc is"
                               : count_of(songs_standing, "song") + " of this disc " +
                                     (songs_standing == 1 ? "has" : "have") + " files" +
                                     (list_standing ? ", and its song list is," : "");
  disc.refusal = what + " in " + show_path(request.folder) +
                 " already: nothing was written (--force replaces them, --skip-existing makes "
                 "only the songs not there)";
}

// The song of each audio track chosen: its INDEX 01 up to the next track's (the next one's
// pregap stays with it, as audio rippers cut), or up to a data track's pregap, or the lead-out.
void cut_songs(const std::vector<DiscTrack>& all, const std::vector<DiscTrack>& chosen,
               const std::vector<TitleLine>& titles, Disc& disc) {
  for (const DiscTrack& t : chosen) {
    if (t.data) {
      disc.notices.push_back("track " + std::to_string(t.number) + " is a data track: no song");
      continue;
    }
    Song song;
    song.number = t.number;
    song.first = t.start;
    // Starts at the lead-out, which stays the end for the last track.
    song.end = disc.lead_out;
    for (const DiscTrack& next : all) {
      // Leaves out the track itself and those before it. The order of `all` does not matter, since
      // the smallest end wins.
      if (next.start <= t.start) continue;
      // For a next track at 20000 with a pregap from 19850, the song ends at 19850 if that track
      // is data and at 20000 if it is audio.
      const std::int64_t end = next.data ? next.pregap.value_or(next.start) : next.start;
      song.end = std::min(song.end, end);
    }
    song.title = t.title;
    song.performer = t.performer.empty() ? disc.album_performer : t.performer;
    // Line n of the titles belongs to track number n, not to the nth chosen one. The line replaces
    // both title and performer, so the album's performer no longer fills in.
    if (t.number >= 1 && t.number <= titles.size()) {
      song.title = titles[t.number - 1].title;
      song.performer = titles[t.number - 1].performer;
    }
    for (const rip::PlacedSubchannel::Slip& slip : disc.slips) {
      // The overlap of the slip and the song, end excluded. A slip of 3000 sectors from 4000 and a
      // song from 1000 to 5000 give 4000 to 5000; without an overlap `from` is not below `to` and
      // nothing is said.
      const std::int64_t from = std::max(slip.first_lba, song.first);
      const std::int64_t to = std::min(slip.first_lba + slip.sectors, song.end);
      if (from >= to) continue;
      song.offsets.push_back("its subchannel ran " + count_of(std::abs(slip.offset), "sector") +
                             (slip.offset > 0 ? " late" : " early") + " from " + msf_text(from) +
                             " to " + msf_text(to) + ", placed against the audio");
    }
    // Leaves out a track that begins at or after the lead-out, whose length would be zero or
    // negative. Later code relies on this when it casts end - first to unsigned.
    if (song.end > song.first) disc.songs.push_back(song);
  }
  if (disc.songs.empty()) fail("no audio track to make a song of");
}

// --- One song -----------------------------------------------------------------------------

// tolvex's own scan over the windows that complete the packs beginning in the song's sectors;
// the packs no record completes (past a rip's end) are empty packs, counted.
// The packs beyond repair in a song's stream that are graphics, as the map counts them: by their
// command, or by the one their Q parity gives where the command was hit.
std::uint64_t graphics_beyond_repair(const std::vector<std::uint8_t>& cdg) {
  std::uint64_t graphics = 0;
  for (std::size_t at = 0; at + PACK_SIZE <= cdg.size(); at += PACK_SIZE) {
    Pack pack;
    std::copy_n(cdg.begin() + static_cast<std::ptrdiff_t>(at), PACK_SIZE, pack.begin());
    // The kind is judged on the pack as it was read, so this copy is taken before check_pack is
    // handed the other.
    const Pack as_read = pack;
    if (!check_pack(pack).uncorrected) continue;
    graphics += graphics_kind_beyond_repair(std::span<const Gf64, PACK_SIZE>(as_read)) !=
                GraphicsKind::NONE;
  }
  return graphics;
}

// Returns exactly as many packs as the song's sectors hold, so that graphics and audio run for the
// same time, and fills in the song's counts on the way. A song that begins past the last record is
// not scanned and consists of empty packs.
std::vector<std::uint8_t> song_packs(const Disc& disc, Song& song) {
  // LBA_OFFSET turns a sector address into the index of a record in disc.subcode.
  const auto first = static_cast<std::size_t>(song.first + LBA_OFFSET);
  const auto sectors = static_cast<std::size_t>(song.end - song.first);
  const std::size_t records = disc.subcode.size() / SECTOR_SIZE;
  std::vector<std::uint8_t> cdg;
  if (first < records) {
    // Takes PACK_SPAN sectors beyond the song, where its last packs end, but stops with the
    // records. Of 1000 records, a song of 100 sectors at record 900 gets 100 instead of 102.
    const std::size_t window = std::min(records - first, sectors + PACK_SPAN);
    const std::span<const std::uint8_t> infile(disc.subcode.data() + first * SECTOR_SIZE,
                                               window * SECTOR_SIZE);
    OutputSink sink;
    sink.memory = &cdg;
    std::string report;
    Console console{&report};
    AnomalyReporter reporter{console, false};
    StatGroups groups = make_stat_groups();
    const SectorRange range{PACK_SPAN, PACK_SPAN + sectors, sectors};
    scan_sectors(infile, range, ScanOutputs{sink, nullptr}, groups, reporter);
    sink_flush(sink);
    song.counts.corrected = groups[ALL_GROUP].p_corrected;
    song.counts.beyond_repair = groups[ALL_GROUP].p_uncorrected;
    song.counts.graphics_corrected =
        groups[CD_PLUS_G_GROUP].p_corrected + groups[CD_PLUS_EG_GROUP].p_corrected;
    // Counted before treat_beyond_repair gets the stream, so that it tells what the disc gave and
    // not what the treatment left.
    song.counts.graphics_beyond_repair = graphics_beyond_repair(cdg);
  }
  const std::size_t wanted = sectors * PACKS_PER_SECTOR * PACK_SIZE;
  // Worked out before the resize hides the gap. At 4 packs of 24 bytes a sector, 10 sectors want
  // 960 bytes; if the scan gave 768, then 192 / 24 = 8 packs are empty.
  song.counts.empty = (wanted - std::min(wanted, cdg.size())) / PACK_SIZE;
  cdg.resize(wanted, 0);
  // The preview, the video and the .cdg are all made from the stream this leaves, so they show the
  // same packs.
  const Treated treated = treat_beyond_repair(cdg, disc.beyond_repair);
  song.counts.mended = treated.mended;
  song.counts.dropped = treated.dropped;
  return cdg;
}

ReadSamples samples_of(const rip::Rip& rip, const Song& song) {
  // Shared, so that copies of the returned function go on from one position instead of each
  // starting the song again.
  auto next = std::make_shared<std::int64_t>(song.first);
  // Holds the rip by reference, so the Disc has to outlive the reader. Requests should be for
  // whole sectors, since the position moves by whole sectors, and it stays where it is when a read
  // fails.
  return [&rip, next](std::span<std::int16_t> samples) -> std::optional<std::string> {
    if (auto problem = rip::read_audio(rip, *next, samples)) return problem;
    *next += static_cast<std::int64_t>(samples.size() / rip::SAMPLES_PER_SECTOR);
    return std::nullopt;
  };
}

Tags tags_of(const Disc& disc, const Song& song) {
  return Tags{song.title,   song.performer, disc.album,  disc.album_performer,
              disc.disc_id, disc.year,      song.number, disc.track_count};
}

// The length in audio frames, for the encoders. cut_songs keeps no song that ends at or before its
// start, so the difference is positive before the cast.
std::uint64_t frames_of(const Song& song) {
  return static_cast<std::uint64_t>(song.end - song.first) * rip::FRAMES_PER_SECTOR;
}

// A problem said of an output: its name first, once.
std::string of_output(const NativeString& output, const std::string& problem) {
  const std::string name = show_path(output);
  return problem.starts_with(name) ? problem : name + ": " + problem;
}

// The scratch file of a zipped song's audio, beside its .zip, named as the set's own temporaries
// are, so that one a crash leaves is found and named by the next run. The names are put on the list
// of files an interrupt removes before the songs are made, by one thread: the list is no thread's
// to change while they run.
NativeString scratch_name(const Disc& disc, std::size_t song) {
  // Adding the song's index gives each song its own number. outputs[0] is the .zip, as this is
  // used only with disc.zip, and the index must be the song's place in disc.songs.
  return platform::run_file_name(disc.outputs[disc.songs[song].outputs[0]], platform::process_id(),
                                 SCRATCH_ATTEMPTS + static_cast<int>(song), false);
}

// Owns the scratch file for the length of make_zip: each return, early ones included, closes and
// removes it. Copying is ruled out, or two objects would close the same file.
struct Scratch {
  NativeString path;
  platform::NativeFile file = platform::NO_FILE;
  explicit Scratch(NativeString name) : path(std::move(name)) {
    const platform::OpenResult opened = platform::create_new_file(path);
    // A failed creation leaves NO_FILE, which the user of the object has to test before writing.
    if (!opened.error) file = opened.file;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (file != platform::NO_FILE) platform::close_file(file);
    platform::remove_file(path);
  }
};

std::optional<std::string> make_zip(const Disc& disc, const Song& song, std::size_t index,
                                    const std::vector<std::uint8_t>& cdg,
                                    const companion::PlacedWrite& write) {
  const std::size_t output = song.outputs[0];
  const NativeString& target = disc.outputs[output];
  std::optional<Scratch> audio;
  const std::string audio_name = song.stem + "." + audio_extension(disc.audio);
  // Without audio `audio` stays empty, no scratch file is made and the archive is given only the
  // .cdg.
  if (disc.audio != AudioForm::NONE) {
    audio.emplace(scratch_name(disc, index));
    if (audio->file == platform::NO_FILE)
      return show_path(audio->path) + ": cannot make a scratch file for the audio";
    const platform::NativeFile file = audio->file;
    // A failure is said of the song the user asked for, not of the scratch file beside it.
    const WriteAt to_scratch =
        [file, &target](std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
      if (auto error = platform::write_at(file, offset, bytes))
        return file_problem(target, "cannot write", *error);
      return std::nullopt;
    };
    if (auto problem = write_audio(disc.audio, tags_of(disc, song), disc.mp3_kbps, frames_of(song),
                                   samples_of(*disc.rip, song), to_scratch))
      return of_output(target, *problem);
    // Closed before zip_bytes opens it by path. NO_FILE then keeps the destructor from closing the
    // handle a second time.
    platform::close_file(audio->file);
    audio->file = platform::NO_FILE;
  }
  // The archive made in memory and written as the song's other files are: the set's own
  // temporary is the only file it has before the set stands.
  std::vector<std::uint8_t> archive;
  if (auto problem = zip_bytes(archive, song.stem + ".cdg", cdg, audio_name,
                               audio ? std::optional<NativeString>(audio->path) : std::nullopt))
    return of_output(target, *problem);
  // The whole archive goes out in one write at offset 0, after it has been built without a
  // problem.
  return write(output, 0, archive);
}

// The song's screens before every clear and every ten seconds, as the player shows them.
std::optional<std::string> make_preview(const Disc& disc, const Song& song,
                                        const std::vector<std::uint8_t>& cdg,
                                        const companion::PlacedWrite& write) {
  const screen::Image sheet = screen::contact_sheet(screen::packs_of(cdg));
  const screen::PngBytes png = screen::png_of(sheet.rgb, sheet.width, sheet.height);
  // The preview is the last of song_extensions, so it is at the back whatever else the song has.
  const std::size_t output = song.outputs.back();
  if (png.problem) return show_path(disc.outputs[output]) + ": " + *png.problem;
  return write(output, 0, png.bytes);
}

// The song's video, its pictures drawn from the packs its .cdg holds.
std::optional<std::string> make_video(const Disc& disc, const Song& song,
                                      const std::vector<std::uint8_t>& cdg,
                                      const companion::PlacedWrite& write) {
  // The video is last, or next to last when a preview follows: in .cdg, .mp3, video, .png that is
  // 4 - 1 - 1 = 2.
  const std::size_t output = song.outputs[song.outputs.size() - 1 - (disc.preview ? 1 : 0)];
  const WriteAt to_output = [&write, output](std::uint64_t offset,
                                             std::span<const std::uint8_t> bytes) {
    return write(output, offset, bytes);
  };
  if (auto problem = write_video(disc.video, tags_of(disc, song), cdg, frames_of(song),
                                 samples_of(*disc.rip, song), to_output))
    return of_output(disc.outputs[output], *problem);
  return std::nullopt;
}

// The packs are read once and every file is made from them. The first problem returns at once and
// leaves the song's remaining files unwritten; make_songs then fails the whole run.
std::optional<std::string> make_song(const Disc& disc, Song& song, std::size_t index,
                                     const companion::PlacedWrite& write) {
  const std::vector<std::uint8_t> cdg = song_packs(disc, song);
  if (disc.preview) {
    if (auto problem = make_preview(disc, song, cdg, write)) return problem;
  }
  if (disc.video.form != VideoForm::NONE) {
    if (auto problem = make_video(disc, song, cdg, write)) return problem;
    // Here outputs[0] is the video, so going on would write the .cdg over it.
    if (video_alone(disc)) return std::nullopt;
  }
  if (disc.zip) return make_zip(disc, song, index, cdg, write);
  if (auto problem = write(song.outputs[0], 0, cdg)) return problem;
  if (disc.audio == AudioForm::NONE) return std::nullopt;
  // The audio follows the .cdg in song_extensions. This line is reached only without --zip and
  // with audio, so the second output is there.
  const std::size_t output = song.outputs[1];
  const WriteAt to_output = [&write, output](std::uint64_t offset,
                                             std::span<const std::uint8_t> bytes) {
    return write(output, offset, bytes);
  };
  if (auto problem = write_audio(disc.audio, tags_of(disc, song), disc.mp3_kbps, frames_of(song),
                                 samples_of(*disc.rip, song), to_output))
    return of_output(disc.outputs[output], *problem);
  return std::nullopt;
}

std::string clock(std::chrono::steady_clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // The floor at 0 matters because a negative count would turn into a huge number in the unsigned
  // cast.
  return minutes_seconds_text(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
}

// Empty text when nothing was treated, so that song_line and report_lines can append it without
// asking.
std::string treated_text(const SongCounts& counts) {
  if (counts.mended == 0 && counts.dropped == 0) return {};
  return ", of them " + std::to_string(counts.mended) + " mended by Q and " +
         std::to_string(counts.dropped) + " made empty";
}

std::string song_line(const Song& song) {
  std::string line =
      "track " + two_digits(song.number) + " " + msf_text(song.first) + "–" + msf_text(song.end) +
      " " + show_path(song.stem) + ": " + std::to_string(song.counts.corrected) +
      " packs corrected (" + std::to_string(song.counts.graphics_corrected) + " graphics), " +
      std::to_string(song.counts.beyond_repair) + " beyond repair (" +
      std::to_string(song.counts.graphics_beyond_repair) + " graphics)" + treated_text(song.counts);
  if (song.counts.empty != 0)
    line += "; " + count_of(song.counts.empty, "empty pack") +
            " at its end, where the rip holds no record";
  for (const std::string& offset : song.offsets) line += "; " + offset;
  return line;
}

}  // namespace

// Gives sorted numbers without repeats: "5,1-3,2" is 1, 2, 3, 5. One bad item empties the list and
// sets the error, so a caller never acts on half a list.
TrackList parse_track_list(std::string_view text) {
  TrackList list;
  const auto number = [](std::string_view digits) -> std::optional<unsigned> {
    unsigned value = 0;
    // from_chars takes neither blanks nor a sign and stops at the first other character, so `end`
    // must have reached the end of the text: "2x" and " 2" are both refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        value < 1 || value > 99)
      return std::nullopt;
    return value;
  };
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto dash = item.find('-');
    const auto from = number(item.substr(0, dash));
    // A single number is a range of one. In "1-2-3" the part after the first dash is "2-3", which
    // is no number, and a missing side as in "3-" fails in the same way.
    const auto to = dash == std::string_view::npos ? from : number(item.substr(dash + 1));
    if (!from || !to || *to < *from) {
      list.error = "track numbers 1 to 99, or ranges such as 1-3, separated by commas";
      list.numbers.clear();
      return list;
    }
    for (unsigned n = *from; n <= *to; ++n) {
      if (std::find(list.numbers.begin(), list.numbers.end(), n) == list.numbers.end())
        list.numbers.push_back(n);
    }
    // The loop ends only on an item with no comma after it, so "1," leaves an empty last item and
    // is refused.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(list.numbers.begin(), list.numbers.end());
  return list;
}

// Does not let a Failure out: its text goes into disc.error, and the Disc then holds only what was
// filled in before it. A caller has to look at error, and at refusal, before making songs.
Disc read_disc(const TracksRequest& request) {
  Disc disc;
  try {
    if (platform::is_directory(request.input))
      fail(show_path(request.input) +
           " is a folder; the rip or the dump comes first, then the folder");
    std::vector<DiscTrack> tracks;
    if (names_a_rip(request.input))
      read_rip(request, disc, tracks);
    else
      read_dump(request, disc, tracks);
    // Counts the data tracks and the tracks not chosen too: this is the total that %N and the tags
    // give.
    disc.track_count = static_cast<unsigned>(tracks.size());
    choose_audio(request, disc);
    // The request's id wins over the rip's own. It is set after the reading, which would overwrite
    // it, and before name_songs, which uses it.
    if (!request.disc_id.empty()) disc.disc_id = request.disc_id;
    std::vector<TitleLine> titles;
    if (request.titles_file) {
      disc.inputs.push_back(*request.titles_file);
      titles = titles_from_file(*request.titles_file);
      // A different number of lines is reported and not refused. cut_songs looks a line up by
      // track number, so lines too many are never reached and tracks without one keep what they
      // have.
      if (titles.size() > tracks.size()) {
        disc.notices.push_back(
            show_path(*request.titles_file) + ": " + count_of(titles.size(), "line") + " for " +
            count_of(tracks.size(), "track") + ": the lines beyond are left out");
      } else if (titles.size() < tracks.size()) {
        disc.notices.push_back(show_path(*request.titles_file) + ": " +
                               count_of(titles.size(), "line") + " for " +
                               count_of(tracks.size(), "track") +
                               ": the tracks beyond keep the rip's own titles, where it has any");
      }
    }
    // Cutting, naming and settling have to run in this order: names need the songs, and settling
    // needs the paths, the song list's among them.
    cut_songs(tracks, chosen_tracks(request, tracks), titles, disc);
    name_songs(request, disc);
    if (request.list) name_list(request, disc);
    settle_existing(request, disc);
  } catch (const Failure& failure) {
    disc.error = failure.text;
  }
  return disc;
}

namespace {

// A song's files as the list names them: from the folder the list is in, '/' between levels.
std::vector<std::string> list_names(const Disc& disc, const Song& song) {
  std::vector<std::string> names;
  const std::string stem = song.folder.empty() ? song.stem : song.folder + "/" + song.stem;
  for (const std::string& extension : song_extensions(disc))
    names.push_back(stem + "." + extension);
  // What a player plays comes first: the audio before the .cdg it goes with.
  if (!disc.zip && disc.audio != AudioForm::NONE) std::swap(names[0], names[1]);
  return names;
}

// A field of a CSV record, quoted where it holds a comma, a quote or a line's end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Quotes inside are doubled: say "hi" becomes "say ""hi""".
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The song list for a karaoke host: a playlist of the songs' audio (or archives), and a table of
// them with the packs that could not be repaired.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> song_list(const Disc& disc) {
  std::string m3u8 = "#EXTM3U\n";
  std::string csv =
      "disc id,track,performer,title,duration,files,packs beyond repair,graphics lost\r\n";
  for (const Song& song : disc.songs) {
    // The first name is what the playlist points to; the table gets them all, joined by ';' in one
    // field.
    const std::vector<std::string> names = list_names(disc, song);
    const auto seconds = static_cast<std::uint64_t>((song.end - song.first) / FRAMES_PER_SECOND);
    const std::string shown = song.performer.empty() ? song.title
                              : song.title.empty()   ? song.performer
                                                     : song.performer + " - " + song.title;
    // A song with neither performer nor title is shown by its file stem, so that the entry is not
    // blank.
    m3u8 += "#EXTINF:" + std::to_string(seconds) + "," + (shown.empty() ? song.stem : shown) + "\n";
    m3u8 += names.front() + "\n";
    std::string files;
    for (const std::string& name : names) files += (files.empty() ? "" : ";") + name;
    csv += csv_field(disc.disc_id) + "," + std::to_string(song.number) + "," +
           csv_field(song.performer) + "," + csv_field(song.title) + "," +
           minutes_seconds_text(seconds) + "," + csv_field(files) + "," +
           std::to_string(song.counts.beyond_repair) + "," +
           std::to_string(song.counts.graphics_beyond_repair) + "\r\n";
  }
  return {std::vector<std::uint8_t>(m3u8.begin(), m3u8.end()),
          std::vector<std::uint8_t>(csv.begin(), csv.end())};
}

}  // namespace

// Makes every song, then the song list, and returns the first failure if there is one. The Disc is
// changed only in the songs' counts; songs and outputs keep their size, so the threads can use the
// indices and references freely.
std::optional<companion::StepFailure> make_songs(Disc& disc, unsigned jobs,
                                                 const companion::PlacedWrite& write,
                                                 const companion::WorkLine& line) {
  const std::size_t count = disc.songs.size();
  // jobs 0 means one worker for each hardware thread, and at least one, since hardware_concurrency
  // may return 0. There are never more workers than songs: 8 jobs for 6 songs make 6.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      count, jobs ? jobs : std::max(1u, std::thread::hardware_concurrency())));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex failures;
  std::optional<std::string> first_failure;
  const auto started = std::chrono::steady_clock::now();
  const auto work = [&] {
    // Checked between songs only: after a failure the other workers finish the song they are on
    // and take no new one.
    while (!stop) {
      // The atomic increment hands each index to one worker, so no two work on the same Song and
      // its counts need no lock.
      const std::size_t k = next++;
      if (k >= count) return;
      Song& song = disc.songs[k];
      std::optional<std::string> problem;
      // An exception that left a thread's function would end the program, so running out of memory
      // is turned into a problem like the others.
      try {
        problem = make_song(disc, song, k, write);
      } catch (const std::bad_alloc&) {
        problem = companion::OUT_OF_MEMORY;
      }
      if (problem) {
        const std::lock_guard<std::mutex> hold(failures);
        // Several workers may fail before they see `stop`; the first to get the lock is the one
        // reported.
        if (!first_failure) first_failure = problem;
        stop = true;
        return;
      }
      // Taken once, so that both lines below show the same number. It is at least 1, which makes
      // it fit to divide by: 4 of 10 songs after 60 seconds leave about 60 * 6 / 4 = 90 seconds.
      const std::size_t finished = ++done;
      line("made track " + two_digits(song.number) + " (" + std::to_string(finished) + " of " +
               std::to_string(count) + ")",
           companion::WorkLineKind::FINISHED);
      const auto elapsed = std::chrono::steady_clock::now() - started;
      line(std::to_string(finished) + " of " + count_of(count, "song") + " made, " +
               clock(elapsed) + " elapsed, about " +
               clock(elapsed * static_cast<long>(count - finished) / static_cast<long>(finished)) +
               " left",
           companion::WorkLineKind::PROGRESS);
    }
  };
  for (std::size_t k = 0; disc.zip && k < count; ++k) {
    platform::remove_on_interrupt(scratch_name(disc, k));
  }
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too and runs the same function below. With
  // no songs it finds no index and returns at once.
  for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  // Only after the joins, since until then a worker may still have its scratch file on the disk.
  for (std::size_t k = 0; disc.zip && k < count; ++k) {
    platform::keep_on_interrupt(scratch_name(disc, k));
  }
  if (first_failure) {
    // Nothing is in place before the set stands: a failure before it changes no file, and the
    // last line says so whatever failed.
    std::string text = *first_failure;
    // Some problems already end with these words, and they should not be said twice.
    if (!text.ends_with("no file was changed")) text += "; no file was changed";
    return companion::StepFailure{companion::FailedStep::OUTPUT, text};
  }
  // Waits for all the songs, because the table holds the beyond-repair counts that the workers
  // fill in.
  if (!disc.list.empty()) {
    const auto [m3u8, csv] = song_list(disc);
    for (const auto& [k, bytes] : {std::pair{disc.list[0], &m3u8}, std::pair{disc.list[1], &csv}}) {
      if (auto problem = write(k, 0, *bytes)) {
        std::string text = of_output(disc.outputs[k], *problem);
        if (!text.ends_with("no file was changed")) text += "; no file was changed";
        return companion::StepFailure{companion::FailedStep::OUTPUT, text};
      }
    }
  }
  return std::nullopt;
}

// Gives one line for each song made, then the totals, then what happened to the list and to files
// that already stood there. The counts are final only after make_songs has returned.
std::vector<std::string> report_lines(const Disc& disc, const NativeString& folder) {
  std::vector<std::string> lines;
  SongCounts total;
  for (const Song& song : disc.songs) {
    lines.push_back(song_line(song));
    total.corrected += song.counts.corrected;
    total.beyond_repair += song.counts.beyond_repair;
    total.graphics_corrected += song.counts.graphics_corrected;
    total.graphics_beyond_repair += song.counts.graphics_beyond_repair;
    total.mended += song.counts.mended;
    total.dropped += song.counts.dropped;
  }
  if (disc.songs.empty()) {
    lines.push_back("every song stands in " + show_path(folder) + " already: nothing was written");
    return lines;
  }
  // The list's files have their own line, so they are taken off here: 12 songs of two files with a
  // list make 26 outputs, and 24 are reported.
  lines.push_back("wrote " + count_of(disc.songs.size(), "song") + " (" +
                  count_of(disc.outputs.size() - disc.list.size(), "file") + ") to " +
                  show_path(folder) + ": " + std::to_string(total.corrected) +
                  " packs corrected (" + std::to_string(total.graphics_corrected) + " graphics), " +
                  std::to_string(total.beyond_repair) + " beyond repair (" +
                  std::to_string(total.graphics_beyond_repair) + " graphics)" +
                  treated_text(total));
  if (!disc.list.empty())
    lines.push_back("wrote the song list " + show_path(disc.outputs[disc.list[0]]) + " and " +
                    show_path(disc.outputs[disc.list[1]]));
  if (!disc.replaced.empty())
    lines.push_back("replaced " + count_of(disc.replaced.size(), "file") +
                    " that stood there: " + paths_text(disc.replaced));
  if (disc.skipped != 0)
    lines.push_back("left " + count_of(disc.skipped, "song") + " as " +
                    (disc.skipped == 1 ? "it stands" : "they stand"));
  return lines;
}

}  // namespace tolvex::tracks
