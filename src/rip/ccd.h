#pragma once

// A CloneCD control file (.ccd): an INI text whose [Entry n] sections are the disc's table of
// contents as the drive read it, and whose [CDText] section holds the CD-Text packs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rip/cdtext.h"
#include "toc/toc_bytes.h"

namespace tolvex::rip {

/// A real control file is a few kilobytes; a hundred tracks in every field's longest form and
/// a full CD-Text stay far below this.
inline constexpr std::uint64_t CCD_SIZE_LIMIT = 1 << 20;

struct CloneCd {
  TableOfContents toc;                // the first session's tracks and lead-out
  std::size_t sessions_left_out = 0;  // sessions after the first
  std::vector<CdTextPack> cd_text;
  std::vector<std::string> notices;  // what of it could not be read, said and left out
  /// Where each track's pregap (index 0) begins, by track number, from its [TRACK n] section.
  std::map<std::uint8_t, std::int64_t> pregaps;
};

struct CcdResult {
  std::optional<CloneCd> ccd;
  std::string error;
};

CcdResult parse_ccd(std::string_view text);

}  // namespace tolvex::rip
