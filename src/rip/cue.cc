/*
 * Turns a cue sheet into files, tracks and indexes, and these into positions on the disc.
 * parse_cue feeds the text line by line to a Reader, which splits a line into words, acts on its
 * keyword and adds to the sheet; a Failure thrown on the way is paired with the current line.
 * lay_out_cue takes the finished sheet and the file sizes: cut_files divides the files into
 * segments, place_segments strings them along the LBAs with the gaps, and track starts and pregaps
 * are looked up there. It relies on the index order that Reader enforces and on parse_cue's demand
 * for an INDEX 01.
 */
#include "rip/cue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "disc/disc_time.h"
#include "rip/encoding.h"
#include "text/failure.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::rip {
namespace {

// Names are in upper case because track_format compares exactly and new_track converts the sheet's
// word first. The second column is the sector size in bytes, with which cut_files turns sectors
// into byte offsets.
constexpr std::array<TrackFormat, 8> FORMATS = {{
    {"AUDIO", 2352, true, false},
    {"CDG", 2448, true, true},
    {"MODE1/2048", 2048, false, false},
    {"MODE1/2352", 2352, false, false},
    {"MODE2/2336", 2336, false, false},
    {"MODE2/2352", 2352, false, false},
    {"CDI/2336", 2336, false, false},
    {"CDI/2352", 2352, false, false},
}};

constexpr unsigned LAST_TRACK = 99;
constexpr unsigned LAST_INDEX = 99;
constexpr std::size_t CATALOG_DIGITS = 13;
constexpr std::size_t ISRC_LENGTH = 12;

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A failure of the layout, at the line of the track or file it concerns.
struct Placed {
  std::size_t line = 0;
  std::string text;
};

// 150 frames, which place_segments takes off the first track's PREGAP.
constexpr std::int64_t FIRST_PREGAP = 2 * FRAMES_PER_SECOND;

// A line's words: runs of characters between blanks, or what stands between double quotes
// (which may hold blanks, and ends at the next quote).
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // A quote counts only at the start of a word: ab"c is one plain word. An empty pair of quotes
    // gives an empty word, which still counts as a word.
    if (line[i] == '"') {
      const auto close = line.find('"', i + 1);
      if (close == std::string_view::npos) fail("a quote is opened and never closed");
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const auto end = line.find_first_of(" \t", i);
    words.emplace_back(line.substr(i, end == std::string_view::npos ? end : end - i));
    i = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// One digit is enough, so "7" and "07" both give 7. from_chars takes no plus sign, and no minus
// sign for an unsigned value.
std::optional<unsigned> two_digits(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 2) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// MM:SS:FF of digits alone, no sign: minutes below 100 (no disc is longer), seconds below 60,
// frames below 75.
std::int64_t frames_of(std::string_view text) {
  const auto wrong = [&] {
    fail(show_path(text) +
         " is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below 60, frames "
         "below 75)");
  };
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) wrong();
  const auto minutes = two_digits(text.substr(0, first));
  if (!minutes) wrong();
  const auto seconds = two_digits(text.substr(first + 1, second - first - 1));
  // A third colon falls into this last part, where two_digits refuses it.
  const auto frames = two_digits(text.substr(second + 1));
  if (!seconds || !frames || *seconds >= 60 || *frames >= FRAMES_PER_SECOND) wrong();
  // 01:02:03 gives (1 * 60 + 2) * 75 + 3 = 4653 frames.
  return (std::int64_t{*minutes} * SECONDS_PER_MINUTE + *seconds) * FRAMES_PER_SECOND + *frames;
}

// count includes the keyword itself. words must not be empty, which line() ensures by returning
// early on a blank line.
void expect_words(const std::vector<std::string>& words, std::size_t count, const char* form) {
  if (words.size() != count) fail(words.front() + " takes " + form);
}

// What one pass over the sheet builds up. Track commands apply to the last TRACK and an INDEX to
// the last FILE before it, so the lines have to arrive in sheet order.
struct Reader {
  CueSheet sheet;
  bool text_in_utf8 = true;
  // The last index of the whole sheet, not of the current track, so that order within a file is
  // checked across tracks too.
  std::optional<CueIndex> last_index;

