// parse_toc on any bytes: it accepts and returns the lead-out, or names the broken condition.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "toc/toc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const tolvex::TocResult r = tolvex::parse_toc(bytes);
  if (r.ok == !r.error.empty()) std::abort();
  if (r.ok) {
    // Accepted: whole descriptors, the last one the lead-out, its address the last four bytes.
    if (size < 12 || (size - 4) % 8 != 0 || data[size - 6] != 0xAA) std::abort();
    const std::uint32_t lead_out = std::uint32_t{data[size - 4]} << 24 |
                                   std::uint32_t{data[size - 3]} << 16 |
                                   std::uint32_t{data[size - 2]} << 8 | data[size - 1];
    if (r.lead_out != lead_out) std::abort();
  }
  return 0;
}
