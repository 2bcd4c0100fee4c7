#pragma once

// A karaoke collection checked song by song: each .cdg by its own P and Q parity, as tolvex's
// decoder judges a pack, and each .cdg paired with its audio by base name as players pair them,
// in folders and at the root of zips.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex::verify {

using platform::NativeString;

/// What a .cdg stream's packs are, by tolvex's decoder.
struct CdgJudgement {
  std::uint64_t bytes = 0, packs = 0;
  std::uint64_t silent = 0;               // all 24 symbols zero
  std::uint64_t whole = 0;                // its P parity holds as it stands
  std::uint64_t corrected = 0;            // P parity repairs it
  std::uint64_t beyond = 0;               // no repair reaches a codeword
  std::uint64_t q_fails = 0;              // whole or repaired by P, and yet its Q parity fails
  std::vector<std::uint64_t> q_fails_at;  // the first of those
  std::uint64_t graphics = 0;             // packs of the TV-graphics command, among them
  std::uint64_t graphics_beyond = 0;
  /// The stream carries no parity at all (an authored file): its packs with data have zero
  /// parity symbols and none is a codeword. Said, never counted as damage.
  bool no_parity = false;
  std::vector<std::uint64_t> beyond_at;  // pack numbers beyond repair (the first ones)
};

inline constexpr std::size_t MOST_TIMES_NAMED = 8;

CdgJudgement judge_cdg(std::span<const std::uint8_t> bytes);

/// "MM:SS.FF" into the song of pack n: 300 packs a second, 75 frames.
std::string time_of_pack(std::uint64_t n);

/// How bad a verdict is, for the exit status and the summary: the worse, the higher.
enum class Verdict { CLEAN, NO_PARITY, REPAIRABLE, INCOMPLETE, DAMAGED, UNREADABLE };
const char* verdict_word(Verdict v);

/// One song's line: the verdict first, then where it is and what was found.
struct SongReport {
  Verdict verdict = Verdict::CLEAN;
  std::string line;
  // The same, for a script: the file the .cdg is (or the audio, for audio alone) or the zip
  // that holds it and its entry there, its audio's name, the packs as judged (none where the
  // .cdg could not be read), and each thing said.
  std::string where, member, audio_of;
  std::string shown;  // where, as the line says it
  // Digests of the .cdg's symbols and of its audio's decoded samples, 0 where not read.
  std::uint64_t packs_digest = 0, samples_digest = 0;
  std::optional<CdgJudgement> judged;
  std::vector<std::string> notes;
  /// Packs its parity repairs, in a .cdg that is a plain file: what --repair writes anew, with
  /// the song's one audio file (when it has one) copied beside it.
  bool repairs = false;
  NativeString cdg, audio;           // the files, for a song of plain files
  std::string cdg_name, audio_name;  // their own names
};

/// A name in a folder, joined as the system writes paths.
NativeString in_folder(const NativeString& folder, const NativeString& name);

/// The .cdg's packs that P parity repairs, repaired; every other byte as it was.
std::vector<std::uint8_t> repaired_cdg(std::span<const std::uint8_t> bytes);

struct Collection {
  std::vector<SongReport> songs;
  std::vector<std::string> problems;  // what could not be looked at, a line each
};

/// Every song under the operands (folders walked, zips opened in memory, files taken as they
/// are), each judged, `jobs` songs at once.
Collection verify_collection(const std::vector<NativeString>& operands, unsigned jobs = 1);

/// The songs that stand in more than one place: the same packs, or the same audio samples, a
/// line a group with every place.
std::vector<std::string> duplicate_lines(const Collection& c);

/// The closing line: songs by verdict.
std::string summary_line(const Collection& c);

/// The report as JSON Lines: one object a song, then one of the songs by verdict.
std::string json_report(const Collection& c);

}  // namespace tolvex::verify
