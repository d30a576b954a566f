/*
 * Checks the text helpers on byte strings: trimming of Unicode white space, lower-casing beyond
 * ASCII, lossy decoding of little-endian UTF-16 and of UTF-8, and UTF-8 validation.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_whitespace(" \t\xC2\xA0"
                              "abc\xE3\x80\x80\r\n"),
              "abc");
    EXPECT_EQ(trim_whitespace("\xE2\x80\x8B"
                              "a"),
              "\xE2\x80\x8B"
              "a"); // zero-width space is not White_Space
    EXPECT_EQ(trim_whitespace("   "), "");
    EXPECT_EQ(trim_whitespace("a b"), "a b");
}

TEST(Unicode, LowerCasesBeyondAscii) {
    EXPECT_EQ(to_lower("CLAUDE-Opus-4-1"), "claude-opus-4-1");
    EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9"); // ÉTÉ
    // The bytes of a character with no lower-case mapping are kept unchanged.
    EXPECT_EQ(to_lower("MAX_20\xC3\x97"), "max_20\xC3\x97");
}

TEST(Unicode, Utf16LittleEndianDropsOddByteAndReplacesLoneSurrogates) {
    using namespace std::string_literals;
    EXPECT_EQ(utf16le_lossy("U\0b\0u\0\n\0X"s), "Ubu\n");
    // A surrogate without its partner yields one replacement character, and the unit after it is
    // still decoded normally.
    EXPECT_EQ(utf16le_lossy("\x00\xD8"
                            "a\0"s),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(utf16le_lossy("\x3D\xD8\x42\xDE"s), "\xF0\x9F\x99\x82"); // a surrogate pair
    EXPECT_EQ(utf16le_lossy("\x42\xDE"s), "\xEF\xBF\xBD");
}

TEST(Unicode, LossyUtf8ReplacesInvalidSequences) {
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
    // A multi-byte sequence cut off at the end of the text makes it invalid.
    EXPECT_FALSE(is_valid_utf8("a\xC3"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9"));
}

} // namespace
} // namespace velmora::text
