// Whole-program benchmark: tolvex on a whole 80-minute disc against the I/O floor, run
// alternately, medians of wall time, sectors per second and peak resident memory; with
// --callgrind also instructions per sector, and with --scaling those at 1/4, 1/2 and the whole
// disc. Ratios are what to compare: the machine is shared and its clock is noisy.
//   disc_bench --tolvex P --floor P --mkdump P --dir D [--runs N] [--callgrind] [--scaling]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t WHOLE_DISC = 360000;  // program sectors of an 80-minute disc
// This and LEAD_OUT_AREA must match what mkdump writes around the program. The scaling totals in
// main multiply by these lengths, while the per-sector figure was divided by the real file size.
constexpr std::size_t LEAD_IN = 45150;
constexpr std::size_t LEAD_OUT_AREA = 150;

struct Options {
  std::string tolvex, floor, mkdump, dir;
  int runs = 15;
  bool callgrind = false;
  bool scaling = false;
};

struct Measure {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "disc_bench: %s\n", text.c_str());
  std::exit(2);
}

// Runs the command in `dir` with standard error to `err_path`; wall time and peak memory.
Measure run(const std::vector<std::string>& command, const std::string& dir,
            const std::string& err_path) {
  // The clock starts before the fork, so process creation and program start-up are part of the
  // time, for tolvex and the floor alike.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, not exit, so that output still buffered by the parent is not
    // written a second time.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Opened after chdir, so a relative err_path lands in the work directory.
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so command[0] must be a path. It returns only on failure, and
    // the child then ends with 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child alone; RUSAGE_CHILDREN would give the largest peak of
  // all children so far.
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kib = usage.ru_maxrss;
  // A death by signal becomes 128 plus its number, for example 137 for signal 9, so it never looks
  // like success.
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// Sorts its own copy. 15 values give the eighth smallest; an even count gives the upper of the
// middle two. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A disc already in the directory is reused, and its name holds only the sector count. After a
// change to the seed or error rate below, delete the old files or they will still be measured.
std::string make_disc(const Options& o, std::size_t program_sectors) {
  const std::string name = "disc-" + std::to_string(program_sectors);
  if (!fs::exists(fs::path(o.dir) / (name + ".subcode"))) {
    const Measure m = run({o.mkdump, "--seed", "1", "--symbol-errors", "0.0001",
                           "--program-sectors", std::to_string(program_sectors), name},
                          o.dir, name + ".mkdump");
    if (m.status != 0) fail("mkdump failed with status " + std::to_string(m.status));
  }
  return name;
}

void time_against_floor(const Options& o, const std::string& name, bool with_sub) {
  const std::uintmax_t input = fs::file_size(fs::path(o.dir) / (name + ".subcode"));
  std::vector<std::string> tolvex{o.tolvex, name, "out.cdg"};
  std::vector<std::string> floor{o.floor, name, "floor.cdg"};
  if (with_sub) {
    tolvex.push_back("out.sub");
    floor.push_back("floor.sub");
  }
  std::vector<double> ours, floors, ratios;
  long rss = 0;
  for (int r = 0; r < o.runs; ++r) {
    const Measure a = run(tolvex, o.dir, "tolvex.report");
    const Measure b = run(floor, o.dir, "floor.err");
    if (a.status != 0 || b.status != 0) fail("a run failed; see " + o.dir);
    ours.push_back(a.seconds);
    floors.push_back(b.seconds);
    // The ratio is taken within each pair: if the machine slows from 100 and 50 ms to 140 and 70
    // ms, it stays 2.
    ratios.push_back(a.seconds / b.seconds);
    rss = std::max(rss, a.max_rss_kib);
  }
  // A sector is 96 bytes, and the count includes the lead-in and lead-out.
  const double sectors = static_cast<double>(input / 96);
  std::printf(
      "%-13s tolvex %.1f ms, floor %.1f ms, median ratio %.2f (runs taken alternately: %d), "
      "%.2f M sectors/s, peak resident %.2f MiB = input + %.2f MiB\n",
      with_sub ? "both outputs:" : ".cdg only:", 1000 * median(ours), 1000 * median(floors),
      median(ratios), o.runs, sectors / median(ours) / 1e6, static_cast<double>(rss) / 1024,
      (static_cast<double>(rss) * 1024 - static_cast<double>(input)) / (1024.0 * 1024.0));
}

// Instructions counted by callgrind for one run of tolvex, divided by the dump's sectors.
double instructions_per_sector(const Options& o, const std::string& name, bool with_sub) {
  // env finds valgrind on PATH, which execv would not do. The profile itself is discarded, as only
  // the total in the log is needed.
  std::vector<std::string> command{
      "/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
      o.tolvex,       name,       "out.cdg"};
  if (with_sub) command.push_back("out.sub");
  const std::string log = "callgrind.log";
  if (run(command, o.dir, log).status != 0) fail("valgrind failed; see " + o.dir + "/" + log);
  std::ifstream in(fs::path(o.dir) / log);
  std::string line;
  while (std::getline(in, line)) {
    // The searched text is 12 characters long, so the number starts at at + 12; stod stops where
    // it ends.
    const auto at = line.find("Collected : ");
    if (at == std::string::npos) continue;
    const double total = std::stod(line.substr(at + 12));
    const auto sectors =
        static_cast<double>(fs::file_size(fs::path(o.dir) / (name + ".subcode")) / 96);
    return total / sectors;
  }
  fail("no instruction count in " + o.dir + "/" + log);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the value is not read again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--tolvex")
      o.tolvex = value();
    else if (arg == "--floor")
      o.floor = value();
    else if (arg == "--mkdump")
      o.mkdump = value();
    else if (arg == "--dir")
      o.dir = value();
    else if (arg == "--runs")
      o.runs = std::stoi(value());
    else if (arg == "--callgrind")
      o.callgrind = true;
    else if (arg == "--scaling")
      o.scaling = o.callgrind = true;
    else
      fail("unknown argument " + arg);
  }
  if (o.tolvex.empty() || o.floor.empty() || o.mkdump.empty() || o.dir.empty())
    fail("--tolvex, --floor, --mkdump and --dir are needed");
  // The programs run inside the work directory.
  for (std::string* program : {&o.tolvex, &o.floor, &o.mkdump}) *program = fs::absolute(*program);
  fs::create_directories(o.dir);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::string whole = make_disc(o, WHOLE_DISC);
  std::printf(
      "reference disc: %zu lead-in + %zu program + %zu lead-out sectors, "
      "symbol errors at 1e-4, seed 1 (%s)\n",
      LEAD_IN, WHOLE_DISC, LEAD_OUT_AREA, (fs::path(o.dir) / whole).c_str());
  time_against_floor(o, whole, true);
  time_against_floor(o, whole, false);
  // --scaling also sets callgrind, so this return does not cut it off.
  if (!o.callgrind) return 0;
  std::printf("callgrind, instructions per sector: both outputs %.1f, .cdg only %.1f\n",
              instructions_per_sector(o, whole, true), instructions_per_sector(o, whole, false));
  if (!o.scaling) return 0;
  // The cost is linear when every added program sector costs the same.
  double previous_total = 0;
  std::size_t previous_program = 0;
  // The sizes must rise, since the difference below is unsigned: 90000, 180000, 360000. The last
  // one reuses the disc made above.
  for (std::size_t program : {WHOLE_DISC / 4, WHOLE_DISC / 2, WHOLE_DISC}) {
    const std::string name = make_disc(o, program);
    const double per_sector = instructions_per_sector(o, name, true);
    // Turns the average back into the total for the whole dump.
    const double total = per_sector * static_cast<double>(LEAD_IN + program + LEAD_OUT_AREA);
    std::printf("  %6zu program sectors: %.1f instructions per sector, both outputs", program,
                per_sector);
    // The first size has nothing to compare with. After that, the fixed cost of the lead-in
    // cancels out: totals of 2.0e9 at 90000 sectors and 3.8e9 at 180000 give 20000 per added
    // sector.
    if (previous_program != 0) {
      std::printf("; %.1f per program sector added since %zu",
                  (total - previous_total) / static_cast<double>(program - previous_program),
                  previous_program);
    }
    std::printf("\n");
    previous_total = total;
    previous_program = program;
  }
  return 0;
}
