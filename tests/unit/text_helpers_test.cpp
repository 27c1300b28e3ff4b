/*
 * Checks the text helpers byte by byte: hex output, the ASCII tests, copying and cleaning UTF-8,
 * and conversion to another code set. Texts outside ASCII are written as byte escapes, so the
 * results do not depend on how the compiler reads the source. The last case runs the error stamps
 * over many times, because their fixed length has to hold for every input.
 */
#include "tunnel/text_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/code_page.h"
#include "tunnel/error_stamp.h"

namespace halyard {
namespace {

// Three bytes for each of the two characters here, two bytes each in the GBK form; the sizes 6 and
// 4 matter in the capacity and length checks below.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

std::string Hex(std::initializer_list<std::uint8_t> bytes) {
  return HexString(std::data(bytes), bytes.size());
}

TEST(HexString, WritesEachByteWithoutLeadingZeros) {
  EXPECT_EQ(Hex({0x00, 0x0A, 0xFF}), "0aff");
  EXPECT_EQ(Hex({0xA3}), "a3");
  // 0x10 gives "10" and 0x01 gives "1". The text cannot be turned back into bytes: 0x01 0x01 and
  // 0x11 both give "11".
  EXPECT_EQ(Hex({0x10, 0x01}), "101");
  EXPECT_EQ(Hex({}), "");
}

TEST(HasNoLatinLetter, AcceptsOnlyTextsWithoutLetters) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The signs @ [ ` { sit right next to A, Z, a and z in ASCII, so a range check that is off by
  // one fails here.
  for (const Case& c : {Case{"8080", true}, Case{"80a", false}, Case{"", true}, Case{"Z1", false},
                        Case{"1 2-3@[`{", true}}) {
    EXPECT_EQ(HasNoLatinLetter(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(HasNonAscii, FindsTopBitBytesWithinTheLength) {
  const std::string ascii = "user_01~";
  EXPECT_FALSE(HasNonAscii(ascii.data(), ascii.size()));
  EXPECT_TRUE(HasNonAscii(kChineseGbk.data(), kChineseGbk.size()));
  EXPECT_TRUE(HasNonAscii(kChineseUtf8.data(), kChineseUtf8.size()));
  const std::string mixed = "ab" + kChineseGbk;
  // The first byte with the top bit set is at index 2, so a length of 2 must miss it and 3 must
  // find it.
  EXPECT_FALSE(HasNonAscii(mixed.data(), 2)) << "looked past the length";
  EXPECT_TRUE(HasNonAscii(mixed.data(), 3));
}

TEST(CopyValidUtf8, ConvertsWithTheTerminatorAndRespectsCapacity) {
  std::array<char, 16> out{};
  ASSERT_TRUE(CopyValidUtf8("abc", out.data(), 4));  // three bytes and the zero: exactly fits
  EXPECT_STREQ(out.data(), "abc");
  EXPECT_FALSE(CopyValidUtf8("abc", out.data(), 3));
  EXPECT_FALSE(CopyValidUtf8("", out.data(), 0));
  ASSERT_TRUE(CopyValidUtf8("", out.data(), 1));
  EXPECT_EQ(out[0], '\0');

  const std::string chinese = kChineseUtf8;  // the program's texts are UTF-8
  // The filler shows up any byte written behind the result: the text takes indexes 0 to 5 and the
  // zero index 6, so index 7 must be untouched.
  out.fill('\x7F');
  ASSERT_TRUE(CopyValidUtf8(chinese.c_str(), out.data(), 7));
  EXPECT_EQ(std::string(out.data()), kChineseUtf8);
  EXPECT_EQ(out[7], '\x7F') << "wrote past the result";
  EXPECT_FALSE(CopyValidUtf8(chinese.c_str(), out.data(), 6));
  EXPECT_FALSE(CopyValidUtf8(kChineseGbk.c_str(), out.data(), out.size())) << "not UTF-8";
}

TEST(Utf8UpToZero, StopsAtTheFirstZeroByte) {
  // The length 7 is given because the literal would otherwise end at its inner zero byte.
  const std::string bytes = kChineseUtf8 + std::string("ok\0tail", 7);
  EXPECT_EQ(Utf8UpToZero(bytes), kChineseUtf8 + "ok");
  EXPECT_EQ(Utf8UpToZero(std::string("\0x", 2)), "");
  EXPECT_EQ(Utf8UpToZero(""), "");
}

TEST(Utf8UpToZero, ReplacesInvalidBytesAndKeepsTheRest) {
  // A stray continuation byte, a cut-off sequence in the middle, and one at the end.
  const std::string bytes = "a\x80" + kChineseUtf8 + "b\xE4\xB8" + "c\xE6";
  // A cut-off sequence becomes one question mark however many of its bytes are there: E4 B8 before
  // the "c" gives one, and so does the single E6 at the end.
  EXPECT_EQ(Utf8UpToZero(bytes), "a?" + kChineseUtf8 + "b?c?");
}

TEST(ConvertUtf8Lossy, ReplacesWhatTheTargetCannotHold) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside GBK
  // The emoji is valid UTF-8, so its four bytes count as one character and give one question mark;
  // the invalid byte FF gives another.
  EXPECT_EQ(ConvertUtf8Lossy(kChineseUtf8 + emoji + "x\xFFy", "GBK"), kChineseGbk + "?x?y");
  EXPECT_EQ(ConvertUtf8Lossy("\xC0\xAF"
                             "a\xED\xA0\x80",
                             "UTF-8"),
            "??a???")
      << "overlong forms and surrogates are invalid";
  EXPECT_EQ(ConvertUtf8Lossy(kChineseUtf8 + emoji, "UTF-8"), kChineseUtf8 + emoji);
  // An unknown code set gives no value at all, unlike bad bytes in the text, which are only
  // replaced.
  EXPECT_FALSE(ConvertUtf8Lossy("x", "NO-SUCH-CODE-SET").has_value());
}

bool IsStamp(const std::string& stamp) {
  return stamp.size() == 6 && stamp.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ErrorStamp, IsAlwaysSixLowercaseHexCharacters) {
  // The first cipher block covers "YYYY-mm-", so many years and months are needed to meet the
  // cipher strings that end early (a zero byte among the first bytes) and must be filled up.
  std::set<std::string> seen;
  for (int year = 1970; year <= 2100; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // Nine values of the second for each month of 131 years make 14,148 stamps. The day is 1 +
      // second % 28, so it never passes 28 and exists in every month.
      for (int second = 0; second < 60; second += 7) {
        char text[80];
        std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month,
                      1 + second % 28, second % 24, (year + month) % 60, second);
        const std::string stamp = ErrorStampFor(text);
        ASSERT_TRUE(IsStamp(stamp)) << text << " -> " << stamp;
        seen.insert(stamp);
      }
    }
  }
  EXPECT_GT(seen.size(), 9u) << "stamps should change with the time";
  // The stamp depends on the text alone, so the same time gives the same stamp again.
  EXPECT_EQ(ErrorStampFor("2010-01-01 08:00:00"), ErrorStampFor("2010-01-01 08:00:00"));

  const std::string now = MakeErrorStamp();
  EXPECT_TRUE(IsStamp(now)) << now;
}

}  // namespace
}  // namespace halyard
