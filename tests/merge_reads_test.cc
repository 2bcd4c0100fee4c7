// merge_reads on reads made by mkdump and then shaped by hand: what each rule of the merge
// decides where it alone decides.

#include <gtest/gtest.h>

#include <random>

#include "ecc/encode.h"
#include "merge/merge.h"
#include "mkdump/chance.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "subcode/deinterleave.h"
#include "subcode/q_channel.h"
#include "support/dump.h"

namespace tolvex {
namespace {

using testing::Bytes;

struct Disc {
  Bytes clean;
  std::vector<Bytes> reads;
};

Disc disc_and_reads(std::size_t reads, double symbol_errors, double pq_errors = 0) {
  mkdump::DumpOptions options;
  options.seed = 11;
  Disc disc{mkdump::build_dump(mkdump::sample_program(), options).subcode, {}};
  options.symbol_error_rate = symbol_errors;
  options.pq_error_rate = pq_errors;
  disc.reads =
      mkdump::build_reads(mkdump::sample_program(), options, std::vector<mkdump::ReadPlan>(reads));
  return disc;
}

// The damage's coin answers as the library's Bernoulli distribution and draws as much from the
// generator, so a seed's reads are the bytes they always were.
TEST(ShortLeadIn, TheDamagesCoinIsTheLibrarysBernoulli) {
  for (const double p : {0.0, 1e-12, 0.005, 0.01, 0.3, 0.5, 0.875, 0.999999, 1.0}) {
    std::mt19937 ours(static_cast<unsigned>(p * 1000) + 7), library = ours;
    std::bernoulli_distribution coin(p);
    std::size_t differing = 0;
    for (int n = 0; n < 200'000; ++n) differing += mkdump::chance(ours, p) != coin(library);
    EXPECT_EQ(differing, 0u) << p;
    EXPECT_TRUE(ours == library) << p;
  }
}

// Reads made with a short lead-in are the whole reads cut to it, record for record, whatever
// their damage, slips, blanks, lost Q, cuts and copies: the ground truth's sets are made so.
TEST(ShortLeadIn, ReadsAreTheWholeReadsCut) {
  using mkdump::Slip;
  mkdump::DumpOptions options;
  options.seed = 21;
  options.tracks = 3;
  options.symbol_error_rate = 0.02;
  options.pq_error_rate = 0.01;
  options.shared.push_back({0.1, 0, 50});
  std::vector<mkdump::ReadPlan> plans(4);
  plans[0].slips = {{Slip::Kind::LATE, 0, 30, -3}};
  plans[1].blanks = {{10, 40}};
  plans[1].q_damage = {{0, 100, 0.4, false}};
  plans[2].cut_at = 200;
  plans[2].slips = {{Slip::Kind::DROP, 100, 1, 0}};
  plans[3].copy_of = 1;
  plans[3].copy_altered = 3;
  constexpr std::int64_t KEPT = 40;
  const auto cut = [&](Bytes bytes) {
    bytes.erase(bytes.begin(), bytes.begin() + (LBA_OFFSET - KEPT) * SECTOR_SIZE);
    return bytes;
  };
  const auto whole = mkdump::build_reads(mkdump::sample_program(), options, plans);
  const Bytes whole_disc = mkdump::build_dump(mkdump::sample_program(), options).subcode;
  options.lead_in = KEPT;
  const auto short_reads = mkdump::build_reads(mkdump::sample_program(), options, plans);
  EXPECT_TRUE(mkdump::build_dump(mkdump::sample_program(), options).subcode == cut(whole_disc));
  ASSERT_EQ(short_reads.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k)
    EXPECT_TRUE(short_reads[k] == cut(whole[k])) << "read " << k + 1;
}

merge::MergeResult merged(const std::vector<Bytes>& reads) {
  std::vector<merge::ReadInput> inputs;
  for (std::size_t k = 0; k < reads.size(); ++k) {
    platform::FileBytes bytes(reads[k].begin(), reads[k].end());
    inputs.push_back({"r-" + std::to_string(k + 1), std::move(bytes), std::nullopt});
  }
  return merge::merge_reads(inputs, 8);
}

Pack pack_at(const Bytes& subcode, std::size_t pack_number) {
  Pack pack{};
  const std::size_t first = pack_number / PACKS_PER_SECTOR;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const std::size_t offset =
        first * SECTOR_SIZE +
        DEINTERLEAVE_OFFSETS[PACK_SIZE * (pack_number % PACKS_PER_SECTOR) + j];
    pack[j] = subcode[offset] & 0x3F;
  }
  return pack;
}

// A silent pack of the program, away from the picture.
std::size_t silent_pack(const Bytes& clean) {
  for (std::size_t n = mkdump::first_program_pack() + 40;; ++n) {
    if (pack_at(clean, n) == Pack{}) return n;
  }
}

// Damaged P and Q bits in every read, R-W damage every pack survives in one read or another:
// the merged dump is the clean disc's to the byte, P and Q included.
TEST(MergeReads, TheMergedDumpIsTheCleanDiscToTheByte) {
  const Disc disc = disc_and_reads(3, 0.02, 0.01);
  for (const Bytes& read : disc.reads) EXPECT_NE(read, disc.clean);
  const merge::MergeResult m = merged(disc.reads);
  ASSERT_FALSE(m.error) << *m.error;
  EXPECT_EQ(m.beyond_repair, 0U);
  ASSERT_EQ(m.subcode.size(), disc.clean.size());
  std::size_t differ = 0;
  for (std::size_t s = 0; s < disc.clean.size() / SECTOR_SIZE; ++s) {
    differ += !std::equal(disc.clean.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE),
                          disc.clean.begin() + static_cast<std::ptrdiff_t>((s + 1) * SECTOR_SIZE),
                          m.subcode.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
  }
  EXPECT_EQ(differ, 0U) << "sectors that differ from the clean disc";
}

// A copy keeps no vote: here the read and its copy hold a silent pack one symbol from another
// codeword, and with two votes it would outweigh the read that holds the silence.
TEST(MergeReads, ACopysVoteWouldChangeAPackAndItHasNone) {
  Disc disc = disc_and_reads(2, 0);
  const std::size_t n = silent_pack(disc.clean);
  Pack other{};  // a codeword of the zero group: command 0, weight 5 or more
  other[7] = 0x21;
  encode_pack(other);
  ASSERT_EQ(other[0], 0);
  Pack near_other = other;
  for (std::size_t j = PACK_SIZE; j-- > 0;) {
    if (near_other[j] != 0) {
      near_other[j] = 0;  // one symbol from `other`, several from the silence
      break;
    }
  }
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    if (near_other[j] != 0) testing::damage_symbol(disc.reads[0], n, j, near_other[j]);
  }
  disc.reads.push_back(disc.reads[0]);  // read 3: a byte copy of read 1
  const merge::MergeResult m = merged(disc.reads);
  ASSERT_FALSE(m.error) << *m.error;
  EXPECT_EQ(pack_at(m.subcode, n), Pack{}) << "the independent read's silence";
  const bool said = std::any_of(m.lines.begin(), m.lines.end(), [](const std::string& l) {
    return l == "\"r-3\" is a copy of \"r-1\": the same bytes in its program records; counted once";
  });
  EXPECT_TRUE(said);
}

// Two reads hold another codeword of data where the two others hold the disc's pack, one of them
// a symbol off, so that its own repair is the disc's: packs one after another differ in a
// symbol and their parity, so that read lies within a few symbols of the pair's codeword, yet it
// stands against it, and the choice is named a conflict, not written as the majority's.
TEST(MergeReads, AReadWhoseRepairMakesAnotherPackStandsAgainstTheChoice) {
  Disc disc = disc_and_reads(4, 0.005);
  std::size_t n = mkdump::first_program_pack() + 40;
  const auto alike_in_every_read = [&](std::size_t k) {
    return std::all_of(disc.reads.begin(), disc.reads.end(),
                       [&](const Bytes& r) { return pack_at(r, k) == pack_at(disc.clean, k); });
  };
  while (pack_at(disc.clean, n)[0] == 0 || !alike_in_every_read(n)) ++n;
  const Pack truth = pack_at(disc.clean, n);
  Pack other = truth;  // another codeword of data: one symbol and the parity apart
  other[5] ^= 0x01;
  encode_pack(other);
  std::size_t apart = 0, last_apart = 0;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    if (other[j] == truth[j]) continue;
    ++apart;
    last_apart = j;
  }
  ASSERT_LE(apart, 7U);
  Pack one_off = truth;  // the disc's pack with one of the symbols where the two differ read as
  one_off[last_apart] = other[last_apart];  // the other's: its repair is the disc's pack
  Pack garbage = truth;
  for (std::size_t j = 0; j < 10; ++j) garbage[j] ^= 0x2A;
  testing::place_pack(disc.reads[0], n, other);
  testing::place_pack(disc.reads[1], n, other);
  testing::place_pack(disc.reads[2], n, one_off);
  testing::place_pack(disc.reads[3], n, garbage);
  const merge::MergeResult m = merged(disc.reads);
  ASSERT_FALSE(m.error) << *m.error;
  char text[32];
  std::snprintf(text, sizeof text,
                " %lld.%zu:", static_cast<long long>(n / PACKS_PER_SECTOR) + 2 - LBA_OFFSET,
                n % PACKS_PER_SECTOR);
  const std::string name = text;
  const bool named = std::any_of(m.lines.begin(), m.lines.end(), [&](const std::string& l) {
    return l.starts_with("conflict ") && l.find(name) != std::string::npos;
  });
  EXPECT_TRUE(named) << "pack" << name;
}

