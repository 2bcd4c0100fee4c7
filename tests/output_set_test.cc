// Output sets put in place whole or not at all: on the real file system, and through a fake
// file layer that fails one step, so that every way out of a set is a row of a table.

#include "platform/output_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using platform::SetStep;
using platform::Standing;
using testing::Bytes;
using testing::read_bytes;
using testing::write_bytes;

using Files = std::map<std::string, Bytes>;

Files files_in(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? Bytes{} : read_bytes(entry.path());
  }
  return files;
}

// The fake file layer: the real one, but for the n-th call of one step, which fails, and for
// links, which may all fail as on a file system without them. A step may also end the process
// there, as a crash or an interrupt would.
struct Faults {
  SetStep step = SetStep::STAGE;
  int nth = 0;  // 0: nothing fails
  bool no_links = false;
  int signal_at_nth = 0;  // raise `signal_number` at that call of `step` instead of failing
  int signal_number = 0;
  std::map<SetStep, int> calls;
};
Faults faults;

std::optional<platform::SystemError> struck(SetStep step) {
  const int call = ++faults.calls[step];
  if (step == faults.step && call == faults.signal_at_nth) {
#ifndef _WIN32
    ::raise(faults.signal_number);
#endif
    return std::nullopt;
  }
  if (step == SetStep::KEEP_BY_LINK && faults.no_links) return platform::SystemError{1};
  if (step == faults.step && call == faults.nth) return platform::SystemError{5};
  return std::nullopt;
}

const platform::FileOps FAKE_OPS{
    [](SetStep step, const platform::NativeString& path) {
      if (auto error = struck(step)) return platform::OpenResult{platform::NO_FILE, error};
      return platform::real_file_ops().create_new(step, path);
    },
    [](SetStep step, platform::NativeFile file, std::span<const std::uint8_t> bytes) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().write(step, file, bytes);
    },
    [](SetStep step, platform::NativeFile file) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().sync(step, file);
    },
    [](SetStep step, platform::NativeFile file) {
      // A failed close still closes.
      auto error = struck(step);
      auto closed = platform::real_file_ops().close(step, file);
      return error ? error : closed;
    },
    [](SetStep step, const platform::NativeString& existing, const platform::NativeString& link) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().link(step, existing, link);
    },
    [](SetStep step, const platform::NativeString& from, const platform::NativeString& to) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().rename(step, from, to);
    },
    [](SetStep step, const platform::NativeString& path) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().remove(step, path);
    },
    [](SetStep step, const platform::NativeString& path) {
      if (auto error = struck(step)) return error;
      return platform::real_file_ops().sync_directory(step, path);
    },
};

struct Output {
  fs::path target;
  std::optional<Bytes> bytes;  // nothing: the target is to be gone
};

struct Written {
  std::optional<platform::SetFailure> failure;
  std::vector<platform::RecoveredSet> recovered;
};

Written write_set(const std::vector<Output>& outputs,
                  const platform::FileOps& ops = platform::real_file_ops()) {
  std::vector<platform::SetOutput> set_outputs;
  for (const Output& o : outputs) set_outputs.push_back({o.target.string(), false});
  platform::OpenedSet opened = platform::open_output_set(set_outputs, ops);
  Written written{opened.failure, opened.set.recovered};
  if (opened.failure) return written;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!outputs[k].bytes) {
      platform::drop_member(opened.set, k);
    } else if (auto failure = platform::write_member(opened.set, k, *outputs[k].bytes)) {
      platform::abandon_output_set(opened.set);
      written.failure = failure;
      return written;
    }
  }
  written.failure = platform::commit_output_set(opened.set);
  return written;
}

// The names a set leaves beside its targets: its record, old files kept aside.
Files without_set_names(Files files) {
  std::erase_if(files, [](const auto& f) { return f.first.starts_with(".tolvex-"); });
  return files;
}

