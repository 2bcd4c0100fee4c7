#pragma once

// A CloneCD control file (.ccd): an INI text whose [Entry n] sections are the disc's table of
// contents as the drive read it, and whose [CDText] section holds the CD-Text packs.

#include <array>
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

/// What a control file is written from: a single-session disc's tracks (their control nibble,
/// index 1 and, where known, index 0), its lead-out, and its CD-Text packs, if any.
struct CcdTrack {
  std::uint8_t number = 0, control = 0;
  std::int64_t start = 0;
  std::optional<std::int64_t> pregap;
};
struct CcdDisc {
  std::vector<CcdTrack> tracks;  // at least one
  std::int64_t lead_out = 0;
  std::uint8_t lead_out_control = 0;
  std::vector<std::array<std::uint8_t, 16>> cd_text;
};

/// The control file as CloneCD writes it: every point in hexadecimal (track 10 is 0x0a).
std::string ccd_text(const CcdDisc& disc);

}  // namespace tolvex::rip