// A Q whose CRC holds by chance on damaged bits carries another time: the merged Q there is the
// sector's own, not that record's.
TEST(MergeReads, AChanceCrcGivesNoQ) {
  Disc disc = disc_and_reads(2, 0);
  const std::size_t sector = static_cast<std::size_t>(LBA_OFFSET) + 200;
  const std::span<std::uint8_t, SECTOR_SIZE> record(disc.reads[0].data() + sector * SECTOR_SIZE,
                                                    SECTOR_SIZE);
  QBytes q = q_of_sector(record);
  q[9] ^= 0x05;  // the frame of its absolute time, then a CRC that holds over it
  set_q_crc(q);
  put_q_in_sector(q, record);
  const merge::MergeResult m = merged(disc.reads);
  ASSERT_FALSE(m.error) << *m.error;
  const SectorBytes want(disc.clean.data() + sector * SECTOR_SIZE, SECTOR_SIZE);
  EXPECT_EQ(q_of_sector(SectorBytes(m.subcode.data() + sector * SECTOR_SIZE, SECTOR_SIZE)),
            q_of_sector(want));
}

// A read whose drive returned no R-W bits at all is said, its blank records do not vote, and the
// other read alone gives the disc.
TEST(MergeReads, AReadWithoutRwDataIsSetAside) {
  Disc disc = disc_and_reads(2, 0.01);
  for (std::size_t i = static_cast<std::size_t>(LBA_OFFSET) * SECTOR_SIZE; i < disc.reads[1].size();
       ++i)
    disc.reads[1][i] &= 0xC0;
  const merge::MergeResult m = merged(disc.reads);
  ASSERT_FALSE(m.error) << *m.error;
  const bool said = std::any_of(m.lines.begin(), m.lines.end(), [](const std::string& l) {
    return l.starts_with("\"r-2\": no R-W data in ") &&
           l.ends_with("; its symbols there do not vote");
  });
  EXPECT_TRUE(said);
  std::size_t silent = 0;
  for (std::size_t n = mkdump::first_program_pack(); n + 8 < m.subcode.size() / SECTOR_SIZE * 4;
       ++n)
    silent += pack_at(m.subcode, n) == Pack{} && pack_at(disc.clean, n) != Pack{};
  EXPECT_EQ(silent, 0U) << "packs of the picture written as zeros";
}

