// The de-interleave and the syndromes of eight sectors at once with AVX2 byte shuffles: 32
// packs, one per byte lane. The stored packs are turned into columns (16x16 byte transposes), so
// that symbol j of all 32 packs is one load from its column at the symbol's delay; a field
// constant times a register of symbols is two 16-entry table shuffles; the symbols go back to
// pack order by the same transposes.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "subcode/deinterleave.h"

namespace tolvex {
namespace {

constexpr std::size_t PACKS = DEINTERLEAVE_RUN_SECTORS * PACKS_PER_SECTOR;
static_assert(PACKS == 32, "one pack per byte lane of a 256-bit register");
constexpr std::size_t STORED_ROWS = PACKS + MAX_SYMBOL_DELAY;  // the stored packs read
constexpr std::size_t BLOCK_ROWS = 16;
constexpr std::size_t BLOCKS = (STORED_ROWS + BLOCK_ROWS - 1) / BLOCK_ROWS;
// The stored rows the whole transposes take; the few past them take half of one.
constexpr std::size_t WHOLE_BLOCKS = PACKS / BLOCK_ROWS;
constexpr std::size_t RUN_BYTES = (DEINTERLEAVE_RUN_SECTORS + WINDOW_SECTORS - 1) * SECTOR_SIZE;
// A stored pack is read as 32 bytes: the last one read must end inside the run.
static_assert(PACK_SIZE * (STORED_ROWS - 1) + 32 <= RUN_BYTES);
static_assert(MAX_SYMBOL_DELAY + PACKS <= BLOCKS * BLOCK_ROWS);

// The six syndromes: S0..S3 of P over the whole pack, Q0 and Q1 over symbols 0..3, as the bytes
// of a PackSyndromes.
constexpr std::size_t SYNDROMES = 6;
constexpr unsigned Q0 = 4, Q1 = 5;

// For syndrome k and symbol j: the contribution of a symbol v = low + 16 * high, as a 16-entry
// table for the low four bits, and one for the high two bits of symbols j and j + 1 together
// (h_j + 4 h_j+1, four bits again), each held twice (one per 128-bit lane).
struct alignas(32) ShuffleTable {
  std::uint8_t value[32];
};

constexpr std::size_t PAIRS = PACK_SIZE / 2;

struct ContributionTables {
  ShuffleTable low[SYNDROMES][PACK_SIZE];
  ShuffleTable high_pair[SYNDROMES][PAIRS];
};

constexpr ContributionTables make_contribution_tables() {
  ContributionTables t{};
  for (std::size_t k = 0; k < SYNDROMES; ++k) {
    const auto byte_of = [k](PackSyndromes s) { return static_cast<std::uint8_t>(s >> (8 * k)); };
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      for (std::size_t v = 0; v < 16; ++v)
        t.low[k][j].value[v] = t.low[k][j].value[16 + v] = byte_of(SYNDROME_TABLE[j][v]);
    }
    for (std::size_t pair = 0; pair < PAIRS; ++pair) {
      for (std::size_t v = 0; v < 16; ++v) {
        const std::size_t first = 2 * pair, high_first = v & 3, high_second = v >> 2;
        const std::uint8_t both = byte_of(SYNDROME_TABLE[first][16 * high_first]) ^
                                  byte_of(SYNDROME_TABLE[first + 1][16 * high_second]);
        t.high_pair[k][pair].value[v] = t.high_pair[k][pair].value[16 + v] = both;
      }
    }
  }
  return t;
}

constexpr ContributionTables TABLES = make_contribution_tables();
// S0 and Q0 take every symbol as it is: no table needed for them.
static_assert(TABLES.low[0][5].value[9] == 9 && TABLES.high_pair[Q0][1].value[3] == 48 &&
              TABLES.high_pair[Q0][1].value[12] == 48);

struct Columns {
  alignas(32) std::uint8_t row[PACK_SIZE][BLOCKS * BLOCK_ROWS];
};

// Sixteen rows of 16 bytes in each 128-bit lane to sixteen columns in each lane.
__attribute__((target("avx2"), always_inline)) inline void transpose_16x16(const __m256i* in,
                                                                           __m256i* out) {
  __m256i a[16], b[16];
  for (std::size_t i = 0; i < 8; ++i) {
    a[i] = _mm256_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    a[i + 8] = _mm256_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  // a[h * 8 + i]: columns 8h..8h+7, rows 2i and 2i + 1 of each.
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t i = 0; i < 4; ++i) {
      b[h * 8 + i] = _mm256_unpacklo_epi16(a[h * 8 + 2 * i], a[h * 8 + 2 * i + 1]);
      b[h * 8 + 4 + i] = _mm256_unpackhi_epi16(a[h * 8 + 2 * i], a[h * 8 + 2 * i + 1]);
    }
  }
  // b[g * 4 + i]: columns 4g..4g+3, rows 4i..4i+3 of each.
  for (std::size_t g = 0; g < 4; ++g) {
    for (std::size_t i = 0; i < 2; ++i) {
      a[g * 4 + i] = _mm256_unpacklo_epi32(b[g * 4 + 2 * i], b[g * 4 + 2 * i + 1]);
      a[g * 4 + 2 + i] = _mm256_unpackhi_epi32(b[g * 4 + 2 * i], b[g * 4 + 2 * i + 1]);
    }
  }
  // a[g * 4 + h * 2 + i]: columns 4g + 2h and 4g + 2h + 1, rows 8i..8i+7 of each.
  for (std::size_t g = 0; g < 4; ++g) {
    for (std::size_t h = 0; h < 2; ++h) {
      out[4 * g + 2 * h] = _mm256_unpacklo_epi64(a[g * 4 + h * 2], a[g * 4 + h * 2 + 1]);
      out[4 * g + 2 * h + 1] = _mm256_unpackhi_epi64(a[g * 4 + h * 2], a[g * 4 + h * 2 + 1]);
    }
  }
}

