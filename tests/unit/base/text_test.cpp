#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondessa {
namespace {

// Ill-formed parts become one U+FFFD each, as browsers decode them (the
// maximal-subpart rule), and the strict reading refuses exactly those texts.
TEST(Utf8, IllFormedPartsBecomeOneReplacementEach) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string lenient;
    } cases[] = {
        {"ascii and Vietnamese", "a\xE1\xBB\x87", U"a\u1EC7"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"cut four-byte form", "\xF0\x9F\x98" "a", U"\uFFFDa"},
        {"overlong two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone continuation", "\x80" "b", U"\uFFFDb"},
        {"lead byte at the end", "c\xE1\xBB", U"c\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8_lenient(c.bytes), c.lenient) << c.name;
        const bool well_formed = c.lenient.find(U'\uFFFD') == std::u32string::npos;
        EXPECT_EQ(is_valid_utf8(c.bytes), well_formed) << c.name;
        if (well_formed) {
            EXPECT_EQ(encode_utf8(*decode_utf8(c.bytes)), c.bytes) << c.name;
        }
    }
}

TEST(Utf8, CutsBeforeAWholeCharacter) {
    const std::string text = "ab\xE1\xBB\x87";  // "abệ": the last character has three bytes
    EXPECT_EQ(cut_utf8(text, 10), text);
    EXPECT_EQ(cut_utf8(text, 5), text);
    EXPECT_EQ(cut_utf8(text, 4), "ab");
    EXPECT_EQ(cut_utf8(text, 3), "ab");
    EXPECT_EQ(cut_utf8(text, 2), "ab");
    EXPECT_EQ(cut_utf8(text, 0), "");
}

}  // namespace
}  // namespace ondessa
