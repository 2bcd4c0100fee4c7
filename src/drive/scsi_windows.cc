/*
 * Sends commands to a drive through Windows' SCSI pass-through. open_device turns the user's name
 * into a device path and opens it; run_command puts the command and room for sense bytes in one
 * PassThrough, which DeviceIoControl reads and writes back. A failed call lands in error, the
 * drive's own complaint in status and sense.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>

#include "drive/scsi.h"
#include "platform/wtf8.h"

namespace tolvex::drive {

namespace {

constexpr std::size_t SENSE_BYTES = 32;

struct PassThrough {
  SCSI_PASS_THROUGH_DIRECT command;
  ULONG align;  // the sense bytes on a word boundary after it
  UCHAR sense[SENSE_BYTES];
};

// "E:", "E:\" and "e" name the drive \\.\E:, as the pass-through wants it; anything else is
// taken as it is.
std::u16string device_path(const NativeString& name) {
  std::string n = name;
  // Each step feeds the next: "E:\" becomes "E:", then "E", then the full device path. A name
  // already in that form is too long for the later tests and passes unchanged.
  if (!n.empty() && (n.back() == '\\' || n.back() == '/')) n.pop_back();
  if (n.size() == 2 && n[1] == ':') n.pop_back();
  if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    n = std::string("\\\\.\\") + n + ":";
  return platform::utf16_from_wtf8(n);
}

}  // namespace

platform::OpenResult open_device(const NativeString& name) {
  const std::u16string path = device_path(name);
  // The pass-through request needs a handle with both read and write access, even for commands
  // that only read.
  const HANDLE file = ::CreateFileW(
      reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {platform::NO_FILE, SystemError{static_cast<int>(::GetLastError())}};
  return {file, std::nullopt};
}

std::vector<NativeString> drive_names() {
  std::vector<NativeString> names;
  const DWORD letters = ::GetLogicalDrives();
  for (int k = 0; k < 26; ++k) {
    // Bit 0 stands for A, so a mask of 0x14 means C and E.
    if (!(letters & (DWORD{1} << k))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + k), L':', L'\\', 0};
    if (::GetDriveTypeW(root) == DRIVE_CDROM)
      names.push_back(std::string(1, static_cast<char>('A' + k)) + ":");
  }
  return names;
}

CommandResult run_command(NativeFile device, std::span<const std::uint8_t> cdb,
                          std::span<std::uint8_t> data, unsigned timeout_ms) {
  CommandResult result;
  PassThrough pt{};
  pt.command.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  pt.command.CdbLength = static_cast<UCHAR>(cdb.size());
  pt.command.DataIn = data.empty() ? SCSI_IOCTL_DATA_UNSPECIFIED : SCSI_IOCTL_DATA_IN;
  pt.command.DataTransferLength = static_cast<ULONG>(data.size());
  // Data moves directly to the caller's buffer, which must meet the adapter's alignment.
  pt.command.DataBuffer = data.data();
  // The field is in whole seconds, so the time is rounded up: 1500 ms becomes 2, and 1 ms becomes
  // 1 instead of 0.
  pt.command.TimeOutValue = (timeout_ms + 999) / 1000;
  pt.command.SenseInfoLength = SENSE_BYTES;
  pt.command.SenseInfoOffset = static_cast<ULONG>(offsetof(PassThrough, sense));
  // The Cdb field holds 16 bytes; the blocks built in mmc.cc have at most 12.
  std::memcpy(pt.command.Cdb, cdb.data(), cdb.size());
  DWORD returned = 0;
  if (!::DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt,
                         &returned, nullptr)) {
    result.error = SystemError{static_cast<int>(::GetLastError())};
    return result;
  }
  result.status = pt.command.ScsiStatus;
  if (result.status != 0) result.sense.assign(pt.sense, pt.sense + SENSE_BYTES);
  // The driver has replaced the requested length with the number of bytes actually moved.
  result.transferred = pt.command.DataTransferLength;
  return result;
}

}  // namespace tolvex::drive
