// The text conversions: Windows-1252 both ways, UTF-8 both ways, and the
// 499-byte line read.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "platform/CString.h"
#include "platform/Text.h"

namespace {

void CheckWindows1252(std::string_view bytes) {
    CString wide = WidenAnsi(bytes);
    // Equal lengths rule out bytes dropped or merged; the narrowing below then proves that no two
    // bytes share a character.
    FUZZ_CHECK(wide.GetLength() == static_cast<int>(bytes.size()), "one unit per byte");
    FUZZ_CHECK(Narrow(wide) == bytes, "every byte comes back");
}

void CheckNarrowing(const CString& text) {
    // One byte per character, and a byte is either the character's own or '?'.
    std::string narrow = Narrow(text);
    CString back = WidenAnsi(narrow);
    const std::u16string& in = text.Str();
    size_t at = 0;
    for (char16_t unit : back.Str()) {
        FUZZ_CHECK(at < in.size(), "no more characters than went in");
        char16_t original = in[at];
        // A high surrogate directly followed by a low one counts as a pair. For D83D DE00 the
        // narrowed text holds one '?', and the index moves on by 2; a lone surrogate moves it by
        // 1.
        bool pair = original >= 0xD800 && original <= 0xDBFF && at + 1 < in.size() &&
                    in[at + 1] >= 0xDC00 && in[at + 1] <= 0xDFFF;
        FUZZ_CHECK(unit == original || unit == u'?', "kept or marked");
        FUZZ_CHECK(!pair || unit == u'?', "a pair is one character the page lacks");
        at += pair ? 2 : 1;
    }
    // The loop follows the output, so without this a result cut short would pass.
    FUZZ_CHECK(at == in.size(), "every character narrowed");
}

void CheckUtf8(std::string_view bytes) {
    // The comparison starts from the decoded text, not the input, because malformed bytes need not
    // survive the first decoding.
    CString wide = CString::FromUtf8(bytes);
    std::string utf8 = wide.ToUtf8();
    FUZZ_CHECK(CString::FromUtf8(utf8) == wide, "UTF-8 of a text reads back as the text");
}

void CheckLineReads(std::string_view bytes) {
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (file == nullptr)
        return;
    CLineReader reader(file);
    size_t taken = 0;
    while (!reader.AtEnd() && reader.Read()) {
        std::string_view line = reader.Line();
        FUZZ_CHECK(line.size() < CLineReader::kBufferSize, "a read fits the buffer");
        size_t newline = line.find('\n');
        // A line feed may only be the last character; a piece without one is also accepted.
        FUZZ_CHECK(newline == std::string_view::npos || newline == line.size() - 1,
                   "a read ends at its first line feed");
        // Bounds the loop, so a reader that stops consuming fails here instead of hanging: 3 input
        // bytes allow at most 4 reads.
        FUZZ_CHECK(++taken <= bytes.size() + 1, "reads move forward");
    }
    FUZZ_CHECK(!reader.Failed(), "a memory stream does not fail");
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = Bytes(data, size);
    CheckWindows1252(bytes);
    CheckNarrowing(CString::FromUtf8(bytes));
    // Also units no UTF-8 decoder makes: lone surrogates.
    std::u16string units(size / 2, u'\0');
    // Low byte first: 00 D8 becomes the unit D800. An odd last byte is left out.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CheckNarrowing(CString(units));
    CheckUtf8(bytes);
    CheckLineReads(bytes);
    return 0;
}
