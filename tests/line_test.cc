// The report's number forms, built without a format string, against printf's own as the
// oracle: the lines tolvex writes must not change by a byte.

#include "text/line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace tolvex {
namespace {

// Each value is formatted twice, by a fresh Line and by snprintf into a local buffer, and the two
// texts must be equal. The format must consume exactly one long long, since the variadic call
// converts nothing.
std::string printed(const char* format, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(Line, DecimalFormsAsPrintfPadsThem) {
  // The values sit on either side of a width: -99999 fills six columns exactly, while -100000
  // needs seven and must not be cut. The minimum has no positive counterpart in long long.
  const long long values[] = {0,
                              1,
                              -1,
                              9,
                              10,
                              -10,
                              99,
                              100,
                              -45150,
                              999999,
                              1000000,
                              -99999,
                              -100000,
                              123456789,
                              std::numeric_limits<long long>::max(),
                              std::numeric_limits<long long>::min()};
  for (const long long v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Line{}.add_decimal(v).view(), printed("%lld", v));
    EXPECT_EQ(Line{}.add_decimal(v, 6).view(), printed("%6lld", v));
    // The sign counts towards the width: 1 gives "01", but -1 stays "-1".
    EXPECT_EQ(Line{}.add_decimal(v, 2, true).view(), printed("%02lld", v));
    // A negative value would wrap in the cast and no longer match %lld.
    if (v >= 0) {
      EXPECT_EQ(Line{}.add_unsigned(static_cast<std::uint64_t>(v)).view(), printed("%lld", v));
    }
  }
  for (const unsigned v : {0U, 1U, 0xABCDEFU, 0x3F3F3F3FU, 0xFFFFFFFFU}) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    EXPECT_EQ(Line{}.add_hex8(v).view(), text);
  }
  // Padding belongs to one call: 7 takes three columns, the 2 after it just one.
  EXPECT_EQ(Line{}.add("a").add_decimal(7, 3).add(".").add_unsigned(2).view(), "a  7.2");
}

}  // namespace
}  // namespace tolvex
