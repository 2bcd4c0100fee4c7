// The printable table comes from the Unicode data files; ICU, built from the same Unicode
// version, gives an independent reading of every code point.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "text/case_key.h"
#include "text/paths.h"

namespace tolvex {
namespace {

bool icu_prints_as_itself(UChar32 c) {
  if (c == 0x20) return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

TEST(PrintableTable, AgreesWithIcuOnEveryCodePoint) {
  ASSERT_EQ(std::string(U_UNICODE_VERSION), "15.0") << "compare with data of the same version";
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (prints_as_itself(static_cast<char32_t>(c)) != icu_prints_as_itself(c)) {
      if (++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(prints_as_itself(0x301)) << "combining marks are escaped";
  EXPECT_FALSE(prints_as_itself(0x110000));
}

// The case key of every code point: ICU's simple case folding of its simple capital.
TEST(CaseTable, AgreesWithIcuOnEveryCodePoint) {
  std::size_t differ = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto want = static_cast<char32_t>(u_foldCase(u_toupper(c), U_FOLD_CASE_DEFAULT));
    if (case_key(static_cast<char32_t>(c)) != want && differ++ < 10)
      ADD_FAILURE() << std::hex << "U+" << c << ": "
                    << static_cast<std::uint32_t>(case_key(static_cast<char32_t>(c)))
                    << " against ICU's " << static_cast<std::uint32_t>(want);
  }
  EXPECT_EQ(differ, 0U);
}

}  // namespace
}  // namespace tolvex
