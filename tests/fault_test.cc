// Faults around the program rather than in the dump: a console that fails, files that cannot be
// read, FIFOs, long and strange names. Whatever happens, exit status and outputs stay honest.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <thread>
#include <tuple>

#include "disc/disc_time.h"
#include "mkdump/dump_builder.h"
#include "support/dump.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ErrorStream;
using testing::ProgramResult;
using testing::RunOptions;
using testing::WINDOWS;

constexpr auto LBA_ZERO = static_cast<std::size_t>(LBA_OFFSET);  // the record of LBA 0

class Faults : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  ProgramResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    ProgramResult r = testing::run_program(TOLVEX_BINARY, args, dir_.path(), options);
    EXPECT_EQ(r.out, "");
    return r;
  }
  testing::TempDir dir_;
};

// A program area in which every pack from LBA `first` on is beyond repair: one line per pack.
Bytes dump_with_many_lines(std::size_t sectors, std::size_t first = 10) {
  Bytes subcode = testing::zero_subcode(LBA_ZERO + sectors + 2);
  for (std::size_t index = LBA_ZERO + first; index < LBA_ZERO + sectors; ++index) {
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      for (std::size_t j : {5, 9, 13})
        testing::damage_symbol(subcode, testing::pack_number_at(index, p), j, 0x2A);
    }
  }
  return subcode;
}

TEST_F(Faults, ClosedStandardErrorIsFatalBeforeAnyOutput) {
  const Bytes subcode = testing::zero_subcode(LBA_ZERO + 4);
  testing::write_bytes(path("disc.subcode"), subcode);
  testing::write_bytes(path("disc.toc"), mkdump::make_toc(4));
  const ProgramResult r = run({"disc", "out.cdg"}, {ErrorStream::CLOSED, {}, false});
  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(fs::exists(path("out.cdg"))) << "the first line fails, before the outputs open";
  EXPECT_EQ(testing::read_bytes(path("disc.subcode")), subcode) << "no message went into an input";
}

TEST_F(Faults, VanishedConsoleReaderMidScanKeepsWhatWasWritten) {
  const Bytes subcode = dump_with_many_lines(2000);
  testing::write_bytes(path("disc.subcode"), subcode);
  testing::write_bytes(path("disc.toc"), mkdump::make_toc(2000));
  const ProgramResult full = run({"disc", "full.cdg", "full.sub"});
  ASSERT_EQ(full.status, 0);
  ASSERT_GT(full.err.size(), 200000U) << "more lines than a pipe holds";

  const ProgramResult r =
      run({"disc", "cut.cdg", "cut.sub"}, {ErrorStream::READER_LEAVES, "----\n", false});
  EXPECT_EQ(r.status, 101) << "a write to a pipe without reader is an error, not a signal";
  const Bytes cdg = testing::read_bytes(path("cut.cdg"));
  const Bytes reference = testing::read_bytes(path("full.cdg"));
  EXPECT_GE(cdg.size(), 10 * SECTOR_SIZE) << "the records before the failure were written out";
  EXPECT_LT(cdg.size(), reference.size());
  EXPECT_EQ(cdg.size() % PACK_SIZE, 0U);
  EXPECT_TRUE(std::equal(cdg.begin(), cdg.end(), reference.begin())) << "a prefix of the full run";
  const Bytes sub = testing::read_bytes(path("cut.sub"));
  EXPECT_EQ(sub.size() % SECTOR_SIZE, 0U);
  EXPECT_TRUE(std::equal(sub.begin(), sub.end(), testing::read_bytes(path("full.sub")).begin()));
  EXPECT_EQ(testing::read_bytes(path("disc.subcode")), subcode);
}

