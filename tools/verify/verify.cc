/*
 * Judges karaoke collections and words the results as text and JSON. verify_collection first walks
 * every operand into a flat list of entries, then groups them by folder and base name, and threads
 * hand each group to judge_song. That reads the .cdg and its audio again from disk, counts pack
 * states through judge_cdg, and raises one verdict as findings come in. The finished reports feed
 * duplicate_lines, summary_line and json_report, which only read them. Nothing in a song's
 * judgement depends on another song, so the threads share no more than a counter and a presized
 * result vector.
 */
#include "verify/verify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "merge/choose.h"
#include "subcode/format.h"
#include "text/case_key.h"
#include "text/file_text.h"
#include "text/paths.h"

#ifdef TOLVEX_HAVE_ZIP
#include <zip.h>
#endif
#ifdef TOLVEX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tolvex::verify {

namespace {

constexpr std::size_t PACK_BYTES = 24;
constexpr std::uint8_t TV_GRAPHICS = 0x09;
constexpr std::uint64_t PACKS_PER_SECOND = 300;
// 3600 seconds at 300 packs each make 1,080,000 packs, or 25,920,000 bytes of .cdg. A stream of
// exactly that many still passes; one more pack draws the remark.
constexpr std::uint64_t MOST_SONG_PACKS = 3600 * PACKS_PER_SECOND;
// Of a stream's packs with data, the share with zero parity symbols, none a codeword, that
// tells a file written without parity from a damaged one: damage leaves parity in place.
constexpr std::uint64_t NO_PARITY_PERCENT = 90;

// FNV-1a over bytes, going on from `digest` (0 to begin): the same songs give the same digest.
std::uint64_t digest_of(std::span<const std::uint8_t> bytes, std::uint64_t digest = 0) {
  // Zero means "not begun", which lets a caller start with a default field and pass each result
  // back in for the next block. Empty input on a first call returns this starting value, not 0.
  if (digest == 0) digest = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) digest = (digest ^ b) * 0x100000001b3ULL;
  return digest;
}

// Of the 24 symbols, 2 and 3 are the Q parity and 20 to 23 the P parity. The caller must ask
// before any repair, since a repair may write into these places.
bool parity_symbols_zero(const Pack& p) {
  return p[2] == 0 && p[3] == 0 && p[20] == 0 && p[21] == 0 && p[22] == 0 && p[23] == 0;
}

std::string lower(std::string_view name) {
  return case_key_of(name);
}

