// tolvex-tracks: a rip or a dump cut into one file pair (or one .zip) a song, as karaoke players
// take them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "platform/entry.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "tracks/names.h"
#include "tracks/tracks.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;
using tolvex::tracks::AudioForm;
using tolvex::tracks::ExistingSongs;

constexpr std::string_view PROGRAM = "tolvex-tracks";

// The ranges and choices named in this text are enforced in arguments, and the option names stand
// in OPTIONS as well, so a change to one of the three belongs in the others too.
constexpr std::string_view USAGE =
    "Usage: tolvex-tracks [options] <rip-or-dump> <folder>\n"
    "Cuts a disc into the files karaoke players take: for each song, <name>.cdg (the CD+G packs\n"
    "that begin in its sectors, as tolvex rebuilds them) beside its audio of the same name, or\n"
    "both in <name>.zip. The input is a CloneCD image (.ccd), a cue sheet (.cue) or a raw+96\n"
    "file, each with its audio, or a dump (<name> of <name>.subcode and <name>.toc), which has\n"
    "none. A song runs from its track's index 1 to the next track's; data tracks are left out.\n"
    "\n"
    "  --tracks LIST       the tracks to cut, such as 1-3,7 (default: every audio track)\n"
    "  --audio FORM        mp3 (default for a rip), flac, wav or none (default for a dump)\n"
    "  --mp3-bitrate KBPS  the MP3's constant bit rate (default 320)\n"
    "  --titles FILE       one \"Performer - Title\" line a track (UTF-8), over the rip's own\n"
    "  --name PATTERN      the files' name: %n track (two digits), %N track count, %t title,\n"
    "                      %a performer, %A album, %d the disc id, %% a percent sign\n"
    "                      (default \"%n - %a - %t\" where the titles are known, else \"%n\";\n"
    "                      led by \"%d-\" where the disc has an id); one folder level may\n"
    "                      stand before a /, as in \"%A/%n - %t\"\n"
    "  --disc-id TEXT      what %d stands for (default: CD-Text's disc id, else the cue\n"
    "                      sheet's CATALOG)\n"
    "  --zip               one <name>.zip a song, its .cdg and audio at the root\n"
    "  --preview           also <name>.png, a contact sheet of the song's screens\n"
    "  --video FORM        also <name>.mp4 or <name>.mkv: the song's screens, 30 frames a\n"
    "                      second, with its audio as AAC, for players that take only video;\n"
    "                      with --audio none the video is the song's one file\n"
    "  --video-codec NAME  libavcodec's encoder for the pictures (default: H.264 through\n"
    "                      libx264, CRF 18; ffv1 loses nothing)\n"
    "  --beyond-repair HOW what a pack the P parity cannot repair becomes: mend (default; where\n"
    "                      its command fails the Q check, mended by Q if one of the four symbols\n"
    "                      is wrong, else made empty), drop-unsure (made empty where the Q check\n"
    "                      fails), drop (made empty) or as-read\n"
    "  --jobs N            songs made at once (default: every core)\n"
    "  --force             replace the files of songs that are in the folder already\n"
    "  --skip-existing     make only the songs whose files are not there yet\n"
    "  --sub-offset N      place a rip's subchannel N sectors late (N < 0: early) against\n"
    "                      its audio over the whole rip, instead of by its Q channel\n"
    "  --list              also <disc>.m3u8 and <disc>.csv, the song list a karaoke host takes:\n"
    "                      named for the disc's id, else its title, else the rip\n"
    "  -h, --help          print this text\n"
    "\n"
    "Every name is made safe on Linux and Windows alike. The songs' files are written under\n"
    "temporary names and put in place together once all are complete. Where a song's file is\n"
    "there already (another disc's songs of the same names, as often as not), each such song is\n"
    "said and nothing is written, unless --force or --skip-existing is given; nothing else in the\n"
    "folder is touched.\n"
    "\n"
    "Exit status: 0 when every song was written; 1 on a usage error; 2 on bad input or a failed\n"
    "write, and then the last line says which files stand.\n";

// The flag says whether the option takes a value. Each name here has its branch in arguments; a
// name without one would pass through there and do nothing.
constexpr tolvex::companion::KnownOption OPTIONS[] = {
    {"--tracks", true},        {"--audio", true},      {"--mp3-bitrate", true},
    {"--titles", true},        {"--name", true},       {"--disc-id", true},
    {"--zip", false},          {"--jobs", true},       {"--preview", false},
    {"--beyond-repair", true}, {"--force", false},     {"--skip-existing", false},
    {"--list", false},         {"--sub-offset", true}, {"--video", true},
    {"--video-codec", true},
};