  std::string text(const std::string& raw) const {
    return text_in_utf8 ? raw : windows_1252_to_utf8(raw);
  }

  CueTrack* track() { return sheet.tracks.empty() ? nullptr : &sheet.tracks.back(); }

  void file(const std::vector<std::string>& words, std::size_t line) {
    expect_words(words, 3, "a name and a type: FILE \"disc.bin\" BINARY");
    const std::string type = upper(words[2]);
    if (type != "BINARY" && type != "MOTOROLA") {
      fail("a " + type +
           " file holds audio alone, no subchannel: only BINARY and MOTOROLA files are read");
    }
    if (words[1].empty()) fail("FILE names no file");
    sheet.files.push_back({text(words[1]), words[1], type == "MOTOROLA", line});
  }

  void new_track(const std::vector<std::string>& words, std::size_t line) {
    expect_words(words, 3, "a number and a format: TRACK 01 CDG");
    // index() takes files.size() - 1 as the current file, so one has to exist before the first
    // track.
    if (sheet.files.empty()) fail("TRACK comes before any FILE");
    const auto number = two_digits(words[1]);
    if (!number || *number == 0 || *number > LAST_TRACK) fail("the track number must be 1..99");
    // The first track may have any number from 1 to 99: a sheet that opens with track 5 has to go
    // on with 6.
    if (const CueTrack* last = track(); last && *number != last->number + 1) {
      fail("track " + std::to_string(*number) + " follows track " + std::to_string(last->number) +
           ": the numbers must run on by one");
    }
    const auto format = track_format(upper(words[2]));
    if (!format) fail("unknown track format " + show_path(words[2]));
    CueTrack t;
    t.number = *number;
    t.format = *format;
    t.line = line;
    // FLAGS adds its bits to this with |=, so the data marking stays.
    if (!format->audio) t.flags = DATA_TRACK_CONTROL;
    sheet.tracks.push_back(t);
  }

  void index(const std::vector<std::string>& words) {
    expect_words(words, 3, "a number and a time: INDEX 01 00:00:00");
    CueTrack* t = track();
    if (!t) fail("INDEX comes before any TRACK");
    const auto number = two_digits(words[1]);
    if (!number || *number > LAST_INDEX) fail("the index number must be 0..99");
    const std::int64_t frame = frames_of(words[2]);
    // Indexes run without holes: 00, 01, 02 and 01, 02 pass, while 00, 02 and a first index of 02
    // do not.
    if (t->indexes.empty() ? *number > 1 : *number != t->indexes.back().number + 1)
      fail("INDEX " + words[1] + " out of order: a track's indexes run 00 or 01, then on by one");
    // The file is the one current at this INDEX, not at the TRACK, so a track can have INDEX 00 in
    // one file and INDEX 01 in the next.
    const std::size_t file = sheet.files.size() - 1;
    // Equal frames pass, smaller ones do not. cut_files casts the difference of such frames to an
    // unsigned sector count and would get a huge one without this order.
    if (last_index && last_index->file == file && frame < last_index->frame)
      fail("INDEX " + words[1] + " lies before the index before it in the same file");
    t->indexes.push_back({*number, file, frame});
    last_index = t->indexes.back();
  }

  // Records a length that no file holds; place_segments makes room for it on the disc. A second
  // PREGAP or POSTGAP of the same track replaces the first.
  void gap(const std::vector<std::string>& words, bool pre) {
    expect_words(words, 2, "a length: MM:SS:FF");
    CueTrack* t = track();
    if (!t) fail(words[0] + " comes before any TRACK");
    if (pre && !t->indexes.empty()) fail("PREGAP comes after the track's INDEX");
    if (!pre && t->indexes.empty()) fail("POSTGAP comes before the track's INDEX");
    (pre ? t->pregap : t->postgap) = frames_of(words[1]);
  }

