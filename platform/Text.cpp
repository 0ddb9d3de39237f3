/*
 * Turns 8-bit text into UTF-16 and back, and finds out which of two encodings a feed document
 * declares. UTF-8 decoding rests on one table of lead bytes, which the sequence check uses to tell
 * whole, cut and invalid sequences apart. A whole sequence becomes one character; otherwise its
 * first byte alone is widened through the code-page table. The piecewise decoder runs the same
 * check at the end of a piece, keeps the unfinished bytes and puts them in front of the next
 * piece.
 */
#include "platform/Text.h"

namespace {

// Windows-1252 for 0x80..0x9F; the rest of the page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// Each byte gives exactly one UTF-16 unit, so the output is sized up front and filled by index.
// Byte 0x93 reads entry 0x13 of the table and becomes U+201C, while 0xE9 keeps its value.
CString WidenAnsi(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char16_t(b);
    }
    return CString(std::move(out));
}

namespace {

// The bytes a UTF-8 lead byte starts and the range its second byte must lie
// in (later bytes are always 0x80..0xBF); length 0 for a byte that starts
// no sequence. The narrow second-byte ranges rule out overlong forms,
// surrogates and values above U+10FFFF.
struct Utf8Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

// Bytes 0xC0, 0xC1, 0xF5 and above, ASCII and continuation bytes match no case and end at length
// 0.
Utf8Lead LeadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    // 0xED also lies in the 0xE1..0xEF range below, so it has to be tested first; otherwise
    // surrogates such as ED A0 80 would pass as valid.
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

enum class Utf8Sequence { kWhole, kCut, kInvalid };

// Whether the sequence starting at `at` is whole, valid so far but cut by
// the end of `bytes`, or invalid.
Utf8Sequence ExamineSequence(std::string_view bytes, size_t at) {
    Utf8Lead lead = LeadOf(static_cast<unsigned char>(bytes[at]));
    if (lead.length == 0)
        return Utf8Sequence::kInvalid;
    // Bytes are checked in order, so a wrong byte counts before a missing one: E2 82 at the end is
    // cut, but E2 41 is invalid although its third byte is missing too.
    for (size_t k = 1; k < static_cast<size_t>(lead.length); ++k) {
        if (at + k >= bytes.size())
            return Utf8Sequence::kCut;
        auto b = static_cast<unsigned char>(bytes[at + k]);
        unsigned char low = k == 1 ? lead.low : 0x80;
        unsigned char high = k == 1 ? lead.high : 0xBF;
        if (b < low || b > high)
            return Utf8Sequence::kInvalid;
    }
    return Utf8Sequence::kWhole;
}

char16_t WidenAnsiByte(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char16_t(b);
}

bool IsWindows1252Label(std::string_view label) {
    static constexpr std::string_view kLabels[] = {
        "windows-1252", "cp1252",     "x-cp1252",   "iso-8859-1",      "iso8859-1",
        "iso88591",     "iso_8859-1", "iso-ir-100", "iso_8859-1:1987", "latin1",
        "l1",           "cp819",      "ibm819",     "csisolatin1",
    };
    // Only ASCII letters are lowered, independent of the locale. The whole label must then match,
    // so one with a space around it is not recognised.
    std::string lower(label);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view known : kLabels) {
        if (lower == known)
            return true;
    }
    return false;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

FeedEncoding PeekFeedEncoding(std::FILE* file) {
    char head[512];
    // A document shorter than the buffer just gives a smaller count; only the bytes read are
    // examined.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    return DeclaredFeedEncoding(std::string_view(head, got));
}

FeedEncoding DeclaredFeedEncoding(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    // Some feed generators print a blank line first; XML readers refuse
    // that, but the declaration still says what the bytes are.
    while (!head.empty() && IsXmlSpace(head.front()))
        head.remove_prefix(1);
    // The white space after the name tells a declaration from an instruction such as
    // <?xml-stylesheet; the size test guards head[5].
    if (!head.starts_with("<?xml") || head.size() < 6 || !IsXmlSpace(head[5]))
        return FeedEncoding::kUtf8;
    // Stops the search from finding the word in later markup. Without a "?>" in the head, the find
    // gives npos and the whole head is kept.
    head = head.substr(0, head.find("?>"));
    size_t at = head.find("encoding");
    if (at == std::string_view::npos)
        return FeedEncoding::kUtf8;
    size_t i = at + 8;
    while (i < head.size() && IsXmlSpace(head[i]))
        ++i;
    if (i >= head.size() || head[i] != '=')
        return FeedEncoding::kUtf8;
    ++i;
    while (i < head.size() && IsXmlSpace(head[i]))
        ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\''))
        return FeedEncoding::kUtf8;
    char quote = head[i++];
    // The closing quote must be the same character as the opening one.
    size_t end = head.find(quote, i);
    if (end == std::string_view::npos)
        return FeedEncoding::kUtf8;
    return IsWindows1252Label(head.substr(i, end - i)) ? FeedEncoding::kWindows1252
                                                       : FeedEncoding::kUtf8;
}

