// The verifier's walk and judging on any bytes, as a zip and as a .cdg beside a WAV: it never
// crashes, and each song's packs add up to the stream's (silent, whole, repairable and beyond
// repair, one of each a pack). The bytes go through files, as a collection's do.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "verify/verify.h"

namespace {

std::string folder() {
  static const std::string made = [] {
    char pattern[] = "/tmp/fuzz-verify-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) std::abort();
    return std::string(dir);
  }();
  return made;
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(const tolvex::verify::Collection& c) {
  for (const auto& song : c.songs) {
    if (song.line.empty()) std::abort();
    if (!song.judged) continue;
    const auto& j = *song.judged;
    if (j.silent + j.whole + j.corrected + j.beyond != j.packs) std::abort();
    if (j.graphics_beyond > j.beyond || j.beyond_at.size() > j.beyond) std::abort();
  }
  (void)tolvex::verify::summary_line(c);
  (void)tolvex::verify::json_report(c);
  (void)tolvex::verify::duplicate_lines(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string zip = folder() + "/song.zip";
  write(zip, data, size);
  check(tolvex::verify::verify_collection({zip}));
  // The same bytes as a song's .cdg and as its audio, in a folder of their own.
  const std::string songs = folder() + "/songs";
  ::mkdir(songs.c_str(), 0700);
  write(songs + "/a.cdg", data, size);
  write(songs + "/a.wav", data, size);
  check(tolvex::verify::verify_collection({songs}));
  return 0;
}