  void title(const std::vector<std::string>& words, const std::string& keyword) {
    expect_words(words, 2, "one text, in quotes where it has blanks");
    CueTrack* t = track();
    // Before the first TRACK the text describes the disc, after it the latest track. line() passes
    // three keywords here, so the last branch is SONGWRITER.
    std::string& field = keyword == "TITLE"       ? (t ? t->title : sheet.title)
                         : keyword == "PERFORMER" ? (t ? t->performer : sheet.performer)
                                                  : (t ? t->songwriter : sheet.songwriter);
    field = text(words[1]);
  }

  // Flags add up: "DCP PRE" sets 0x02 and 0x01, together 3. SCMS is accepted and sets no bit.
  void flags(const std::vector<std::string>& words) {
    CueTrack* t = track();
    if (!t) fail("FLAGS comes before any TRACK");
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string flag = upper(words[k]);
      if (flag == "DCP")
        t->flags |= 0x02;
      else if (flag == "4CH")
        t->flags |= 0x08;
      else if (flag == "PRE")
        t->flags |= 0x01;
      else if (flag != "SCMS")
        fail("unknown flag " + show_path(words[k]));
    }
  }

  void codes(const std::vector<std::string>& words, const std::string& keyword) {
    expect_words(words, 2, keyword == "CATALOG" ? "13 digits" : "12 letters and digits");
    const std::string& code = words[1];
    // CATALOG belongs to the disc and is taken wherever it stands, whereas ISRC below needs a
    // track.
    if (keyword == "CATALOG") {
      if (code.size() != CATALOG_DIGITS ||
          !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        fail("CATALOG takes 13 digits");
      sheet.catalog = code;
      return;
    }
    CueTrack* t = track();
    if (!t) fail("ISRC comes before any TRACK");
    if (code.size() != ISRC_LENGTH ||
        !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c); }))
      fail("ISRC takes 12 letters and digits");
    t->isrc = code;
  }

  void line(std::string_view text_line, std::size_t number) {
    const std::vector<std::string> words = words_of(text_line);
    if (words.empty()) return;
    const std::string keyword = upper(words[0]);
    // Comments, but for the year rippers keep in one ("REM DATE 1999"); a CD-Text file apart.
    if (keyword == "REM") {
      // A REM DATE of another shape is an ordinary comment: it is ignored, not refused.
      if (words.size() == 3 && upper(words[1]) == "DATE" && words[2].size() == 4 &&
          std::all_of(words[2].begin(), words[2].end(),
                      [](unsigned char c) { return std::isdigit(c); }))
        sheet.year = words[2];
      return;
    }
    if (keyword == "CDTEXTFILE") return;
    if (keyword == "FILE") return file(words, number);
    if (keyword == "TRACK") return new_track(words, number);
    if (keyword == "INDEX") return index(words);
    if (keyword == "PREGAP") return gap(words, true);
    if (keyword == "POSTGAP") return gap(words, false);
    if (keyword == "TITLE" || keyword == "PERFORMER" || keyword == "SONGWRITER")
      return title(words, keyword);
    if (keyword == "FLAGS") return flags(words);
    if (keyword == "CATALOG" || keyword == "ISRC") return codes(words, keyword);
    // A command not listed above refuses the whole sheet instead of being skipped.
    fail("unknown command " + show_path(words[0]));
  }
};