CString WidenUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // Feed text is mostly ASCII: each run of it is copied in one go; a
        // character at a time made the whole feed scan a third slower.
        size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        if (run > i) {
            size_t at = out.size();
            out.resize(at + (run - i));
            for (size_t k = i; k < run; ++k)
                out[at++] = static_cast<char16_t>(bytes[k]);
            i = run;
            continue;
        }
        auto b = static_cast<unsigned char>(bytes[i]);
        // Only the first byte is consumed here, so the next ones are examined afresh: E2 41 gives
        // U+00E2 and then a plain A.
        if (ExamineSequence(bytes, i) != Utf8Sequence::kWhole) {
            out += WidenAnsiByte(b);
            ++i;
            continue;
        }
        Utf8Lead lead = LeadOf(b);
        // The mask keeps the lead byte's payload bits, and each later byte adds six. For E2 82 AC
        // the mask is 0x0F, and the value grows from 0x2 to 0x82 to 0x20AC.
        char32_t value = b & (0x7F >> lead.length);
        for (int k = 1; k < lead.length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        CString::AppendCodePoint(out, value);
        i += static_cast<size_t>(lead.length);
    }
    return CString(std::move(out));
}

// Walks back from the end over continuation bytes until it meets a lead byte. The held bytes are
// replaced or cleared on every path, so bytes already joined to this piece are not used twice.
std::string_view CFeedDecoder::HoldCutCharacter(std::string_view piece) {
    // A cut character is a lead byte and at most two continuation bytes.
    for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
        size_t at = piece.size() - back;
        auto b = static_cast<unsigned char>(piece[at]);
        if (LeadOf(b).length > 0) {
            if (ExamineSequence(piece, at) == Utf8Sequence::kCut) {
                // The piece may be a view into m_joined but not into m_held, so this assignment
                // leaves the returned view intact.
                m_held.assign(piece.substr(at));
                return piece.substr(0, at);
            }
            break;
        }
        if (b < 0x80 || b > 0xBF)
            break;
    }
    m_held.clear();
    return piece;
}

// Copies only when bytes are held; otherwise the caller's own view is returned. The joined view
// lasts until the next join that has held bytes. After a piece ending in E2 82, one starting with
// AC is read as E2 82 AC.
std::string_view CFeedDecoder::Join(std::string_view piece) {
    if (m_held.empty())
        return piece;
    m_joined.assign(m_held);
    m_joined.append(piece);
    return m_joined;
}

CString CFeedDecoder::Widen(std::string_view piece) {
    // Every byte is a character in this encoding, so nothing is ever held back.
    if (m_encoding == FeedEncoding::kWindows1252)
        return WidenAnsi(piece);
    return WidenUtf8(HoldCutCharacter(Join(piece)));
}

// The shortened view is dropped; the call matters for what it leaves in m_held for the next piece.
void CFeedDecoder::Pass(std::string_view piece) {
    if (m_encoding == FeedEncoding::kUtf8)
        HoldCutCharacter(Join(piece));
}

std::string Narrow(const CString& text) {
    const std::u16string& wide = text.Str();
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        char byte = '?';
        // These characters have the same value in the code page. The others are looked up in the
        // table, and the byte stays '?' when no entry matches.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = static_cast<char>(c);
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kCp1252High[k] == c) {
                    byte = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        // Skips the low half so that a pair gives one '?'. A lone surrogate gives one as well.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF)
            ++i;
        out += byte;
    }
    return out;
}

bool CLineReader::Read() {
    return std::fgets(m_buffer, static_cast<int>(kBufferSize), m_file) != nullptr;
}
