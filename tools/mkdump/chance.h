#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace tolvex::mkdump {

/// Whether an event of probability `p` happens: the draw and the answer of
/// `std::bernoulli_distribution(p)(rng)` on a 32-bit Mersenne twister, two draws of 32 bits made
/// one number in [0, 1), so every dump a seed names stays the same bytes. The library's form
/// takes a long-double logarithm on every call, most of the time a damaged read set takes to make.
inline bool chance(std::mt19937& rng, double p) {
  constexpr double WORD = 4294967296.0;  // 2^32
  double sum = static_cast<double>(rng());
  sum += static_cast<double>(rng()) * WORD;
  double unit = sum / (WORD * WORD);
  if (unit >= 1.0) unit = std::nextafter(1.0, 0.0);
  return unit < p;
}

}  // namespace tolvex::mkdump
