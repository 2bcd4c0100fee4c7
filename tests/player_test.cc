// Playback by a real CD+G player: ffmpeg decodes the sample program and what tolvex extracted
// from a damaged dump of it to the same pictures.

#include <gtest/gtest.h>

#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "support/files.h"

namespace tolvex {
namespace {

using testing::Bytes;

Bytes write_cdg(const std::filesystem::path& path, const std::vector<Pack>& packs) {
  Bytes bytes;
  for (const Pack& p : packs) bytes.insert(bytes.end(), p.begin(), p.end());
  testing::write_bytes(path, bytes);
  return bytes;
}

// Every picture the player shows, one per graphics command, as raw RGB.
Bytes decode(const std::string& ffmpeg, const std::filesystem::path& dir, const std::string& cdg) {
  const auto r =
      testing::run_program(ffmpeg,
                           {"-hide_banner", "-loglevel", "error", "-y", "-i", cdg, "-fps_mode",
                            "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", cdg + ".rgb"},
                           dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return testing::read_bytes(dir / (cdg + ".rgb"));
}

TEST(Player, ExtractedSampleShowsTheSamePictures) {
  const std::string ffmpeg = testing::find_on_path("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";

  mkdump::DumpOptions options;
  options.seed = 5;
  options.damage = {{60, 1}, {30, 2}};
  options.stray_lead_in = 2;
  options.stray_lead_out = 2;
  const mkdump::Dump dump = mkdump::build_dump(mkdump::sample_program(), options);

  testing::TempDir dir;
  testing::write_bytes(dir.path() / "sample.subcode", dump.subcode);
  testing::write_bytes(dir.path() / "sample.toc", dump.toc);
  write_cdg(dir.path() / "original.cdg", dump.program);
  const auto run = testing::run_program(TOLVEX_BINARY, {"sample", "extracted.cdg"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("  P errors:       90 corrected\n"), std::string::npos) << run.err;

  const Bytes original = decode(ffmpeg, dir.path(), "original.cdg");
  const Bytes extracted = decode(ffmpeg, dir.path(), "extracted.cdg");
  constexpr std::size_t FRAME_SIZE = 300 * 216 * 3;
  ASSERT_GT(original.size(), 50 * FRAME_SIZE) << "one picture per graphics command";
  ASSERT_EQ(original.size() % FRAME_SIZE, 0U);
  // The extracted stream starts two sectors earlier, with zero packs the player skips.
  EXPECT_TRUE(original == extracted) << "the pictures differ";
  EXPECT_NE(Bytes(original.begin(), original.begin() + FRAME_SIZE),
            Bytes(original.end() - FRAME_SIZE, original.end()))
      << "the sample draws something";
}

}  // namespace
}  // namespace tolvex
