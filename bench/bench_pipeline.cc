// Speed of the pack pipeline: the per-pack error control, the de-interleaver and a whole scan.
//   cmake --preset release && cmake --build --preset release && build/release/bench/tolvex_bench

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ecc/encode.h"
#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "subcode/deinterleave.h"
#include "subcode/forms.h"
#include "subcode/interleave.h"
#include "subcode/scan.h"

namespace tolvex {
namespace {

// The fixed seed makes each benchmark time the same pack on every run. The symbols are drawn from
// 0 to 63, the six-bit range, and encode_pack runs last because it has to work on the finished
// random data.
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
  // DoNotOptimize makes the result count as used; without it the compiler could drop the call and
  // the loop would time nothing.
  for (auto _ : state) benchmark::DoNotOptimize(p_parity_syndromes(pack));
}
BENCHMARK(BM_SyndromesOfIntactPack);

void BM_CorrectDamagedPack(benchmark::State& state) {
  const Pack codeword = random_codeword(2);
  Pack damaged = codeword;
  // Damages exactly range(0) different symbols: e = 0, 1, 2 reach indices 3, 10 and 17. XOR with
  // the non-zero 0x15 changes each of them and stays within six bits.
  for (int e = 0; e < state.range(0); ++e) damaged[static_cast<std::size_t>(3 + 7 * e)] ^= 0x15;
  for (auto _ : state) {
    // Each iteration starts from a fresh copy, since a pack once repaired in place would leave the
    // later iterations with nothing to correct. The copy is part of the measured time.
    Pack pack = damaged;
    benchmark::DoNotOptimize(p_parity_correct(pack));
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_CorrectDamagedPack)->Arg(1)->Arg(2)->Arg(3);

// As the scan calls it: the syndromes come from the de-interleave, not from the decoder.
void BM_CorrectDamagedPackGivenSyndromes(benchmark::State& state) {
  // The same seed and the same damage as in BM_CorrectDamagedPack, so the two results differ only
  // by where the syndromes come from.
  const Pack codeword = random_codeword(2);
  Pack damaged = codeword;
  for (int e = 0; e < state.range(0); ++e) damaged[static_cast<std::size_t>(3 + 7 * e)] ^= 0x15;
  // Taken once, outside the timed loop. They stay right for every iteration because each one
  // copies the same damaged pack.
  const PSyndromes syndromes = p_parity_syndromes(damaged);
  for (auto _ : state) {
    Pack pack = damaged;
    benchmark::DoNotOptimize(p_parity_correct(pack, syndromes));
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_CorrectDamagedPackGivenSyndromes)->Arg(1)->Arg(2)->Arg(3);

void BM_DeinterleaveSector(benchmark::State& state) {
  std::vector<std::uint8_t> window(WINDOW_SIZE);
  // As 31 is odd, the low byte runs through all 256 values before it repeats: 0, 31, 62 and so on,
  // with 9 * 31 = 279 stored as 23.
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state)
    benchmark::DoNotOptimize(deinterleave_packs(SymbolWindow(window.data(), WINDOW_SIZE)));
}
BENCHMARK(BM_DeinterleaveSector);

std::vector<std::uint8_t> noisy_window() {
  std::vector<std::uint8_t> window(WINDOW_SIZE);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(i * 31);
  return window;
}

// Each form of the de-interleave with its syndromes, and of the channel split, that this CPU runs.
void register_variant_benchmarks() {
  for (const FormInfo& form : SIMD_FORMS) {
    // The check comes before registration, so a form this CPU cannot run never appears in the list
    // and is never called.
    if (!form_runs_here(form.form)) continue;
    benchmark::RegisterBenchmark(
        (std::string("BM_DeinterleaveRun/") + form.name).c_str(),
        [f = form.deinterleave](benchmark::State& state) {
          // A full run of noise: every pack damaged, as on the worst of discs.
          std::vector<std::uint8_t> run(SECTOR_SIZE * (DEINTERLEAVE_RUN_SECTORS + 2));
          for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 31);
          // The input above is two sectors longer than what out and result cover.
          std::array<Gf64, SECTOR_SIZE * DEINTERLEAVE_RUN_SECTORS> out;
          std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> result;
          for (auto _ : state) {
            f(run, out, result);
            benchmark::DoNotOptimize(result);
            // Makes the compiler treat memory as read here, so the writes to out count as needed
            // although only result is passed to DoNotOptimize.
            benchmark::ClobberMemory();
          }
          // One call handles a whole run of sectors, so the items per second are sectors, not
          // calls.
          state.SetItemsProcessed(state.iterations() *
                                  static_cast<std::int64_t>(DEINTERLEAVE_RUN_SECTORS));
        });
  }
  for (const FormInfo& form : SIMD_FORMS) {
    if (!form_runs_here(form.form)) continue;
    benchmark::RegisterBenchmark((std::string("BM_SplitChannels/") + form.name).c_str(),
                                 [f = form.split](benchmark::State& state) {
                                   const auto window = noisy_window();
                                   SubRecord out;
                                   for (auto _ : state) {
                                     // Only the first sector of the window is passed, so one
                                     // iteration is one sector.
                                     f(SectorBytes(window.data(), SECTOR_SIZE), out);
                                     benchmark::DoNotOptimize(out);
                                     benchmark::ClobberMemory();
                                   }
                                 });
  }
}

// Initialising this constant runs the registration before main starts; the comma operator then
// supplies the 0.
const int VARIANTS_REGISTERED = (register_variant_benchmarks(), 0);

// The program-area path: a window of program sectors of a CD+G disc (graphics packs with zero
// packs between, symbol errors at 1e-4) scanned with both outputs into memory.
void BM_ScanProgramSectors(benchmark::State& state) {
  mkdump::DumpOptions options;
  options.symbol_error_rate = 1e-4;
  std::vector<Pack> program;
  const std::vector<Pack> sample = mkdump::sample_program();
  // Repeats the sample from its start until 4000 sectors are filled.
  for (std::size_t k = 0; k < 4000 * PACKS_PER_SECTOR; ++k)
    program.push_back(sample[k % sample.size()]);
  const mkdump::Dump dump = mkdump::build_dump(program, options);
  const SectorRange range = make_range(dump.lead_out);
  // Skips the lead-in: the loop scans indices 45150 to 49149.
  const std::size_t first = LBA_OFFSET;
  const std::size_t last = LBA_OFFSET + 4000;
  std::vector<std::uint8_t> cdg_bytes, sub_bytes;
  std::string messages;
  Console console{&messages};
  OutputSink cdg, sub;
  cdg.memory = &cdg_bytes;
  sub.memory = &sub_bytes;
  // Made once, so the groups carry over from one iteration to the next, unlike in
  // BM_ScanSampleDisc.
  StatGroups groups = make_stat_groups();
  for (auto _ : state) {
    // Clearing keeps a vector's capacity, so later iterations append without growing the buffers
    // again.
    cdg_bytes.clear();
    sub_bytes.clear();
    AnomalyReporter reporter{console};
    for (std::size_t index = first; index < last; ++index)
      benchmark::DoNotOptimize(
          scan_sector(dump.subcode, index, range, {cdg, &sub}, groups, reporter));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (last - first)));
  state.counters["sectors"] = static_cast<double>(last - first);
}
BENCHMARK(BM_ScanProgramSectors)->Unit(benchmark::kMicrosecond);

// A whole scan of the sample disc, lead-in included, into memory.
void BM_ScanSampleDisc(benchmark::State& state) {
  mkdump::DumpOptions options;
  // The argument counts errors in units of 1e-4: 0 gives a clean disc and 10 gives a rate of
  // 0.001.
  options.symbol_error_rate = static_cast<double>(state.range(0)) / 10000.0;
  const mkdump::Dump dump = mkdump::build_dump(mkdump::sample_program(), options);
  std::vector<std::uint8_t> cdg_bytes, sub_bytes;
  for (auto _ : state) {
    cdg_bytes.clear();
    sub_bytes.clear();
    // Messages, reporter, sinks and statistics are made anew inside the loop, so each iteration is
    // a complete scan and their setup is timed with it.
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
  // Counts the bytes of the whole dump, lead-in included, since the scan is given all of it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.subcode.size()));
  state.counters["sectors"] = static_cast<double>(dump.subcode.size() / SECTOR_SIZE);
}
BENCHMARK(BM_ScanSampleDisc)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvex
