// tolvex-read: a disc read from the drive into a CloneCD rip, reading again only the sectors
// whose graphics tolvex's own decoder finds damaged.

#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "platform/entry.h"
#include "read/read.h"
#include "text/paths.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;

constexpr std::string_view PROGRAM = "tolvex-read";

constexpr std::string_view USAGE =
    "Usage: tolvex-read [options] <drive> <name>\n"
    "       tolvex-read --list\n"
    "Reads the disc in <drive> (/dev/sr0; on Windows E:) into a CloneCD rip: <name>.ccd (its\n"
    "table of contents), <name>.img (the audio) and <name>.sub (the subchannel), which\n"
    "tolvex-tracks and tolvex-import take, and <name>.log. The drive must return the raw P-W\n"
    "subchannel; what it returns is said. Every sector's packs are judged by tolvex's own\n"
    "decoder as they come: a sector whose packs are beyond repair, whose Q is damaged or out of\n"
    "place, or whose read failed is read again, after a sector far from it so that the drive's\n"
    "cache does not answer, and each pack is chosen from all its reads. What stays beyond repair\n"
    "is named.\n"
    "\n"
    "  --list        list the drives that answer, with their names and firmware\n"
    "  --rereads N   read a damaged sector again at most N times (default 20)\n"
    "  --speed X     the read speed, times 1x (default: the drive's fastest)\n"
    "  --resume      go on from where an earlier read of this disc was cut off\n"
    "  --force       replace a rip of that name, or read anew over an earlier read's\n"
    "                <name>.resume\n"
    "  -h, --help    print this text\n"
    "\n"
    "While the first pass runs, every sector read is kept in <name>.resume: a read cut off\n"
    "(the drive stops answering, Ctrl-C) leaves it, and --resume goes on from its last sector;\n"
    "it goes once the rip is in place. A second Ctrl-C stops at once.\n"
    "\n"
    "Exit status: 0 when the rip was written; 1 on a usage error; 2 when the drive cannot be\n"
    "read from, the read was cut off or a file cannot be written, and then no file of the rip\n"
    "was written.\n";

// The flag says whether the option takes a value. Each name needs a branch in arguments(), whose
// chain has no final else: an option listed only here would be accepted and do nothing.
constexpr tolvex::companion::KnownOption OPTIONS[] = {{"--list", false},
                                                      {"--rereads", true},
                                                      {"--speed", true},
                                                      {"--resume", false},
                                                      {"--force", false}};

// The rip's name, once the command line gave it: its journal goes when the rip is in place.
NativeString ripped_name;

// Carries one run through its three steps: arguments() fills the request and flags, plan() the
// probe, and the function work() installs fills the totals.
struct State {
  tolvex::read::ReadRequest request;
  bool force = false, list = false;
  // Its error also carries plan()'s own refusals, since a RunPlan is all plan() returns; work()
  // turns either kind into a failure.
  tolvex::read::Probe probe;
  tolvex::read::ReadTotals totals;
};

// Returns the text of a usage error, or nothing when the line is accepted.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    if (option.name == "--rereads") {
      // With 0, read_disc runs no round of re-reading: damaged packs are still judged and named.
      const auto n = tolvex::companion::whole_number(option.name, option.value, 0, 1000);
      if (n.error) return n.error;
      state.request.rereads = static_cast<unsigned>(n.value);
    } else if (option.name == "--speed") {
      // Without this option request.speed stays empty, and probe_drive then sends the drive no
      // speed command.
      const auto n = tolvex::companion::whole_number(option.name, option.value, 1, 72);
      if (n.error) return n.error;
      state.request.speed = static_cast<unsigned>(n.value);
    } else if (option.name == "--force") {
      state.force = true;
    } else if (option.name == "--resume") {
      state.request.resume = true;
    } else if (option.name == "--list") {
      state.list = true;
    }
  }
  // Returns before the operands are asked for, so ripped_name stays empty and run_read has no
  // journal to remove.
  if (state.list) {
    if (!line.operands.empty() || line.options.size() != 1) return "--list takes nothing else";
    return std::nullopt;
  }
  if (line.operands.size() != 2) return "a drive and the rip's name are needed";
  state.request.device = line.operands[0];
  state.request.name = line.operands[1];
  // Copied out of State because run_read needs the name after run_companion has returned, when it
  // has no State at hand.
  ripped_name = state.request.name;
  return std::nullopt;
}

