#pragma once

// Rips turned into a tolvex dump: a CloneCD image, a cue sheet with its files, or a raw file of
// 2448-byte sectors, each starting at LBA 0. The .subcode gets the subchannel placed against
// the audio, the .toc every track.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/skeleton.h"
#include "platform/platform.h"
#include "rip/rip.h"
#include "toc/toc_bytes.h"

namespace tolvex::import {

using platform::NativeString;

struct ImportRequest {
  NativeString rip;
  NativeString image_name;
  std::optional<std::uint32_t> lead_out;   // overrides the rip's own
  std::optional<std::int64_t> sub_offset;  // the subchannel placed by hand, not by its Q
};

/// What an import reads and writes, told before any sector is read: the rip's control file or
/// sheet is read to name its files.
struct ImportNames {
  NativeString subcode_path, toc_path;
  std::vector<companion::Named> inputs;
  rip::OpenedRip opened;
};
ImportNames import_names(const ImportRequest& request);

/// A rip read and understood, ready to be written, or the one line that says why it cannot be.
struct PreparedImport {
  std::string error;                 // "<quoted path>: <reason>"; empty when ready
  std::vector<std::string> notices;  // lines for the user before the files are written
  std::vector<std::string> report;   // and once they are in place
  std::vector<std::uint8_t> subcode;
  TableOfContents toc;
};
PreparedImport prepare_import(const ImportRequest& request, const rip::OpenedRip& opened);

}  // namespace tolvex::import
