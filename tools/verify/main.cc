// tolvex-verify: a karaoke collection checked song by song, each .cdg by its own parity and
// each paired with its audio as players need it.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "companion/skeleton.h"
#include "platform/entry.h"
#include "text/case_key.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "verify/verify.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;
using tolvex::verify::Verdict;

// Checks the songs under the given operands, reports a verdict for each, and on request writes a
// JSON report and repaired copies. The companion runner is handed three steps, arguments, plan and
// work, which pass their results along in one State. Options land there first, then plan fills in
// the judged collection and the list of files to write, and work turns these into report lines and
// output bytes. The worst verdict travels outside State, in a file-level variable, because the
// exit status is chosen after the runner has returned.
constexpr std::string_view PROGRAM = "tolvex-verify";

constexpr std::string_view USAGE =
    "Usage: tolvex-verify [options] <folder|file|zip>...\n"
    "Checks a karaoke collection song by song. Folders are walked, zips read in memory, and a\n"
    ".cdg is paired with its audio (MP3, FLAC, WAV, Ogg) by base name, whatever its case, in\n"
    "one folder or one zip. Each .cdg's packs go through tolvex's own decoder: whole, repairable\n"
    "by their P parity, or beyond repair (their times into the song said); a file written\n"
    "without parity is told from damage and said. The audio is decoded whole (libsndfile)\n"
    "and its length held against the graphics'. One line a song, its verdict first: clean,\n"
    "no-parity, repairable, incomplete (a .cdg without audio, audio without a .cdg, graphics\n"
    "more than a second longer or shorter than the audio, a zip method players reject),\n"
    "damaged or unreadable (audio that does not decode, a zip entry whose CRC fails); then a\n"
    "summary. The collection is never written to.\n"
    "\n"
    "  --duplicates  list the songs that stand in more than one place: the same packs, or\n"
    "                the same audio samples, with every place\n"
    "  --jobs N      songs judged at once (default: every core)\n"
    "  --json FILE   the report also as JSON Lines: an object a song, then the summary\n"
    "  --repair DIR  write each song whose packs its parity repairs into DIR: its .cdg with\n"
    "                those packs repaired (every other byte as it was) and its audio copied\n"
    "                beside it; songs in zips are said, not yet repaired\n"
    "  --force       replace files of those names in DIR\n"
    "  -h, --help    print this text\n"
    "\n"
    "Exit status: 0 when every song is clean or carries no parity; 3 when the worst is\n"
    "repairable; 4 when a song is incomplete, damaged or unreadable; 1 on a usage error; 2 when\n"
    "an operand cannot be looked at.\n";

// The flag tells whether the option takes a value; arguments reads option.value just for those
// marked true.
constexpr tolvex::companion::KnownOption OPTIONS[] = {{"--duplicates", false},
                                                      {"--jobs", true},
                                                      {"--json", true},
                                                      {"--repair", true},
                                                      {"--force", false}};

struct Repair {
  NativeString from, to;  // the song's file, and where its repaired form or copy goes
  bool cdg = false;       // repaired; else copied as it is
};

// The pointer to json_bytes and the produce callback that work hands over both refer into this
// object, so it has to outlive the writing.
struct State {
  std::vector<NativeString> operands;
  std::optional<NativeString> repair_dir, json;
  bool force = false, duplicates = false;
  // hardware_concurrency may return 0 when the count is unknown, so the default is held to at
  // least one job.
  unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
  tolvex::verify::Collection collection;
  std::vector<Repair> repairs;
  std::vector<std::uint8_t> json_bytes;
  std::vector<std::string> unrepaired;  // songs --repair leaves, a line each
  std::string refusal;                  // why nothing can be written
};

// Compared with std::max, so the enumerators of Verdict must stay declared from mildest to worst.
// Reordering them would change the exit status.
Verdict worst_seen = Verdict::CLEAN;

// Copies the options into State and returns the usage error's text, or nothing. Where an option is
// repeated, the last value stands.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    if (option.name == "--repair") state.repair_dir = option.value;
    if (option.name == "--json") state.json = option.value;
    if (option.name == "--force") state.force = true;
    if (option.name == "--duplicates") state.duplicates = true;
    if (option.name == "--jobs") {
      // The range 1 to 256 keeps out zero jobs and makes the narrowing to unsigned below lossless.
      const auto n = tolvex::companion::whole_number(option.name, option.value, 1, 256);
      if (n.error) return n.error;
      state.jobs = static_cast<unsigned>(n.value);
    }
  }
  if (line.operands.empty()) return "a folder, file or zip to check is needed";
  state.operands = line.operands;
  return std::nullopt;
}