// Each file's sectors cut where a track's first index in that file lies; a file's first
// sectors belong to the track whose index comes first in it.
std::vector<CueSegment> cut_files(const CueSheet& cue, std::span<const std::uint64_t> sizes) {
  // The first pass makes one segment for each file a track has indexes in. Bytes and sectors wait
  // for the second pass, because a segment's length depends on the one after it.
  std::vector<CueSegment> segments;
  for (std::size_t t = 0; t < cue.tracks.size(); ++t) {
    for (const CueIndex& index : cue.tracks[t].indexes) {
      if (!segments.empty() && segments.back().track == t && segments.back().file == index.file)
        continue;
      // A file's first segment starts at frame 0 whatever its index says: with INDEX 01 at
      // 00:02:00, the 150 sectors before it still belong to that track.
      const bool first_in_file = segments.empty() || segments.back().file != index.file;
      segments.push_back({t, index.file, first_in_file ? 0 : index.frame, 0, 0, 0});
    }
  }
  for (std::size_t k = 0; k < segments.size(); ++k) {
    CueSegment& s = segments[k];
    const std::size_t size = cue.tracks[s.track].format.sector_size;
    const bool last_in_file = k + 1 == segments.size() || segments[k + 1].file != s.file;
    if (k > 0 && segments[k - 1].file == s.file) {
      const CueSegment& before = segments[k - 1];
      // Offsets add up segment by segment because the sector size can change within a file: 100
      // sectors of 2048 bytes put the next track at byte 204800, whatever its own format.
      s.byte = before.byte + before.sectors * cue.tracks[before.track].format.sector_size;
    }
    const CueFile& file = cue.files[s.file];
    const auto beyond = [&](std::size_t track) {
      throw Placed{cue.tracks[track].line, "track " + std::to_string(cue.tracks[track].number) +
                                               " starts beyond the end of " + show_path(file.name)};
    };
    if (s.byte > sizes[s.file]) beyond(s.track);
    if (!last_in_file) {
      s.sectors = static_cast<std::uint64_t>(segments[k + 1].frame - s.frame);
      // Dividing the bytes left avoids a product that could overflow. The track to name is the
      // next one, since its start lies past the end.
      if (s.sectors > (sizes[s.file] - s.byte) / size) beyond(segments[k + 1].track);
      continue;
    }
    // The last segment has no following index to end it, so it takes what is left, which must come
    // to whole sectors: 4704 bytes make 2 of 2352.
    const std::uint64_t left = sizes[s.file] - s.byte;
    if (left % size != 0) {
      throw Placed{file.line, show_path(file.name) + " holds " + std::to_string(left) +
                                  " bytes from track " +
                                  std::to_string(cue.tracks[s.track].number) +
                                  "'s sectors on, not a whole number of its " +
                                  std::to_string(size) + "-byte sectors"};
    }
    s.sectors = left / size;
  }
  return segments;
}

// The disc's LBAs: one segment after another from LBA 0, with the gaps no file holds between.
void place_segments(const CueSheet& cue, CueLayout& layout) {
  std::int64_t lba = 0;
  auto& segments = layout.segments;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const CueTrack& track = cue.tracks[segments[k].track];
    // A track spread over several files has several segments; its pregap goes before the first of
    // them and its postgap after the last.
    const bool first = k == 0 || segments[k - 1].track != segments[k].track;
    const bool last = k + 1 == segments.size() || segments[k + 1].track != segments[k].track;
    if (first) {
      // Track 1's pregap lies before LBA 0 on every disc, as far as its two seconds go.
      const std::int64_t gap = segments[k].track == 0
                                   ? std::max<std::int64_t>(0, track.pregap - FIRST_PREGAP)
                                   : track.pregap;
      // For the first track a PREGAP of 00:02:00 leaves no gap, while 00:03:00 leaves 225 - 150 =
      // 75, so its first segment begins at LBA 75.
      if (gap > 0) layout.gaps.push_back({segments[k].track, true, lba, gap});
      lba += gap;
    }
    segments[k].first_lba = lba;
    lba += static_cast<std::int64_t>(segments[k].sectors);
    if (last && track.postgap > 0) {
      layout.gaps.push_back({segments[k].track, false, lba, track.postgap});
      lba += track.postgap;
    }
  }
  layout.end = lba;
}

}  // namespace

