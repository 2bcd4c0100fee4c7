#pragma once

// A disc read from the drive into a CloneCD rip (<name>.ccd, .img, .sub) and a log, its
// subchannel judged by tolvex's own decoder as it comes: the sectors whose packs are beyond
// repair, whose Q is damaged or out of place, or whose read failed, read again (after a distant
// sector, so that the drive's cache does not answer), and every read of a pack combined by the
// merge's choice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/skeleton.h"
#include "drive/mmc.h"
#include "drive/scsi.h"

namespace tolvex::read {

using platform::NativeFile;
using platform::NativeString;

inline constexpr unsigned DEFAULT_REREADS = 20;
inline constexpr std::uint32_t SECTORS_A_COMMAND = 26;

struct ReadRequest {
  NativeString device, name;
  unsigned rereads = DEFAULT_REREADS;
  std::optional<unsigned> speed;  // times 1x; unset: the drive's fastest
  bool resume = false;            // go on from the first pass an earlier read left
};

/// Beside the rip while its first pass runs: every sector read so far, as the drive gave it.
/// A read cut off (the drive stops answering, Ctrl-C, a crash) leaves it, and --resume goes on
/// from its last sector; it goes once the rip is in place.
NativeString resume_file(const NativeString& name);

/// What the drive returns in the raw P-W bytes of an audio sector.
enum class Returns { RAW, COOKED, Q_ONLY, ZEROS };

/// The drive opened and asked: its name, its tracks, what its subchannel holds; or why it
/// cannot be read from.
struct Probe {
  std::string error;  // the last line, where the drive cannot serve
  NativeFile device = platform::NO_FILE;
  drive::DriveName name;
  drive::DriveToc toc;
  Returns returns = Returns::RAW;
  std::string evidence;  // what told it
};

Probe probe_drive(const ReadRequest& request);

/// Each drive that answers on this machine, a line each: its name as tolvex-read takes it and
/// what it says it is; a drive that cannot be opened, with why.
std::vector<std::string> list_drives();

/// The rip's files, in the order the plan's outputs name them.
std::vector<NativeString> rip_files(const NativeString& name);

struct ReadTotals {
  std::uint64_t sectors = 0, reread_sectors = 0, reread_commands = 0, failed_reads = 0;
  std::uint64_t recovered = 0;             // packs whole only by a re-read
  std::vector<std::string> beyond_repair;  // "beyond repair 01:02.03 4653.2: ..."
  std::vector<std::string> log;
};

/// Reads the whole disc, writes the rip's files through `write` (outputs 0..3: .ccd, .img,
/// .sub, .log), and gives the totals; the failure's line, where the drive stops answering.
std::optional<companion::StepFailure> read_disc(const ReadRequest& request, const Probe& probe,
                                                const companion::PlacedWrite& write,
                                                const companion::WorkLine& line,
                                                ReadTotals& totals);

std::vector<std::string> report_lines(const ReadRequest& request, const Probe& probe,
                                      const ReadTotals& totals);

}  // namespace tolvex::read
