#include "companion/q_channel.h"

namespace tolvex {

std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

void set_q_crc(QBytes& q) {
  const auto crc = static_cast<std::uint16_t>(~crc16_ccitt(std::span(q).first(10)));
  q[10] = static_cast<std::uint8_t>(crc >> 8);
  q[11] = static_cast<std::uint8_t>(crc);
}

bool q_crc_holds(const QBytes& q) {
  const auto crc = static_cast<std::uint16_t>(~crc16_ccitt(std::span(q).first(10)));
  return q[10] == static_cast<std::uint8_t>(crc >> 8) && q[11] == static_cast<std::uint8_t>(crc);
}

QBytes q_of_sector(SectorBytes sector) {
  QBytes q{};
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
    if (sector[k] & Q_BIT) q[k / 8] = static_cast<std::uint8_t>(q[k / 8] | (0x80 >> (k % 8)));
  }
  return q;
}

void put_q_in_sector(const QBytes& q, std::span<std::uint8_t, SECTOR_SIZE> sector) {
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
    const bool bit = (q[k / 8] >> (7 - k % 8)) & 1;
    sector[k] = static_cast<std::uint8_t>((sector[k] & ~Q_BIT) | (bit ? Q_BIT : 0));
  }
}

}  // namespace tolvex