TEST(OutputSet, NewFilesAndReplacedFilesStandTogether) {
  testing::TempDir dir;
  write_bytes(dir.path() / "d.subcode", Bytes{1, 1});  // one old file, one new
  const Written w =
      write_set({{dir.path() / "d.subcode", Bytes{2, 2, 2}}, {dir.path() / "d.toc", Bytes{3}}});
  EXPECT_FALSE(w.failure);
  EXPECT_EQ(files_in(dir.path()), (Files{{"d.subcode", {2, 2, 2}}, {"d.toc", {3}}}));
}

TEST(OutputSet, AFileToBeGoneIsRemovedWithTheSet) {
  testing::TempDir dir;
  write_bytes(dir.path() / "m.subcode", Bytes{1});
  write_bytes(dir.path() / "m.toc", Bytes{9});  // an older dump's, stale beside the new one
  EXPECT_FALSE(
      write_set({{dir.path() / "m.subcode", Bytes{2}}, {dir.path() / "m.toc", {}}}).failure);
  EXPECT_EQ(files_in(dir.path()), (Files{{"m.subcode", {2}}}));
}

// A failure at every step of a set: the whole old set or the whole new set stands, the failure
// says which, and nothing of the set is left but what it names. Each row is run with an old
// .toc and without one, and with hard links and without them.
TEST(OutputSet, AFailureAtEveryStepLeavesOneWholeSet) {
  struct Case {
    const char* name;
    SetStep step;
    int nth;
    std::optional<Standing> standing;  // nothing: the set is written
  };
  const Case cases[] = {
      {"stage the first", SetStep::STAGE, 1, Standing::OLD_SET},
      {"stage the second", SetStep::STAGE, 2, Standing::OLD_SET},
      {"write the second", SetStep::WRITE, 2, Standing::OLD_SET},
      {"sync the first", SetStep::SYNC, 1, Standing::OLD_SET},
      {"close the second", SetStep::SYNC, 4, Standing::OLD_SET},
      {"create the record", SetStep::RECORD, 1, Standing::OLD_SET},
      {"sync the record", SetStep::RECORD, 3, Standing::OLD_SET},
      {"sync the record's directory", SetStep::RECORD, 5, Standing::OLD_SET},
      {"keep the first old file by link", SetStep::KEEP_BY_LINK, 1, std::nullopt},
      {"keep the first old file by rename", SetStep::KEEP_BY_RENAME, 1, Standing::OLD_SET},
      {"keep the second old file by rename", SetStep::KEEP_BY_RENAME, 2, Standing::OLD_SET},
      {"rename over the first", SetStep::RENAME_OVER, 1, Standing::OLD_SET},
      {"rename over the second", SetStep::RENAME_OVER, 2, Standing::OLD_SET},
      {"sync the directory", SetStep::SYNC_DIRECTORY, 1, Standing::NEW_SET},
      {"remove a kept name", SetStep::REMOVE_KEPT, 1, Standing::NEW_SET},
      {"nothing", SetStep::STAGE, 0, std::nullopt},
  };
  for (const bool old_toc : {true, false}) {
    for (const bool no_links : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (old_toc ? ", old .toc" : ", no old .toc") +
                     (no_links ? ", no hard links" : ""));
        testing::TempDir dir;
        write_bytes(dir.path() / "d.subcode", Bytes{1});
        if (old_toc) write_bytes(dir.path() / "d.toc", Bytes{2});
        const Files old_set = files_in(dir.path());
        const Files new_set{{"d.subcode", {3, 3}}, {"d.toc", {4}}};
        faults = Faults{c.step, c.nth, no_links, 0, 0, {}};
        const Written w = write_set(
            {{dir.path() / "d.subcode", Bytes{3, 3}}, {dir.path() / "d.toc", Bytes{4}}}, FAKE_OPS);
        const Files after = files_in(dir.path());
        if (!c.standing) {
          EXPECT_FALSE(w.failure) << w.failure->action;
          EXPECT_EQ(after, new_set);
          continue;
        }
        const bool struck_at_all = faults.calls[c.step] >= c.nth;
        if (!struck_at_all) continue;  // a step this variant never takes (links, with no_links)
        ASSERT_TRUE(w.failure);
        EXPECT_EQ(w.failure->standing, *c.standing) << w.failure->action;
        if (*c.standing == Standing::OLD_SET) {
          EXPECT_EQ(after, old_set);
          EXPECT_TRUE(w.failure->left.empty());
        } else {
          EXPECT_EQ(without_set_names(after), new_set);
          // An old file that kept its second name is named, and the next run removes it.
          EXPECT_EQ(after.size() - new_set.size(), w.failure->left.empty() ? 0U : 2U);
          EXPECT_FALSE(write_set({{dir.path() / "d.subcode", Bytes{3, 3}}}).failure);
          EXPECT_EQ(files_in(dir.path()), new_set);
        }
      }
    }
  }
}