// What the three steps share: arguments fills request, plan fills disc from it, and work reads
// both. The function that work leaves in run.produce still refers to this object, so it has to
// live until the songs are made.
struct State {
  tolvex::tracks::TracksRequest request;
  tolvex::tracks::Disc disc;
};

// Only an exact, lower-case match sets the form. On any other value the request is left as it was
// and the error text comes back.
std::optional<std::string> audio_form(std::string_view value, State& state) {
  static const std::pair<std::string_view, AudioForm> forms[] = {{"mp3", AudioForm::MP3},
                                                                 {"flac", AudioForm::FLAC},
                                                                 {"wav", AudioForm::WAV},
                                                                 {"none", AudioForm::NONE}};
  for (const auto& [name, form] : forms) {
    if (name == value) {
      state.request.audio = form;
      return std::nullopt;
    }
  }
  return "--audio takes mp3, flac, wav or none, got " + tolvex::show_path(value);
}

// Options are taken in the order given and the first problem ends the walk. A repeated option
// overwrites the earlier one, so "--audio mp3 --audio wav" leaves wav. Operands are looked at
// last, so a wrong option is told before a missing folder.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  auto& r = state.request;
  for (const auto& option : line.options) {
    const std::string_view name = option.name;
    if (name == "--tracks") {
      // The request keeps the text itself; the parse below only serves to turn down a malformed
      // list before the disc is read.
      r.track_list = option.value;
      const auto list = tolvex::tracks::parse_track_list(option.value);
      if (!list.error.empty())
        return "--tracks " + tolvex::show_path(option.value) + ": " + list.error;
    } else if (name == "--audio") {
      if (auto problem = audio_form(option.value, state)) return problem;
    } else if (name == "--mp3-bitrate") {
      // Two tests are needed: the range turns down 400, and the table turns down 100, which lies
      // within the range.
      const auto kbps = tolvex::companion::whole_number(name, option.value, 32, 320);
      if (kbps.error) return kbps.error;
      if (!tolvex::tracks::mp3_bitrate_known(static_cast<unsigned>(kbps.value)))
        return "--mp3-bitrate takes one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320";
      r.mp3_kbps = static_cast<unsigned>(kbps.value);
    } else if (name == "--titles") {
      // Only the path is kept; the file is not opened in this step.
      r.titles_file = option.value;
    } else if (name == "--name") {
      // A bad pattern is turned down here, before plan reads the disc and makes folders from it.
      if (auto problem = tolvex::tracks::pattern_problem(option.value))
        return "--name " + tolvex::show_path(option.value) + ": " + *problem;
      r.pattern = option.value;
    } else if (name == "--disc-id") {
      r.disc_id = option.value;
    } else if (name == "--zip") {
      r.zip = true;
    } else if (name == "--preview") {
      r.preview = true;
    } else if (name == "--video") {
      const auto form = tolvex::tracks::video_form_named(option.value);
      if (!form) return "--video takes mp4 or mkv, got " + tolvex::show_path(option.value);
      r.video = *form;
    } else if (name == "--video-codec") {
      r.video_encoder = option.value;
    } else if (name == "--beyond-repair") {
      const auto policy = tolvex::tracks::beyond_repair_named(option.value);
      if (!policy)
        return "--beyond-repair takes mend, drop-unsure, drop or as-read, got " +
               tolvex::show_path(option.value);
      r.beyond_repair = *policy;
    } else if (name == "--sub-offset") {
      // There are 75 sectors to a second, so the limit is a minute either way: -4500 to 4500.
      const auto n = tolvex::companion::whole_number(name, option.value, -75 * 60, 75 * 60);
      if (n.error) return n.error;
      r.sub_offset = n.value;
    } else if (name == "--list") {
      r.list = true;
    } else if (name == "--force" || name == "--skip-existing") {
      const auto how = name == "--force" ? ExistingSongs::REPLACE : ExistingSongs::SKIP;
      // REFUSE here means that neither option has been seen yet. The same option twice passes,
      // while the two together are turned down in whichever order they come.
      if (r.existing != ExistingSongs::REFUSE && r.existing != how)
        return "--force and --skip-existing do not go together";
      r.existing = how;
    } else if (name == "--jobs") {
      const auto jobs = tolvex::companion::whole_number(name, option.value, 1, 256);
      if (jobs.error) return jobs.error;
      r.jobs = static_cast<unsigned>(jobs.value);
    }
  }
  // Exactly two operands will do, the input first and the folder second; a third is an error just
  // as a missing one is.
  if (line.operands.size() != 2) return "a rip or a dump and a folder are needed";
  r.input = line.operands[0];
  r.folder = line.operands[1];
  return std::nullopt;
}

