// Output sets put in place whole or not at all, on the real file system.

#include "platform/output_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::write_bytes;

std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? Bytes{} : read_bytes(entry.path());
  }
  return files;
}

// Stages every target with its bytes; the set, or the failure of a stage.
std::vector<platform::StagedOutput> staged(const std::vector<std::pair<fs::path, Bytes>>& outputs) {
  std::vector<platform::StagedOutput> set;
  for (const auto& [target, bytes] : outputs) {
    platform::StageResult stage = platform::stage_output(target.string());
    EXPECT_TRUE(stage.output) << target;
    if (!stage.output) break;
    set.push_back(*stage.output);
    EXPECT_FALSE(platform::write_staged(set.back(), bytes));
  }
  return set;
}

TEST(OutputSet, NewFilesAndReplacedFilesStandTogether) {
  testing::TempDir dir;
  const fs::path a = dir.path() / "d.subcode";
  const fs::path b = dir.path() / "d.toc";
  write_bytes(a, Bytes{1, 1});  // one old file, one new
  auto set = staged({{a, Bytes{2, 2, 2}}, {b, Bytes{3}}});
  EXPECT_EQ(files_in(dir.path()).size(), 3U) << "the old file and two temporaries beside it";
  ASSERT_FALSE(platform::replace_files(set));
  EXPECT_EQ(files_in(dir.path()),
            (std::map<std::string, Bytes>{{"d.subcode", {2, 2, 2}}, {"d.toc", {3}}}));
}

// Each way the second target can refuse: both old files stay as they were and nothing else
// remains, the first old file being put back after its rename had succeeded.
TEST(OutputSet, ASecondTargetThatRefusesPutsTheFirstBack) {
  for (const bool first_existed : {true, false}) {
    SCOPED_TRACE(first_existed);
    testing::TempDir dir;
    const fs::path a = dir.path() / "d.subcode";
    const fs::path b = dir.path() / "d.toc";
    if (first_existed) write_bytes(a, Bytes{1, 1});
    fs::create_directory(b);
    write_bytes(b / "inside", Bytes{7});
    const auto before = files_in(dir.path());
    auto set = staged({{a, Bytes{2, 2, 2}}, {b, Bytes{3}}});
    const auto failure = platform::replace_files(set);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, b.string());
    EXPECT_EQ(std::string(failure->action), "cannot replace");
    EXPECT_FALSE(failure->restore_failed);
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_EQ(read_bytes(b / "inside"), Bytes{7});
  }
}

TEST(OutputSet, DiscardedAndLeftoverTemporaries) {
  testing::TempDir dir;
  const fs::path a = dir.path() / "x.cdg";
  auto set = staged({{a, Bytes{1}}});
  const std::vector<platform::NativeString> found = platform::leftovers_beside(a.string());
  ASSERT_EQ(found.size(), 1U) << "a run that stops now leaves its temporary, and it is found";
  EXPECT_EQ(found[0], set[0].temporary);
  platform::discard_staged(set);
  EXPECT_TRUE(files_in(dir.path()).empty());
  EXPECT_TRUE(platform::leftovers_beside(a.string()).empty());
  write_bytes(dir.path() / "x.cdg.tolvex-old-12-0", Bytes{1});
  write_bytes(dir.path() / "y.cdg.tolvex-new-12-0", Bytes{1});  // beside another target
  EXPECT_EQ(platform::leftovers_beside(a.string()),
            std::vector<platform::NativeString>{(dir.path() / "x.cdg.tolvex-old-12-0").string()});
}

#ifndef _WIN32
// An interrupt removes the temporaries of a set not yet in place, then ends the process as
// the signal would have.
TEST(OutputSet, AnInterruptRemovesTheTemporaries) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    testing::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto set = staged({{dir.path() / "a", Bytes(4096, 1)}, {dir.path() / "b", Bytes{2}}});
      ::raise(signal_number);
      ::_exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}
#endif

}  // namespace
}  // namespace tolvex
