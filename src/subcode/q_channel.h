#pragma once

// The Q subchannel: twelve bytes a sector, the last two a CRC-16 of the first ten, stored
// inverted. In a .subcode record each byte holds one Q bit (bit 6), first bit first.

#include <array>
#include <cstdint>
#include <span>

#include "subcode/format.h"

namespace tolvex {

inline constexpr std::size_t Q_SIZE = 12;
using QBytes = std::array<std::uint8_t, Q_SIZE>;

/// CRC-16/CCITT, polynomial 0x1021, starting from 0.
std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes);

/// Sets the two CRC bytes of the ten before them.
void set_q_crc(QBytes& q);
bool q_crc_holds(const QBytes& q);

/// A mode-1 Q of the lead-in: track 0, its entries the table of contents.
inline bool is_lead_in_q(const QBytes& q) {
  return (q[0] & 0x0F) == 1 && q[1] == 0;
}

/// The Q bits of a .subcode record gathered into bytes, and back.
QBytes q_of_sector(SectorBytes sector);
void put_q_in_sector(const QBytes& q, std::span<std::uint8_t, SECTOR_SIZE> sector);

}  // namespace tolvex
