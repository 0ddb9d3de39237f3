/*
 * Checks the conversions between byte strings and UTF-16 text, a few CString operations and the
 * line reader. WidenAnsi and Narrow are tested as a Windows-1252 pair that gives each byte back,
 * and the UTF-8 functions by what they make of valid and invalid sequences. For CLineReader,
 * ReadAll runs a temporary file through the reader and records each step, so the tests can check
 * when the end of the file is noticed as well as which text was read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Text.h"

namespace {

TEST(WidenAnsi, FollowsWindows1252) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    // Windows-1252 gives no character to 81, 8D, 8F, 90 and 9D; these widen to the code of the
    // same number. That keeps all bytes distinct, which the way back through Narrow depends on.
    const Case cases[] = {
        {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019}, {0x9D, 0x009D},
        {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        std::string bytes(1, static_cast<char>(c.byte));
        CString wide = WidenAnsi(bytes);
        ASSERT_EQ(wide.GetLength(), 1);
        // The cast to int makes the message show the byte's number instead of a character.
        EXPECT_EQ(wide[0], c.unit) << "byte 0x" << std::hex << int(c.byte);
    }
}

TEST(Narrow, FollowsWindows1252AndMarksTheRest) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    // U+0081 and U+009D pass because their bytes are otherwise unassigned, but U+0080 and U+0085
    // become '?', as bytes 80 and 85 already stand for other characters. A surrogate pair such as
    // U+1F600 gives one '?', not two.
    const Case cases[] = {
        {u"A\u00E9\u00FF\u00A0", "A\xE9\xFF\xA0"},
        {u"\u20AC\u2019\u0178\u0081\u009D", "\x80\x92\x9F\x81\x9D"},
        // Low bytes of a line feed, a carriage return and a NUL: never those.
        {u"a\u010Ab\u010Dc\u0100d", "a?b?c?d"},
        {u"\u0080\u0085\u4E2D\U0001F600.", "????."},
        {u"\xD800x\xDC00", "?x?"},  // lone surrogates
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(CString(c.text)), c.bytes) << c.bytes;
}

TEST(Narrow, UndoesTheWideningOfEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Narrow(WidenAnsi(all)), all);
}

TEST(CString, FindMidRightAndFormat) {
    CString text("<enclosure url=\"x\"/>");
    EXPECT_EQ(text.Find("url="), 11);
    EXPECT_EQ(text.Find("url=", 12), -1);
    // The opening quote is at 15, before the start of the search, so the closing one at 17 is
    // found.
    EXPECT_EQ(text.Find(u'"', 16), 17);
    EXPECT_EQ(text.Mid(16, 1), CString("x"));
    EXPECT_EQ(text.Right(3), CString("\"/>"));
    // A start past the end gives an empty string.
    EXPECT_EQ(text.Mid(100), CString());
    CString number;
    number.Format("read %lu bytes", 4294967295UL);
    EXPECT_EQ(number, CString("read 4294967295 bytes"));
}

TEST(CString, WhatIsNotUtf8ReadsAsReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // Each byte of a rejected sequence gives its own U+FFFD: two for C0 AF, three for the emoji
    // cut short after three bytes.
    const Case cases[] = {
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong '/'
        {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},          // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\x85\x85\x85", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x8E", u"\uFFFD\uFFFD\uFFFD"},  // cut short
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xEF\xBF\xBD", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        CString text = CString::FromUtf8(c.bytes);
        EXPECT_EQ(text.Str(), c.text) << c.bytes;
        // U+FFFD is ordinary text once decoded, so a second trip through UTF-8 changes nothing.
        EXPECT_EQ(CString::FromUtf8(text.ToUtf8()), text) << c.bytes;
    }
}

TEST(CString, Utf8RoundTripIncludingSurrogatePairs) {
    std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7";
    CString wide = CString::FromUtf8(utf8);
    // Length counts UTF-16 units: four for the word, one each for the space, the euro sign and the
    // next space, and two for the emoji's surrogate pair.
    EXPECT_EQ(wide.GetLength(), 4 + 1 + 1 + 1 + 2);
    EXPECT_EQ(wide.ToUtf8(), utf8);
}

// What each read of a file gives: whether it took bytes, the buffer's text
// afterwards, and whether the end of the file has been met.
struct ReadStep {
    bool took;
    std::string line;
    bool atEnd;
};

std::vector<ReadStep> ReadAll(const std::string& content) {
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    CLineReader reader(file);
    std::vector<ReadStep> steps;
    // The end is tested before the read, so a last read that takes nothing still gets a step of
    // its own.
    while (!reader.AtEnd()) {
        bool took = reader.Read();
        // The line is copied, as the next read may change the reader's buffer.
        steps.push_back({took, std::string(reader.Line()), reader.AtEnd()});
    }
    std::fclose(file);
    return steps;
}

TEST(CLineReader, EndOfFileTestComesBeforeEachRead) {
    // A file that ends with a line feed: the last read takes nothing and
    // leaves the previous line in the buffer.
    auto steps = ReadAll("300\nA\n");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].took);
    EXPECT_EQ(steps[0].line, "300\n");
    EXPECT_EQ(steps[1].line, "A\n");
    EXPECT_FALSE(steps[1].atEnd);
    EXPECT_FALSE(steps[2].took);
    EXPECT_EQ(steps[2].line, "A\n");
    EXPECT_TRUE(steps[2].atEnd);

    // No final line feed: the last read meets the end at once.
    steps = ReadAll("300\nB");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].line, "B");
    EXPECT_TRUE(steps[1].took);
    EXPECT_TRUE(steps[1].atEnd);
}

TEST(CLineReader, LongLinesComeIn499BytePieces) {
    std::string line(600, 'x');
    line[498] = 'y';  // the 499th character ends the first piece
    auto steps = ReadAll(line + "\n");
    // At least two, as a further read that takes nothing follows the final line feed. The 601
    // bytes split into 499 and 102.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0].line.size(), 499u);
    EXPECT_EQ(steps[0].line.back(), 'y');
    EXPECT_EQ(steps[1].line, std::string(101, 'x') + "\n");
}

TEST(CLineReader, ANulByteEndsTheText) {
    // The length is given because a string built from the bare literal would stop at the NUL.
    auto steps = ReadAll(std::string("ab\0cd\n", 6));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].line, "ab");
}

TEST(CLineReader, EmptyFileTakesNothing) {
    auto steps = ReadAll("");
    // Even an empty file is not at its end until a read has been tried.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FALSE(steps[0].took);
    EXPECT_EQ(steps[0].line, "");
}

}  // namespace