// The songs are judged here, before any file is opened: what is written is known whole, and two
// songs of one name, or a file there already, stop the run before it writes.
RunPlan plan(State& state) {
  RunPlan plan;
  state.collection = tolvex::verify::verify_collection(state.operands, state.jobs);
  if (state.json) plan.outputs.push_back({*state.json, OutputKind::PLAIN_FILE});
  // Without --repair the JSON report is the one possible output, and the collection has already
  // been judged for work to report.
  if (!state.repair_dir) return plan;
  std::map<std::string, NativeString> taken;  // by name, whatever its case: the song it is
  for (const auto& song : state.collection.songs) {
    if (!song.repairs) continue;
    // An empty .cdg path marks a song inside a zip: there is no file on disk to read again, so it
    // is noted for the report and the run goes on.
    if (song.cdg.empty()) {
      // Keeps the part of the line before the first ": ", so "a: b: c" gives "a". A line without
      // that separator is kept whole.
      state.unrepaired.push_back(song.line.substr(0, song.line.find(": ")) +
                                 ": in a zip, which --repair does not write yet");
      continue;
    }
    std::vector<Repair> files{
        {song.cdg, tolvex::verify::in_folder(*state.repair_dir, song.cdg_name), true}};
    if (!song.audio.empty())
      files.push_back(
          {song.audio, tolvex::verify::in_folder(*state.repair_dir, song.audio_name), false});
    for (const Repair& r : files) {
      // All files go into one folder, so the name alone decides a clash, and the case key makes
      // "Song.cdg" and "SONG.CDG" clash even where the file system would keep both.
      const std::string key = tolvex::case_key_of(tolvex::platform::split_path(r.to).name);
      if (const auto there = taken.find(key); there != taken.end()) {
        state.refusal = tolvex::show_path(r.from) + " and " + tolvex::show_path(there->second) +
                        " would both be " + tolvex::show_path(r.to);
        // Entries already in repairs stay there after a refusal. That does no harm because work
        // looks at the refusal before anything else.
        return plan;
      }
      taken[key] = r.from;
      if (!state.force && tolvex::platform::exists_at(r.to)) {
        state.refusal =
            tolvex::show_path(r.to) + " exists: it is not replaced unless --force is given";
        return plan;
      }
      state.repairs.push_back(r);
    }
  }
  if (state.repairs.empty()) return plan;
  // The folder is made after every name has passed, so a refusal over a name leaves no new folder
  // behind, and neither does a run with nothing to repair.
  if (auto problem = tolvex::platform::make_directory(*state.repair_dir)) {
    state.refusal = tolvex::file_problem(*state.repair_dir, "cannot make the folder", *problem);
    return plan;
  }
  // These follow the JSON report, if any, in the order of repairs. The produce callback computes
  // its output numbers from this same order.
  for (const Repair& r : state.repairs) plan.outputs.push_back({r.to, OutputKind::PLACED});
  return plan;
}

// Builds the whole report from the collection plan judged, then supplies the outputs: the JSON
// report as finished bytes, the repairs through a callback that makes them one at a time.
std::optional<StepFailure> work(State& state, RunWork& run) {
  if (!state.refusal.empty())
    return StepFailure{FailedStep::INPUT, state.refusal + "; nothing was written"};
  for (const auto& song : state.collection.songs) {
    run.report.push_back(std::string(tolvex::verify::verdict_word(song.verdict)) + " " + song.line);
    worst_seen = std::max(worst_seen, song.verdict);
  }
  run.report.insert(run.report.end(), state.collection.problems.begin(),
                    state.collection.problems.end());
  if (state.duplicates) {
    const auto lines = tolvex::verify::duplicate_lines(state.collection);
    run.report.insert(run.report.end(), lines.begin(), lines.end());
  }
  run.report.push_back(tolvex::verify::summary_line(state.collection));
  if (state.repair_dir) {
    std::size_t songs = 0;
    // Adds 1 for a .cdg and 0 for an audio copy, so two songs with their audio make four entries
    // but count as 2.
    for (const Repair& r : state.repairs) songs += r.cdg;
    run.report.insert(run.report.end(), state.unrepaired.begin(), state.unrepaired.end());
    run.report.push_back("repaired " + std::to_string(songs) + (songs == 1 ? " song" : " songs") +
                         " into " + tolvex::show_path(*state.repair_dir));
  }
  if (state.json) {
    const std::string text = tolvex::verify::json_report(state.collection);
    state.json_bytes.assign(text.begin(), text.end());
    tolvex::companion::OutputContent content;
    // Just the address is handed over, so json_bytes must not change or go away until the report
    // is written.
    content.bytes = &state.json_bytes;
    run.contents.push_back(std::move(content));
  }
  if (!state.repairs.empty()) {
    run.produce = [&state](const tolvex::companion::PlacedWrite& write,
                           const tolvex::companion::WorkLine&) -> std::optional<StepFailure> {
      // With a JSON report repairs[0] is output 1, without one it is output 0.
      const std::size_t first = state.json ? 1 : 0;  // the JSON report is the first output
      for (std::size_t k = 0; k < state.repairs.size(); ++k) {
        const Repair& r = state.repairs[k];
        // Each source is read when its turn comes, so the contents of one song file at a time are
        // held here rather than those of the whole collection.
        const tolvex::platform::ReadResult read = tolvex::platform::read_whole_file(r.from);
        if (read.error)
          return StepFailure{FailedStep::INPUT,
                             tolvex::file_problem(r.from, "cannot be read", *read.error)};
        const std::vector<std::uint8_t> bytes =
            r.cdg ? tolvex::verify::repaired_cdg(read.bytes)
                  : std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
        if (auto problem = write(first + k, 0, bytes))
          return StepFailure{FailedStep::OUTPUT, *problem};
      }
      return std::nullopt;
    };
  }
  // Problems fail the run only when no song was found at all; beside judged songs they remain
  // lines in the report.
  if (!state.collection.problems.empty() && state.collection.songs.empty())
    return StepFailure{FailedStep::INPUT, state.collection.problems.front()};
  return std::nullopt;
}

int run_verify(const std::vector<NativeString>& argv) {
  const int status =
      tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                       tolvex::companion::Steps<State>{arguments, plan, work});
  // A failure of the run itself takes precedence over the verdicts, since worst_seen may then
  // cover no song or only its starting value.
  if (status != 0) return status;
  if (worst_seen == Verdict::CLEAN || worst_seen == Verdict::NO_PARITY) return 0;
  return worst_seen == Verdict::REPAIRABLE ? 3 : 4;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_verify)
