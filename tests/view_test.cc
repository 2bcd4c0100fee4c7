// tolvex-view's screen against ffmpeg's CD+G decoder, an independent player: every frame ffmpeg
// shows (one per graphics pack, at the pack's time) is the screen once the packs up to it are
// drawn, on the sample disc and on a stream that uses every instruction.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "mkdump/sample_program.h"
#include "screen/png_out.h"
#include "screen/screen.h"
#include "screen/sheet.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::run_program;

constexpr std::size_t FRAME_BYTES = screen::WIDTH * screen::HEIGHT * 3;

Pack graphics(Gf64 instruction, std::vector<Gf64> data) {
  Pack p{};
  p[0] = 9;
  p[1] = instruction;
  for (std::size_t k = 0; k < data.size() && k < 16; ++k) p[4 + k] = data[k] & 0x3F;
  return p;
}

// Every instruction: both halves of the colour table, the presets, tiles drawn and XORed, the
// scrolls (preset and copy, each way), the transparent colour, and tiles out of range.
std::vector<Pack> every_instruction() {
  std::mt19937 rng(5);
  const auto any = [&](int n) { return static_cast<Gf64>(rng() % static_cast<unsigned>(n)); };
  std::vector<Pack> packs;
  std::vector<Gf64> low, high;
  for (Gf64 i = 0; i < 8; ++i) {
    low.insert(low.end(), {static_cast<Gf64>((2 * i) << 2 | (15 - i) >> 2),
                           static_cast<Gf64>(((15 - i) & 3) << 4 | (i * 5) % 16)});
    high.insert(high.end(), {static_cast<Gf64>((15 - i) << 2 | (2 * i) >> 2),
                             static_cast<Gf64>(((2 * i) & 3) << 4 | (i * 3) % 16)});
  }
  packs.push_back(graphics(30, low));
  packs.push_back(graphics(31, high));
  packs.push_back(graphics(1, {3, 0}));
  packs.push_back(graphics(2, {5}));
  const auto tile = [&](Gf64 instruction) {
    std::vector<Gf64> d{any(16), any(16), any(18), any(50)};
    for (int k = 0; k < 12; ++k) d.push_back(any(64));
    packs.push_back(graphics(instruction, d));
  };
  for (int n = 0; n < 60; ++n) tile(n % 3 ? 6 : 38);
  for (const auto& [h, v] : {std::pair<Gf64, Gf64>{0x10, 0}, {0, 0x20}, {0x20, 0x10}, {0, 0x10}}) {
    packs.push_back(graphics(20, {7, h, v}));
    for (int n = 0; n < 5; ++n) tile(6);
    packs.push_back(graphics(24, {7, h, v}));
  }
  packs.push_back(graphics(28, {4}));
  packs.push_back(graphics(6, {1, 2, 20, 3}));   // row 20: beyond the screen
  packs.push_back(graphics(38, {1, 2, 3, 55}));  // column 55
  return packs;
}

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = testing::find_on_path("ffmpeg");
    ffprobe_ = testing::find_on_path("ffprobe");
  }

  // ffmpeg's frames of the stream and the pack each shows.
  void player_frames(const std::vector<Pack>& packs, Bytes& frames, std::vector<std::size_t>& at) {
    Bytes cdg;
    for (const Pack& p : packs) cdg.insert(cdg.end(), p.begin(), p.end());
    testing::write_bytes(temp_.path() / "s.cdg", cdg);
    const auto decoded =
        run_program(ffmpeg_,
                    {"-v", "quiet", "-y", "-i", "s.cdg", "-fps_mode", "passthrough", "-f",
                     "rawvideo", "-pix_fmt", "rgb24", "s.rgb"},
                    temp_.path());
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    frames = testing::read_bytes(temp_.path() / "s.rgb");
    const auto probed = run_program(ffprobe_,
                                    {"-v", "error", "-select_streams", "v", "-show_entries",
                                     "frame=pts", "-of", "csv=p=0", "s.cdg"},
                                    temp_.path());
    ASSERT_EQ(probed.status, 0) << probed.err;
    std::istringstream lines(probed.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) at.push_back(std::stoul(line));
    }
    ASSERT_EQ(frames.size(), at.size() * FRAME_BYTES);
  }

  // The frames that differ from the screen once packs 0..at are drawn.
  static std::vector<std::size_t> differing(const std::vector<Pack>& packs, const Bytes& frames,
                                            const std::vector<std::size_t>& at) {
    std::vector<std::size_t> out;
    screen::Screen screen;
    screen::DrawCounts counts;
    std::size_t drawn = 0;
    for (std::size_t f = 0; f < at.size(); ++f) {
      for (; drawn <= at[f]; ++drawn) screen::draw_pack(screen, packs[drawn], counts);
      const auto picture = screen::picture_of(screen);
      if (!std::equal(picture.begin(), picture.end(),
                      frames.begin() + static_cast<long>(f * FRAME_BYTES)))
        out.push_back(at[f]);
    }
    return out;
  }

  testing::TempDir temp_;
  std::string ffmpeg_, ffprobe_;
};

