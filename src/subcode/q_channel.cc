#include "subcode/q_channel.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvex {

namespace {

// The CRC of each byte value, so that the CRC of a Q takes ten lookups.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    auto crc = static_cast<std::uint16_t>(v << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[v] = crc;
  }
  return table;
}

constexpr auto CRC_TABLE = make_crc_table();
static_assert(CRC_TABLE[1] == 0x1021);

// The CRC is linear: that of a Q's ten bytes is the sum of what each byte gives at its place,
// the byte followed by as many zero bytes as stand after it. Ten lookups, none waiting on
// another.
constexpr std::array<std::array<std::uint16_t, 256>, 10> make_place_tables() {
  std::array<std::array<std::uint16_t, 256>, 10> tables{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint16_t crc = CRC_TABLE[v];
    for (std::size_t k = 10; k-- > 0;) {
      tables[k][v] = crc;
      crc = static_cast<std::uint16_t>((crc << 8) ^ CRC_TABLE[(crc >> 8) & 0xFF]);
    }
  }
  return tables;
}

constexpr auto PLACE_TABLES = make_place_tables();

std::uint16_t q_crc(const QBytes& q) {
  std::uint16_t crc = 0;
  for (std::size_t k = 0; k < 10; ++k) crc ^= PLACE_TABLES[k][q[k]];
  return static_cast<std::uint16_t>(~crc);
}

}  // namespace

std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes)
    crc = static_cast<std::uint16_t>((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ byte) & 0xFF]);
  return crc;
}

void set_q_crc(QBytes& q) {
  const std::uint16_t crc = q_crc(q);
  q[10] = static_cast<std::uint8_t>(crc >> 8);
  q[11] = static_cast<std::uint8_t>(crc);
}

bool q_crc_holds(const QBytes& q) {
  const std::uint16_t crc = q_crc(q);
  return q[10] == static_cast<std::uint8_t>(crc >> 8) && q[11] == static_cast<std::uint8_t>(crc);
}

static_assert(std::endian::native == std::endian::little,
              "the gather reads eight bytes as one word");

#if defined(__SSE2__)
QBytes q_of_sector(SectorBytes sector) {
  // Sixteen bytes at a time. Within each pair of bytes the two swap places as bit 6 moves up
  // to bit 7; the pairs of each eight then stand in the other order, so that a movemask gives
  // each Q byte with its first bit highest.
  const auto two_bytes = [&](std::size_t k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sector.data() + 16 * k));
    __m128i t = _mm_or_si128(_mm_slli_epi16(v, 9), _mm_srli_epi16(v, 7));
    t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0x1B), 0x1B);
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(t)));
  };
  // Gathered in two words and stored at once: stored byte by byte they cost more than the rest.
  const std::uint64_t low =
      two_bytes(0) | two_bytes(1) << 16 | two_bytes(2) << 32 | two_bytes(3) << 48;
  const auto high = static_cast<std::uint32_t>(two_bytes(4) | two_bytes(5) << 16);
  QBytes q;
  std::memcpy(q.data(), &low, sizeof low);
  std::memcpy(q.data() + 8, &high, sizeof high);
  return q;
}
#else
QBytes q_of_sector(SectorBytes sector) {
  // Bit 6 of eight bytes at once: each moved to bit 0 of its byte, then the multiplication
  // gathers byte i's bit into bit 63 - i, first byte highest.
  QBytes q{};
  for (std::size_t k = 0; k < Q_SIZE; ++k) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, sector.data() + 8 * k, sizeof bytes);
    const std::uint64_t flags = (bytes >> 6) & 0x0101010101010101ULL;
    q[k] = static_cast<std::uint8_t>((flags * 0x8040201008040201ULL) >> 56);
  }
  return q;
}
#endif

namespace {

// The eight Q bits of one Q byte as they stand in eight subchannel bytes: the first bit, the
// byte's highest, in bit 6 of the first byte.
constexpr std::array<std::uint64_t, 256> make_spread_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    for (unsigned i = 0; i < 8; ++i) {
      if ((v >> (7 - i)) & 1) table[v] |= std::uint64_t{Q_BIT} << (8 * i);
    }
  }
  return table;
}

constexpr auto SPREAD_TABLE = make_spread_table();
static_assert(SPREAD_TABLE[0x80] == Q_BIT && SPREAD_TABLE[0x01] == std::uint64_t{Q_BIT} << 56);

}  // namespace

void put_q_in_sector(const QBytes& q, std::span<std::uint8_t, SECTOR_SIZE> sector) {
  constexpr std::uint64_t Q_BITS = 0x4040404040404040ULL;
  for (std::size_t k = 0; k < Q_SIZE; ++k) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, sector.data() + 8 * k, sizeof bytes);
    bytes = (bytes & ~Q_BITS) | SPREAD_TABLE[q[k]];
    std::memcpy(sector.data() + 8 * k, &bytes, sizeof bytes);
  }
}

}  // namespace tolvex