bool ends_with(const std::string& key, std::string_view tail) {
  // The size test must come first: the subtraction is unsigned and would wrap for a key shorter
  // than its tail.
  return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Counts every whole pack in one pass. A pack is silent, whole, corrected or beyond, exactly one
// of these, so the four add up to `packs`; graphics and q_fails are counted across them. Bytes
// after the last whole pack are left to the caller, who can tell them from `bytes`: 50 bytes give
// 2 packs and 2 over.
CdgJudgement judge_cdg(std::span<const std::uint8_t> bytes) {
  CdgJudgement j;
  j.bytes = bytes.size();
  j.packs = bytes.size() / PACK_BYTES;
  std::uint64_t data = 0, data_without_parity = 0, data_codewords = 0;
  for (std::uint64_t n = 0; n < j.packs; ++n) {
    Pack pack;
    for (std::size_t k = 0; k < PACK_BYTES; ++k)
      pack[k] = static_cast<Gf64>(bytes[n * PACK_BYTES + k] & RW_MASK);
    // An all-zero pack has zero parity symbols and is a codeword as well. Counted as data it would
    // keep data_codewords above 0, and a stream without parity could not be told from others.
    if (pack == Pack{}) {
      ++j.silent;
      continue;
    }
    // Both this and the parity test below look at the symbols as the file has them, so they must
    // stay ahead of p_parity_correct, which changes the pack in place.
    const bool graphics = pack[0] == TV_GRAPHICS;
    j.graphics += graphics;
    ++data;
    data_without_parity += parity_symbols_zero(pack);
    // As tolvex's decoder judges a pack: its P parity repairs it or not, and then Q's check
    // sees it as the repair left it.
    const PCorrection p = p_parity_correct(pack);
    const bool q_holds = q_parity_check(std::span<const Gf64>(pack.data(), Q_COVERED_SYMBOLS));
    if (p == PCorrection::UNCORRECTABLE) {
      ++j.beyond;
      j.graphics_beyond += graphics;
      if (j.beyond_at.size() < MOST_TIMES_NAMED) j.beyond_at.push_back(n);
      // Q is not asked about a pack that P gave up on, so no pack is counted in both `beyond` and
      // `q_fails`.
      continue;
    }
    j.whole += p == PCorrection::CLEAN;
    j.corrected += p == PCorrection::CORRECTED;
    // Only a pack that needed no repair and satisfies both codes counts. One such pack in the
    // stream is enough to show that its writer did produce parity.
    data_codewords += p == PCorrection::CLEAN && q_holds;
    if (!q_holds) {
      ++j.q_fails;
      if (j.q_fails_at.size() < MOST_TIMES_NAMED) j.q_fails_at.push_back(n);
    }
  }
  // Whole numbers throughout, so the limit is exact: of 200 packs with data, 180 with zero parity
  // give 18000 >= 18000 and pass, while 179 do not. The data > 0 test keeps an empty or wholly
  // silent stream from being called parity-free, as 0 >= 0 would hold.
  j.no_parity =
      data > 0 && data_codewords == 0 && 100 * data_without_parity >= NO_PARITY_PERCENT * data;
  return j;
}

NativeString in_folder(const NativeString& folder, const NativeString& name) {
#ifdef _WIN32
  return folder + '\\' + name;
#else
  return folder + '/' + name;
#endif
}

// Works on a copy and gives back the same number of bytes. A pack already clean, or beyond P's
// reach, is not written to, so the result may still hold damaged packs.
std::vector<std::uint8_t> repaired_cdg(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  // The bound is on the pack's end, so a part pack at the tail is copied but not decoded: with 50
  // bytes, packs 0 and 1 end at 24 and 48, and pack 2 would need 72.
  for (std::size_t n = 0; (n + 1) * PACK_BYTES <= out.size(); ++n) {
    Pack pack;
    for (std::size_t k = 0; k < PACK_BYTES; ++k)
      pack[k] = static_cast<Gf64>(out[n * PACK_BYTES + k] & RW_MASK);
    if (p_parity_correct(pack) != PCorrection::CORRECTED) continue;
    // The symbols' own bits only: whatever a writer kept in the two bits above them stays.
    for (std::size_t k = 0; k < PACK_BYTES; ++k) {
      std::uint8_t& b = out[n * PACK_BYTES + k];
      // For example a byte 0xC9 whose symbol is repaired to 0x08 becomes 0xC0 | 0x08 = 0xC8.
      b = static_cast<std::uint8_t>((b & ~RW_MASK) | pack[k]);
    }
  }
  return out;
}

std::string time_of_pack(std::uint64_t n) {
  // Multiplied before it is divided, so four packs make a frame with the rest dropped. Pack 25025
  // is frame 6256: 1 minute of 4500 frames, 83 % 60 = 23 seconds and 6256 % 75 = 31 frames,
  // written "01:23.31". Minutes are not wrapped at the hour.
  const std::uint64_t frames = n * 75 / PACKS_PER_SECOND;
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu.%02llu",
                static_cast<unsigned long long>(frames / (75 * 60)),
                static_cast<unsigned long long>(frames / 75 % 60),
                static_cast<unsigned long long>(frames % 75));
  return text;
}

// These words are also the key names in json_report's closing object, so rewording one changes
// what scripts must look for.
const char* verdict_word(Verdict v) {
  switch (v) {
    case Verdict::CLEAN:
      return "clean";
    case Verdict::NO_PARITY:
      return "no-parity";
    case Verdict::REPAIRABLE:
      return "repairable";
    case Verdict::INCOMPLETE:
      return "incomplete";
    case Verdict::DAMAGED:
      return "damaged";
    case Verdict::UNREADABLE:
      return "unreadable";
  }
  return "";
}

