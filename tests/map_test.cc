// tolvex-map as a user meets it: dumps made by mkdump, the map drawn, its lines read, its
// picture parsed and rendered.

#include "map/map.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "stats/stats.h"
#include "subcode/deinterleave.h"
#include "subcode/scan.h"
#include "support/files.h"
#include "toc/toc_bytes.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::run_program;

class Map : public ::testing::Test {
 protected:
  void make_dump(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(name);
    const auto made = run_program(MKDUMP_BINARY, args, dir());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Three tracks at LBA 0, 150 and 300 of the 453-sector sample, as a .toc.
  void three_tracks(const std::string& name) {
    TableOfContents toc;
    toc.tracks = {{1, 0x10, 0}, {2, 0x10, 150}, {3, 0x10, 300}};
    toc.lead_out = 453;
    testing::write_bytes(dir() / (name + ".toc"), toc_bytes(toc));
  }
  const fs::path& dir() const { return temp_.path(); }
  testing::TempDir temp_;
};

// A burst of second 2 (LBA 150..224) on three tracks: only track 2 is damaged, from its start.
TEST_F(Map, SummarisesEachTrackAndGivesAVerdict) {
  make_dump("clean", {});
  make_dump("burst", {"--burst", "150:75"});
  three_tracks("burst");
  const auto r = run_program(MAP_BINARY, {"clean", "burst", "m.svg"}, dir());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("tolvex-map: \"clean\" track 01 (00:06.03): clean\n"
                        "tolvex-map: \"burst\" track 01 (00:02.00): clean\n"
                        "tolvex-map: \"burst\" track 02 (00:02.00): beyond repair or suspect "
                        "00:00.00\u201300:01.01; ",
                        0),
            0U)
      << r.err;
  EXPECT_NE(r.err.find("tolvex-map: \"burst\" track 03 (00:02.03): clean\n"), std::string::npos)
      << r.err;
  const std::string verdict = "tolvex-map: verdict: damaged: ";
  EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1, verdict.size()), verdict)
      << "the last line";

  // The track lines add up to the totals of the row.
  map::DumpMap dump{"burst", 453, {{1, 0}, {2, 150}, {3, 300}}, {}};
  const Bytes subcode = read_bytes(dir() / "burst.subcode");
  dump.sectors = map::scan_dump(subcode, 453);
  map::Totals sum;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint64_t end = k < 2 ? dump.tracks[k + 1].start : 453;
    const auto t = map::totals_of(
        std::span(dump.sectors).subspan(dump.tracks[k].start, end - dump.tracks[k].start));
    sum += t;
  }
  EXPECT_EQ(sum, map::totals_of(dump.sectors));
  EXPECT_NE(r.err.find(std::to_string(sum.beyond_repair) + " beyond repair"), std::string::npos);
}

// The plain forms of the scan and of the sums, one window and one sector at a time, as the map
// first did them.
map::Marks plain_scan(const Bytes& subcode, std::uint64_t lead_out) {
  const std::uint64_t zero = static_cast<std::uint64_t>(LBA_OFFSET);
  const std::uint64_t sectors = subcode.size() / SECTOR_SIZE;
  const std::uint64_t held = sectors > zero ? sectors - zero : 0;
  map::Marks marks(std::min(lead_out, held + map::MOST_MISSING_MARKED));
  for (std::uint64_t lba = 0; lba < marks.size(); ++lba) {
    map::SectorMarks& m = marks[lba];
    if (zero + lba >= sectors) {
      m.missing = true;
      continue;
    }
    const SymbolWindow window(subcode.data() + (zero + lba - 2) * SECTOR_SIZE, WINDOW_SIZE);
    for (Pack& pack : deinterleave_packs(window)) {
      const PackOutcome outcome = check_pack(pack);
      const bool graphics = (outcome.uncorrected ? graphics_kind_beyond_repair(pack)
                                                 : graphics_kind(pack[0])) != GraphicsKind::NONE;
      m.corrected += outcome.corrected;
      m.beyond_repair += outcome.uncorrected;
      m.q_failed += outcome.q_failed;
      m.graphics_corrected += outcome.corrected && graphics;
      m.graphics_beyond_repair += outcome.uncorrected && graphics;
      m.suspect += outcome.corrected && outcome.q_failed;
      m.graphics_suspect += outcome.corrected && outcome.q_failed && graphics;
    }
  }
  return marks;
}

