#include "main/run.h"

#include <new>
#include <optional>
#include <string>

#include "platform/io.h"
#include "stats/stats.h"
#include "subcode/format.h"
#include "subcode/scan.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex {
namespace {

using platform::NativeString;

struct Operands {
  NativeString image_name;
  NativeString cdg_path;
  std::optional<NativeString> sub_path;
};

struct Inputs {
  NativeString subcode_path;
  NativeString toc_path;
  // The files as they were read, to know them again under any name an output gives them.
  std::optional<platform::FileIdentity> subcode_identity;
  std::optional<platform::FileIdentity> toc_identity;
  platform::FileBytes infile;
  std::uint64_t lead_out = 0;
  bool toc_found = false;  // the lead-out is the .toc's, not the data's length
};

// An output that is open has a file behind its sink.
struct Output {
  OutputSink sink;
  bool open = false;
  bool created = false;  // by this run: removed again if the run gives up before writing
  NativeString path;
  platform::FileIdentity identity;
};

struct RunOutputs {
  Output cdg;
  Output sub;
};

// How the run ends, when it ends before the report.
struct Stop {
  int status = EXIT_OK;
  std::optional<FatalError> fatal;
};

Stop fatal_stop(FatalError fatal) {
  return Stop{EXIT_FATAL, std::move(fatal)};
}

// A message that cannot be printed is itself fatal; a reported failure ends with status 1.
Stop report_failure(Console& console, const std::string& text) {
  if (auto fatal = print(console, text)) return fatal_stop(std::move(*fatal));
  return Stop{EXIT_REPORTED_FAILURE, std::nullopt};
}

std::optional<Operands> parse_operands(const std::vector<NativeString>& args) {
  if (args.size() != 3 && args.size() != 4) return std::nullopt;
  Operands operands{args[1], args[2], std::nullopt};
  if (args.size() == 4) operands.sub_path = args[3];
  return operands;
}

Stop print_usage(Console& console) {
  if (auto fatal = print(console, "Usage:\n")) return fatal_stop(std::move(*fatal));
  return report_failure(console, "tolvex <image-name> <out.cdg> [out.sub]\n");
}

std::string read_failure(const char* what, const NativeString& path, platform::SystemError error) {
  return std::string("failed reading input ") + what + " " + quote_path(path) + ": " +
         platform::error_text(error) + "\n";
}

// A file too large for memory (a huge sparse file, a device without end) is fatal.
std::optional<Stop> out_of_memory(const char* what, const NativeString& path,
                                  const platform::ReadResult& read) {
  if (!read.unallocated_size) return std::nullopt;
  return fatal_stop(
      FatalError{"memory allocation failed", std::string("input ") + what + " " + quote_path(path) +
                                                 ": " + std::to_string(*read.unallocated_size) +
                                                 " bytes could not be had"});
}

// What a user needs to see that the file is no whole number of sectors, and by how much.
std::string partial_sector_subject(const NativeString& path, std::uint64_t length) {
  const std::uint64_t whole = length / SECTOR_SIZE;
  const std::uint64_t over = length % SECTOR_SIZE;
  return "input .subcode " + quote_path(path) + ": " + count_of(length, "byte") + ", " +
         count_of(whole, "whole sector") + " of " + std::to_string(SECTOR_SIZE) + " bytes and " +
         count_of(over, "byte") + " over, " + count_of(SECTOR_SIZE - over, "byte") +
         " short of the next; a dump cut short, or no .subcode";
}

std::optional<Stop> read_subcode(Console& console, Inputs& inputs) {
  platform::ReadResult read = platform::read_whole_file(inputs.subcode_path);
  if (auto stop = out_of_memory(".subcode", inputs.subcode_path, read)) return stop;
  if (read.error)
    return report_failure(console, read_failure(".subcode", inputs.subcode_path, *read.error));
  if (read.bytes.size() % SECTOR_SIZE != 0) {
    return fatal_stop(FatalError{"assertion failed: infile.len() % SECTOR_SIZE == 0",
                                 partial_sector_subject(inputs.subcode_path, read.bytes.size())});
  }
  inputs.infile = std::move(read.bytes);
  inputs.subcode_identity = read.identity;
  return std::nullopt;
}

std::optional<Stop> read_lead_out(Console& console, Inputs& inputs) {
  const platform::ReadResult read = platform::read_whole_file(inputs.toc_path);
  if (auto stop = out_of_memory(".toc", inputs.toc_path, read)) return stop;
  if (read.error && platform::is_not_found(*read.error)) {
    if (auto fatal = print(console, "input .toc not found, using whole .subcode length\n")) {
      return fatal_stop(std::move(*fatal));
    }
    inputs.lead_out = inputs.infile.size() / SECTOR_SIZE;
    return std::nullopt;
  }
  if (read.error)
    return report_failure(console, read_failure(".toc", inputs.toc_path, *read.error));
  const TocResult toc = parse_toc(read.bytes);
  if (!toc.ok) {
    return fatal_stop(FatalError{toc.error, "input .toc " + quote_path(inputs.toc_path) + ": " +
                                                count_of(read.bytes.size(), "byte")});
  }
  inputs.lead_out = toc.lead_out;
  inputs.toc_found = true;
  inputs.toc_identity = read.identity;
  return std::nullopt;
}

Stop refuse_same_file(Console& console, const NativeString& output, const char* role,
                      const NativeString& other) {
  return report_failure(console, "output " + quote_path(output) + " is the same file as " + role +
                                     " " + quote_path(other) + "\n");
}

// An output that names an input or the other output would destroy the dump or mix two
// streams: told by where the names lead before anything is opened.
std::optional<Stop> check_output_paths(Console& console, const Operands& operands,
                                       const Inputs& inputs) {
  struct Named {
    const char* role;
    const NativeString* path;
  };
  const Named inputs_and_outputs[] = {
      {"input", &inputs.subcode_path}, {"input", &inputs.toc_path}, {"output", &operands.cdg_path}};
  std::vector<const NativeString*> outputs{&operands.cdg_path};
  if (operands.sub_path) outputs.push_back(&*operands.sub_path);
  for (const NativeString* output : outputs) {
    for (const Named& other : inputs_and_outputs) {
      if (other.path == output || !platform::same_file(*output, *other.path)) continue;
      return refuse_same_file(console, *output, other.role, *other.path);
    }
  }
  return std::nullopt;
}

// Opened without truncating, so that a run that gives up before writing changes nothing.
std::optional<Stop> open_output(Output& output, const NativeString& path, const char* context) {
  output.sink.subject = "output " + quote_path(path);
  output.path = path;
  const platform::OutputOpen opened = platform::open_output_file(path);
  if (opened.error) {
    return fatal_stop(output_failure(context, *opened.error, output.sink.subject));
  }
  output.sink.file = opened.file;
  output.open = true;
  output.created = opened.created;
  const platform::InfoResult info = platform::file_info(opened.file);
  if (info.error) return fatal_stop(output_failure(context, *info.error, output.sink.subject));
  output.identity = info.info.identity;
  return std::nullopt;
}

// Before anything is written: each output closed, and removed if this run created it.
void give_up_outputs(RunOutputs& outputs) {
  for (Output* output : {&outputs.sub, &outputs.cdg}) {
    if (!output->open) continue;
    platform::close_file(output->sink.file);
    output->open = false;
    if (output->created) platform::remove_file(output->path);
  }
}

// What was opened is compared by the open files themselves: a name that led elsewhere than its
// text said (a link too long to follow by hand, a file replaced meanwhile, a second spelling on
// a file system that ignores case) is caught here.
std::optional<Stop> check_opened_outputs(Console& console, const Inputs& inputs,
                                         const RunOutputs& outputs) {
  struct Known {
    const char* role;
    const NativeString* path;
    std::optional<platform::FileIdentity> identity;
  };
  const Known known[] = {{"input", &inputs.subcode_path, inputs.subcode_identity},
                         {"input", &inputs.toc_path, inputs.toc_identity},
                         {"output", &outputs.cdg.path, outputs.cdg.identity}};
  for (const Output* output : {&outputs.cdg, &outputs.sub}) {
    if (!output->open) continue;
    for (const Known& other : known) {
      if (other.path == &output->path || other.identity != output->identity) continue;
      return refuse_same_file(console, output->path, other.role, *other.path);
    }
  }
  return std::nullopt;
}

std::optional<Stop> open_outputs(Console& console, const Operands& operands, const Inputs& inputs,
                                 RunOutputs& outputs) {
  if (auto stop = open_output(outputs.cdg, operands.cdg_path, "open cdg output")) {
    give_up_outputs(outputs);
    return stop;
  }
  if (operands.sub_path) {
    if (auto stop = open_output(outputs.sub, *operands.sub_path, "open sub output")) {
      // A system that will not open one file twice for writing (Windows) refuses a second
      // spelling of the .cdg: that is the same-file case, not a fault of the file.
      const auto identity = platform::file_identity(*operands.sub_path);
      give_up_outputs(outputs);
      if (identity && *identity == outputs.cdg.identity)
        return refuse_same_file(console, *operands.sub_path, "output", operands.cdg_path);
      return stop;
    }
  }
  if (auto stop = check_opened_outputs(console, inputs, outputs)) {
    give_up_outputs(outputs);
    return stop;
  }
  for (auto [output, context] :
       {std::pair{&outputs.cdg, "open cdg output"}, std::pair{&outputs.sub, "open sub output"}}) {
    if (!output->open) continue;
    if (auto error = platform::truncate_file(output->sink.file))
      return fatal_stop(output_failure(context, *error, output->sink.subject));
  }
  return std::nullopt;
}

std::optional<Stop> flush_output(Output& output, const char* context) {
  if (!output.open) return std::nullopt;
  if (auto error = sink_flush(output.sink)) {
    return fatal_stop(output_failure(context, *error, output.sink.subject));
  }
  return std::nullopt;
}

std::optional<platform::SystemError> close_output(Output& output) {
  if (!output.open) return std::nullopt;
  output.open = false;
  return platform::close_file(output.sink.file);
}

// Some file systems report a failed write only when the file is closed: the run must not then
// end as if the data were safe.
std::optional<Stop> close_outputs(RunOutputs& outputs) {
  const auto sub_error = close_output(outputs.sub);
  const auto cdg_error = close_output(outputs.cdg);
  if (sub_error)
    return fatal_stop(output_failure("close sub output", *sub_error, outputs.sub.sink.subject));
  if (cdg_error)
    return fatal_stop(output_failure("close cdg output", *cdg_error, outputs.cdg.sink.subject));
  return std::nullopt;
}

// On the way out of a fatal error each output keeps what it was given, as far as it accepts it.
void salvage_outputs(RunOutputs& outputs) {
  for (Output* output : {&outputs.cdg, &outputs.sub}) {
    if (output->open) sink_flush(output->sink);
    close_output(*output);
  }
}

std::string range_line(const SectorRange& range) {
  return "parsing [" + std::to_string(range.start) + ".." + std::to_string(range.end) +
         "), total " + std::to_string(range.total) + " sectors\n";
}

std::optional<Stop> print_or_stop(Console& console, const std::string& text) {
  if (auto fatal = print(console, text)) return fatal_stop(std::move(*fatal));
  return std::nullopt;
}

std::optional<Stop> scan_and_report(Console& console, const Inputs& inputs,
                                    const SectorRange& range, RunOutputs& outputs) {
  StatGroups groups = make_stat_groups();
  if (auto stop = print_or_stop(console, "----\n")) return stop;
  AnomalyReporter reporter{console};
  const ScanOutputs scan_outputs{outputs.cdg.sink, outputs.sub.open ? &outputs.sub.sink : nullptr};
  if (auto fatal = scan_sectors(inputs.infile, range, scan_outputs, groups, reporter)) {
    return fatal_stop(std::move(*fatal));
  }
  if (auto fatal = check_subcode_tail(inputs.infile, reporter))
    return fatal_stop(std::move(*fatal));
  if (inputs.toc_found) {
    if (auto fatal = check_subcode_length(inputs.infile, range, reporter))
      return fatal_stop(std::move(*fatal));
  }
  if (auto stop = flush_output(outputs.cdg, "flush cdg output")) return stop;
  if (auto stop = flush_output(outputs.sub, "flush sub output")) return stop;
  if (!reporter.anomaly_reported) {
    if (auto stop = print_or_stop(console, "OK!\n")) return stop;
  }
  if (auto stop = print_or_stop(console, "----\n")) return stop;
  for (const StatGroup& group : groups) {
    if (auto fatal = print_stat_group(console, group)) return fatal_stop(std::move(*fatal));
  }
  return std::nullopt;
}

Stop run_steps(const std::vector<NativeString>& args, Console& console, RunOutputs& outputs) {
  const auto operands = parse_operands(args);
  if (!operands) return print_usage(console);

  Inputs inputs;
  inputs.subcode_path = replace_extension(operands->image_name, "subcode");
  if (auto stop = read_subcode(console, inputs)) return *stop;
  inputs.toc_path = replace_extension(inputs.subcode_path, "toc");
  if (auto stop = read_lead_out(console, inputs)) return *stop;
  if (auto stop = check_output_paths(console, *operands, inputs)) return *stop;

  const SectorRange range = make_range(inputs.lead_out);
  if (auto stop = print_or_stop(console, range_line(range))) return *stop;
  if (auto stop = open_outputs(console, *operands, inputs, outputs)) return *stop;
  if (auto stop = scan_and_report(console, inputs, range, outputs)) return *stop;
  if (auto stop = close_outputs(outputs)) return *stop;
  return Stop{EXIT_OK, std::nullopt};
}

// One line: the error's own text, then what it concerns.
std::string fatal_report(const FatalError& fatal) {
  std::string line = "tolvex: fatal error: " + fatal.text;
  if (!fatal.subject.empty()) line += " (" + fatal.subject + ")";
  return line + "\n";
}

}  // namespace

int run_tolvex(const std::vector<NativeString>& args) {
  Console console;
  RunOutputs outputs;
  Stop stop;
  try {
    stop = run_steps(args, console, outputs);
  } catch (const FatalError& fatal) {
    stop = fatal_stop(fatal);
  } catch (const std::bad_alloc&) {
    stop = fatal_stop(FatalError{"memory allocation failed"});
  }
  if (!stop.fatal) return stop.status;
  salvage_outputs(outputs);
  // Nothing is left to tell the user when even this report cannot be written.
  print(console, fatal_report(*stop.fatal));
  return EXIT_FATAL;
}

}  // namespace tolvex
