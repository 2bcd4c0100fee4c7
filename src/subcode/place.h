#pragma once

// Placing a read: the LBA each of its records belongs to. A drive's subchannel may run late for
// a stretch and catch up, drop a sector or repeat one; the mode-1 Q channel says, where its CRC
// holds and the disc's Q model agrees, which sector a record really is, and between two such
// anchors that disagree the damaged Q bits of the records tell where the read slipped. A record
// is moved only on evidence; one that no evidence places is said to be so, and does not vote.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subcode/format.h"
#include "subcode/q_channel.h"
#include "subcode/q_model.h"

namespace tolvex {

/// A stretch of records that lie `offset` sectors from where their place in the file says:
/// record index i holds the sector of LBA i - lead_in - offset.
struct Stretch {
  std::int64_t first_lba = 0;  // of the first record, where the file puts it
  std::uint64_t records = 0;
  std::int64_t offset = 0;
};

/// A byte a record, set and read record after record by every stage (bits of a vector<bool>
/// would cost a shift and a mask at each touch).
using RecordFlags = std::vector<std::uint8_t>;

struct Placement {
  std::vector<std::int32_t> lba;  // per record
  /// Per record, what the flags below say of it.
  RecordFlags flags;
  /// Its Q's CRC holds.
  static constexpr std::uint8_t Q_CRC_HOLDS = 1;
  /// Its CRC holds and its Q is the one the disc carries at the LBA it is placed at, or it is
  /// of the lead-in, whose Q the model does not predict.
  static constexpr std::uint8_t Q_FITS_PLACE = 2;
  /// Its place is proven (a Q that fits, Q bits that fit beyond chance, or records on both
  /// sides that are) or it stays where the file puts it and nothing says otherwise. A record
  /// not placed by evidence does not vote.
  static constexpr std::uint8_t PLACED = 4;
  /// Placed, and its own Q (whole, or its bits beyond chance) says so.
  static constexpr std::uint8_t Q_PROVES = 8;
  /// Placed only by its read's own packs, beside records that are placed: what it holds is
  /// said to be no better than that.
  static constexpr std::uint8_t BY_OWN_PACKS = 16;
  /// Placed only because it stands where the file puts it, after the read's last anchor (or
  /// with none in the program): nothing beyond it shows that the read did not slip before it.
  static constexpr std::uint8_t BY_FILE_ALONE = 32;
  /// Placed where other reads' records placed by their Q share its data.
  static constexpr std::uint8_t BY_OTHERS_PACKS = 64;
  /// Placed only by the anchors around it, in a stretch where its read's own packs break as
  /// they break where a read slips: it may stand a sector or more from its own.
  static constexpr std::uint8_t BESIDE_SEAM = 128;
  bool q_crc_holds(std::size_t i) const { return flags[i] & Q_CRC_HOLDS; }
  bool q_fits_place(std::size_t i) const { return flags[i] & Q_FITS_PLACE; }
  bool placed(std::size_t i) const { return flags[i] & PLACED; }
  bool q_proves(std::size_t i) const { return flags[i] & Q_PROVES; }
  bool by_own_packs(std::size_t i) const { return flags[i] & BY_OWN_PACKS; }
  bool by_file_alone(std::size_t i) const { return flags[i] & BY_FILE_ALONE; }
  bool beside_seam(std::size_t i) const { return flags[i] & BESIDE_SEAM; }
  std::vector<Stretch> slips;             // the stretches whose offset is not 0
  std::uint64_t q_good = 0;               // records whose Q the model vouches for at its own time
  std::uint64_t unplaced = 0;             // records that no evidence places
  std::optional<std::int64_t> failed_at;  // the LBA where no offset within the bound fits
};

/// The LBA a mode-1 Q of the program area or the lead-out gives, its CRC known to hold;
/// nothing for another mode or the lead-in.
std::optional<std::int64_t> q_time(const QBytes& q);

/// A record's Q holds and names a place other than `lba`: the lead-in's Q at a place of the
/// program, or a time of its own. A CRC that holds over damaged bits is one in 65,536.
bool q_names_another_place(const QBytes& q, std::int64_t lba);

/// A record's own Q bits, damaged as they may be, say it is the sector of `lba`: they fit
/// the Q the disc carries there beyond what noise gives.
bool q_bits_place(const QModel& model, std::int64_t lba, const QBytes& record);

/// `lead_in`: the records before LBA 0 in the file; a dump holds the whole lead-in. The model
/// is of the disc, from every read of it.
Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in, const QModel& model,
                     std::span<const RecordQ> gathered = {});

/// The same, with a model learnt from this read alone.
Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in = LBA_OFFSET);

}  // namespace tolvex