map::Totals plain_totals(std::span<const map::SectorMarks> sectors) {
  map::Totals t;
  for (const map::SectorMarks& m : sectors) {
    if (m.missing) {
      ++t.missing_sectors;
      continue;
    }
    t.packs += PACKS_PER_SECTOR;
    t.corrected += m.corrected;
    t.beyond_repair += m.beyond_repair;
    t.q_failed += m.q_failed;
    t.graphics_corrected += m.graphics_corrected;
    t.graphics_beyond_repair += m.graphics_beyond_repair;
    t.suspect += m.suspect;
    t.graphics_suspect += m.graphics_suspect;
  }
  return t;
}

bool same_marks(const map::SectorMarks& a, const map::SectorMarks& b) {
  return a.corrected == b.corrected && a.beyond_repair == b.beyond_repair &&
         a.q_failed == b.q_failed && a.graphics_corrected == b.graphics_corrected &&
         a.graphics_beyond_repair == b.graphics_beyond_repair && a.suspect == b.suspect &&
         a.graphics_suspect == b.graphics_suspect && a.missing == b.missing;
}

// The map's scan runs the scan's de-interleave over runs of sectors and sums its marks a word at
// a time: on dumps of every kind of damage, a dump cut short and a lead-out beyond the dump, both
// give what the plain forms give, every sector and every stretch.
TEST_F(Map, TheScanAndItsSumsAreThoseOfThePlainForms) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::uint64_t lead_out;
  };
  const std::vector<Case> cases = {
      {"light", {"--symbol-errors", "0.002", "--program-sectors", "3000"}, 3000},
      {"heavy",
       {"--symbol-errors", "0.08", "--pq-errors", "0.05", "--program-sectors", "3001"},
       3001},
      {"burst", {"--burst", "100:40", "--damage", "200:5", "--program-sectors", "2000"}, 2000},
      {"cut", {"--symbol-errors", "0.01", "--program-sectors", "1000"}, 1700},
      {"short", {"--program-sectors", "5"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_dump(c.name, c.options);
    const Bytes subcode = read_bytes(dir() / (std::string(c.name) + ".subcode"));
    const map::Marks got = map::scan_dump(subcode, c.lead_out);
    const map::Marks want = plain_scan(subcode, c.lead_out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      ASSERT_TRUE(same_marks(got[k], want[k])) << "LBA " << k;
    for (std::size_t from = 0; from < got.size(); from += 97) {
      for (const std::size_t count : {std::size_t{1}, std::size_t{62}, std::size_t{63},
                                      std::size_t{64}, std::size_t{1000}, got.size()}) {
        const auto span = std::span(got).subspan(from, std::min(count, got.size() - from));
        ASSERT_EQ(map::totals_of(span), plain_totals(span)) << from << " +" << count;
      }
    }
  }
}

TEST_F(Map, VerdictsAScriptCanTest) {
  make_dump("clean", {});
  make_dump("mended", {"--damage", "5:1"});
  make_dump("cut", {});
  // Three symbols hit in each of six packs: P "repairs" some into codewords Q then refuses.
  make_dump("miscorrected", {"--seed", "21", "--damage", "6:3"});
  make_dump("s3", {"--seed", "3", "--damage", "30:4"});
  make_dump("s8", {"--seed", "8", "--damage", "30:4"});
  const Bytes whole = read_bytes(dir() / "cut.subcode");
  testing::write_bytes(dir() / "cut.subcode",
                       Bytes(whole.begin(), whole.begin() + (45150 + 200) * 96));
  // A .toc whose lead-out lies four billion sectors on: counted, not given a mark each.
  testing::write_bytes(dir() / "far.subcode", whole);
  testing::write_bytes(dir() / "empty.subcode", Bytes{});  // no .toc either
  testing::write_bytes(dir() / "lead-in.subcode", Bytes(whole.begin(), whole.begin() + 45150 * 96));
  testing::write_bytes(dir() / "far.toc", Bytes{0, 18, 1,    1,    0, 0x10, 1,    0,    0,   0, 0,
                                                0, 0,  0x10, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0xF0});
  struct Case {
    std::vector<std::string> dumps;
    const char* verdict;
  };
  const Case cases[] = {
      {{"clean"}, "tolvex-map: verdict: clean\n"},
      {{"mended"}, "tolvex-map: verdict: repaired: every damaged pack was repaired\n"},
      {{"cut"}, "tolvex-map: verdict: incomplete: 253 sectors missing before the lead-out\n"},
      {{"miscorrected"},
       "tolvex-map: verdict: suspect: 2 packs repaired by P into a codeword whose Q check fails "
       "(likely miscorrected), 1 of them graphics\n"},
      {{"far"},
       "tolvex-map: verdict: incomplete: 4294966677 sectors missing before the lead-out\n"},
      {{"empty"},
       "tolvex-map: verdict: incomplete: the dump holds no sector of the program area\n"},
      {{"lead-in"},
       "tolvex-map: verdict: incomplete: the dump holds no sector of the program area\n"},
      // Several dumps: the worst one's verdict and count, not a sum; one dump given twice is
      // one dump.
      {{"clean", "mended", "cut", "clean"},
       "tolvex-map: verdict: incomplete: 253 sectors missing before the lead-out (the worst of 3 "
       "dumps: \"cut\")\n"},
      {{"mended", "./mended"}, "tolvex-map: verdict: repaired: every damaged pack was repaired\n"},
      // s3's one graphics pack beyond repair is known by its Q parity: its command was hit.
      {{"s8", "s3"},
       "tolvex-map: verdict: damaged: 1 graphics pack beyond repair (the worst of 2 dumps: "
       "\"s3\")\n"},
      {{"s8"},
       "tolvex-map: verdict: suspect: 2 packs repaired by P into a codeword whose Q check fails "
       "(likely miscorrected), 0 of them graphics\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dumps.front());
    std::vector<std::string> args = c.dumps;
    args.push_back("m.svg");
    const auto r = run_program(MAP_BINARY, args, dir());
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.err.size(), std::string(c.verdict).size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.verdict).size()), c.verdict) << r.err;
  }
}