TEST_F(Faults, FileSizeLimitIsAFatalWriteError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit for a process (RLIMIT_FSIZE)";
#else
  // A clean disc: the limit also holds for standard error, which must stay short.
  testing::write_bytes(path("disc.subcode"), testing::zero_subcode(LBA_ZERO + 200));
  testing::write_bytes(path("disc.toc"), mkdump::make_toc(200));
  ASSERT_EQ(run({"disc", "full.cdg"}).status, 0);
  const Bytes reference = testing::read_bytes(path("full.cdg"));
  constexpr std::uint64_t LIMIT = 5000;  // less than one buffer of packs

  RunOptions limited;
  limited.file_size_limit = LIMIT;
  const ProgramResult r = run({"disc", "cut.cdg"}, limited);
  EXPECT_EQ(r.status, 101) << "an error the run reports, not death by SIGXFSZ";
  const std::string fatal =
      "tolvex: fatal error: write cdg output: system error 27 (file too large): File too large "
      "(output \"cut.cdg\")\n";
  EXPECT_EQ(r.err, "parsing [45150..45350), total 200 sectors\n----\n" + fatal);
  const Bytes cdg = testing::read_bytes(path("cut.cdg"));
  EXPECT_EQ(cdg.size(), LIMIT) << "the file holds what it accepted";
  EXPECT_TRUE(std::equal(cdg.begin(), cdg.end(), reference.begin()));
#endif
}

// The LBA and pack a report line of the scan names ("00:01.10 85.1" and so on).
[[maybe_unused]] std::pair<long, int> pack_named(const std::string& line) {
  const auto dot =
      line.rfind('.', line.find(':', 9) == std::string::npos ? line.size() : line.find(':', 9));
  const auto start = line.find_last_of(' ', dot) + 1;
  return {std::stol(line.substr(start, dot - start)), line[dot + 1] - '0'};
}

// A write that fails ends the run at its record, as when every record is written one by one:
// no line after it, the other output holding the records before it. The .cdg buffer fills in
// the second pack of LBA 85 (8192 bytes are 341 packs and a third), the .sub buffer in the
// record of LBA 85 (85 records and a third).
TEST_F(Faults, AFailedWriteEndsTheRunAtItsRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither /dev/full nor a file-size limit for a process";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // Lines from LBA 70 on: those before the failure stay within the file-size limit too.
  testing::write_bytes(path("disc.subcode"), dump_with_many_lines(200, 70));
  testing::write_bytes(path("disc.toc"), mkdump::make_toc(200));
  const ProgramResult whole = run({"disc", "full.cdg", "full.sub"});
  ASSERT_EQ(whole.status, 0);
  const std::string head = "parsing [45150..45350), total 200 sectors\n----\n";
  ASSERT_EQ(whole.err.rfind(head, 0), 0U);
  // The report lines of the whole run, each with the pack it names.
  std::vector<std::pair<std::string, std::pair<long, int> > > lines;
  for (std::size_t at = head.size(), end; (end = whole.err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = whole.err.substr(at, end + 1 - at);
    if (line == "----\n") break;
    lines.push_back({line, pack_named(line)});
  }
  ASSERT_GT(lines.size(), 400U);
  const Bytes full_cdg = testing::read_bytes(path("full.cdg"));
  const Bytes full_sub = testing::read_bytes(path("full.sub"));
  const std::string no_space =
      "system error 28 (storage full): No space left on device (output "
      "\"/dev/full\")\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t limit;
    std::pair<long, int> last_line;  // the last pack whose lines come before the failure
    std::string fatal;
    std::size_t cdg_bytes, sub_bytes;  // what stands in the outputs that are files
  };
  const Case cases[] = {
      {"the .cdg on a full device",
       {"disc", "/dev/full", "out.sub"},
       0,
       {85, 1},
       "write cdg output: " + no_space,
       0,
       85 * SECTOR_SIZE},
      {"the .sub on a full device",
       {"disc", "out.cdg", "/dev/full"},
       0,
       {85, 3},
       "write sub output: " + no_space,
       86 * SECTOR_SIZE,
       0},
      {"both under a file-size limit",
       {"disc", "out.cdg", "out.sub"},
       5000,
       {85, 1},
       "write cdg output: system error 27 (file too large): File too large (output "
       "\"out.cdg\")\n",
       5000,
       5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out.cdg"));
    fs::remove(path("out.sub"));
    RunOptions options;
    options.file_size_limit = c.limit;
    const ProgramResult r = run(c.args, options);
    EXPECT_EQ(r.status, 101);
    std::string expected = head;
    for (const auto& [line, named] : lines) {
      if (named <= c.last_line) expected += line;
    }
    EXPECT_EQ(r.err, expected + "tolvex: fatal error: " + c.fatal);
    for (const auto& [name, size, full] : {std::tuple{"out.cdg", c.cdg_bytes, &full_cdg},
                                           std::tuple{"out.sub", c.sub_bytes, &full_sub}}) {
      if (!fs::exists(path(name))) continue;
      const Bytes got = testing::read_bytes(path(name));
      EXPECT_EQ(got.size(), size) << name;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full->begin())) << name << " is a prefix";
    }
  }
