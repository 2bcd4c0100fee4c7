#include "companion/skeleton.h"

#include <cstdlib>
#include <mutex>

#include "subcode/forms.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::companion {
namespace {

std::string and_list(const std::vector<NativeString>& paths) {
  std::string text;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // Three paths read "a, b and c", two read "a and b", and a single one stands alone.
    if (k > 0) text += k + 1 == paths.size() ? " and " : ", ";
    text += show_path(paths[k]);
  }
  return text;
}

std::string recovered_line(const platform::RecoveredSet& recovered) {
  std::string line =
      "an earlier run stopped while putting " + and_list(recovered.targets) + " in place: ";
  // The failure outranks finished: while it is set, neither the old nor the new files can be said
  // to stand, and failure_text tells what does.
  if (recovered.failure)
    return line + "it could not be undone whole: " + failure_text(*recovered.failure);
  return line + (recovered.finished ? "finished it, the new files stand"
                                    : "undid it, the old files stand");
}

std::string leftover_line(const NativeString& left, const NativeString& target) {
  const bool old = left.ends_with(".old");
  return show_path(left) + (old ? " is an old " : " is an unfinished new ") + show_path(target) +
         " that an earlier run left; it is not used (remove it once checked)";
}

// An output that names a folder: one that ends in a separator, or one that is there.
bool names_a_folder(const NativeString& path) {
  return platform::split_path(path).name.empty() || platform::is_directory(path);
}

std::optional<std::string> folder_problem(const RunPlan& plan) {
  std::vector<NativeString> named = plan.output_operands;
  for (const PlannedOutput& output : plan.outputs) named.push_back(output.target);
  for (const NativeString& path : named) {
    if (names_a_folder(path)) return show_path(path) + " names a folder; an output is a file";
  }
  // An output written at places cannot be a FIFO (it would wait for a reader, then fail to
  // seek) or a device.
  for (const PlannedOutput& output : plan.outputs) {
    if (output.kind == OutputKind::PLACED &&
        platform::output_target(output.target).kind == platform::TargetKind::OTHER)
      return show_path(output.target) +
             " is not a plain file (a FIFO or a device); it is written in pieces, so it must be "
             "a plain file or not there";
  }
  return std::nullopt;
}

std::optional<std::string> force_problem(const RunPlan& plan) {
  for (const PlannedOutput& output : plan.outputs) {
    if (output.kind != OutputKind::DUMP || plan.force) continue;
    if (platform::output_target(output.target).kind == platform::TargetKind::PLAIN_FILE)
      return show_path(output.target) +
             " exists: a dump is not replaced unless --force is given (nothing was changed)";
  }
  return std::nullopt;
}

}  // namespace

std::string failure_text(const platform::SetFailure& failure) {
  if (failure.locked_by)
    return show_path(failure.path) + " is being written by another run (it holds " +
           show_path(*failure.locked_by) + "); no file was changed";
  std::string text = file_problem(failure.path, failure.action, failure.error);
  switch (failure.standing) {
    case platform::Standing::OLD_SET:
      text += "; no file was changed";
      break;
    case platform::Standing::NEW_SET:
      text += "; the new files are in place";
      break;
    case platform::Standing::MIXED:
      text += "; the old files could not all be put back";
      break;
  }
  for (const platform::LeftFile& left : failure.left) {
    text += "; the " + std::string(left.old ? "old" : "new") + " " + show_path(left.target) +
            " is kept as " + show_path(left.kept);
  }
  if (failure.standing == platform::Standing::MIXED)
    text += "; the next run that writes " + show_path(failure.path) + " puts them back";
  return text;
}

int exit_status(FailedStep step) {
  return step == FailedStep::USAGE ? EXIT_USAGE : EXIT_BAD_INPUT;
}

namespace {

std::optional<std::string> choose_forms(const char* asked) {
  if (asked == nullptr || *asked == '\0') return std::nullopt;
  for (const FormInfo& f : SIMD_FORMS) {
    if (std::string_view(asked) != f.name) continue;
    if (!form_runs_here(f.form))
      return std::string("TOLVEX_FORMS=") + asked + ": this CPU lacks " + f.needs;
    force_forms({f.form, f.form});
    return std::nullopt;
  }
  std::string known;
  for (const FormInfo& f : SIMD_FORMS) known += (known.empty() ? "" : ", ") + std::string(f.name);
  return std::string("TOLVEX_FORMS=") + asked + ": this build has the forms " + known;
}

}  // namespace

Framed read_command_line(const Program& program, const std::vector<NativeString>& argv,
                         CommandLine& line) {
  line = parse_command_line(argv, program.options);
  if (line.help) return Framed{show_help(program.usage)};
  if (line.error) return Framed{usage_failure(program, *line.error)};
  // The fast forms a user may ask for, to report on or measure another CPU's (the CPU's own
  // choice otherwise); the lines and outputs are the same in every form.
  if (auto problem = choose_forms(std::getenv("TOLVEX_FORMS"))) {
    say(program.name, *problem);
    return Framed{EXIT_USAGE};
  }
  return Framed{};
}