// sizes gives each file's length in bytes, in the order of cue.files. On failure line and error
// are set and the rest is incomplete, so error has to be tested first.
CueLayout lay_out_cue(const CueSheet& cue, std::span<const std::uint64_t> sizes) {
  CueLayout layout;
  try {
    layout.segments = cut_files(cue, sizes);
  } catch (const Placed& placed) {
    layout.line = placed.line;
    layout.error = placed.text;
    return layout;
  }
  place_segments(cue, layout);
  layout.pregaps.assign(cue.tracks.size(), std::nullopt);
  // A PREGAP is entered first and wins: further down, INDEX 00 fills an entry only where it is
  // still empty.
  for (const CueGap& gap : layout.gaps) {
    if (gap.pregap) layout.pregaps[gap.track] = gap.first_lba;
  }
  for (std::size_t t = 0; t < cue.tracks.size(); ++t) {
    for (const CueIndex& index : cue.tracks[t].indexes) {
      if (index.number > 1) continue;
      for (const CueSegment& s : layout.segments) {
        if (s.track != t || s.file != index.file) continue;
        // Counts sectors from the segment's start: INDEX 01 at frame 1150 in a segment that begins
        // at frame 1000 gives 150, which is then added to first_lba.
        const std::int64_t within = index.frame - s.frame;
        // Index 1 needs a sector of its own in the file; another index may close it.
        const auto room = static_cast<std::int64_t>(s.sectors) - (index.number == 1 ? 1 : 0);
        if (within > room) {
          // The next segment tells the two messages apart: if it lies in the same file, its track
          // cut this one short; otherwise the file itself ended.
          const CueSegment* after = &s + 1;
          const bool in_file =
              after != layout.segments.data() + layout.segments.size() && after->file == s.file;
          layout.line = cue.tracks[t].line;
          layout.error =
              "track " + std::to_string(cue.tracks[t].number) +
              (in_file ? " has no sector of its own: track " +
                             std::to_string(cue.tracks[after->track].number) +
                             " begins where its INDEX " + (index.number < 10 ? "0" : "") +
                             std::to_string(index.number) + " is"
                       : "'s INDEX " + std::string(index.number < 10 ? "0" : "") +
                             std::to_string(index.number) + " lies beyond the end of " +
                             show_path(cue.files[s.file].name));
          return layout;
        }
        const std::int64_t lba = s.first_lba + within;
        // Adds one start per track, since parse_cue refuses a track without INDEX 01 and index() a
        // repeated number. starts[t] below depends on that.
        if (index.number == 1) layout.starts.push_back(lba);
        if (index.number == 0 && !layout.pregaps[t]) layout.pregaps[t] = lba;
      }
    }
    if (t > 0 && layout.starts[t] <= layout.starts[t - 1]) {
      layout.line = cue.tracks[t].line;
      layout.error = "track " + std::to_string(cue.tracks[t].number) +
                     " has no sector of its own: its INDEX 01 is where track " +
                     std::to_string(cue.tracks[t - 1].number) + "'s is";
      return layout;
    }
  }
  return layout;
}

std::optional<TrackFormat> track_format(std::string_view name) {
  for (const TrackFormat& f : FORMATS) {
    if (name == f.name) return f;
  }
  return std::nullopt;
}

CueResult parse_cue(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Without a mark, a NUL in exactly one of the first two bytes points to UTF-16, where an ASCII
  // letter is its own byte and a NUL.
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
      (text.size() >= 2 && (text[0] == 0) != (text[1] == 0)))
    return {std::nullopt, 0, "the sheet is UTF-16; save it as UTF-8"};
  Reader reader;
  // Judged once on the whole text, so a single invalid byte makes the names and titles be read as
  // Windows-1252 throughout, not as a mix.
  reader.text_in_utf8 = is_utf8(text);
  reader.sheet.windows_1252 = !reader.text_in_utf8;
  // Lives outside the try so that the catch can report it: the line being read, then 0 for a fault
  // of the whole sheet, then the line of the track being checked.
  std::size_t number = 0;
  try {
    while (!text.empty()) {
      ++number;
      const std::string_view line = take_line(text);
      if (line.find('\0') != std::string_view::npos) fail("a NUL byte: this is no text");
      reader.line(line, number);
    }
    number = 0;
    if (reader.sheet.tracks.empty()) fail("no TRACK: this is no cue sheet of a disc");
    for (const CueTrack& t : reader.sheet.tracks) {
      number = t.line;
      // This waits for the end of the sheet, because a track can gain indexes until the next
      // TRACK.
      if (std::none_of(t.indexes.begin(), t.indexes.end(),
                       [](const CueIndex& i) { return i.number == 1; }))
        fail("track " + std::to_string(t.number) + " has no INDEX 01");
    }
  } catch (const Failure& failure) {
    return {std::nullopt, number, failure.text};
  }
  return {std::move(reader.sheet), 0, {}};
}

}  // namespace tolvex::rip