#endif
}

TEST_F(Faults, InputLargerThanMemoryNamesTheFileAndTheSize) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a process (RLIMIT_AS) here";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer's shadow memory";
#endif
  constexpr std::uint64_t SPARSE_SIZE = 64ULL << 30;
  { std::ofstream sparse(path("huge.subcode"), std::ios::binary); }
  fs::resize_file(path("huge.subcode"), SPARSE_SIZE);
  fs::create_symlink("/dev/zero", path("endless.subcode"));
  RunOptions capped;
  capped.memory_limit = 1ULL << 30;

  ProgramResult r = run({"huge", "out.cdg"}, capped);
  if (r.status == testing::CANNOT_RUN_UNPRIVILEGED)
    GTEST_SKIP() << "no address-space limit under an emulator";
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "tolvex: fatal error: memory allocation failed (input .subcode \"huge.subcode\": " +
                std::to_string(SPARSE_SIZE) + " bytes could not be had)\n");

  // An endless input grows its buffer until the limit: a small limit keeps the case short.
  RunOptions tight;
  tight.memory_limit = 96ULL << 20;
  r = run({"endless", "out.cdg"}, tight);
  EXPECT_EQ(r.status, 101);
  const std::string head =
      "tolvex: fatal error: memory allocation failed (input .subcode \"endless.subcode\": ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  const std::string tail = " bytes could not be had)\n";
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
  EXPECT_FALSE(fs::exists(path("out.cdg")));
#endif
}

