#pragma once

// The MMC commands a CD drive is read with, built as command blocks, and the drive's answers
// parsed: INQUIRY (its name), READ TOC (its tracks), READ CD (audio and subchannel together),
// SET CD SPEED, and the sense data of a command that failed. Shared by every platform's
// pass-through; nothing here touches a device.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvex::drive {

struct Cdb {
  std::array<std::uint8_t, 12> bytes{};
  std::uint8_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

inline constexpr std::size_t AUDIO_BYTES = 2352;
inline constexpr std::size_t SUBCHANNEL_BYTES = 96;
inline constexpr std::size_t FORMATTED_Q_BYTES = 16;
inline constexpr std::size_t INQUIRY_BYTES = 96;
inline constexpr std::size_t TOC_BYTES = 4 + 100 * 8;  // a header and up to 100 descriptors

/// What READ CD returns beside a sector's audio: nothing, the raw P-W bytes as they stand on
/// the disc (interleaved), the formatted Q, or the drive's own de-interleaved, corrected R-W.
enum class Subchannel : std::uint8_t { NONE = 0, RAW = 1, Q = 2, RW = 4 };

std::size_t subchannel_bytes(Subchannel sub);

Cdb inquiry();
Cdb read_toc(std::uint8_t format);  // 0: the tracks, 2: the full TOC, 5: CD-Text; LBA form
Cdb read_cd(std::int64_t lba, std::uint32_t sectors, Subchannel sub);
Cdb set_cd_speed(std::uint16_t read_kbytes_per_second);  // 0xFFFF: the drive's fastest

inline constexpr std::uint16_t FASTEST = 0xFFFF;
inline constexpr std::uint16_t KBYTES_PER_SPEED = 176;  // 1x: 75 sectors of 2352 bytes a second

struct DriveName {
  std::string vendor, product, revision;  // trimmed
};
std::optional<DriveName> parse_inquiry(std::span<const std::uint8_t> answer);

struct TocTrack {
  std::uint8_t number = 0;
  std::uint8_t control = 0;  // 0x4: data
  std::int64_t start = 0;    // LBA
};

struct DriveToc {
  std::vector<TocTrack> tracks;
  std::int64_t lead_out = 0;
  std::uint8_t lead_out_control = 0;
};

/// The answer to READ TOC format 0 in the LBA form: every track and the lead-out, in order.
std::optional<DriveToc> parse_toc(std::span<const std::uint8_t> answer);

struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
};
std::optional<Sense> parse_sense(std::span<const std::uint8_t> data);

/// "medium error (03/11/00)": the key's name and the three numbers, as drives' manuals give them.
std::string sense_text(const Sense& sense);

inline constexpr std::uint8_t MEDIUM_ERROR = 0x03;
inline constexpr std::uint8_t ILLEGAL_REQUEST = 0x05;

}  // namespace tolvex::drive