// An old file that cannot be put back after a failed rename is named with where it is kept,
// the set's record stays, and the next run on the same target puts it back.
TEST(OutputSet, AFailedRestoreIsSaidAndTheNextRunPutsTheOldFileBack) {
  for (const bool no_links : {false, true}) {
    SCOPED_TRACE(no_links ? "no hard links" : "hard links");
    testing::TempDir dir;
    write_bytes(dir.path() / "d.subcode", Bytes{1});
    write_bytes(dir.path() / "d.toc", Bytes{2});
    const Files old_set = files_in(dir.path());
    faults = Faults{SetStep::RENAME_OVER, 2, no_links, 0, 0, {}};
    // The second rename fails; then the first old file's way back fails too.
    faults.calls[SetStep::RESTORE] = 0;
    struct Twice {
      static std::optional<platform::SystemError> rename(SetStep step,
                                                         const platform::NativeString& from,
                                                         const platform::NativeString& to) {
        if (step == SetStep::RESTORE) return platform::SystemError{5};
        return FAKE_OPS.rename(step, from, to);
      }
    };
    platform::FileOps ops = FAKE_OPS;
    ops.rename = Twice::rename;
    const Written w =
        write_set({{dir.path() / "d.subcode", Bytes{3, 3}}, {dir.path() / "d.toc", Bytes{4}}}, ops);
    ASSERT_TRUE(w.failure);
    EXPECT_EQ(w.failure->standing, Standing::MIXED);
    // Without links the second old file was moved aside too, and cannot come back either.
    ASSERT_EQ(w.failure->left.size(), no_links ? 2U : 1U);
    EXPECT_EQ(w.failure->left[0].target, (dir.path() / "d.subcode").string());
    EXPECT_EQ(read_bytes(w.failure->left[0].kept), Bytes{1}) << "the only copy of the old file";
    EXPECT_EQ(read_bytes(dir.path() / "d.subcode"), (Bytes{3, 3}));

    const Written next =
        write_set({{dir.path() / "d.subcode", Bytes{5}}, {dir.path() / "d.toc", Bytes{6}}});
    ASSERT_EQ(next.recovered.size(), 1U);
    EXPECT_FALSE(next.recovered[0].finished) << "undone: the old set stood before it began";
    EXPECT_FALSE(next.failure);
    EXPECT_EQ(files_in(dir.path()), (Files{{"d.subcode", {5}}, {"d.toc", {6}}}));
  }
}

TEST(OutputSet, ASecondRunOnTheSameTargetIsRefusedWithTheLockName) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "d.subcode";
  write_bytes(target, Bytes{1});
  const platform::NativeString lock = platform::lock_name(target.string());
  const platform::LockResult held = platform::take_lock(lock);
  ASSERT_FALSE(held.error);
  ASSERT_FALSE(held.held_elsewhere);
  const Written w = write_set({{target, Bytes{2}}});
  ASSERT_TRUE(w.failure);
  EXPECT_EQ(w.failure->locked_by, lock);
  EXPECT_EQ(read_bytes(target), Bytes{1});
  platform::release_lock(lock, held.file);
  EXPECT_FALSE(write_set({{target, Bytes{2}}}).failure);
  EXPECT_EQ(files_in(dir.path()), (Files{{"d.subcode", {2}}}));
}

TEST(OutputSet, ALongNameIsWritten) {
  testing::TempDir dir;
  const fs::path target = dir.path() / (std::string(242, 'n') + ".subcode");  // 250 bytes
  write_bytes(target, Bytes{1});
  EXPECT_FALSE(write_set({{target, Bytes{2}}}).failure);
  EXPECT_EQ(read_bytes(target), Bytes{2});
  EXPECT_EQ(files_in(dir.path()).size(), 1U);
}

