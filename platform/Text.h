#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/CString.h"

// Widening from Windows-1252, the device's ANSI code page. Bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// character of the same value, as the platform's converter does.
CString WidenAnsi(std::string_view bytes);

// The Windows-1252 form of a text, as the platform's converter gives it:
// characters the code page lacks become '?'.
std::string ToAnsi(const CString& text);

// Narrowing keeps the low byte of each UTF-16 unit: U+00E9 becomes 0xE9,
// U+20AC becomes 0xAC.
std::string Narrow(const CString& text);

// The 499-byte line read shared by every reader of 8-bit files: a 500-byte
// buffer, each read taking the bytes up to and including the next line feed,
// at most 499. The end-of-file test belongs before each read, so when a file
// ends with a line feed the last read takes nothing and leaves the buffer
// holding the previous line; each reader decides what that means.
class CLineReader {
public:
    static constexpr size_t kBufferSize = 500;

    explicit CLineReader(std::FILE* file) : m_file(file) {}

    // True once a read has tried to go past the last byte.
    bool AtEnd() const { return std::feof(m_file) != 0; }
    // True when the stream reported an error other than its end.
    bool Failed() const { return std::ferror(m_file) != 0; }
    // Returns false when nothing was taken; the buffer then keeps its text.
    bool Read();
    // The buffer's text up to its first NUL byte.
    std::string_view Line() const { return std::string_view(m_buffer); }
    CString WideLine() const { return WidenAnsi(Line()); }

private:
    std::FILE* m_file;
    char m_buffer[kBufferSize] = {};
};
