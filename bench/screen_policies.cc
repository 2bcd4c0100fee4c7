// How much of the screen each treatment of packs beyond repair gets wrong: a damaged read's
// .cdg, treated as each policy says, drawn beside the clean stream at ten frames a second; the
// figure is the pixels that differ, summed over the frames.
//   screen_policies <clean.cdg> <read.cdg>       a line a policy
//   screen_policies --lyrics <out.cdg> SECONDS   a karaoke stream to damage: pages of lyrics
//                                                drawn line by line and sung in XOR

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "subcode/format.h"
#include "tracks/beyond_repair.h"

namespace {

using namespace tolvex;

constexpr std::size_t PACKS_PER_FRAME = 30;  // ten frames a second

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Pack graphics(Gf64 instruction, std::initializer_list<Gf64> data) {
  Pack pack{};
  pack[0] = 0x09;
  pack[1] = instruction;
  std::size_t k = 4;
  for (const Gf64 d : data) pack[k++] = d;
  return pack;
}

struct Lcg {
  std::uint32_t state = 12345;
  unsigned next(unsigned below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) % below;
  }
};

// A page of eight seconds: colour tables, a clear sent sixteen times, the border, four lines of
// 40 letters drawn in the first two seconds, then each letter sung (XOR to another colour) in
// turn; empty packs between, as on a disc.
std::vector<Pack> lyrics(unsigned seconds) {
  constexpr std::size_t PAGE = 8 * 300, LETTERS = 4 * 40;
  std::vector<Pack> stream(seconds * 300ul);
  Lcg random;
  for (std::size_t page = 0; page + PAGE <= stream.size(); page += PAGE) {
    std::size_t at = page;
    stream[at++] = graphics(30, {0x00, 0x03, 0x3F, 0x0F, 0x3C, 0x00, 0x30, 0x3F, 0x03, 0x30, 0x0C,
                                 0x0F, 0x33, 0x03, 0x2A, 0x2A});
    stream[at++] = graphics(31, {0x15, 0x15, 0x0A, 0x0A, 0x3F, 0x3F, 0x00, 0x0F, 0x30, 0x30, 0x03,
                                 0x03, 0x0C, 0x0C, 0x1F, 0x1F});
    for (Gf64 repeat = 0; repeat < 16; ++repeat) stream[at++] = graphics(1, {0, repeat});
    stream[at++] = graphics(2, {7});
    std::vector<std::array<Gf64, 12>> glyphs(LETTERS);
    for (std::size_t letter = 0; letter < LETTERS; ++letter) {
      for (Gf64& row : glyphs[letter]) row = static_cast<Gf64>(random.next(64) & 0x1E);
      const auto row = static_cast<Gf64>(3 + 3 * (letter / 40)),
                 column = static_cast<Gf64>(5 + letter % 40);
      Pack tile = graphics(6, {0, 1, row, column});
      std::copy(glyphs[letter].begin(), glyphs[letter].end(), tile.begin() + 8);
      stream[page + 40 + letter * 3] = tile;
    }
    for (std::size_t letter = 0; letter < LETTERS; ++letter) {
      const auto row = static_cast<Gf64>(3 + 3 * (letter / 40)),
                 column = static_cast<Gf64>(5 + letter % 40);
      Pack sung = graphics(38, {0, 3, row, column});
      std::copy(glyphs[letter].begin(), glyphs[letter].end(), sung.begin() + 8);
      stream[page + 600 + letter * 11] = sung;
    }
  }
  return stream;
}

int write_lyrics(const char* path, unsigned seconds) {
  std::ofstream out(path, std::ios::binary);
  for (const Pack& pack : lyrics(seconds))
    out.write(reinterpret_cast<const char*>(pack.data()), PACK_SIZE);
  return out ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--lyrics")
    return write_lyrics(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: screen_policies <clean.cdg> <read.cdg>\n"
                 "       screen_policies --lyrics <out.cdg> SECONDS\n");
    return 1;
  }
  const std::vector<Pack> clean = screen::packs_of(read_file(argv[1]));
  const std::vector<std::uint8_t> read = read_file(argv[2]);
  for (const auto policy : {tracks::BeyondRepair::AS_READ, tracks::BeyondRepair::DROP,
                            tracks::BeyondRepair::DROP_UNSURE, tracks::BeyondRepair::MEND}) {
    std::vector<std::uint8_t> treated = read;
    const tracks::Treated t = tracks::treat_beyond_repair(treated, policy);
    const std::uint64_t wrong =
        screen::wrong_pixel_frames(clean, screen::packs_of(treated), PACKS_PER_FRAME);
    std::printf("%s %llu %llu %llu %llu\n", std::string(tracks::name_of(policy)).c_str(),
                static_cast<unsigned long long>(t.beyond_repair),
                static_cast<unsigned long long>(t.dropped),
                static_cast<unsigned long long>(t.mended), static_cast<unsigned long long>(wrong));
  }
  return 0;
}
