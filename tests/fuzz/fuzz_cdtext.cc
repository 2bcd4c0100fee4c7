// decode_cd_text on any packs: it never names more than the disc and 99 tracks, and every text
// it gives is UTF-8.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rip/cdtext.h"
#include "rip/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<tolvex::rip::CdTextPack> packs(size / 16);
  for (std::size_t k = 0; k < packs.size(); ++k) std::memcpy(packs[k].data(), data + 16 * k, 16);
  const tolvex::rip::CdText text = tolvex::rip::decode_cd_text(packs);
  if (text.tracks.size() > 100) std::abort();
  for (const auto& t : text.tracks) {
    for (const std::string* s :
         {&t.title, &t.performer, &t.songwriter, &t.composer, &t.arranger, &t.message, &t.isrc}) {
      if (!tolvex::rip::is_utf8(*s)) std::abort();
    }
  }
  return 0;
}
