#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/CString.h"

// Widening from Windows-1252, the device's ANSI code page. Bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// character of the same value, as the platform's converter does.
CString WidenAnsi(std::string_view bytes);

// Feed text is read in the encoding its XML declaration names. ISO-8859-1
// is read as Windows-1252, its superset, as browsers do: feeds that declare
// it routinely hold that code page's quotes and dashes, and the C1 controls
// the strict reading gives never belong in a title.
enum class FeedEncoding { kUtf8, kWindows1252 };

// The encoding named by the XML declaration at the start of `head` (the
// first bytes of a document, after a UTF-8 byte-order mark or white space). UTF-8 when
// there is no declaration or it names no encoding; names we do not read are
// taken as UTF-8 too, whose fallback (below) keeps their bytes.
FeedEncoding DeclaredFeedEncoding(std::string_view head);
// The same for an open document, read from its first bytes; the file is
// rewound after.
FeedEncoding PeekFeedEncoding(std::FILE* file);

// UTF-8 widening. A byte that does not start a valid sequence (a stray
// continuation, a cut, overlong or surrogate sequence, a value above
// U+10FFFF) is widened alone as Windows-1252, so no byte is lost.
CString WidenUtf8(std::string_view bytes);

// Widens a document piece by piece in one encoding. A UTF-8 character cut
// by the end of a piece is held back and widened at the start of the next
// one, so it is neither lost nor doubled; every piece must go through
// Widen or Pass, in order.
class CFeedDecoder {
public:
    explicit CFeedDecoder(FeedEncoding encoding) : m_encoding(encoding) {}

    CString Widen(std::string_view piece);
    // For a piece the caller does not need as text: only the held-back
    // bytes are worked out.
    void Pass(std::string_view piece);
    // Bytes held back at the end of the document: a cut character, widened
    // byte by byte as Windows-1252.
    CString Rest() const { return WidenAnsi(m_held); }

private:
    // Moves a cut character at the end of `piece` into m_held; returns the
    // rest.
    std::string_view HoldCutCharacter(std::string_view piece);
    // The held-back bytes followed by `piece`.
    std::string_view Join(std::string_view piece);

    FeedEncoding m_encoding;
    std::string m_held;
    std::string m_joined;
};

// Narrowing to Windows-1252, the inverse of WidenAnsi, so every byte read
// is written back unchanged: U+00E9 becomes 0xE9, U+20AC 0x80. A character
// the code page lacks becomes one '?' (a surrogate pair is one character),
// so no character can turn into a line feed, a NUL or a separator.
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