TEST(OutputSet, LeftoversOfAnUnfinishedRunAreFoundBesideTheirTarget) {
  testing::TempDir dir;
  const fs::path a = dir.path() / "x.cdg";
  platform::OpenedSet opened = platform::open_output_set({{a.string(), false}});
  ASSERT_FALSE(opened.failure);
  const platform::NativeString temporary = opened.set.members[0].temporary;
  EXPECT_EQ(platform::leftovers_beside(a.string()), std::vector<platform::NativeString>{temporary})
      << "a run that stops now leaves its temporary, and it is found";
  EXPECT_LT(fs::path(temporary).filename().string().size(), 48U);
  platform::abandon_output_set(opened.set);
  EXPECT_TRUE(files_in(dir.path()).empty());
  EXPECT_TRUE(platform::leftovers_beside((dir.path() / "y.cdg").string()).empty());
}

#ifndef _WIN32
Files new_files() {
  return Files{{"d.subcode", {3, 3}}, {"d.toc", {4}}};
}

// Runs a set in a child whose fake file layer raises `signal_number` at the n-th call of
// `step`; the child's status.
// The status a child process ends with that runs `body` (0 when the body returns); -1 where no
// child could be made or waited for.
template <class Body>
int status_of_child(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

int interrupted_set(const fs::path& dir, SetStep step, int nth, int signal_number) {
  return status_of_child([&] {
    faults = Faults{step, 0, false, nth, signal_number, {}};
    const Written w =
        write_set({{dir / "d.subcode", Bytes{3, 3}}, {dir / "d.toc", Bytes{4}}}, FAKE_OPS);
    if (w.failure) ::_exit(3);
  });
}

// A crash (SIGKILL) anywhere between the first rename and the end leaves the set's record; the
// next run finishes the set when every new file was in place and undoes it otherwise.
TEST(OutputSet, TheNextRunFinishesOrUndoesASetCutByACrash) {
  struct Case {
    const char* name;
    SetStep step;
    int nth;
    bool finished;
  };
  const Case cases[] = {
      {"after the record, before the first second name", SetStep::KEEP_BY_LINK, 1, false},
      {"between the second names", SetStep::KEEP_BY_LINK, 2, false},
      {"after the old files got their second names", SetStep::RENAME_OVER, 1, false},
      {"between the renames", SetStep::RENAME_OVER, 2, false},
      {"after the renames", SetStep::SYNC_DIRECTORY, 1, true},
      {"while the second names go", SetStep::REMOVE_KEPT, 1, true},
      {"between the second names going", SetStep::REMOVE_KEPT, 2, true},
  };
  // The crashed run and the next one each name the targets as a user may: absolutely, from
  // the folder they are in, or with ./ before them.
  const char* spellings[] = {"absolute", "", "."};
  const fs::path was = fs::current_path();
  for (const Case& c : cases) {
    for (const char* crashed : spellings) {
      for (const char* next_spelling : spellings) {
        SCOPED_TRACE(std::string(c.name) + ", crashed as \"" + crashed + "\", next as \"" +
                     next_spelling + "\"");
        testing::TempDir dir;
        fs::current_path(dir.path());
        const auto spelt = [&](const char* spelling) {
          return std::string(spelling) == "absolute" ? dir.path() : fs::path(spelling);
        };
        write_bytes(dir.path() / "d.subcode", Bytes{1});
        write_bytes(dir.path() / "d.toc", Bytes{2});
        const Files old_set = files_in(dir.path());
        const int status = interrupted_set(spelt(crashed), c.step, c.nth, SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The next run of any companion on these targets: here one that writes only the map.
        const Written next = write_set({{spelt(next_spelling) / "d.subcode", Bytes{7}}});
        EXPECT_FALSE(next.failure) << next.failure->path << " " << next.failure->action;
        ASSERT_EQ(next.recovered.size(), 1U);
        EXPECT_EQ(next.recovered[0].finished, c.finished);
        EXPECT_EQ(next.recovered[0].targets.size(), 2U);
        Files expected = c.finished ? new_files() : old_set;
        expected["d.subcode"] = {7};
        EXPECT_EQ(files_in(dir.path()), expected);
        fs::current_path(was);
      }
    }
  }
}

// An interrupt while the renames run waits for them: the whole new set stands, then the
// process ends as the signal ends it, with no temporary left.
TEST(OutputSet, AnInterruptBetweenTheRenamesWaitsForTheSet) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    testing::TempDir dir;
    write_bytes(dir.path() / "d.subcode", Bytes{1});
    write_bytes(dir.path() / "d.toc", Bytes{2});
    const int status = interrupted_set(dir.path(), SetStep::RENAME_OVER, 1, signal_number);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_EQ(files_in(dir.path()), new_files());
  }
}