namespace {

enum class Kind { CDG, AUDIO, OTHER };

// Decided by the end of the name alone, whatever its case; the content is not looked at. A kind of
// OTHER keeps the file out of the walk, so a new audio extension has to be added here before
// anything else sees it.
Kind kind_of(const std::string& name) {
  const std::string key = lower(name);
  if (ends_with(key, ".cdg")) return Kind::CDG;
  for (const char* ext : {".mp3", ".flac", ".wav", ".ogg"})
    if (ends_with(key, ext)) return Kind::AUDIO;
  return Kind::OTHER;
}

// A file of a song: where it is (a file, or an entry of a zip), its bytes read when judged.
struct Entry {
  std::string where;   // as said: the file's path, or the zip's path and the entry's name
  std::string path;    // as it is: the file's path, or the zip's
  std::string member;  // the entry's name in its zip
  // For a folder Songs holding "Tune.CDG" and "tune.mp3", both get one key and so become one song.
  // The "|" stands between the place and the base name.
  std::string group;   // the song it belongs to: its folder (or zip) and base name, by case
  std::string name;    // its own name
  Kind kind = Kind::OTHER;
  NativeString file;  // a plain file
  // else the zip it is in (`file`) and its entry
  std::uint64_t index = 0;
  bool in_zip = false;
  int method = 0;  // the entry's compression method
};

// Cuts at the last dot only, so "a.b.mp3" gives "a.b". Zip entries pass their whole name, folders
// included; they have a known extension by then, so the last dot cannot be one in a folder's name.
std::string base_of(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// What the walk gathers: files to judge, and a line for each thing it could not look at. A problem
// does not stop the walk.
struct Walk {
  std::vector<Entry> entries;
  std::vector<std::string> problems;
};

void add_file(const NativeString& path, Walk& walk);

void walk_folder(const NativeString& folder, Walk& walk) {
  const auto names = platform::directory_names(folder);
  if (!names) {
    walk.problems.push_back(show_path(folder) + ": the folder cannot be read");
    return;
  }
  std::vector<NativeString> sorted = *names;
  // Sorting makes the walk the same on every run. It matters beyond looks: where several .cdg
  // files share one group, judge_song judges the first one added.
  std::sort(sorted.begin(), sorted.end());
  for (const NativeString& name : sorted) {
    const NativeString path = in_folder(folder, name);
    if (platform::is_directory(path))
      walk_folder(path, walk);
    else
      add_file(path, walk);
  }
}

#ifdef TOLVEX_HAVE_ZIP
// The zip's entries at every level: a song is a .cdg and its audio in one folder of it.
void add_zip(const NativeString& path, Walk& walk) {
  platform::ReadResult read = platform::read_whole_file(path);
  if (read.error) {
    walk.problems.push_back(file_problem(path, "cannot be read", *read.error));
    return;
  }
  // Only the entries' names are kept: each song's files are read again when it is judged, so
  // that a collection of any size holds one song at a time.
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, so `read` stays the owner and must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(read.bytes.data(), read.bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A source passes to the archive only when the open succeeds. After a failure it is still ours
    // to free, and the error's text has to be copied into the problem line before zip_error_fini
    // releases it.
    if (source) zip_source_free(source);
    walk.problems.push_back(show_path(path) + ": not a zip tolvex-verify can read (" +
                            zip_error_strerror(&error) + ")");
    zip_error_fini(&error);
    return;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) continue;
    const std::string name = st.name;
    // A name ending in a slash is a folder's own entry, with no file behind it.
    if (name.empty() || name.back() == '/') continue;
    Entry e;
    const auto slash = name.rfind('/');
    e.name = slash == std::string::npos ? name : name.substr(slash + 1);
    e.kind = kind_of(e.name);
    if (e.kind == Kind::OTHER) continue;
    e.where = show_path(path) + " [" + name + "]";
    e.path = path;
    e.member = name;
    // The entry's name keeps its folders here, so "a/tune.cdg" and "b/tune.mp3" in one zip are two
    // songs, each lacking its partner.
    e.group = lower(path) + "|" + lower(base_of(name));
    e.in_zip = true;
    e.file = path;
    e.index = static_cast<std::uint64_t>(i);
    // Where libzip does not know the method, 0 (stored) is put down, and judge_song then says
    // nothing of it.
    e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    walk.entries.push_back(e);
  }
  zip_close(archive);
}
#endif

// Takes one plain file or hands a zip on to add_zip. Files of other kinds are dropped without a
// problem line, so a folder's text files and pictures do not clutter the report.
void add_file(const NativeString& path, Walk& walk) {
  const platform::PathParts parts = platform::split_path(path);
  if (ends_with(lower(parts.name), ".zip")) {
#ifdef TOLVEX_HAVE_ZIP
    add_zip(path, walk);
#else
    walk.problems.push_back(show_path(path) + ": this build has no libzip, so zips are not read");
#endif
    return;
  }
  Entry e;
  e.name = parts.name;
  e.kind = kind_of(e.name);
  if (e.kind == Kind::OTHER) return;
  e.where = show_path(path);
  e.path = path;
  e.group = lower(parts.directory) + "|" + lower(base_of(parts.name));
  e.file = path;
  walk.entries.push_back(e);
}

// Either the content or the reason it could not be had. When reading breaks off part way both may
// be filled, so `problem` has to be looked at first.
struct Bytes {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> problem;
};

// Reads one entry's content, from its file or out of its zip. Each call for a zip entry loads the
// zip and opens an archive of its own, which costs a second read but leaves the judging threads no
// libzip handle in common.
Bytes bytes_of(const Entry& e) {
  Bytes out;
  if (!e.in_zip) {
    platform::ReadResult read = platform::read_whole_file(e.file);
    if (read.error)
      out.problem = platform::error_text(*read.error);
    else
      out.bytes.assign(read.bytes.begin(), read.bytes.end());
    return out;
  }
#ifdef TOLVEX_HAVE_ZIP
  zip_error_t error;
  zip_error_init(&error);
  const platform::ReadResult zip_bytes = platform::read_whole_file(e.file);
  if (zip_bytes.error) {
    out.problem = platform::error_text(*zip_bytes.error);
    return out;
  }
  zip_source_t* source =
      zip_source_buffer_create(zip_bytes.bytes.data(), zip_bytes.bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    out.problem = zip_error_strerror(&error);
    zip_error_fini(&error);
    return out;
  }
  zip_file_t* file = zip_fopen_index(archive, e.index, 0);
  if (!file) {
    // Text from the archive or the open entry belongs to that handle, so here and in the loop
    // below it is copied before the handle is closed.
    out.problem = zip_strerror(archive);
    zip_close(archive);
    return out;
  }
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
    if (got < 0) {
      out.problem = zip_file_strerror(file);
      break;
    }
    if (got == 0) break;
    // Only `got` bytes of the chunk are fresh; what follows them is left from the read before.
    out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  // The entry is closed before its archive, and both before zip_bytes, which the archive reads
  // from, goes out of scope.
  zip_fclose(file);
  zip_close(archive);
#else
  out.problem = "this build has no libzip";
#endif
  return out;
}

// How long an audio file plays, decoded from its bytes: its length in seconds, or why it cannot
// be told.
struct AudioLength {
  std::optional<double> seconds;
  std::uint64_t samples_digest = 0;  // of every decoded sample, for telling one song twice
  std::string problem;               // a file the library cannot decode
  bool unread = false;               // this build reads no audio of this kind: nothing said of it
};

#ifdef TOLVEX_HAVE_SNDFILE
// The bytes and read position behind libsndfile's callbacks, which get it as their void pointer.
// It does not own the bytes; they and this object must last until sf_close.
struct Memory {
  const std::vector<std::uint8_t>* bytes;
  sf_count_t at = 0;
};

sf_count_t memory_length(void* m) {
  return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes->size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* m) {
  auto& memory = *static_cast<Memory*>(m);
  const auto size = static_cast<sf_count_t>(memory.bytes->size());
  const sf_count_t to = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? memory.at + offset
                                             : size + offset;
  // A seek outside the bytes stops at the nearer end: with 1000 bytes and the position at 900,
  // moving on by 200 gives 1000. So `at` stays within the buffer, which memory_read's pointer sum
  // relies on.
  memory.at = std::clamp<sf_count_t>(to, 0, size);
  return memory.at;
}

sf_count_t memory_read(void* into, sf_count_t count, void* m) {
  auto& memory = *static_cast<Memory*>(m);
  const auto size = static_cast<sf_count_t>(memory.bytes->size());
  // Near the end fewer bytes than asked are given: 100 left of a request for 4096 returns 100, and
  // the next call returns 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - memory.at, 0, count);
  std::copy_n(memory.bytes->data() + memory.at, n, static_cast<std::uint8_t*>(into));
  memory.at += n;
  return n;
}

// Fills the write slot of libsndfile's callback table. The file is opened for reading only, and 0
// says that nothing was written.
sf_count_t memory_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t memory_tell(void* m) {
  return static_cast<Memory*>(m)->at;
}

// Every frame read, so that a file that breaks part way is told from a whole one.
AudioLength audio_length(const std::vector<std::uint8_t>& bytes) {
  AudioLength length;
  Memory memory{&bytes};
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (!file) {
    length.problem = sf_strerror(nullptr);
    return length;
  }
  // libsndfile counts in frames, one sample for each channel, so 4096 frames of stereo need 8192
  // shorts. The max keeps the buffer from being empty or its size negative.
  std::vector<short> frames(4096 * static_cast<std::size_t>(std::max(info.channels, 1)));
  sf_count_t total = 0;
  for (;;) {
    const sf_count_t got = sf_readf_short(file, frames.data(), 4096);
    if (got <= 0) break;
    total += got;
    // The digest is carried from block to block, so it equals one taken over all the samples at
    // once. A file without a single frame leaves it 0, which duplicate_lines passes over.
    length.samples_digest =
        digest_of(std::span(reinterpret_cast<const std::uint8_t*>(frames.data()),
                            static_cast<std::size_t>(got) *
                                static_cast<std::size_t>(info.channels) * sizeof(short)),
                  length.samples_digest);
  }
  // The loop stops alike at the end and at an error; only this question tells them apart, and it
  // must be put while the file is open.
  if (sf_error(file) != SF_ERR_NO_ERROR) length.problem = sf_strerror(file);
  sf_close(file);
  // The length comes from frames decoded, not from what the header claims: 9,261,000 frames at
  // 44,100 a second are 210 s. With a problem or no sample rate it stays empty, which judge_song
  // takes as not decodable.
  if (length.problem.empty() && info.samplerate > 0)
    length.seconds = static_cast<double>(total) / info.samplerate;
  return length;
}
#else
AudioLength audio_length(const std::vector<std::uint8_t>&) {
  AudioLength length;
  length.unread = true;
  return length;
}
#endif

// A .cdg that runs this much longer or shorter than its audio stalls a player or is cut.
constexpr double MOST_LENGTH_APART = 1.0;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The packs' symbols alone, their two upper bits left out: one song written by two tools.
std::uint64_t packs_digest(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> symbols(bytes.size());
  std::transform(bytes.begin(), bytes.end(), symbols.begin(),
                 [](std::uint8_t b) { return static_cast<std::uint8_t>(b & RW_MASK); });
  return digest_of(symbols);
}

std::string count_text(std::uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// A zip entry stored by a method other than stored or deflated: many players cannot open it.
bool method_players_take(int method) {
  return method == 0 || method == 8;
}

SongReport judge_song(const std::vector<const Entry*>& cdgs,
                      const std::vector<const Entry*>& audio) {
  SongReport r;
  if (cdgs.empty()) {
    r.verdict = Verdict::INCOMPLETE;
    r.line = audio.front()->where + ": audio without a .cdg of its name";
    r.where = audio.front()->path;
    r.member = audio.front()->member;
    r.notes = {"audio without a .cdg of its name"};
    return r;
  }
  // With several .cdg files of one name only the first is judged; the others are just counted in
  // the remark below.
  const Entry& cdg = *cdgs.front();
  std::vector<std::string> said;
  Verdict verdict = Verdict::CLEAN;
  // Relies on Verdict's order from good to bad. A song found INCOMPLETE stays so when a REPAIRABLE
  // finding follows, so the checks may stand in any order, while every remark is still kept.
  const auto worse = [&](Verdict v) { verdict = std::max(verdict, v); };
  if (cdgs.size() > 1) {
    worse(Verdict::INCOMPLETE);
    said.push_back(std::to_string(cdgs.size()) + " .cdg files of one name");
  }
  if (audio.empty()) {
    worse(Verdict::INCOMPLETE);
    said.push_back("no audio beside it");
  } else if (audio.size() > 1) {
    worse(Verdict::INCOMPLETE);
    said.push_back(std::to_string(audio.size()) + " audio files for it");
  }
  if (cdg.in_zip && !method_players_take(cdg.method)) {
    worse(Verdict::INCOMPLETE);
    said.push_back("stored in its zip by method " + std::to_string(cdg.method) +
                   ", which players reject");
  }
  // Players open a song's zip and look at its root alone.
  if (cdg.in_zip && cdg.member.find('/') != std::string::npos) {
    worse(Verdict::INCOMPLETE);
    said.push_back("in a folder of its zip, where players do not look");
  }
  for (const Entry* e : audio) {
    if (e->in_zip && !method_players_take(e->method)) {
      worse(Verdict::INCOMPLETE);
      said.push_back(e->name + " stored in its zip by method " + std::to_string(e->method) +
                     ", which players reject");
    }
  }
  const Bytes read = bytes_of(cdg);
  if (read.problem) {
    // No later finding could be worse, so this returns at once. The remarks gathered so far are
    // dropped, and `judged` and the digests stay unset, which keeps the song out of
    // duplicate_lines.
    r.verdict = Verdict::UNREADABLE;
    r.line = cdg.where + ": cannot be read: " + *read.problem;
    r.where = cdg.path;
    r.member = cdg.member;
    r.notes = {"cannot be read: " + *read.problem};
    return r;
  }
  const CdgJudgement j = judge_cdg(read.bytes);
  std::string packs =
      count_text(j.packs, "pack") + " (" + std::to_string(j.graphics) + " graphics)";
  if (j.packs > MOST_SONG_PACKS) {
    worse(Verdict::INCOMPLETE);
    said.push_back("over an hour of graphics: no song is so long, a whole disc's stream is");
  }
  // For example 7250 bytes are 302 packs of 24 and 2 bytes over.
  if (j.bytes % PACK_BYTES != 0) {
    worse(Verdict::DAMAGED);
    said.push_back("its length is no whole number of packs: " +
                   std::to_string(j.bytes % PACK_BYTES) + " bytes over");
  }
  // Without parity the decoder's repairs and failures say nothing about the data, so those counts
  // are passed over in this branch and no repair is offered further down.
  if (j.no_parity) {
    worse(Verdict::NO_PARITY);
    said.push_back("its packs carry no parity: written so, not damaged, and nothing to repair by");
  } else {
    if (j.corrected) {
      worse(Verdict::REPAIRABLE);
      packs += ", " + std::to_string(j.corrected) + " repairable";
    }
    if (j.q_fails) {
      worse(Verdict::DAMAGED);
      std::string at;
      for (const std::uint64_t n : j.q_fails_at) at += (at.empty() ? "" : ", ") + time_of_pack(n);
      // The list of places stops at MOST_TIMES_NAMED, but the count goes on; the dots show that
      // there are more.
      if (j.q_fails > j.q_fails_at.size()) at += ", ...";
      said.push_back(count_text(j.q_fails, "pack") + " whose Q parity fails where P holds, at " +
                     at + ": a command or instruction damaged past P's reach");
    }
    if (j.beyond) {
      worse(Verdict::DAMAGED);
      std::string at;
      for (const std::uint64_t n : j.beyond_at) at += (at.empty() ? "" : ", ") + time_of_pack(n);
      if (j.beyond > j.beyond_at.size()) at += ", ...";
      packs += ", " + std::to_string(j.beyond) + " beyond repair (" +
               std::to_string(j.graphics_beyond) + " graphics) at " + at;
    }
  }
  // Only a lone audio file is decoded. With several there is no telling which one the graphics
  // belong to.
  if (audio.size() == 1) {
    const Bytes sound = bytes_of(*audio.front());
    AudioLength length;
    if (sound.problem)
      length.problem = *sound.problem;
    else
      length = audio_length(sound.bytes);
    // Silent packs take up playing time too, so all packs count: 63,000 of them are 210 s. Against
    // audio of 212.5 s that is 2.5 s shorter, over the limit of 1 s.
    const double graphics = static_cast<double>(j.packs) / PACKS_PER_SECOND;
    // A build that cannot read audio sets `unread`, and the song is then neither faulted nor
    // measured. Without that flag, a missing length means the decoding failed.
    if (!length.unread && !length.seconds) {
      worse(Verdict::UNREADABLE);
      said.push_back(audio.front()->name + " does not decode: " + length.problem);
    }
    if (length.seconds) r.samples_digest = length.samples_digest;
    if (length.seconds && std::abs(graphics - *length.seconds) > MOST_LENGTH_APART) {
      worse(Verdict::INCOMPLETE);
      said.push_back("its graphics run " + seconds_text(std::abs(graphics - *length.seconds)) +
                     (graphics > *length.seconds ? " longer" : " shorter") + " than its audio (" +
                     seconds_text(graphics) + " against " + seconds_text(*length.seconds) + ")");
    }
  }
  r.verdict = verdict;
  r.packs_digest = packs_digest(read.bytes);
  r.repairs = j.corrected > 0 && !j.no_parity;
  // Paths are filled in only for plain files. For a zip entry `cdg` stays empty even where
  // `repairs` is true, so a user of the report has to look at both.
  if (!cdg.in_zip) {
    r.cdg = cdg.file;
    r.cdg_name = cdg.name;
  }
  if (audio.size() == 1 && !audio.front()->in_zip) {
    r.audio = audio.front()->file;
    r.audio_name = audio.front()->name;
  }
  r.line = cdg.where + ": " + packs;
  for (const std::string& s : said) r.line += "; " + s;
  if (audio.size() == 1) r.line += "; with " + audio.front()->name;
  r.where = cdg.path;
  r.member = cdg.member;
  r.shown = cdg.where;
  if (audio.size() == 1) r.audio_of = audio.front()->name;
  r.judged = j;
  r.notes = said;
  return r;
}

}  // namespace

Collection verify_collection(const std::vector<NativeString>& operands, unsigned jobs) {
  Walk walk;
  for (const NativeString& operand : operands) {
    if (platform::is_directory(operand))
      walk_folder(operand, walk);
    else if (platform::exists_at(operand))
      add_file(operand, walk);
    else
      walk.problems.push_back(show_path(operand) + ": no such file or folder");
  }
  // Keyed by group, with the .cdg files first in the pair and audio second.
  std::map<std::string, std::pair<std::vector<const Entry*>, std::vector<const Entry*>>> songs;
  for (const Entry& e : walk.entries) {
    auto& song = songs[e.group];
    (e.kind == Kind::CDG ? song.first : song.second).push_back(&e);
  }
  Collection c;
  c.problems.swap(walk.problems);
  // Each song judged on its own, `jobs` at once; the lines in the walk's order whatever the
  // order they finish in.
  std::vector<const std::pair<std::vector<const Entry*>, std::vector<const Entry*>>*> order;
  // A map runs through its keys in order, so this fixes the songs' order as that of their group
  // keys. The pointers hold because the map no longer changes.
  for (const auto& [group, files] : songs) order.push_back(&files);
  // Sized before any thread starts, so each one writes to its own slot and no lock is needed.
  c.songs.resize(order.size());
  std::atomic<std::size_t> next{0};
  const auto judge_some = [&] {
    // The atomic step hands each index out once. A thread that finishes a short song simply takes
    // the next, and all stop once the counter passes the end.
    for (std::size_t k = next++; k < order.size(); k = next++)
      c.songs[k] = judge_song(order[k]->first, order[k]->second);
  };
  std::vector<std::thread> workers;
  // This thread works as well, so 4 jobs on 10 songs start 3 more. Zero jobs count as one, and
  // there are never more threads than songs; with no songs none starts and the call below finds
  // nothing to do.
  const unsigned helpers = std::min<std::size_t>(std::max(jobs, 1U), order.size());
  for (unsigned w = 1; w < helpers; ++w) workers.emplace_back(judge_some);
  judge_some();
  // The threads use locals of this function by reference, so they all have to end before it
  // returns.
  for (std::thread& t : workers) t.join();
  return c;
}

// Groups songs by digest and names each group of two or more. A song can stand in both a packs
// line and an audio line, and a digest of 0, meaning not read, joins no group.
std::vector<std::string> duplicate_lines(const Collection& c) {
  std::map<std::uint64_t, std::vector<const SongReport*>> by_packs, by_samples;
  for (const SongReport& s : c.songs) {
    if (s.packs_digest) by_packs[s.packs_digest].push_back(&s);
    if (s.samples_digest) by_samples[s.samples_digest].push_back(&s);
  }
  std::vector<std::string> lines;
  const auto say = [&](const auto& groups, const char* what) {
    for (const auto& [digest, songs] : groups) {
      if (songs.size() < 2) continue;
      std::string line =
          std::string("duplicate: ") + what + " in " + std::to_string(songs.size()) + " places:";
      for (std::size_t k = 0; k < songs.size(); ++k) {
        line += k ? ", " : " ";
        line += songs[k]->shown;
      }
      lines.push_back(line);
    }
  };
  say(by_packs, "the same packs");
  // Kept as a number, since the lines added next may move the vector's storage and an iterator
  // would not survive. With 2 packs lines and 1 audio line it is 2, and the parts 0 to 2 and 2 to
  // 3 are sorted apart.
  const auto packs_end = static_cast<std::ptrdiff_t>(lines.size());
  say(by_samples, "the same audio");
  // The maps yield groups by digest value, an order that means nothing to a reader, so each part
  // is sorted by its text.
  std::sort(lines.begin(), lines.begin() + packs_end);
  std::sort(lines.begin() + packs_end, lines.end());
  return lines;
}

std::string summary_line(const Collection& c) {
  // One slot for each Verdict, indexed by its value. A verdict added to the enum needs a larger
  // array here and in json_report, or the count would land outside it.
  std::array<std::uint64_t, 6> by{};
  for (const SongReport& s : c.songs) ++by[static_cast<std::size_t>(s.verdict)];
  std::string line = count_text(c.songs.size(), "song") + ":";
  bool first = true;
  // Verdicts with no songs are written too, so the line has the same shape each time: "1 song: 1
  // clean, 0 no-parity, 0 repairable", and so on.
  for (std::size_t v = 0; v < by.size(); ++v) {
    line += std::string(first ? " " : ", ") + std::to_string(by[v]) + " " +
            verdict_word(static_cast<Verdict>(v));
    first = false;
  }
  return line;
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped, other bytes as they are.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would pass the < 0x20
    // test; as unsigned they are copied through.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Each piece appended on its own: g++ 12's optimiser takes some sums of a literal and a string
// for overlapping copies.
void add_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ',';
    out += json_text(items[k]);
  }
  out += ']';
}

