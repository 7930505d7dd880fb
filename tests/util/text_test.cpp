#include "util/text.h"

#include <gtest/gtest.h>

using namespace zelk::text;

TEST(Text, QuoteEscapesLikeAStringLiteral) {
    EXPECT_EQ(quote("contxt"), "\"contxt\"");
    EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(quote(std::string("\x01\xff", 2)), "\"\\x01\\xff\"");
    EXPECT_EQ(quote("héllo"), "\"héllo\"");
}

TEST(Text, TrimAndUTF8) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\xe2\x80\x83x\xe2\x80\x83"), "x");
    EXPECT_EQ(toValidUTF8(std::string("a\xc3(b", 4)), "a\xef\xbf\xbd(b");
    EXPECT_EQ(codePointCount("héllo"), 5u);
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // surrogate
    EXPECT_TRUE(isUnicodeLetterOrDigit(U'é'));
    EXPECT_FALSE(isUnicodeLetterOrDigit(U'-'));
}