// An interrupt before the renames removes every temporary of the set, however many, and the
// locks, then ends the process as the signal would have.
TEST(OutputSet, AnInterruptRemovesTheTemporaries) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    testing::TempDir dir;
    const int status = status_of_child([&] {
      std::vector<platform::SetOutput> outputs;
      for (int k = 0; k < 32; ++k)
        outputs.push_back({(dir.path() / std::to_string(k)).string(), false});
      platform::OpenedSet opened = platform::open_output_set(outputs);
      if (opened.failure) ::_exit(3);
      ::raise(signal_number);  // ends the process
    });
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}

// What an interrupt says once a program has named itself: nothing written before the renames,
// the new files in place when it came while they ran (it waited for them).
TEST(OutputSet, AnInterruptSaysWhetherTheNewFilesStand) {
  struct Case {
    const char* name;
    bool during_renames;
    const char* said;
  };
  for (const Case& c :
       {Case{"before the renames", false, "prog: interrupted: nothing was written\n"},
        Case{"while they run", true, "prog: interrupted: the new files are in place\n"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path said = dir.path() / "said.txt";
    const int status = status_of_child([&] {
      if (!std::freopen(said.c_str(), "w", stderr)) ::_exit(4);
      platform::name_interrupts("prog");
      if (c.during_renames) {
        faults = Faults{SetStep::RENAME_OVER, 0, false, 1, SIGINT, {}};
        write_set({{dir.path() / "d.subcode", Bytes{3, 3}}, {dir.path() / "d.toc", Bytes{4}}},
                  FAKE_OPS);
      } else {
        platform::OpenedSet opened =
            platform::open_output_set({{(dir.path() / "d.subcode").string(), false}});
        if (opened.failure) ::_exit(3);
        ::raise(SIGINT);  // ends the process
      }
    });
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(testing::read_text(said), c.said);
  }
}

// What stands at the target decides how it is written: a link is followed and the file it leads
// to replaced, the link kept; a device and a FIFO are written where they stand; a replaced
// file keeps its mode.
TEST(OutputSet, LinksDevicesFifosAndModes) {
  testing::TempDir dir;
  write_bytes(dir.path() / "real.svg", Bytes{1});
  fs::create_symlink("real.svg", dir.path() / "link.svg");
  EXPECT_FALSE(write_set({{dir.path() / "link.svg", Bytes{2}}}).failure);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.svg"));
  EXPECT_EQ(read_bytes(dir.path() / "real.svg"), Bytes{2});

  fs::create_symlink("/dev/null", dir.path() / "null.svg");
  EXPECT_FALSE(write_set({{dir.path() / "null.svg", Bytes{3}}}).failure);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "null.svg"));

  const fs::path fifo = dir.path() / "pipe.svg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes heard;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::uint8_t buffer[64];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      heard.insert(heard.end(), buffer, buffer + got);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_FALSE(write_set({{fifo, Bytes{4, 5}}}).failure);
  reader.join();
  EXPECT_EQ(heard, (Bytes{4, 5}));
  EXPECT_TRUE(fs::is_fifo(fifo));

  const fs::path secret = dir.path() / "secret.subcode";
  write_bytes(secret, Bytes{1});
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  EXPECT_FALSE(write_set({{secret, Bytes{6}}}).failure);
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(read_bytes(secret), Bytes{6});
}
#endif

}  // namespace
}  // namespace tolvex
