/*
 * Checks the way from a feed's bytes to UTF-16 text. DeclaredFeedEncoding picks UTF-8 or
 * Windows-1252 from the start of the document, WidenUtf8 converts a complete string, and
 * CFeedDecoder converts a document that arrives in pieces, holding back a character cut at the end
 * of one piece until the next. Bytes that form no valid UTF-8 are read as Windows-1252, so no
 * input is dropped or refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Text.h"

namespace {

TEST(WidenUtf8, ReadsValidSequencesAndFallsBackByteByByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string wide;
    };
    // The fallback takes one byte and then tries UTF-8 again. In "\xE9\xC3\xA9" the E9 lacks its
    // continuation bytes and becomes U+00E9 alone, after which C3 A9 is read as a valid pair.
    // Overlong forms, surrogates and values above U+10FFFF count as invalid, although their bytes
    // have the shape of a sequence.
    const Case cases[] = {
        {"ASCII", "plain <title>", u"plain <title>"},
        {"two bytes", "Caf\xC3\xA9", u"Caf\u00E9"},
        {"three bytes", "\xE2\x80\x99\xE6\x97\xA5", u"\u2019\u65E5"},
        {"four bytes", "\xF0\x9F\x8E\xA7", u"\U0001F3A7"},
        {"Windows-1252 letters", "\xE9t\xE9", u"\u00E9t\u00E9"},
        {"lone continuation bytes", "\x80\x92", u"\u20AC\u2019"},
        {"cut sequence before ASCII", "\xE2\x80x", u"\u00E2\u20ACx"},
        {"cut sequence at the end", "a\xE2\x80", u"a\u00E2\u20AC"},
        {"overlong form", "\xC0\xAF", u"\u00C0\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
        {"byte that starts nothing", "\xF8\xFF", u"\u00F8\u00FF"},
        {"valid after invalid", "\xE9\xC3\xA9", u"\u00E9\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WidenUtf8(c.bytes).Str(), c.wide) << c.name;
}

TEST(DeclaredFeedEncoding, ReadsTheXmlDeclaration) {
    constexpr auto kUtf8 = FeedEncoding::kUtf8;
    constexpr auto k1252 = FeedEncoding::kWindows1252;
    struct Case {
        std::string head;
        FeedEncoding encoding;
    };
    // ISO-8859-1 and Latin1 are read as Windows-1252. UTF-8 is the answer for an encoding not
    // known here, for a declaration without its closing "?>", and for an encoding attribute that
    // belongs to another tag.
    const Case cases[] = {
        {"", kUtf8},
        {"<rss version=\"2.0\">", kUtf8},
        {"<?xml version=\"1.0\"?>\n<rss>", kUtf8},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", kUtf8},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", k1252},
        {"<?xml version='1.0' encoding='ISO-8859-1'?>", k1252},
        {"<?xml version=\"1.0\" encoding = \"Latin1\" ?>", k1252},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"cp1252\"?>", k1252},
        {"\n\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", k1252},
        {"<?xml version=\"1.0\"\n  encoding=\"windows-1252\"\n?>", k1252},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", kUtf8},
        {"<?xml version=\"1.0\" encoding=\"windows-1252", kUtf8},
        {"<?xml version=\"1.0\"?><rss encoding=\"windows-1252\">", kUtf8},
        {"<?xml-stylesheet encoding=\"windows-1252\"?>", kUtf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeclaredFeedEncoding(c.head), c.encoding) << c.head;
}

// Cut anywhere, the pieces widen to what the whole would: a character cut by
// the end of a piece comes whole at the start of the next one.
TEST(CFeedDecoder, CarriesACharacterCutBetweenPieces) {
    const std::string whole =
        "a\xE2\x80\x99"
        "b\xF0\x9F\x8E\xA7"
        "c\xC3\xA9";
    const std::u16string wide = u"a\u2019b\U0001F3A7c\u00E9";
    // Where each byte's character starts, and its UTF-16 offset.
    const std::vector<std::pair<size_t, size_t>> starts = {{0, 0}, {1, 1},  {4, 2}, {5, 3},
                                                           {9, 5}, {10, 6}, {12, 7}};
    // Starts at 1 and stops before the end, so neither piece is empty.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        size_t charStart = 0;
        size_t wideStart = 0;
        // Keeps the last character start at or before the cut. A cut after byte 7 falls inside the
        // four-byte character that starts at byte 5, so wideStart is 3: the first piece gives
        // three units and the second begins with the whole surrogate pair.
        for (auto [byte, unit] : starts) {
            if (byte <= cut) {
                charStart = byte;
                wideStart = unit;
            }
        }
        CFeedDecoder widened(FeedEncoding::kUtf8);
        CString first = widened.Widen(std::string_view(whole).substr(0, cut));
        CString second = widened.Widen(std::string_view(whole).substr(cut));
        EXPECT_EQ(first.Str(), wide.substr(0, wideStart));
        EXPECT_EQ(second.Str(), wide.substr(wideStart));
        EXPECT_TRUE(widened.Rest().IsEmpty());

        // A piece passed over still hands on its cut character.
        CFeedDecoder passed(FeedEncoding::kUtf8);
        passed.Pass(std::string_view(whole).substr(0, cut));
        EXPECT_EQ(passed.Widen(std::string_view(whole).substr(cut)).Str(), wide.substr(wideStart))
            << "character starts at byte " << charStart;
    }
}

TEST(CFeedDecoder, KeepsEveryByteThatEndsNoCharacter) {
    // A cut character followed by a line feed, and one at the end of the
    // document: both come out as Windows-1252.
    CFeedDecoder decoder(FeedEncoding::kUtf8);
    // The calls build on each other: E2 80 is held back here, and the line feed in the next call
    // proves that it can never be completed.
    EXPECT_EQ(decoder.Widen("ab\xE2\x80").Str(), u"ab");
    EXPECT_EQ(decoder.Widen("\n").Str(), u"\u00E2\u20AC\n");
    EXPECT_EQ(decoder.Widen("c\xF0\x9F").Str(), u"c");
    // Rest hands out what is still held once no piece follows; without it F0 9F would be lost.
    EXPECT_EQ(decoder.Rest().Str(), u"\u00F0\u0178");

    // In Windows-1252 every piece stands alone.
    CFeedDecoder ansi(FeedEncoding::kWindows1252);
    // C3 and A9 would join into one character in UTF-8. Here each byte is a character of its own,
    // so nothing is held back and Rest is empty.
    EXPECT_EQ(ansi.Widen("Caf\xC3").Str(), u"Caf\u00C3");
    EXPECT_EQ(ansi.Widen("\xA9\x92").Str(), u"\u00A9\u2019");
    EXPECT_TRUE(ansi.Rest().IsEmpty());
}

}  // namespace