// Eight rows of 16 bytes in each 128-bit lane to sixteen columns of eight bytes in each lane:
// out[m] holds columns 2m and 2m + 1, eight bytes each, in each lane. The 16x16 transpose with
// half its steps.
__attribute__((target("avx2"), always_inline)) inline void transpose_8x16(const __m256i* in,
                                                                          __m256i* out) {
  __m256i a[8], b[8];
  for (std::size_t i = 0; i < 4; ++i) {
    a[i] = _mm256_unpacklo_epi8(in[2 * i], in[2 * i + 1]);      // columns 0..7
    a[i + 4] = _mm256_unpackhi_epi8(in[2 * i], in[2 * i + 1]);  // columns 8..15
  }
  // b[h * 4 + 2g + i]: columns 8h + 4i .. 8h + 4i + 3 of rows 4g .. 4g + 3.
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t g = 0; g < 2; ++g) {
      b[h * 4 + 2 * g] = _mm256_unpacklo_epi16(a[h * 4 + 2 * g], a[h * 4 + 2 * g + 1]);
      b[h * 4 + 2 * g + 1] = _mm256_unpackhi_epi16(a[h * 4 + 2 * g], a[h * 4 + 2 * g + 1]);
    }
  }
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t i = 0; i < 2; ++i) {
      const __m256i top = b[h * 4 + i], bottom = b[h * 4 + 2 + i];
      out[4 * h + 2 * i] = _mm256_unpacklo_epi32(top, bottom);
      out[4 * h + 2 * i + 1] = _mm256_unpackhi_epi32(top, bottom);
    }
  }
}

