#include "rip/cdtext.h"

#include <map>
#include <optional>

#include "rip/encoding.h"

namespace tolvex::rip {
namespace {

constexpr std::uint8_t TITLE = 0x80, PERFORMER = 0x81, SONGWRITER = 0x82, COMPOSER = 0x83,
                       ARRANGER = 0x84, MESSAGE = 0x85, DISC_ID = 0x86, CODES = 0x8E,
                       SIZE_INFORMATION = 0x8F;
constexpr std::size_t TEXT_BYTES = 12;
constexpr std::size_t TRACKS_AT_MOST = 99;

enum class CharacterCode { LATIN1, ASCII, MS_JIS, OTHER };

CharacterCode character_code(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return CharacterCode::LATIN1;
    case 0x01:
      return CharacterCode::ASCII;
    case 0x80:
      return CharacterCode::MS_JIS;
    default:
      return CharacterCode::OTHER;
  }
}

std::uint8_t block_of(const CdTextPack& pack) {
  return (pack[3] >> 4) & 0x07;
}

bool double_byte(const CdTextPack& pack) {
  return (pack[3] & 0x80) != 0;
}

// One string's bytes in UTF-8: ASCII is Latin-1's first half.
std::string to_utf8(const std::string& bytes) {
  return latin1_to_utf8(bytes);
}

// The kinds of text a track has (the disc id the disc's alone); the others (genre, the TOC
// kinds) are not kept.
using Field = std::string TrackTexts::*;

std::optional<Field> field_of(std::uint8_t type) {
  switch (type) {
    case TITLE:
      return &TrackTexts::title;
    case PERFORMER:
      return &TrackTexts::performer;
    case SONGWRITER:
      return &TrackTexts::songwriter;
    case COMPOSER:
      return &TrackTexts::composer;
    case ARRANGER:
      return &TrackTexts::arranger;
    case MESSAGE:
      return &TrackTexts::message;
    case DISC_ID:
      return &TrackTexts::disc_id;
    case CODES:
      return &TrackTexts::isrc;
    default:
      return std::nullopt;
  }
}

struct Run {
  std::uint8_t first_track = 0;
  bool two_bytes = false;
  std::string bytes;
};

// The strings of one kind, split at their NULs (two NULs a character for double-byte text):
// the first for the run's first track, each next one for the track after.
std::vector<std::string> strings_of(const Run& run) {
  const std::size_t width = run.two_bytes ? 2 : 1;
  std::vector<std::string> strings;
  std::string current;
  for (std::size_t k = 0; k + width <= run.bytes.size(); k += width) {
    const std::string_view character(run.bytes.data() + k, width);
    if (character.find_first_not_of('\0') == std::string_view::npos) {
      strings.push_back(current);
      current.clear();
    } else {
      current += character;
    }
  }
  // The last pack is filled up with NULs: no track's string.
  while (!strings.empty() && strings.back().empty()) strings.pop_back();
  return strings;
}

}  // namespace

CdText decode_cd_text(std::span<const CdTextPack> packs) {
  CdText text;
  std::map<std::uint8_t, Run> runs;
  std::optional<std::uint8_t> code;
  for (const CdTextPack& pack : packs) {
    if (block_of(pack) != 0) continue;
    if (pack[0] == SIZE_INFORMATION && !code && (pack[3] & 0x0F) == 0) code = pack[4];
    if (pack[0] < TITLE || pack[0] > CODES) continue;  // the TOC kinds and closed information
    Run& run = runs[pack[0]];
    if (run.bytes.empty()) {
      run.first_track = pack[1] & 0x7F;
      run.two_bytes = double_byte(pack);
    }
    run.bytes.append(reinterpret_cast<const char*>(pack.data() + 4), TEXT_BYTES);
  }
  const CharacterCode charset = character_code(code.value_or(0));
  if (charset == CharacterCode::MS_JIS || charset == CharacterCode::OTHER) {
    text.notices.push_back(
        charset == CharacterCode::MS_JIS
            ? std::string("its CD-Text is in MS-JIS, which is not read: no titles from it")
            : "its CD-Text is in character code " + std::to_string(*code) +
                  ", which is not read: no titles from it");
    return text;
  }
  for (const auto& [type, run] : runs) {
    const std::optional<Field> kind = field_of(type);
    if (!kind) continue;
    const std::vector<std::string> strings = strings_of(run);
    for (std::size_t k = 0; k < strings.size(); ++k) {
      const std::size_t track = run.first_track + k;
      if (track > TRACKS_AT_MOST) break;
      const bool same_as_before =
          strings[k] == (run.two_bytes ? std::string("\t\t") : std::string("\t"));
      if (text.tracks.size() <= track) text.tracks.resize(track + 1);
      std::string& into = text.tracks[track].**kind;
      if (!same_as_before)
        into = to_utf8(strings[k]);
      else if (track > 0)
        into = text.tracks[track - 1].**kind;
    }
  }
  return text;
}

}  // namespace tolvex::rip