// The songs' names come from the disc: it is read here, before the set of outputs is opened.
RunPlan plan(State& state) {
  // This step returns a plan and no error of its own, so whatever goes wrong from here on is put
  // into disc.error for work to report.
  state.disc = tolvex::tracks::read_disc(state.request);
  RunPlan plan;
  // The inputs are listed before the error is looked at, so the plan names them on every path.
  for (const NativeString& input : state.disc.inputs) plan.inputs.push_back({"input", input});
  // With an error, or with songs standing in the way, the plan has no outputs and no folder is
  // made.
  if (!state.disc.error.empty() || !state.disc.standing.empty()) return plan;
  const tolvex::platform::OutputTarget target =
      tolvex::platform::output_target(state.request.folder);
  // A path that is absent or a folder already goes on to make_directory; anything else is turned
  // down with a message of its own.
  if (target.kind != tolvex::platform::TargetKind::ABSENT &&
      target.kind != tolvex::platform::TargetKind::DIRECTORY) {
    state.disc.error = tolvex::show_path(state.request.folder) +
                       " is a file, not a folder: the songs go into a folder, made where none is";
    return plan;
  }
  if (auto problem = tolvex::platform::make_directory(state.request.folder)) {
    state.disc.error =
        tolvex::file_problem(state.request.folder, "cannot make the folder", *problem);
    return plan;
  }
  // The levels come from names with a / in them: with "%A/%n" and a folder called out, the album's
  // folder is made inside out. They are made here because the outputs planned below may lie in
  // them.
  for (const std::string& level : state.disc.folders) {
    const NativeString folder = tolvex::tracks::in_folder(state.request.folder, level);
    if (auto problem = tolvex::platform::make_directory(folder)) {
      state.disc.error = tolvex::file_problem(folder, "cannot make the folder", *problem);
      return plan;
    }
  }
  // Reached only when no folder failed, so an output is never planned for a folder that could not
  // be made.
  for (const NativeString& output : state.disc.outputs)
    plan.outputs.push_back({output, OutputKind::PLACED});
  return plan;
}

// Runs after plan and turns what that step left in disc into a failure or a job. No song is made
// yet: that happens when run.produce is called.
std::optional<StepFailure> work(State& state, RunWork& run) {
  tolvex::tracks::Disc& disc = state.disc;
  // Looked at before the standing songs, and covers both a disc that could not be read and a
  // folder that could not be made.
  if (!disc.error.empty())
    return StepFailure{FailedStep::INPUT, disc.error + "; nothing was written"};
  // Songs already in the folder count as a usage error, since --force or --skip-existing would
  // settle the matter. disc.standing goes along so that each can be named.
  if (!disc.standing.empty()) return StepFailure{FailedStep::USAGE, disc.refusal, disc.standing};
  run.notices = disc.notices;
  const unsigned jobs = state.request.jobs;
  const NativeString& folder = state.request.folder;
  // The report is made once the songs are, from their counts.
  run.produce = [&disc, jobs, &folder, &run](const tolvex::companion::PlacedWrite& write,
                                             const tolvex::companion::WorkLine& line) {
    auto failure = tolvex::tracks::make_songs(disc, jobs, write, line);
    // Set only on success; after a failure the report stays as it was and the failure alone tells
    // what happened.
    if (!failure) run.report = tolvex::tracks::report_lines(disc, folder);
    return failure;
  };
  // Nothing has failed so far; a failure while the songs are made comes back from run.produce
  // instead.
  return std::nullopt;
}

int run_tracks(const std::vector<NativeString>& argv) {
  // The order of the steps matters: plan needs the request that arguments filled, and work needs
  // the disc that plan read. The template argument State is what ties the three to the same
  // object.
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_tracks)
