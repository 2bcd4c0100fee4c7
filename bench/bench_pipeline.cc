// Speed of the pack pipeline: the per-pack error control, the de-interleaver and a whole scan.
//   cmake --preset release && cmake --build --preset release && build/release/bench/tolvex_bench

#include <benchmark/benchmark.h>

#include <random>

#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "encode/encode.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "subcode/deinterleave.h"
#include "subcode/scan.h"

namespace tolvex {
namespace {

Pack random_codeword(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> symbol(0, 63);
  Pack pack{};
  for (auto& s : pack) s = static_cast<Gf64>(symbol(rng));
  encode_pack(pack);
  return pack;
}

void BM_SyndromesOfIntactPack(benchmark::State& state) {
  const Pack pack = random_codeword(1);
  for (auto _ : state) benchmark::DoNotOptimize(p_parity_syndromes(pack));
}
BENCHMARK(BM_SyndromesOfIntactPack);

void BM_CorrectDamagedPack(benchmark::State& state) {
  const Pack codeword = random_codeword(2);
  Pack damaged = codeword;
  for (int e = 0; e < state.range(0); ++e) damaged[static_cast<std::size_t>(3 + 7 * e)] ^= 0x15;
  for (auto _ : state) {
    Pack pack = damaged;
    benchmark::DoNotOptimize(p_parity_correct(pack));
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_CorrectDamagedPack)->Arg(1)->Arg(2)->Arg(3);

void BM_DeinterleaveSector(benchmark::State& state) {
  std::vector<std::uint8_t> window(WINDOW_SIZE);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state)
    benchmark::DoNotOptimize(deinterleave_packs(SymbolWindow(window.data(), WINDOW_SIZE)));
}
BENCHMARK(BM_DeinterleaveSector);

// A whole scan of the sample disc, lead-in included, into memory.
void BM_ScanSampleDisc(benchmark::State& state) {
  mkdump::DumpOptions options;
  options.symbol_error_rate = static_cast<double>(state.range(0)) / 10000.0;
  const mkdump::Dump dump = mkdump::build_dump(mkdump::sample_program(), options);
  std::vector<std::uint8_t> cdg_bytes, sub_bytes;
  for (auto _ : state) {
    cdg_bytes.clear();
    sub_bytes.clear();
    std::string messages;
    Console console{&messages};
    AnomalyReporter reporter{console};
    OutputSink cdg, sub;
    cdg.memory = &cdg_bytes;
    sub.memory = &sub_bytes;
    StatGroups groups = make_stat_groups();
    benchmark::DoNotOptimize(
        scan_sectors(dump.subcode, make_range(dump.lead_out), {cdg, &sub}, groups, reporter));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.subcode.size()));
  state.counters["sectors"] = static_cast<double>(dump.subcode.size() / SECTOR_SIZE);
}
BENCHMARK(BM_ScanSampleDisc)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvex
