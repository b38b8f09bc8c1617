/*
 * Tests Guid parsing, formatting and generation. parse accepts the braced and the bare form in any
 * letter case, and rejects text with the wrong length, brackets, separators or digits. Generated
 * values must carry the version-4 markers and survive a round trip through both string forms.
 */
#include <gtest/gtest.h>

#include "platform/guid.h"

namespace {

using korvala::platform::Guid;

TEST(Guid, ParsesBothFormsInAnyCase) {
    const char* forms[] = {
        "{D7DA7300-1F88-4D7F-93F3-32202E291E62}",
        "d7da7300-1f88-4d7f-93f3-32202e291e62",
        "{d7dA7300-1F88-4d7f-93F3-32202e291E62}",
    };
    // Every spelling must give the same fields. Output is canonical whatever the input case: upper
    // case with braces, lower case without.
    for (const char* text : forms) {
        auto g = Guid::parse(text);
        ASSERT_TRUE(g) << text;
        EXPECT_EQ(g->data1, 0xD7DA7300u);
        EXPECT_EQ(g->data2, 0x1F88u);
        EXPECT_EQ(g->data3, 0x4D7Fu);
        EXPECT_EQ(g->data4[0], 0x93u);
        EXPECT_EQ(g->data4[7], 0x62u);
        EXPECT_EQ(g->toBracedString(), "{D7DA7300-1F88-4D7F-93F3-32202E291E62}");
        EXPECT_EQ(g->toString(), "d7da7300-1f88-4d7f-93f3-32202e291e62");
    }
}

// The last entry has a space where a hex digit belongs, so its length and layout are right but one
// character is not.
TEST(Guid, RejectsMalformedText) {
    const char* bad[] = {
        "",
        "{}",
        "D7DA7300-1F88-4D7F-93F3-32202E291E6",     // one digit short
        "D7DA7300-1F88-4D7F-93F3-32202E291E620",   // one too many
        "{D7DA7300-1F88-4D7F-93F3-32202E291E62",   // brace missing
        "(D7DA7300-1F88-4D7F-93F3-32202E291E62)",  // wrong brackets
        "D7DA7300+1F88-4D7F-93F3-32202E291E62",    // wrong separator
        "D7DA730-01F88-4D7F-93F3-32202E291E62",    // separator misplaced
        "G7DA7300-1F88-4D7F-93F3-32202E291E62",    // not hexadecimal
        "D7DA7300-1F88-4D7F-93F3-32202E291E 2",
    };
    for (const char* text : bad)
        EXPECT_FALSE(Guid::parse(text)) << text;
}

// data3 >> 12 is the top four bits of the third group, which must be 4. The top two bits of
// data4[0] must be binary 10, so masking with 0xC0 gives 0x80.
TEST(Guid, GeneratedIdentifiersAreVersionFourAndDistinct) {
    Guid a = Guid::generate();
    Guid b = Guid::generate();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(a.data3 >> 12, 4);
    EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
    EXPECT_EQ(Guid::parse(a.toBracedString()), a);
    EXPECT_EQ(Guid::parse(a.toString()), a);
}

}  // namespace