TEST_F(Map, RefusalsLeaveNothingBehind) {
  make_dump("d", {});
  testing::write_bytes(dir() / "odd.subcode", Bytes(97, 0));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"d"}, 1, "tolvex-map: at least one dump and the map's name are needed\nUsage: tolvex-map"},
      {{"--bogus", "d", "m.svg"}, 1, "tolvex-map: unknown option \"--bogus\""},
      {{"missing", "m.svg"}, 2, "tolvex-map: \"missing.subcode\": cannot read: "},
      {{"odd", "m.svg"},
       2,
       "tolvex-map: \"odd.subcode\": 97 bytes, not a whole number of 96-byte sectors\n"},
      // The map forgotten: the last dump is not taken for it.
      {{"d", "d.toc"}, 1, "tolvex-map: the last operand is the map, \"d.toc.svg\"\nUsage:"},
      {{"d", "D.SVG/"}, 1, "tolvex-map: the last operand is the map, \"D.SVG/.svg\"\nUsage:"},
      {{"--", "d", "d.subcode.SVG"}, 0, ""},
      {{"d", "d.subcode"}, 1, "tolvex-map: the last operand is the map, \"d.subcode.svg\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_start);
    const auto r = run_program(MAP_BINARY, c.args, dir());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0U) << r.err;
    EXPECT_FALSE(fs::exists(dir() / "m.svg"));
  }
}

