/*
 * Keeps text as UTF-16 units and converts it from Windows-1252 and to and from UTF-8. Slicing and
 * searching count units, not characters, so a cut can split a surrogate pair; ToUtf8 then writes
 * U+FFFD for the lone half. Slicing and searching take positions outside the text too and answer
 * with what overlaps it, empty text or -1. Format builds narrow text first and widens it through
 * the Windows-1252 constructor.
 */
#include "platform/CString.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Text.h"

CString::CString(const char16_t* text) : m_text(text ? text : u"") {}

CString::CString(const char16_t* text, int length)
    : m_text(text, static_cast<size_t>(length < 0 ? 0 : length)) {}

CString::CString(const char* ansi) : CString(std::string_view(ansi ? ansi : "")) {}

CString::CString(std::string_view ansi) : m_text(WidenAnsi(ansi).m_text) {}

CString CString::Left(int count) const {
    if (count <= 0)
        return {};
    // substr clamps the count, so one past the end gives the whole text.
    return CString(m_text.substr(0, static_cast<size_t>(count)));
}

CString CString::Mid(int first) const {
    if (first < 0)
        first = 0;
    if (first >= GetLength())
        return {};
    return CString(m_text.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int count) const {
    if (first < 0)
        first = 0;
    if (first >= GetLength() || count <= 0)
        return {};
    return CString(m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    if (count <= 0)
        return {};
    if (count >= GetLength())
        return *this;
    return CString(m_text.substr(m_text.size() - static_cast<size_t>(count)));
}

int CString::Find(const CString& sub, int start) const {
    if (start < 0)
        start = 0;
    // A start equal to the length passes: an empty sub is found there.
    if (start > GetLength())
        return -1;
    size_t at = m_text.find(sub.m_text, static_cast<size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char16_t ch, int start) const {
    if (start < 0)
        start = 0;
    if (start > GetLength())
        return -1;
    size_t at = m_text.find(ch, static_cast<size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

void CString::Format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    // The extra byte is for vsnprintf's terminating zero, which the view below leaves out. An
    // empty result or a formatting error gives needed <= 0 and ends as empty text.
    std::vector<char> out(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
    if (needed > 0)
        std::vsnprintf(out.data(), out.size(), pattern, again);
    va_end(again);
    *this = CString(std::string_view(out.data(), needed > 0 ? static_cast<size_t>(needed) : 0));
}

CString& CString::operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
}

CString& CString::operator+=(char16_t ch) {
    m_text += ch;
    return *this;
}

std::string CString::ToUtf8() const {
    std::string out;
    out.reserve(m_text.size());
    for (size_t i = 0; i < m_text.size(); ++i) {
        char32_t c = m_text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < m_text.size() && m_text[i + 1] >= 0xDC00 &&
            m_text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex).
            c = 0x10000 + ((c - 0xD800) << 10) + (m_text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // UTF-8 has no form for half a pair, and FromUtf8 would refuse one.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Four, six and six bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

CString CString::FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < utf8.size()) {
        unsigned char b = byte(i);
        char32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3;
        }
        // A stray continuation byte or a lead of F8 and above matched no branch, so extra is still
        // 0 and the byte is refused.
        bool ok = b < 0x80 || extra > 0;
        for (size_t k = 1; ok && k <= extra; ++k) {
            if (i + k >= utf8.size() || (byte(i + k) & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (byte(i + k) & 0x3F);
            }
        }
        // Overlong forms, encoded surrogates and values above U+10FFFF are
        // not UTF-8: they would come out as other characters or as units no
        // encoder gives back.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast is indexed by the number of continuation bytes. C0 AF decodes to 2F, below the 80
        // that two bytes must reach, and is refused.
        if (ok && extra > 0 && (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // Only one byte is skipped, so good text after a broken sequence survives: E2 82 41
            // gives two U+FFFD and then A.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        AppendCodePoint(out, c);
    }
    return CString(std::move(out));
}

void CString::AppendCodePoint(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        // Twenty bits remain, ten for each surrogate; this undoes the sum in ToUtf8.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}