// Writes the comma itself, so an object's first member must be written by hand before it. The
// value goes in as it is: text has to come through json_text, and an empty value leaves the place
// for add_list to fill.
void add_field(std::string& out, std::string_view name, const std::string& value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += value;
}

std::string json_report(const Collection& c) {
  std::string out;
  for (const SongReport& s : c.songs) {
    out += "{\"verdict\":";
    out += json_text(verdict_word(s.verdict));
    add_field(out, "file", json_text(s.where));
    if (!s.member.empty()) add_field(out, "entry", json_text(s.member));
    if (!s.audio_of.empty()) add_field(out, "audio", json_text(s.audio_of));
    // Absent for audio alone and for a .cdg that could not be read, so a script finds no counts
    // there instead of misleading zeros.
    if (s.judged) {
      const CdgJudgement& j = *s.judged;
      add_field(out, "packs", std::to_string(j.packs));
      add_field(out, "graphics", std::to_string(j.graphics));
      add_field(out, "repairable", std::to_string(j.corrected));
      add_field(out, "beyond_repair", std::to_string(j.beyond));
      add_field(out, "graphics_beyond_repair", std::to_string(j.graphics_beyond));
      add_field(out, "q_parity_fails", std::to_string(j.q_fails));
      add_field(out, "no_parity", j.no_parity ? "true" : "false");
      std::vector<std::string> times;
      // At most MOST_TIMES_NAMED places, while "beyond_repair" gives the full number.
      for (const std::uint64_t n : j.beyond_at) times.push_back(time_of_pack(n));
      add_field(out, "beyond_repair_at", "");
      add_list(out, times);
    }
    add_field(out, "notes", "");
    add_list(out, s.notes);
    out += "}\n";
  }
  std::array<std::uint64_t, 6> by{};
  for (const SongReport& s : c.songs) ++by[static_cast<std::size_t>(s.verdict)];
  // The closing object starts with "songs" and has no "verdict" key at its head, which is how a
  // reader tells it from the song lines.
  out += "{\"songs\":";
  out += std::to_string(c.songs.size());
  for (std::size_t v = 0; v < by.size(); ++v)
    add_field(out, verdict_word(static_cast<Verdict>(v)), std::to_string(by[v]));
  add_field(out, "problems", "");
  add_list(out, c.problems);
  out += "}\n";
  return out;
}

}  // namespace tolvex::verify