// A read that lacks sectors in more stretches than the report lists says how many more, in
// words: one, then several.
TEST(MergeReads, TheSectorsAReadLacksAreCountedInWords) {
  for (const std::size_t drops : {5, 7}) {
    mkdump::DumpOptions options;
    options.seed = 7;
    std::vector<mkdump::ReadPlan> plans(2);
    for (std::size_t k = 0; k < drops; ++k)
      plans[1].slips.push_back(
          {mkdump::Slip::Kind::DROP, static_cast<std::int64_t>(20 + 40 * k), 1, 0});
    const auto reads = mkdump::build_reads(mkdump::sample_program(), options, plans);
    const merge::MergeResult m = merged({reads[0], reads[1]});
    ASSERT_FALSE(m.error) << *m.error;
    const std::string more = drops == 5 ? " and 1 more stretch" : " and 3 more stretches";
    const auto said = std::find_if(m.lines.begin(), m.lines.end(), [&](const std::string& l) {
      return l.starts_with("\"r-2\"") &&
             l.find("it lacks " + std::to_string(drops) + " sectors") != std::string::npos;
    });
    ASSERT_NE(said, m.lines.end()) << drops;
    EXPECT_NE(said->find(more), std::string::npos) << *said;
  }
}

// Reads of two discs of one length, the second the program shifted by a hundred packs: most
// packs that are clean in both differ, and the merge refuses with that evidence.
TEST(MergeReads, ReadsOfTwoDiscsAreRefused) {
  mkdump::DumpOptions options;
  options.seed = 4;
  options.symbol_error_rate = 0.01;
  std::vector<Pack> program = mkdump::sample_program();
  const auto one = mkdump::build_reads(program, options, std::vector<mkdump::ReadPlan>(1));
  std::rotate(program.begin(), program.begin() + 100, program.end());
  const auto other = mkdump::build_reads(program, options, std::vector<mkdump::ReadPlan>(1));
  const merge::MergeResult m = merged({one[0], other[0]});
  ASSERT_TRUE(m.error);
  EXPECT_TRUE(m.error->starts_with("\"r-2\" is not a read of the disc of \"r-1\": of "))
      << *m.error;
  EXPECT_TRUE(m.subcode.empty());
}

}  // namespace
}  // namespace tolvex
