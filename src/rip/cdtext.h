#pragma once

// CD-Text: the titles a disc carries in its lead-in, as 18-byte packs (a CloneCD control file
// keeps them without their CRC: 16 bytes). Each pack holds 12 bytes of a run of NUL-ended
// strings of one kind, one string a track from the pack's track number on.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvex::rip {

using CdTextPack = std::array<std::uint8_t, 16>;

/// The texts of the disc (track 0) or of one track, in UTF-8.
struct TrackTexts {
  std::string title, performer, songwriter, composer, arranger, message, isrc;
  std::string disc_id;  // the disc's only (a maker's catalogue number, such as SC8123)
};

struct CdText {
  std::vector<TrackTexts> tracks;    // [0] the disc, [n] track n; as many as the packs name
  std::vector<std::string> notices;  // what was not read, and why
};

/// The first block (the first language) of the packs, in the order given.
CdText decode_cd_text(std::span<const CdTextPack> packs);

}  // namespace tolvex::rip
