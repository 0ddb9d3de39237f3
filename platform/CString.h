#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 text, the form every window and in-memory text takes. A narrow
// literal is read as Windows-1252, the device's ANSI code page, so plain
// ASCII literals can be passed where a CString is expected.
class CString {
public:
    CString() = default;
    CString(const char16_t* text);  // NOLINT: implicit like the platform's own
    CString(const char16_t* text, int length);
    CString(std::u16string text) : m_text(std::move(text)) {}
    CString(const char* ansi);  // NOLINT
    CString(std::string_view ansi);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char16_t GetAt(int index) const { return m_text.at(static_cast<size_t>(index)); }
    char16_t operator[](int index) const { return GetAt(index); }
    const char16_t* GetString() const { return m_text.c_str(); }
    const std::u16string& Str() const { return m_text; }

    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    // Index of the first occurrence at or after `start`, or -1.
    int Find(const CString& sub, int start = 0) const;
    int Find(char16_t ch, int start = 0) const;

    // printf-style formatting of numbers into an ASCII pattern.
    void Format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));

    CString& operator+=(const CString& other);
    CString& operator+=(char16_t ch);
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend bool operator==(const CString& a, const CString& b) = default;
    friend auto operator<=>(const CString& a, const CString& b) = default;

    // Appends one Unicode character: a surrogate pair above U+FFFF.
    static void AppendCodePoint(std::u16string& out, char32_t codePoint);

    // UTF-8 for hosts that speak it (file names on Linux, log output).
    std::string ToUtf8() const;
    static CString FromUtf8(std::string_view utf8);

private:
    std::u16string m_text;
};
