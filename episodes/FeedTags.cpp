/*
 * Looks through one line of feed text for a title or an enclosure tag and decodes the character
 * references in what it finds. FindTitle and FindEnclosure return whether the tag was found and
 * leave their output argument alone when it was not; a tag whose text is cut off by the end of the
 * line still counts as found, with an empty result. Both pass their raw text to DecodeEntities,
 * except for CDATA content. No state is kept between calls, so a tag split over two lines is not
 * put together again.
 */
#include "episodes/FeedTags.h"

#include <string_view>

namespace {

// The tags as wide text, so that a search builds no text of its own: the
// scan asks for them in every line that may hold one.
constexpr std::u16string_view kTitleOpen = u"<title>";
constexpr std::u16string_view kCdataOpen = u"<![CDATA[";
constexpr std::u16string_view kEnclosureOpen = u"<enclosure";

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A numeric reference's value, or 0 when `body` (between "&#" and ";") is
// not one.
char32_t NumericReference(std::u16string_view body) {
    int base = 10;
    if (!body.empty() && (body[0] == u'x' || body[0] == u'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    // Eight digits at most keep the sum below within 32 bits: FFFFFFFF in hex, 99999999 in
    // decimal.
    if (body.empty() || body.size() > 8)
        return 0;
    char32_t value = 0;
    for (char16_t c : body) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return 0;
        // For "x41" the prefix sets base 16, then 0 * 16 + 4 = 4 and 4 * 16 + 1 = 65, the letter
        // A.
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    }
    // Surrogate halves and values past the last Unicode code point are refused, as is zero, which
    // doubles as the failure result.
    bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    return valid ? value : 0;
}

}  // namespace

CString DecodeEntities(const CString& text) {
    const std::u16string& in = text.Str();
    if (in.find(u'&') == std::u16string::npos)
        return text;
    static const struct {
        std::u16string_view name;
        char16_t value;
    } kNamed[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
    std::u16string out;
    // Decoding never lengthens the text: the shortest reference takes four units and gives one or
    // two.
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        size_t end = in[i] == u'&' ? in.find(u';', i + 1) : std::u16string::npos;
        // The longest reference that can decode, "#x" and eight digits, puts the semicolon 11
        // places after the ampersand. Beyond 12 the ampersand is plain text.
        if (end == std::u16string::npos || end - i > 12) {
            out += in[i];
            continue;
        }
        std::u16string_view body(in.data() + i + 1, end - i - 1);
        bool done = false;
        if (!body.empty() && body[0] == u'#') {
            if (char32_t c = NumericReference(body.substr(1))) {
                CString::AppendCodePoint(out, c);
                done = true;
            }
        } else {
            for (const auto& named : kNamed) {
                if (body == named.name) {
                    out += named.value;
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            // Continues after the semicolon, so decoded output is not decoded again: "&amp;lt;"
            // gives "&lt;", not "<".
            i = end;
        } else {
            // Only the ampersand is copied; what follows is still examined, so "&x&lt;" gives
            // "&x<".
            out += in[i];
        }
    }
    return CString(std::move(out));
}

bool FindTitle(const CString& line, CString& title) {
    size_t found = line.Str().find(kTitleOpen);
    if (found == std::u16string::npos)
        return false;
    int start = static_cast<int>(found + kTitleOpen.size());
    std::u16string_view rest = std::u16string_view(line.Str()).substr(found + kTitleOpen.size());
    if (rest.starts_with(kCdataOpen)) {
        int textStart = start + static_cast<int>(kCdataOpen.size());
        int close = line.Find(u"]]>", textStart);
        // CDATA content is taken literally, so an "&amp;" in it stays as written.
        title = close < 0 ? CString() : line.Mid(textStart, close - textStart);
        return true;
    }
    int end = line.Find(u'<', start);
    // Cut first, decoded second: a "&lt;" inside the title must not be taken for the "<" that ends
    // it.
    title = end < 0 ? CString() : DecodeEntities(line.Mid(start, end - start));
    return true;
}

bool FindEnclosure(const CString& line, CString& url) {
    const std::u16string& text = line.Str();
    size_t at = text.find(kEnclosureOpen);
    if (at == std::u16string::npos)
        return false;
    size_t i = at + kEnclosureOpen.size();
    // Without this check a longer tag name that merely begins with "<enclosure" would match.
    if (i >= text.size() || !IsSpace(text[i]))
        return false;
    // Walk the tag's attributes up to its end or the end of the line read.
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size() || text[i] == u'>' || text[i] == u'/')
            return false;
        size_t nameStart = i;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != u'=' && text[i] != u'>' &&
               text[i] != u'/')
            ++i;
        std::u16string_view name(text.data() + nameStart, i - nameStart);
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        // An attribute without a value is passed over, and the next round starts at the name after
        // it.
        if (i >= text.size() || text[i] != u'=') {
            if (name.empty())
                ++i;  // stray character: step over it
            continue;
        }
        ++i;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size()) {
            if (name == u"url") {
                url.Empty();
                return true;
            }
            return false;
        }
        CString value;
        bool closed = true;
        if (text[i] == u'"' || text[i] == u'\'') {
            char16_t quote = text[i++];
            // Only the quote that opened the value closes it, so the other kind may stand inside.
            size_t close = text.find(quote, i);
            closed = close != std::u16string::npos;
            size_t end = closed ? close : text.size();
            value = CString(text.substr(i, end - i));
            i = closed ? close + 1 : text.size();
        } else {
            size_t start = i;
            // A slash does not end an unquoted value, since URLs contain them.
            while (i < text.size() && !IsSpace(text[i]) && text[i] != u'>')
                ++i;
            value = CString(text.substr(start, i - start));
        }
        if (name == u"url") {
            // A value cut off by the end of the line is dropped, because part of a URL would name
            // something else.
            url = closed ? DecodeEntities(value) : CString();
            return true;
        }
        // An unclosed quote has used up the line, so no further attribute can follow.
        if (!closed)
            return false;
    }
    return false;
}
