// parse_ccd on any text: it accepts a first session with a lead-out and distinct tracks, or says
// why not; what it accepts makes a READ TOC response that tolvex's own reader takes with the
// same lead-out.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "rip/ccd.h"
#include "toc/toc.h"
#include "toc/toc_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tolvex::rip::CcdResult r = tolvex::rip::parse_ccd(text);
  if (r.ccd.has_value() == !r.error.empty()) std::abort();
  if (!r.ccd) return 0;
  const auto& tracks = r.ccd->toc.tracks;
  if (tracks.empty()) std::abort();
  for (std::size_t k = 1; k < tracks.size(); ++k) {
    if (tracks[k - 1].number >= tracks[k].number) std::abort();
  }
  for (const auto& track : tracks) {
    if (track.number < 1 || track.number > 99) std::abort();
  }
  const auto bytes = toc_bytes(r.ccd->toc);
  if (bytes.size() != 4 + 8 * (tracks.size() + 1)) std::abort();
  const tolvex::TocResult read = tolvex::parse_toc(bytes);
  if (!read.ok || read.lead_out != r.ccd->toc.lead_out) std::abort();
  return 0;
}
