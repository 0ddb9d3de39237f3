// The client and the service each hold a Windows-1252 table, as the service
// shares no code with the client; a byte the client writes must come back
// from the service as it went, so the two must agree byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/CString.h"
#include "platform/Text.h"
#include "service/Windows1252.h"

namespace {

TEST(Windows1252Agreement, EveryByteWidensToTheSameCharacter) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(service::Windows1252ToUtf8(byte), WidenAnsi(byte).ToUtf8()) << "byte " << b;
        all += byte;
    }
    EXPECT_EQ(service::Windows1252ToUtf8(all), WidenAnsi(all).ToUtf8());
}

TEST(Windows1252Agreement, EveryCharacterNarrowsToTheSameByte) {
    // The page's own characters, and some it lacks: Latin Extended, a symbol
    // and one beyond the BMP (one '?' for the pair, not two).
    std::string utf8;
    for (int b = 0; b < 256; ++b)
        utf8 += WidenAnsi(std::string(1, static_cast<char>(b))).ToUtf8();
    for (const char* outside : {"\u0100", "\u0153\u0152", "\u2603", "\U0001F600", "\uFFFD"})
        utf8 += outside;
    EXPECT_EQ(service::Utf8ToWindows1252(utf8), Narrow(CString::FromUtf8(utf8)));

    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string widened = service::Windows1252ToUtf8(byte);
        EXPECT_EQ(service::Utf8ToWindows1252(widened), byte) << "byte " << b;
        EXPECT_EQ(Narrow(CString::FromUtf8(widened)), byte) << "byte " << b;
    }
}

}  // namespace
