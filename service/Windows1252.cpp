/*
 * Converts text between Windows-1252 bytes and UTF-8, keeping no state between calls. One table
 * serves both directions: widening indexes it by byte, narrowing searches it for the code point.
 * UTF-8 input goes through one strict decoder, whose verdict also decides how a client's text of
 * unknown encoding is read.
 */
#include "service/Windows1252.h"

#include <cstdint>

namespace service {
namespace {

// Code points of bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// U+20AC is found at index 0 and becomes byte 0x80. U+0080 is not in the table, so it becomes "?".
char ByteFor(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<char>(code);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == code)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Length of the sequence led by `lead`, or 0 when it cannot lead one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could lead only overlong forms, and leads above 0xF4
    // would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (byte < 0x80)
            out += static_cast<char>(byte);
        else if (byte < 0xA0)
            AppendUtf8(out, kHighControls[byte - 0x80]);
        else
            AppendUtf8(out, byte);
    }
    return out;
}

namespace {

// The length of the well-formed sequence at `i` (1 for ASCII), or 0 when
// it is malformed; its code point goes to `code`.
int DecodeAt(std::string_view utf8, std::size_t i, char32_t& code) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    int length = SequenceLength(lead);
    // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
    // below inside the view.
    if (length <= 1 || i + length > utf8.size()) {
        code = lead;
        return length == 1 ? 1 : 0;
    }
    // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E2 82 AC the code goes 0x2, 0x82, 0x20AC.
    code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are malformed too.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t code = 0;
        int length = DecodeAt(utf8, i, code);
        out += length > 0 ? ByteFor(code) : '?';
        // Skipping one byte after a malformed lead lets the bytes behind it be decoded on their
        // own, so "C3 41" gives "?A".
        i += length > 0 ? length : 1;
    }
    return out;
}

std::string ReportedTextToUtf8(std::string_view bytes) {
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        int length = DecodeAt(bytes, i, code);
        // A single malformed sequence anywhere makes the whole text Windows-1252, never a mix of
        // both readings.
        if (length == 0)
            return Windows1252ToUtf8(bytes);
        multiByte = multiByte || length > 1;
        i += length;
    }
    return multiByte ? Windows1252ToUtf8(Utf8ToWindows1252(bytes)) : std::string(bytes);
}

}  // namespace service