// The eight bytes of two columns in a 128-bit lane, stored at `first` and `second`.
__attribute__((target("avx2"))) inline void store_halves(__m128i pair, std::uint8_t* first,
                                                         std::uint8_t* second) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), pair);
  // The high half through a double of our own: `second` need not be aligned for a double, and
  // the copy folds into the one store.
  double high;
  _mm_storeh_pd(&high, _mm_castsi128_pd(pair));
  std::memcpy(second, &high, sizeof high);
}

// The last stored rows, 32..38 (and a row of zeros), as eight bytes of each column.
__attribute__((target("avx2"))) void last_rows_to_columns(const std::uint8_t* run,
                                                          Columns& columns) {
  constexpr std::size_t FIRST = WHOLE_BLOCKS * BLOCK_ROWS;
  static_assert(STORED_ROWS - FIRST <= 8);
  __m256i rows[8], pairs[8];
  for (std::size_t k = 0; k < 8; ++k) {
    rows[k] =
        FIRST + k < STORED_ROWS
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + PACK_SIZE * (FIRST + k)))
            : _mm256_setzero_si256();
  }
  transpose_8x16(rows, pairs);
  for (std::size_t m = 0; m < 8; ++m) {
    const std::size_t c = 2 * m;
    store_halves(_mm256_castsi256_si128(pairs[m]), &columns.row[c][FIRST],
                 &columns.row[c + 1][FIRST]);
    if (c + BLOCK_ROWS < PACK_SIZE)
      store_halves(_mm256_extracti128_si256(pairs[m], 1), &columns.row[c + BLOCK_ROWS][FIRST],
                   &columns.row[c + BLOCK_ROWS + 1][FIRST]);
  }
}

// Stored pack r, symbol s at columns.row[s][r]. Each pack is read as 32 bytes: the lower lane
// holds its symbols 0..15, the upper one its 16..23 (and the next pack's first eight, unused).
__attribute__((target("avx2"))) void to_columns(const std::uint8_t* run, Columns& columns) {
  for (std::size_t block = 0; block < WHOLE_BLOCKS; ++block) {
    __m256i rows[BLOCK_ROWS], cols[BLOCK_ROWS];
    for (std::size_t k = 0; k < BLOCK_ROWS; ++k) {
      const std::size_t r = block * BLOCK_ROWS + k;
      rows[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + PACK_SIZE * r));
    }
    transpose_16x16(rows, cols);
    for (std::size_t c = 0; c < BLOCK_ROWS; ++c) {
      std::uint8_t* low = &columns.row[c][block * BLOCK_ROWS];
      _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(cols[c]));
      if (c + BLOCK_ROWS < PACK_SIZE) {
        std::uint8_t* high = &columns.row[c + BLOCK_ROWS][block * BLOCK_ROWS];
        _mm_store_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(cols[c], 1));
      }
    }
  }
  last_rows_to_columns(run, columns);
}

// symbol[j] holds symbol j of packs 0..15 in its lower lane and of packs 16..31 in its upper;
// each pack's 24 symbols go to out, pack after pack.
__attribute__((target("avx2"))) void to_packs(const __m256i* symbol, std::uint8_t* out) {
  __m256i packs[BLOCK_ROWS];
  transpose_16x16(symbol, packs);
  for (std::size_t p = 0; p < BLOCK_ROWS; ++p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + PACK_SIZE * p),
                     _mm256_castsi256_si128(packs[p]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + PACK_SIZE * (p + BLOCK_ROWS)),
                     _mm256_extracti128_si256(packs[p], 1));
  }
  // Symbols 16..23: eight rows, half a transpose.
  constexpr std::size_t REST = PACK_SIZE - BLOCK_ROWS;
  static_assert(REST == 8);
  __m256i pairs[8];
  transpose_8x16(symbol + BLOCK_ROWS, pairs);
  for (std::size_t m = 0; m < 8; ++m) {
    const std::size_t p = 2 * m;
    store_halves(_mm256_castsi256_si128(pairs[m]), out + PACK_SIZE * p + BLOCK_ROWS,
                 out + PACK_SIZE * (p + 1) + BLOCK_ROWS);
    store_halves(_mm256_extracti128_si256(pairs[m], 1),
                 out + PACK_SIZE * (p + BLOCK_ROWS) + BLOCK_ROWS,
                 out + PACK_SIZE * (p + BLOCK_ROWS + 1) + BLOCK_ROWS);
  }
}