TEST_F(Faults, SubcodeFromAFifo) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file systems hold no FIFOs";
#else
  ASSERT_EQ(mkfifo(path("empty.subcode").c_str(), 0600), 0);
  ProgramResult r = run({"empty", "out.cdg"});
  EXPECT_EQ(r.status, 0) << "a FIFO without a writer reads as empty, without waiting";
  EXPECT_EQ(r.err,
            "input .toc not found, using whole .subcode length\n"
            "parsing [45150..45150), total 0 sectors\n----\nOK!\n----\n");

  const Bytes dump = testing::zero_subcode(LBA_ZERO + 3);
  ASSERT_EQ(mkfifo(path("fed.subcode").c_str(), 0600), 0);
  // Held open for writing before tolvex starts, so that it never meets the FIFO without a
  // writer (which reads as empty); the thread writes the dump and then closes it.
  const int fed = ::open(path("fed.subcode").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fed, 0);
  std::thread writer([&] {
    for (std::size_t done = 0; done < dump.size();) {
      const ssize_t put = ::write(fed, dump.data() + done, dump.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fed);
  });
  r = run({"fed", "out.cdg"});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("parsing [45150..90303), total 45153 sectors\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(testing::read_bytes(path("out.cdg")).size(), 3 * SECTOR_SIZE);
#endif
}

TEST_F(Faults, UnreadableInputsAreReportedFailures) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows access rights are ACLs, not permission bits";
#else
  testing::write_bytes(path("locked.subcode"), testing::zero_subcode(2));
  testing::write_bytes(path("tocked.subcode"), testing::zero_subcode(2));
  testing::write_bytes(path("tocked.toc"), mkdump::make_toc(1));
  chmod(path("locked.subcode").c_str(), 0);
  chmod(path("tocked.toc").c_str(), 0);
  chmod(dir_.path().c_str(), 0777);  // the unprivileged user creates nothing, but must look in
  // A copy of the program beside the files, in case the build directory is closed to that user.
  fs::copy_file(TOLVEX_BINARY, path("tolvex"));
  const auto run_unprivileged = [&](const std::vector<std::string>& args) {
    return testing::run_program(path("tolvex").string(), args, dir_.path(),
                                {ErrorStream::CAPTURED, {}, true});
  };
  ProgramResult r = run_unprivileged({"locked", "out.cdg"});
  if (r.status == testing::CANNOT_RUN_UNPRIVILEGED) {
    GTEST_SKIP() << "cannot run the program as the unprivileged user here (no setuid, or the "
                    "build directory is closed to that user)";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "failed reading input .subcode \"locked.subcode\": Permission denied (os error 13)\n");
  r = run_unprivileged({"tocked", "out.cdg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed reading input .toc \"tocked.toc\": Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(path("out.cdg")));
#endif
}

// "failed reading input .subcode "<quoted>": <message> (os error N)" with N one of `codes`.
::testing::AssertionResult reported_with_code(const std::string& err, const std::string& quoted,
                                              std::initializer_list<int> codes) {
  const std::string head = "failed reading input .subcode " + quoted + ": ";
  if (err.rfind(head, 0) != 0) return ::testing::AssertionFailure() << "no such line: " << err;
  for (int code : codes) {
    if (err.ends_with(" (os error " + std::to_string(code) + ")\n"))
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "another error code: " << err;
}

TEST_F(Faults, LongAndStrangeNames) {
  const std::string long_name(300, 'n');
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "d/";  // beyond PATH_MAX and MAX_PATH
  ProgramResult r = run({long_name, "out.cdg"});
  EXPECT_EQ(r.status, 1);
  if (WINDOWS) {
    // Windows says 206 or 123 for a component beyond 255 characters, Wine 2: the form holds.
    EXPECT_TRUE(reported_with_code(r.err, "\"" + long_name + ".subcode\"", {2, 123, 206}));
  } else {
    EXPECT_EQ(r.err, "failed reading input .subcode \"" + long_name +
                         ".subcode\": File name too long (os error 36)\n");
  }
  r = run({deep + "disc", "out.cdg"});
  EXPECT_EQ(r.status, 1);
  if (WINDOWS) {
    // Long-path aware by its manifest, the program reaches past MAX_PATH to the missing
    // directory (Windows 3, or 206 where long paths are off).
    EXPECT_TRUE(reported_with_code(r.err, "\"" + deep + "disc.subcode\"", {3, 206}));
  } else {
    EXPECT_EQ(r.err, "failed reading input .subcode \"" + deep +
                         "disc.subcode\": File name too long (os error 36)\n");
  }
  // Control characters are quoted; on Windows they make no valid name at all (123), and an
  // operand is UTF-16 there, so it has no bytes that are not UTF-8.
  const std::string strange = WINDOWS ? "d\x01\n\x1b[2Je" : "d\x01\xff\n\x1b[2Je";
  r = run({strange, "out.cdg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("failed reading input .subcode \"d\\u{1}") +
                       (WINDOWS ? "" : "\\xFF") + "\\n\\u{1b}[2Je.subcode\": " +
                       testing::os_error_text("No such file or directory", 2, 123) + "\n");

  // Names beyond ASCII work as paths, byte for byte on Linux, character for character on Windows.
  const std::string odd = WINDOWS ? "d\xc3\xa9j\xc3\xa0 \xe2\x80\xae" : "d\x01\xff\n\xe2\x80\xae";
  const fs::path base = dir_.path() / testing::utf8_path(odd);
  testing::write_bytes(base.native() + fs::path(".subcode").native(),
                       testing::zero_subcode(LBA_ZERO + 1));
  r = run({odd + ".img", odd + ".cdg", odd + ".sub"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_bytes(base.native() + fs::path(".cdg").native()), Bytes(SECTOR_SIZE, 0));
  EXPECT_EQ(testing::read_bytes(base.native() + fs::path(".sub").native()), Bytes(SECTOR_SIZE, 0));
  const ProgramResult missing = run({odd + "-not"});
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace tolvex