// A picture rendered by rsvg-convert, as RGB rows of its width; empty where the renderer or
// ffmpeg is missing.
struct Rendered {
  Bytes rgb;
  std::size_t width = 0;
  std::string pixel(double x, double y) const {
    const auto offset = 3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
    return std::string(rgb.begin() + static_cast<long>(offset),
                       rgb.begin() + static_cast<long>(offset + 3));
  }
};

Rendered render(const fs::path& dir, const std::string& svg_name) {
  const std::string rsvg = testing::find_on_path("rsvg-convert");
  const std::string ffmpeg = testing::find_on_path("ffmpeg");
  if (rsvg.empty() || ffmpeg.empty()) return {};
  EXPECT_EQ(run_program(rsvg, {"-o", "m.png", svg_name}, dir).status, 0);
  const auto info = run_program(
      ffmpeg, {"-v", "error", "-y", "-i", "m.png", "-f", "rawvideo", "-pix_fmt", "rgb24", "m.rgb"},
      dir);
  EXPECT_EQ(info.status, 0) << info.err;
  const std::string svg = testing::read_text(dir / svg_name);
  return {read_bytes(dir / "m.rgb"), std::stoul(svg.substr(svg.find("width=\"") + 7))};
}

// The middle of a second's cell in a dump's row.
std::pair<double, double> cell_middle(const map::MapLayout& layout, std::uint64_t second,
                                      std::size_t dump) {
  return {layout.cell_x(second) + layout.cell / 2, layout.row_y(second, dump) + layout.row / 2 + 2};
}

// The picture: well-formed XML, and rendered by rsvg-convert it has the colour of graphics
// lost at the damaged second and the clean colour at a clean one.
TEST_F(Map, ThePictureParsesAndShowsTheDamageWhereItIs) {
  const std::string xmllint = testing::find_on_path("xmllint");
  if (xmllint.empty() || testing::find_on_path("rsvg-convert").empty() ||
      testing::find_on_path("ffmpeg").empty())
    GTEST_SKIP()
        << "needs xmllint, rsvg-convert and ffmpeg (Debian: libxml2-utils librsvg2-bin ffmpeg)";
  make_dump("burst", {"--burst", "150:75"});
  ASSERT_EQ(run_program(MAP_BINARY, {"burst", "m.svg"}, dir()).status, 0);
  const auto parsed = run_program(xmllint, {"--noout", "m.svg"}, dir());
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  const Rendered picture = render(dir(), "m.svg");
  const auto read = map::read_map("burst", read_bytes(dir() / "burst.subcode"), std::nullopt);
  ASSERT_TRUE(read.map);
  const map::MapLayout layout = map::map_layout({*read.map});
  const auto at = [&](std::uint64_t second) {
    const auto [x, y] = cell_middle(layout, second, 0);
    return picture.pixel(x, y);
  };
  EXPECT_EQ(at(2), "\xd6\x27\x28") << "every pack of second 2 beyond repair";
  EXPECT_EQ(at(0), "\xb7\xdf\xb9") << "clean at second 0";
  EXPECT_EQ(at(5), "\xb7\xdf\xb9") << "clean at second 5";
}

