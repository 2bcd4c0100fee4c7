#pragma once

// A drive's command channel, as thin as the platform allows: a device opened for commands
// (Linux: /dev/sr0, through SG_IO; Windows: \\.\E:, through IOCTL_SCSI_PASS_THROUGH_DIRECT) and
// one command run on it with its data coming back. What the command means is the MMC layer's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex::drive {

using platform::NativeFile;
using platform::NativeString;
using platform::SystemError;

/// A drive's device, as the user names it: "/dev/sr0"; on Windows "E:", "E:\" or "\\.\E:".
platform::OpenResult open_device(const NativeString& name);

/// The names under which drives may answer on this machine, as open_device takes them: on Linux
/// /dev/sr0 to /dev/sr31 (each tried when listed), on Windows the letters of CD drives.
std::vector<NativeString> drive_names();

struct CommandResult {
  std::optional<SystemError> error;  // the pass-through itself failed: no answer at all
  std::uint8_t status = 0;           // the SCSI status: 0 good, 2 check condition
  std::vector<std::uint8_t> sense;   // where the status is a check condition
  std::size_t transferred = 0;       // of the data asked for
  bool good() const { return !error && status == 0; }
};

/// Runs one command that reads `data.size()` bytes from the drive.
CommandResult run_command(NativeFile device, std::span<const std::uint8_t> cdb,
                          std::span<std::uint8_t> data, unsigned timeout_ms);

}  // namespace tolvex::drive
