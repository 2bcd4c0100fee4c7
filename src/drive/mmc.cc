/*
 * Builds the command blocks a CD drive is sent and decodes the bytes it answers. The builders
 * return a Cdb by value, and its size field decides how much of the 12-byte array view() exposes.
 * The parsers check a span's length before indexing it and return nullopt for what they can't
 * accept. Multi-byte numbers are big-endian in both directions. No state is kept between calls.
 */
#include "drive/mmc.h"

#include <cstdio>

namespace tolvex::drive {

namespace {

constexpr std::uint8_t INQUIRY = 0x12;
constexpr std::uint8_t READ_TOC = 0x43;
constexpr std::uint8_t READ_CD = 0xBE;
constexpr std::uint8_t SET_CD_SPEED = 0xBB;
constexpr std::uint8_t CD_DA = 1;         // READ CD's expected sector type
constexpr std::uint8_t USER_DATA = 0x10;  // READ CD: the sector's 2352 bytes of audio
constexpr std::uint8_t LEAD_OUT_TRACK = 0xAA;

void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         at[3];
}

std::string trimmed(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  // Blanking comes before trimming, so NUL padding at the ends falls away too. The test holds
  // whether char is signed or not: a byte of 0x80 or more is either negative or above 0x7E.
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = ' ';
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::size_t subchannel_bytes(Subchannel sub) {
  switch (sub) {
    case Subchannel::NONE:
      return 0;
    case Subchannel::Q:
      return FORMATTED_Q_BYTES;
    case Subchannel::RAW:
    case Subchannel::RW:
      return SUBCHANNEL_BYTES;
  }
  return 0;
}

Cdb inquiry() {
  Cdb c;
  c.size = 6;
  c.bytes[0] = INQUIRY;
  c.bytes[4] = INQUIRY_BYTES;
  return c;
}

Cdb read_toc(std::uint8_t format) {
  Cdb c;
  c.size = 10;
  c.bytes[0] = READ_TOC;
  c.bytes[2] = format & 0x0F;
  c.bytes[6] = format == 0 ? 1 : 0;  // from track 1; the full TOC and CD-Text from session 0
  // 804 bytes is 0x0324, so these two bytes become 03 and 24.
  c.bytes[7] = static_cast<std::uint8_t>(TOC_BYTES >> 8);
  c.bytes[8] = static_cast<std::uint8_t>(TOC_BYTES);
  return c;
}

Cdb read_cd(std::int64_t lba, std::uint32_t sectors, Subchannel sub) {
  Cdb c;
  c.size = 12;
  c.bytes[0] = READ_CD;
  c.bytes[1] = CD_DA << 2;
  // A negative address goes out in two's complement: -150 becomes FF FF FF 6A.
  put_be32(c.bytes.data() + 2, static_cast<std::uint32_t>(lba));
  // The count has three bytes here, so sectors must stay below 2^24.
  c.bytes[6] = static_cast<std::uint8_t>(sectors >> 16);
  c.bytes[7] = static_cast<std::uint8_t>(sectors >> 8);
  c.bytes[8] = static_cast<std::uint8_t>(sectors);
  c.bytes[9] = USER_DATA;
  // The enumerators' values go into the command as they are, so renumbering them changes the
  // request.
  c.bytes[10] = static_cast<std::uint8_t>(sub);
  return c;
}

Cdb set_cd_speed(std::uint16_t read_kbytes_per_second) {
  Cdb c;
  c.size = 12;
  c.bytes[0] = SET_CD_SPEED;
  c.bytes[2] = static_cast<std::uint8_t>(read_kbytes_per_second >> 8);
  c.bytes[3] = static_cast<std::uint8_t>(read_kbytes_per_second);
  c.bytes[4] = 0xFF;  // the write speed left as it is
  c.bytes[5] = 0xFF;
  return c;
}

std::optional<DriveName> parse_inquiry(std::span<const std::uint8_t> answer) {
  if (answer.size() < 36) return std::nullopt;
  return DriveName{trimmed(answer.subspan(8, 8)), trimmed(answer.subspan(16, 16)),
                   trimmed(answer.subspan(32, 4))};
}

std::optional<DriveToc> parse_toc(std::span<const std::uint8_t> answer) {
  if (answer.size() < 4) return std::nullopt;
  // The length field doesn't count its own two bytes. One track and the lead-out give 18 there, so
  // 20 in all: the header and two descriptors of 8. Bytes of the answer beyond that are ignored.
  const std::size_t length = (std::size_t{answer[0]} << 8 | answer[1]) + 2;
  if (length < 4 || length > answer.size() || (length - 4) % 8 != 0) return std::nullopt;
  DriveToc toc;
  bool lead_out = false;
  for (std::size_t at = 4; at < length; at += 8) {
    const std::uint8_t* d = answer.data() + at;
    const std::uint8_t control = d[1] & 0x0F;
    // The step through int32_t extends the sign: FF FF FF 6A reads as -150, not 4294967146.
    const auto lba = static_cast<std::int64_t>(static_cast<std::int32_t>(be32(d + 4)));
    // Tested before the range check below, which would refuse 0xAA (170) as a track number.
    if (d[2] == LEAD_OUT_TRACK) {
      toc.lead_out = lba;
      toc.lead_out_control = control;
      lead_out = true;
      continue;
    }
    if (d[2] == 0 || d[2] > 99 || lead_out) return std::nullopt;
    // Numbers and starts must both rise strictly, but numbers may skip and need not begin at 1.
    if (!toc.tracks.empty() && (d[2] <= toc.tracks.back().number || lba <= toc.tracks.back().start))
      return std::nullopt;
    toc.tracks.push_back({d[2], control, lba});
  }
  if (!lead_out || toc.tracks.empty() || toc.lead_out <= toc.tracks.back().start)
    return std::nullopt;
  return toc;
}

std::optional<Sense> parse_sense(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  // The top bit is a flag apart from the format code, so 0xF0 is read as 0x70.
  const std::uint8_t code = data[0] & 0x7F;
  if ((code == 0x70 || code == 0x71) && data.size() >= 14)
    return Sense{static_cast<std::uint8_t>(data[2] & 0x0F), data[12], data[13]};
  // This format keeps the three values in bytes 1 to 3, where the one above has them at 2, 12 and
  // 13.
  if ((code == 0x72 || code == 0x73) && data.size() >= 4)
    return Sense{static_cast<std::uint8_t>(data[1] & 0x0F), data[2], data[3]};
  return std::nullopt;
}

std::string sense_text(const Sense& sense) {
  static constexpr const char* KEYS[16] = {
      "no sense",       "recovered error", "not ready",      "medium error",
      "hardware error", "illegal request", "unit attention", "data protect",
      "blank check",    "vendor specific", "copy aborted",   "aborted command",
      "equal",          "volume overflow", "miscompare",     "reserved"};
  char numbers[16];
  std::snprintf(numbers, sizeof numbers, "%02X/%02X/%02X", sense.key, sense.asc, sense.ascq);
  // The mask keeps the index inside KEYS even for a Sense filled in elsewhere with a key above 15.
  return std::string(KEYS[sense.key & 0x0F]) + " (" + numbers + ")";
}

}  // namespace tolvex::drive
