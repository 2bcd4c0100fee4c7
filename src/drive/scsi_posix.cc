/*
 * Sends commands to a drive through Linux's SG_IO ioctl; elsewhere the same three functions are
 * stubs that report ENOSYS or an empty list. run_command either sets error and returns early, or
 * fills status, sense and the byte count from the finished request. The descriptor open_device
 * returns is not closed here.
 */
#include <cerrno>

#include "drive/scsi.h"

#ifdef __linux__
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tolvex::drive {

namespace {
constexpr std::size_t SENSE_BYTES = 32;
}

#ifdef __linux__

// Read access is enough for SG_IO on a CD drive (the cdrom group); O_NONBLOCK opens a drive
// with no disc in it, so that the command says so instead of the open.
platform::OpenResult open_device(const NativeString& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {platform::NO_FILE, SystemError{errno}};
  return {fd, std::nullopt};
}

std::vector<NativeString> drive_names() {
  std::vector<NativeString> names;
  // Nothing is probed, so a name may have no device behind it; opening it then gives the error.
  for (int k = 0; k < 32; ++k) names.push_back("/dev/sr" + std::to_string(k));
  return names;
}

CommandResult run_command(NativeFile device, std::span<const std::uint8_t> cdb,
                          std::span<std::uint8_t> data, unsigned timeout_ms) {
  CommandResult result;
  std::uint8_t sense[SENSE_BYTES] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = data.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.cmdp = const_cast<unsigned char*>(cdb.data());
  io.dxfer_len = static_cast<unsigned>(data.size());
  io.dxferp = data.data();
  // The kernel writes at most this many sense bytes and puts the number written in sb_len_wr,
  // which keeps the copy below inside the array.
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = timeout_ms;
  if (::ioctl(device, SG_IO, &io) < 0) {
    result.error = SystemError{errno};
    return result;
  }
  if (io.host_status != 0 || (io.driver_status & 0x0F) != 0) {
    result.error = SystemError{EIO};
    return result;
  }
  result.status = io.status;
  if (io.sb_len_wr > 0) result.sense.assign(sense, sense + io.sb_len_wr);
  if (result.status == 0 && !result.sense.empty()) result.status = 2;  // a sense without status
  // resid is the shortfall: 2352 bytes asked for with a resid of 352 gives 2000. A negative one
  // counts as 0, so the result can't exceed the request.
  result.transferred = data.size() - static_cast<std::size_t>(io.resid > 0 ? io.resid : 0);
  return result;
}

#else

platform::OpenResult open_device(const NativeString&) {
  return {platform::NO_FILE, SystemError{ENOSYS}};
}

std::vector<NativeString> drive_names() {
  return {};
}

CommandResult run_command(NativeFile, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                          unsigned) {
  CommandResult result;
  result.error = SystemError{ENOSYS};
  return result;
}

#endif

}  // namespace tolvex::drive