TEST_F(View, TheSampleDiscDrawsAsThePlayerShowsIt) {
  if (ffmpeg_.empty() || ffprobe_.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<Pack> packs = mkdump::sample_program();
  Bytes frames;
  std::vector<std::size_t> at;
  player_frames(packs, frames, at);
  EXPECT_GT(at.size(), 100U);
  EXPECT_EQ(differing(packs, frames, at), std::vector<std::size_t>{});
}

TEST_F(View, EveryInstructionDrawsAsThePlayerShowsIt) {
  if (ffmpeg_.empty() || ffprobe_.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<Pack> packs = every_instruction();
  Bytes frames;
  std::vector<std::size_t> at;
  player_frames(packs, frames, at);
  EXPECT_EQ(differing(packs, frames, at), std::vector<std::size_t>{});
  screen::Screen screen;
  screen::DrawCounts counts;
  for (const Pack& p : packs) screen::draw_pack(screen, p, counts);
  EXPECT_EQ(counts.out_of_range, 2U);
  EXPECT_EQ(counts.drawn, packs.size() - 2);
}

// The display's offsets (0..5 across, 0..11 down) move the window onto the memory, not the
// memory: the picture inside the border shows the memory that far right and down, the border
// stays, and once the offsets are back to 0 the picture is the memory again. (ffmpeg moves the
// memory itself by each change of offset, filling or wrapping what comes in, so its frames part
// from these after the first offset and stay apart: a scroll with offsets 0 keeps the two
// alike, as the test above shows.)
TEST(ViewOffsets, MoveTheWindowNotTheMemory) {
  screen::Screen screen;
  screen::DrawCounts counts;
  for (std::size_t k = 0; k < 900; ++k)
    screen::draw_pack(screen, mkdump::sample_program()[k], counts);
  const auto before = screen::picture_of(screen);
  screen::draw_pack(screen, graphics(20, {7, 3, 5}), counts);  // no scroll; offsets 3 and 5
  const auto moved = screen::picture_of(screen);
  const auto rgb = [](const auto& picture, int x, int y) {
    const auto at = static_cast<std::size_t>((y * screen::WIDTH + x) * 3);
    return std::array<std::uint8_t, 3>{picture[at], picture[at + 1], picture[at + 2]};
  };
  for (int y = 0; y < screen::HEIGHT; ++y) {
    for (int x = 0; x < screen::WIDTH; ++x) {
      const bool window = x >= 6 && x < 294 && y >= 12 && y < 204;
      ASSERT_EQ(rgb(moved, x, y), window ? rgb(before, x + 3, y + 5) : rgb(before, x, y))
          << x << "," << y;
    }
  }
  screen::draw_pack(screen, graphics(24, {7, 0, 0}), counts);
  EXPECT_EQ(screen::picture_of(screen), before);
}

// A stream that clears the screen in every pack makes a frame a second; one that clears it
// every second for longer than a sheet holds keeps the frames that fit, the last of them the
// end; the image is as large as its frames say.
TEST(ViewSheet, AFrameASecondAtMostAndNoMoreThanASheetHolds) {
  const Pack clear = graphics(1, {});
  // Colour 1 white, and a tile of it after every clear: no page is blank.
  const Pack white = graphics(30, {0, 0, 0x3F, 0x3F});
  const Pack tile = graphics(
      6, {0, 1, 5, 10, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F});
  const struct {
    const char* name;
    std::size_t packs, every, moments;
  } cases[] = {
      {"a clear in every other pack for five seconds", 5 * 300, 2, 5},
      {"a clear every 301 packs, 1,100 of them", 1100 * 301 + 2, 301, 1101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pack> packs;
    for (std::size_t k = 0; k < c.packs; ++k) {
      const bool cleared = k >= c.every && k % c.every == 0;
      const bool after = k == 1 || (k > c.every && (k - 1) % c.every == 0);
      packs.push_back(k == 0 ? white : cleared ? clear : after ? tile : Pack{});
    }
    const auto moments = screen::sheet_moments(packs);
    EXPECT_EQ(moments.size(), c.moments);
    const screen::Image sheet = screen::contact_sheet(packs);
    const std::size_t frames = std::min(moments.size(), screen::SHEET_MOST_FRAMES);
    EXPECT_EQ(sheet.frames_left_out, moments.size() - frames);
    const std::size_t rows = (frames + 3) / 4;
    EXPECT_EQ(sheet.frames, frames);
    EXPECT_EQ(sheet.blank_left_out, 0U);
    EXPECT_EQ(static_cast<std::size_t>(sheet.height),
              rows * (screen::HEIGHT + 16) + (rows + 1) * 8);
    EXPECT_LE(sheet.height, 65535);
    EXPECT_EQ(sheet.rgb.size(),
              static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height) * 3);
  }
}

// The empty screen before a song's first page is no cell of its sheet, nor are the blank
// screens between pages; a stream that shows nothing gets the one cell of its end.
TEST(ViewSheet, BlankScreensGetNoCell) {
  const Pack white = graphics(30, {0, 0, 0x3F, 0x3F});
  const Pack tile = graphics(
      6, {0, 1, 5, 10, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F});
  std::vector<Pack> packs;
  for (std::size_t k = 0; k < 40 * 300; ++k) {
    const bool cleared = k == 900 || k == 2000 || k == 6000;
    packs.push_back(cleared                 ? graphics(1, {})
                    : k == 901              ? white
                    : k == 902 || k == 6001 ? tile
                                            : Pack{});
  }
  EXPECT_EQ(screen::sheet_moments(packs),
            (std::vector<std::size_t>{900, 2000, 5000, 6000, 9000, 12000}));
  const screen::Image sheet = screen::contact_sheet(packs);
  EXPECT_EQ(sheet.frames, 3U) << "2000, 9000 and the end";
  EXPECT_EQ(sheet.blank_left_out, 3U);
  const screen::Image nothing = screen::contact_sheet(std::vector<Pack>(3000));
  EXPECT_EQ(nothing.frames, 1U);
  EXPECT_EQ(nothing.blank_left_out, 0U) << "its end is the cell";
}

// A memory preset's repeats (1 to 15) clear nothing a player shows: the page before the first
// is one frame, the repeats none, however far apart they come.
TEST(ViewSheet, APresetsRepeatsMakeNoFrames) {
  std::vector<Pack> packs(20 * 300);
  packs[3000] = graphics(1, {0, 0});
  packs[3600] = graphics(1, {0, 1});
  packs[4200] = graphics(1, {0, 15});
  EXPECT_EQ(screen::sheet_moments(packs), (std::vector<std::size_t>{3000, 6000}));
}

// The PNG as a player reads it: ffmpeg decodes tolvex-view's file to the screen's pixels.
TEST_F(View, ThePictureIsAPngThatGivesBackTheScreen) {
  if (!screen::png_available()) GTEST_SKIP() << "this build has no libpng";
  if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  Bytes cdg;
  for (const Pack& p : mkdump::sample_program()) cdg.insert(cdg.end(), p.begin(), p.end());
  testing::write_bytes(temp_.path() / "sample.cdg", cdg);
  const auto r =
      run_program(VIEW_BINARY, {"--pack", "900", "sample.cdg", "screen.png"}, temp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("tolvex-view: drew 900 packs of 1812"), std::string::npos) << r.err;
  const auto decoded = run_program(ffmpeg_,
                                   {"-v", "error", "-y", "-i", "screen.png", "-f", "rawvideo",
                                    "-pix_fmt", "rgb24", "screen.rgb"},
                                   temp_.path());
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  screen::Screen screen;
  screen::DrawCounts counts;
  for (std::size_t k = 0; k < 900; ++k)
    screen::draw_pack(screen, mkdump::sample_program()[k], counts);
  const auto picture = screen::picture_of(screen);
  EXPECT_EQ(testing::read_bytes(temp_.path() / "screen.rgb"),
            Bytes(picture.begin(), picture.end()));
}

// --at takes a time as seconds, whole or with a fraction, or as the sheets label it: the same
// picture as the packs drawn by then, 300 a second; what is no time is refused as usage.
TEST_F(View, AtTakesSecondsAndTheSheetsLabels) {
  if (!screen::png_available()) GTEST_SKIP() << "this build has no libpng";
  Bytes cdg;
  for (const Pack& p : mkdump::sample_program()) cdg.insert(cdg.end(), p.begin(), p.end());
  testing::write_bytes(temp_.path() / "sample.cdg", cdg);
  struct Case {
    const char* at;
    const char* packs;
  };
  for (const Case& c : {Case{"3", "900"}, Case{"3.5", "1050"}, Case{"00:03.50", "1050"},
                        Case{"0:04.333", "1299"}, Case{"1.999", "599"}}) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(run_program(VIEW_BINARY, {"--pack", c.packs, "sample.cdg", "want.png"}, temp_.path())
                  .status,
              0);
    const auto r = run_program(VIEW_BINARY, {"--at", c.at, "sample.cdg", "got.png"}, temp_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::read_bytes(temp_.path() / "got.png"),
              testing::read_bytes(temp_.path() / "want.png"));
  }
  for (const char* wrong : {"", "3.", ".5", "1:5", "00:60.00", "-1", "3,5", "1:02:03", "x"}) {
    SCOPED_TRACE(wrong);
    const auto r = run_program(VIEW_BINARY, {"--at", wrong, "sample.cdg", "no.png"}, temp_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tolvex-view: --at takes a time of the stream", 0), 0U) << r.err;
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "no.png"));
  }
}

}  // namespace
}  // namespace tolvex