__attribute__((target("avx2"))) inline __m256i table(const ShuffleTable& t) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.value));
}

// The contribution of symbols j and j + 1 (their low bits `low_first` and `low_second`, their
// high bits together in `high`) to syndrome k.
__attribute__((target("avx2"))) inline __m256i times_pair(std::size_t k, std::size_t j,
                                                          __m256i low_first, __m256i low_second,
                                                          __m256i high) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(table(TABLES.low[k][j]), low_first),
                       _mm256_shuffle_epi8(table(TABLES.low[k][j + 1]), low_second)),
      _mm256_shuffle_epi8(table(TABLES.high_pair[k][j / 2]), high));
}

// The 32 packs of a full run, written to out, and the syndromes of each: byte p of
// syndromes[k] is syndrome k of pack p. Gives symbol 0 of every pack, its command.
__attribute__((target("avx2"))) __m256i run_of_32(const std::uint8_t* run, std::uint8_t* out,
                                                  __m256i* syndromes) {
  Columns columns;
  to_columns(run, columns);
  const __m256i rw_mask = _mm256_set1_epi8(0x3F);
  __m256i symbol[PACK_SIZE];
  for (std::size_t k = 0; k < SYNDROMES; ++k) syndromes[k] = _mm256_setzero_si256();
    // Unrolled, every table address is a constant.
#pragma GCC unroll 24
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const std::size_t s = swap_position(j);
    const std::size_t delay = s % (MAX_SYMBOL_DELAY + 1);
    symbol[j] = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&columns.row[s][delay])), rw_mask);
    syndromes[0] = _mm256_xor_si256(syndromes[0], symbol[j]);
    if (j < Q_COVERED_SYMBOLS) syndromes[Q0] = _mm256_xor_si256(syndromes[Q0], symbol[j]);
  }
  // The shuffles look at the low four bits of a symbol below 64 as they are; the high two bits
  // of two symbols make one index.
#pragma GCC unroll 12
  for (std::size_t j = 0; j < PACK_SIZE; j += 2) {
    const __m256i high = _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi16(symbol[j], 4), _mm256_set1_epi8(0x03)),
        _mm256_and_si256(_mm256_srli_epi16(symbol[j + 1], 2), _mm256_set1_epi8(0x0C)));
#pragma GCC unroll 3
    for (std::size_t k = 1; k < P_PARITY_SYMBOLS; ++k)
      syndromes[k] =
          _mm256_xor_si256(syndromes[k], times_pair(k, j, symbol[j], symbol[j + 1], high));
    if (j < Q_COVERED_SYMBOLS)
      syndromes[Q1] =
          _mm256_xor_si256(syndromes[Q1], times_pair(Q1, j, symbol[j], symbol[j + 1], high));
  }
  to_packs(symbol, out);
  return symbol[0];
}

