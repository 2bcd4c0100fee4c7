// P-parity correction on any pack: "corrected" leaves a codeword within two symbols of the
// input, "uncorrected" leaves the input, a codeword is never touched, and the direct solution of
// one and two errors gives what the general decoder gives, symbol for symbol.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ecc/p_parity.h"
#include "subcode/format.h"

namespace {

std::size_t differing(const tolvex::Pack& a, const tolvex::Pack& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < tolvex::PACK_SIZE) return 0;
  tolvex::Pack pack{};
  for (std::size_t i = 0; i < pack.size(); ++i) pack[i] = tolvex::rw_symbol(data[i]);
  const tolvex::Pack input = pack;
  const bool was_codeword = tolvex::all_zero(tolvex::p_parity_syndromes(pack));
  const tolvex::PCorrection result = tolvex::p_parity_correct(pack);
  tolvex::Pack oracle = input;
  if (tolvex::p_parity_correct_general(oracle, tolvex::p_parity_syndromes(oracle)) != result ||
      oracle != pack)
    std::abort();
  const bool uncorrected = result == tolvex::PCorrection::UNCORRECTABLE;
  if (uncorrected) {
    if (pack != input || was_codeword) std::abort();
  } else {
    if (!tolvex::all_zero(tolvex::p_parity_syndromes(pack))) std::abort();
    if (differing(pack, input) > 2) std::abort();
    if (was_codeword && pack != input) std::abort();
  }
  for (tolvex::Gf64 s : pack) {
    if (s > 63) std::abort();
  }
  return 0;
}
