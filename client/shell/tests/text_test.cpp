/*
 * Checks the text helpers by their return values alone, with no forms, files or shared state. The
 * cases centre on the edges: empty text, tabs that must survive trimming, bytes above 127, and
 * numbers that are cut short, halfway or out of range.
 */
#include "client/shell/text.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

TEST(TextTest, FixWidthFillsAndCuts) {
  EXPECT_EQ(FixWidth("ab", 4), "ab  ");
  EXPECT_EQ(FixWidth("abcdef", 4), "abcd");
  EXPECT_EQ(FixWidth("", 2), "  ");
}

TEST(TextTest, TrimOnlyBlanks) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
}

TEST(TextTest, NumberTextHasLeadingBlankWhenNotNegative) {
  EXPECT_EQ(NumberText(53), " 53");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-1), "-1");
}

TEST(TextTest, LeadingNumberRoundsAndClamps) {
  struct Case { const char* text; int expected; };
  // "1e" stops at the letter and gives 1. ".5x" reads as 0.5 and "2.5" as 2.5; both are halves and
  // go to the even neighbours, 0 and 2.
  for (const Case& c : {Case{"3", 3}, {"3 tries", 3}, {"x", 0}, {"", 0}, {"3.4", 3},
                        {"3.6", 4}, {"  7", 7}, {"-2", -2}, {"99999", 32767},
                        {"-99999", -32768}, {"1e", 1}, {".5x", 0}, {"2.5", 2}}) {
    EXPECT_EQ(LeadingNumber16(c.text), c.expected) << c.text;
  }
}

TEST(TextTest, LiteralCaptionDoublesEveryAmpersand) {
  EXPECT_EQ(LiteralCaption("Smith & Sons"), "Smith && Sons");
  EXPECT_EQ(LiteralCaption("&&x&"), "&&&&x&&");
  EXPECT_EQ(LiteralCaption("plain"), "plain");
}

TEST(TextTest, UpperAsciiLeavesCodePageBytes) {
  EXPECT_EQ(UpperAscii("send c:\\a\x81"), "SEND C:\\A\x81");
}

}  // namespace
}  // namespace norvo
