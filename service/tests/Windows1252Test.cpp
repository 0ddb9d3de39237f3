#include <gtest/gtest.h>

#include "service/Windows1252.h"

namespace {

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

}  // namespace