// The syndrome bytes of 32 packs, one register a syndrome, as each pack's PackSyndromes: byte
// transposes within each 128-bit lane give two packs' eight bytes a register, then the lanes
// are paired so that each sector's four packs are one register.
__attribute__((target("avx2"))) void syndromes_by_pack(const __m256i* syndromes,
                                                       SectorSyndromes* result) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s01l = _mm256_unpacklo_epi8(syndromes[0], syndromes[1]);
  const __m256i s01h = _mm256_unpackhi_epi8(syndromes[0], syndromes[1]);
  const __m256i s23l = _mm256_unpacklo_epi8(syndromes[2], syndromes[3]);
  const __m256i s23h = _mm256_unpackhi_epi8(syndromes[2], syndromes[3]);
  const __m256i s45l = _mm256_unpacklo_epi8(syndromes[4], syndromes[5]);
  const __m256i s45h = _mm256_unpackhi_epi8(syndromes[4], syndromes[5]);
  // Packs 0..3, 4..7, 8..11, 12..15 of each lane, four bytes (S0..S3) or two (Q0, Q1, 0, 0).
  const __m256i p[4] = {_mm256_unpacklo_epi16(s01l, s23l), _mm256_unpackhi_epi16(s01l, s23l),
                        _mm256_unpacklo_epi16(s01h, s23h), _mm256_unpackhi_epi16(s01h, s23h)};
  const __m256i q[4] = {_mm256_unpacklo_epi16(s45l, zero), _mm256_unpackhi_epi16(s45l, zero),
                        _mm256_unpacklo_epi16(s45h, zero), _mm256_unpackhi_epi16(s45h, zero)};
  for (std::size_t g = 0; g < 4; ++g) {
    // Packs 4g, 4g + 1 and 4g + 2, 4g + 3 of each lane, eight bytes each.
    const __m256i first = _mm256_unpacklo_epi32(p[g], q[g]);
    const __m256i second = _mm256_unpackhi_epi32(p[g], q[g]);
    // Sector g holds packs 4g..4g+3 of the lower lane, sector g + 4 those of the upper.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result[g].pack.data()),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result[g + 4].pack.data()),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
}

__attribute__((target("avx2"))) void deinterleave_full_run(const std::uint8_t* run, Gf64* out,
                                                           SectorSyndromes* result) {
  __m256i syndromes[SYNDROMES];
  const __m256i commands = run_of_32(run, out, syndromes);
  __m256i any = syndromes[0];
  for (std::size_t k = 1; k < SYNDROMES; ++k) any = _mm256_or_si256(any, syndromes[k]);
  const auto clean = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(any, _mm256_setzero_si256())));
  alignas(32) std::uint8_t command_bytes[PACKS];
  _mm256_store_si256(reinterpret_cast<__m256i*>(command_bytes), commands);
  if (clean == 0xFFFFFFFFU) {
    for (std::size_t t = 0; t < DEINTERLEAVE_RUN_SECTORS; ++t) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(result[t].pack.data()),
                          _mm256_setzero_si256());
      std::memcpy(result[t].commands.data(), command_bytes + PACKS_PER_SECTOR * t,
                  PACKS_PER_SECTOR);
      result[t].all_clean = true;
    }
    return;
  }
  syndromes_by_pack(syndromes, result);
  for (std::size_t t = 0; t < DEINTERLEAVE_RUN_SECTORS; ++t) {
    std::memcpy(result[t].commands.data(), command_bytes + PACKS_PER_SECTOR * t, PACKS_PER_SECTOR);
    result[t].all_clean = (clean >> (PACKS_PER_SECTOR * t) & 0xF) == 0xF;
  }
}

}  // namespace

__attribute__((target("avx2"))) void deinterleave_run_avx2(std::span<const std::uint8_t> sectors,
                                                           std::span<Gf64> out,
                                                           std::span<SectorSyndromes> result) {
  check_run_contract(sectors, out, result);
  const std::size_t n = result.size();
  if (n == DEINTERLEAVE_RUN_SECTORS) {
    deinterleave_full_run(sectors.data(), out.data(), result.data());
    return;
  }
  // A shorter run goes through a full one padded with silence.
  std::array<std::uint8_t, RUN_BYTES> run{};
  std::memcpy(run.data(), sectors.data(), sectors.size());
  std::array<Gf64, PACKS * PACK_SIZE> symbols;
  std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> all;
  deinterleave_full_run(run.data(), symbols.data(), all.data());
  std::memcpy(out.data(), symbols.data(), n * SECTOR_SIZE);
  std::copy_n(all.begin(), n, result.begin());
}

}  // namespace tolvex