// A cell's colour tells its worst pack's kind, lost graphics apart from empty packs beyond
// repair, and its shade how many of its packs are damaged.
TEST(MapPicture, ColoursTellTheKindAndShadesTheShare) {
  if (testing::find_on_path("rsvg-convert").empty() || testing::find_on_path("ffmpeg").empty())
    GTEST_SKIP() << "needs rsvg-convert and ffmpeg (Debian: librsvg2-bin ffmpeg)";
  map::Marks marks(10 * 75);
  marks[75].corrected = 1;                                           // second 1: one pack
  for (std::size_t k = 150; k < 225; ++k) marks[k].corrected = 4;    // second 2: all of them
  marks[225].beyond_repair = 1;                                      // second 3: an empty pack
  marks[300].beyond_repair = marks[300].graphics_beyond_repair = 1;  // second 4: graphics
  for (std::size_t k = 675; k < 750; ++k) marks[k].missing = true;   // second 9
  const map::DumpMap dump{"d", 750, {{1, 0}}, marks};
  testing::TempDir dir;
  const std::string svg = map::map_svg({dump});
  testing::write_bytes(dir.path() / "m.svg", Bytes(svg.begin(), svg.end()));
  const Rendered picture = render(dir.path(), "m.svg");
  const map::MapLayout layout = map::map_layout({dump});
  const auto at = [&](std::uint64_t second) {
    const auto [x, y] = cell_middle(layout, second, 0);
    const std::string p = picture.pixel(x, y);
    return std::array<int, 3>{static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]),
                              static_cast<unsigned char>(p[2])};
  };
  const std::array<int, 3> clean{0xb7, 0xdf, 0xb9}, amber{0xf2, 0xb4, 0x18};
  EXPECT_EQ(at(0), clean);
  EXPECT_EQ(at(2), amber) << "every pack corrected: the full colour";
  const auto distance = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
  };
  EXPECT_GT(distance(at(1), clean), 0) << "one pack corrected shows";
  EXPECT_LT(distance(at(1), clean), distance(at(1), amber)) << "and shows faintly";
  EXPECT_GT(at(3)[2], at(3)[1]) << "an empty pack beyond repair: purple";
  EXPECT_GT(at(4)[0], 2 * at(4)[2]) << "a graphics pack lost: red";
  EXPECT_NE(at(3), at(4));
  EXPECT_EQ(at(9), (std::array<int, 3>{0x8c, 0x8c, 0x8c})) << "missing";
}

// A 74-minute disc, three reads damaged in every second: a line each ten minutes, the picture no
// wider than 2,400 pixels with every row's totals beside it.
TEST(MapPicture, AWholeDiscWrapsIntoLinesOfTenMinutes) {
  constexpr std::uint64_t SECTORS = 74 * 60 * 75;
  map::Marks marks(SECTORS);
  for (std::size_t k = 0; k < marks.size(); k += 3) {
    marks[k].corrected = 4;
    marks[k].beyond_repair = marks[k].graphics_beyond_repair = marks[k].q_failed = 3;
  }
  std::vector<map::DumpMap> dumps;
  for (const char* name : {"/rips/a-long-name-for-read-1", "read-2", "read-3"})
    dumps.push_back({name, SECTORS, {{1, 0}, {2, 20000}, {3, 160000}}, marks});
  const map::MapLayout layout = map::map_layout(dumps);
  EXPECT_EQ(layout.lines, 8U);
  EXPECT_EQ(layout.seconds_per_line, 600U);
  EXPECT_LE(layout.width, 2400);
  const std::string svg = map::map_svg(dumps);
  EXPECT_NE(svg.find("width=\"" + std::to_string(static_cast<int>(layout.width)) + "\""),
            std::string::npos);
  // Second 610 is on the second line, right below the first line's second 10.
  EXPECT_EQ(layout.cell_x(610), layout.cell_x(10));
  EXPECT_EQ(layout.row_y(610, 0), layout.row_y(10, 0) + layout.line_height);
  // A row's totals: the ten minutes' 45,000 sectors, a third of them damaged.
  EXPECT_NE(svg.find(">60000 corrected, 45000 beyond repair (45000 graphics), 45000 Q failures<"),
            std::string::npos);
}

// A row is labelled by the dump's name as given; a long one keeps its start and its end.
TEST(MapPicture, RowsAreLabelledByTheirNamesShortenedInTheMiddle) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"r-1", ">r-1</text>"},
      {"/very/long/path/to/the/reads/disc-3", ">/very/lo\u2026eads/disc-3</text>"},
      {"C:\\rips\\d\u00e9j\u00e0-vu-read-2", ">C:\\rips\\\u2026\u00e0-vu-read-2</text>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const map::DumpMap dump{c.name, 10, {{1, 0}}, map::Marks(10)};
    const std::string svg = map::map_svg({dump});
    EXPECT_NE(svg.find(c.label), std::string::npos) << svg;
  }
}

}  // namespace
}  // namespace tolvex
