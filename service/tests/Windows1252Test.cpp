#include <gtest/gtest.h>

#include "service/Windows1252.h"

namespace {

using service::ReportedTextToUtf8;
using service::Utf8ToWindows1252;
using service::Windows1252ToUtf8;

TEST(Windows1252, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        all += static_cast<char>(byte);
    std::string utf8 = Windows1252ToUtf8(all);
    EXPECT_EQ(Utf8ToWindows1252(utf8), all);
    // The high half takes more than one UTF-8 byte each.
    EXPECT_GT(utf8.size(), all.size());
}

TEST(Windows1252, MapsTheCodePageBothWays) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"Caf\xE9", "Caf\u00E9"},
        {"\x80 5", "\u20AC 5"},
        {"\x93quoted\x94", "\u201Cquoted\u201D"},
        {"\x9F", "\u0178"},
        {"\x81", "\u0081"},  // undefined: the C1 control of the same
                             // value
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Windows1252ToUtf8(c.bytes), c.utf8) << c.utf8;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.bytes) << c.utf8;
    }
}

TEST(Windows1252, WhatItCannotHoldBecomesAQuestionMark) {
    struct Case {
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {"\u4E2D\u6587", "??"},
        {"a\U0001F600b", "a?b"},
        {"\u0100", "?"},
        {"\xC3", "?"},            // cut sequence
        {"\xC0\xAF", "??"},       // overlong
        {"\xED\xA0\x80", "???"},  // surrogate
        {"\xFF"
         "a",
         "?a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.bytes) << c.utf8;
}

TEST(ReportedText, ValidUtf8WithAMultiByteSequenceIsReadAsUtf8AndTheRestAsWindows1252) {
    struct Case {
        std::string bytes;  // as reported
        std::string utf8;   // as kept
    };
    const Case cases[] = {
        {"Caf\xC3\xA9", "Caf\u00E9"},                  // UTF-8
        {"\xE2\x82\xAC 5", "\u20AC 5"},                // UTF-8 of a Windows-1252 letter
        {"\xE4\xB8\xAD\xE6\x96\x87 news", "?? news"},  // UTF-8 beyond the code page
        {"\xF0\x9F\x8E\x99 pod", "? pod"},
        {"Caf\xE9", "Caf\u00E9"},  // Windows-1252
        {"\x93Q\x94", "\u201CQ\u201D"},
        {"\xC3\xA9\xE9", "\u00C3\u00A9\u00E9"},  // not valid UTF-8 as a whole
        {"\xC0\xAF", "\u00C0\u00AF"},            // overlong: not UTF-8
        {"\xED\xA0\x80", "\u00ED\u00A0\u20AC"},  // surrogate: not UTF-8
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportedTextToUtf8(c.bytes), c.utf8) << c.utf8;
}

}  // namespace