int usage_failure(const Program& program, const std::string& reason) {
  return usage_error(program.name, reason, program.usage);
}

Framed open_outputs(const Program& program, const RunPlan& plan, platform::OutputSet& set) {
  platform::name_interrupts(program.name);
  // Not matters of grammar: the line alone, without the usage.
  if (auto problem = folder_problem(plan)) {
    say(program.name, *problem);
    return Framed{EXIT_USAGE};
  }
  std::vector<NativeString> targets;
  for (const PlannedOutput& output : plan.outputs) targets.push_back(output.target);
  if (auto clash = output_clash(plan.inputs, targets)) {
    say(program.name, *clash);
    return Framed{EXIT_BAD_INPUT};
  }
  if (auto problem = force_problem(plan)) {
    say(program.name, *problem);
    return Framed{EXIT_USAGE};
  }
  std::vector<platform::SetOutput> outputs;
  for (const NativeString& target : targets) outputs.push_back(platform::SetOutput{target, false});
  platform::OpenedSet opened = platform::open_output_set(outputs);
  for (const platform::RecoveredSet& recovered : opened.set.recovered)
    say(program.name, recovered_line(recovered));
  if (opened.failure) {
    say(program.name, failure_text(*opened.failure));
    return Framed{EXIT_BAD_INPUT};
  }
  set = std::move(opened.set);
  for (const NativeString& target : targets) {
    for (const NativeString& left : platform::leftovers_beside(target)) {
      if (std::any_of(set.members.begin(), set.members.end(),
                      [&](const platform::SetMember& m) { return m.temporary == left; }))
        continue;  // this run's own
      // The set's locks are held: no run that is alive writes these targets. An unfinished new
      // file of a process that is gone is only in the way, and goes; an old file never does.
      const auto owner = platform::unfinished_by(left);
      if (owner && !platform::process_running(*owner) && !platform::remove_file(left)) {
        say(program.name, "removed " + show_path(left) + ", an unfinished new " +
                              show_path(target) + " that an interrupted run left");
        continue;
      }
      say(program.name, leftover_line(left, target));
    }
  }
  return Framed{};
}

int fail_run(const Program& program, platform::OutputSet& set, const StepFailure& failure) {
  platform::abandon_output_set(set);
  for (const std::string& line : failure.lines) say(program.name, line);
  say(program.name, failure.text);
  return exit_status(failure.step);
}

namespace {

// The work's own writing of the set: writes at places, lines from any thread, a progress line
// kept on the terminal's last line until the next line or the end.
std::optional<StepFailure> produce_outputs(const Program& program, platform::OutputSet& set,
                                           const RunWork& work) {
  std::mutex lines;
  const bool terminal = platform::stderr_is_terminal();
  bool progress_shown = false;
  const WorkLine line = [&](std::string_view text, WorkLineKind kind) {
    const std::lock_guard<std::mutex> hold(lines);
    const bool progress = kind == WorkLineKind::PROGRESS;
    if (progress != terminal && kind != WorkLineKind::SAID) return;
    std::string out = progress_shown ? "\r\x1b[K" : "";
    out.append(program.name).append(": ").append(text).append(progress ? "" : "\n");
    platform::write_stderr(out);
    progress_shown = progress;
  };
  const PlacedWrite write = [&set](
                                std::size_t k, std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
    if (k >= set.members.size()) return std::string("no such output");
    if (auto problem = platform::write_member_at(set, k, offset, bytes))
      return failure_text(*problem);
    return std::nullopt;
  };
  std::optional<StepFailure> failure = work.produce(write, line);
  if (progress_shown) platform::write_stderr("\r\x1b[K");
  return failure;
}

}  // namespace

int finish_run(const Program& program, platform::OutputSet& set, RunWork& work) {
  for (const std::string& line : work.notices) say(program.name, line);
  if (work.produce) {
    if (auto failure = produce_outputs(program, set, work)) return fail_run(program, set, *failure);
  }
  for (std::size_t k = 0; k < work.contents.size() && k < set.members.size(); ++k) {
    const OutputContent& content = work.contents[k];
    std::optional<StepFailure> failure;
    if (content.remove) {
      platform::drop_member(set, k);
    } else if (content.bytes) {
      if (auto problem = platform::write_member(set, k, *content.bytes))
        failure = StepFailure{FailedStep::OUTPUT, failure_text(*problem)};
    } else if (content.stream) {
      failure =
          content.stream([&](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
            if (auto problem = platform::write_member(set, k, bytes)) return failure_text(*problem);
            return std::nullopt;
          });
    }
    if (failure) return fail_run(program, set, *failure);
  }
  if (auto failure = platform::commit_output_set(set)) {
    say(program.name, failure_text(*failure));
    return EXIT_BAD_INPUT;
  }
  for (const std::string& line : work.report) say(program.name, line);
  return EXIT_WRITTEN;
}

}  // namespace tolvex::companion