// The drive is opened and asked before any file is: a drive that cannot serve writes nothing.
RunPlan plan(State& state) {
  RunPlan plan;
  if (state.list) return plan;
  // These checks come before the drive is probed, so a refusal costs no disc access. Only a plain
  // file counts as a rip in the way, and the first one found is named.
  const std::vector<NativeString> files = tolvex::read::rip_files(state.request.name);
  for (const NativeString& file : files) {
    if (!state.force &&
        tolvex::platform::output_target(file).kind == tolvex::platform::TargetKind::PLAIN_FILE) {
      state.probe.error =
          tolvex::show_path(file) + " exists: a rip is not replaced unless --force is given";
      return plan;
    }
  }
  // The journal and the options must agree. --resume needs a journal; a journal without --resume
  // needs --force, and read_disc then starts a new one over it. With both options the read goes on
  // from the journal, and --force only lets the rip's files be replaced.
  const NativeString kept = tolvex::read::resume_file(state.request.name);
  const bool earlier = tolvex::platform::exists_at(kept);
  if (state.request.resume && !earlier) {
    state.probe.error =
        "--resume: no earlier read to go on from (" + tolvex::show_path(kept) + " is not there)";
    return plan;
  }
  if (!state.request.resume && earlier && !state.force) {
    state.probe.error = tolvex::show_path(kept) +
                        " holds an earlier read that was cut off: --resume goes on from it, "
                        "--force reads the disc anew";
    return plan;
  }
  // Opens the device and samples the first audio track's subchannel. The open device stays in
  // state.probe for read_disc to use.
  state.probe = tolvex::read::probe_drive(state.request);
  if (!state.probe.error.empty()) return plan;
  // The order matters: read_disc writes to its files by number, 0 for .ccd, 1 for .img, 2 for .sub
  // and 3 for .log, which is the order rip_files gives.
  for (const NativeString& file : files) plan.outputs.push_back({file, OutputKind::PLACED});
  plan.output_operands.push_back(state.request.name);
  return plan;
}

// Lists the drives at once, but for a rip only installs run.produce; the disc is read when that
// function is called.
std::optional<StepFailure> work(State& state, RunWork& run) {
  if (state.list) {
    run.report = tolvex::read::list_drives();
    if (run.report.empty())
      return StepFailure{FailedStep::INPUT, "no drive answers on this machine"};
    return std::nullopt;
  }
  // Stops here both for a drive that cannot serve and for a refusal from plan(), before produce is
  // set, so no read starts.
  if (!state.probe.error.empty())
    return StepFailure{FailedStep::INPUT, state.probe.error + "; nothing was written"};
  // Ctrl-C asks the read to stop after its command, what it read kept; a second one stops it.
  tolvex::platform::ask_before_stopping();
  // Captures state and run by reference, so both must outlive the call.
  run.produce = [&state, &run](const tolvex::companion::PlacedWrite& write,
                               const tolvex::companion::WorkLine& line) {
    auto failure = tolvex::read::read_disc(state.request, state.probe, write, line, state.totals);
    // Made after read_disc, which fills the totals, and only on success: a read cut off leaves
    // them partial.
    if (!failure) run.report = tolvex::read::report_lines(state.request, state.probe, state.totals);
    return failure;
  };
  return std::nullopt;
}

int run_read(const std::vector<NativeString>& argv) {
  const int status =
      tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                       tolvex::companion::Steps<State>{arguments, plan, work});
  // The journal may go only once run_companion reports success. After any failure it is kept, as
  // it is what --resume goes on from. Packs beyond repair are no failure to read_disc, so they do
  // not keep the journal.
  if (status == 0 && !ripped_name.empty())
    tolvex::platform::remove_file(tolvex::read::resume_file(ripped_name));
  return status;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_read)
