/*
 * Turns the address a feed gives for an episode into one that can be fetched. EnclosureUrl trims
 * it and returns it as it is when it is empty, has a scheme, or the base has none. Otherwise
 * ResolveReference splits both texts, takes each part from the reference or the base, cleans the
 * path and joins the parts again.
 */
#include "episodes/EnclosureUrl.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

using Text = std::u16string;
using View = std::u16string_view;

bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The five parts of RFC 3986, Appendix B; a part that is absent is none,
// which differs from empty ("http://h?" has an empty query).
struct Parts {
    std::optional<Text> scheme;
    std::optional<Text> authority;
    Text path;
    std::optional<Text> query;
    std::optional<Text> fragment;
};

Parts Split(View text) {
    Parts parts;
    // A scheme: a letter, then letters, digits, "+", "-", "." up to ":".
    const size_t colon = text.find_first_of(u":/?#");
    // The colon has to come before any of the other delimiters: in "a/b:c" the slash is found
    // first, so the text is a path without a scheme.
    if (colon != View::npos && colon > 0 && text[colon] == u':' && IsAlpha(text[0])) {
        bool valid = true;
        for (size_t i = 1; i < colon; ++i) {
            const char16_t c = text[i];
            valid = valid &&
                    (IsAlpha(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
        }
        if (valid) {
            parts.scheme = Text(text.substr(0, colon));
            text.remove_prefix(colon + 1);
        }
    }
    // The fragment is cut first because a '?' behind '#' belongs to it: "a#b?c" has the fragment
    // "b?c" and no query.
    if (const size_t hash = text.find(u'#'); hash != View::npos) {
        parts.fragment = Text(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    // Cut before the authority is looked for, so that in "//h?x=/y" the slash inside the query is
    // not taken for the start of the path.
    if (const size_t question = text.find(u'?'); question != View::npos) {
        parts.query = Text(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (text.starts_with(u"//")) {
        text.remove_prefix(2);
        const size_t slash = text.find(u'/');
        // Without a slash the length is npos, which takes all the rest: "//h" gives the authority
        // "h" and an empty path.
        parts.authority = Text(text.substr(0, slash));
        text = slash == View::npos ? View() : text.substr(slash);
    }
    parts.path = Text(text);
    return parts;
}

// RFC 3986, section 5.2.4.
Text RemoveDotSegments(View input) {
    Text output;
    // Each turn shortens the input, so the loop ends. "/a/b/../c" first moves "/a" and "/b" to the
    // output; "/../c" then becomes "/c" and takes "/b" back out, which leaves "/a/c".
    while (!input.empty()) {
        if (input.starts_with(u"../")) {
            input.remove_prefix(3);
        } else if (input.starts_with(u"./")) {
            input.remove_prefix(2);
        } else if (input.starts_with(u"/./")) {
            input.remove_prefix(2);
        } else if (input == u"/.") {
            input = u"/";
        } else if (input.starts_with(u"/../") || input == u"/..") {
            input = input.size() == 3 ? View(u"/") : input.substr(3);
            const size_t last = output.rfind(u'/');
            // With the output already empty this erases nothing, so "/../a" gives "/a" and cannot
            // climb above the root.
            output.erase(last == Text::npos ? 0 : last);
        } else if (input == u"." || input == u"..") {
            input = View();
        } else {
            // The search starts at 1 to pass over the segment's own leading slash. From 0 it would
            // find that slash, move nothing and never end.
            const size_t next = input.find(u'/', 1);
            const size_t end = next == View::npos ? input.size() : next;
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986, section 5.2.3.
Text Merge(const Parts& base, const Text& path) {
    if (base.authority && base.path.empty())
        return u"/" + path;
    const size_t slash = base.path.rfind(u'/');
    // What follows the base's last slash is replaced: "/pod/feed.xml" and "a.mp3" give
    // "/pod/a.mp3".
    return slash == Text::npos ? path : base.path.substr(0, slash + 1) + path;
}

// RFC 3986, section 5.3.
Text Recompose(const Parts& parts) {
    Text out;
    if (parts.scheme)
        out += *parts.scheme + u":";
    if (parts.authority)
        out += u"//" + *parts.authority;
    out += parts.path;
    if (parts.query)
        out += u"?" + *parts.query;
    if (parts.fragment)
        out += u"#" + *parts.fragment;
    return out;
}

}  // namespace

CString ResolveReference(const CString& base, const CString& reference) {
    const Parts b = Split(base.Str());
    const Parts r = Split(reference.Str());
    Parts t;
    // Section 5.2.2, strict: a reference with a scheme is absolute.
    if (r.scheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else if (r.authority) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.path.empty()) {
            t.path = b.path;
            // Tests presence, not content: "#x" keeps the base's query, while "?" brings an empty
            // query that replaces it.
            t.query = r.query ? r.query : b.query;
        } else {
            t.path = r.path.front() == u'/' ? RemoveDotSegments(r.path)
                                            : RemoveDotSegments(Merge(b, r.path));
            t.query = r.query;
        }
        t.authority = b.authority;
    }
    // For "//h/a" the copy of r above left the scheme unset, so it is filled in here.
    if (!r.scheme)
        t.scheme = b.scheme;
    t.fragment = r.fragment;
    return CString(Recompose(t));
}

CString EnclosureUrl(const CString& attribute, const CString& base) {
    View text = attribute.Str();
    while (!text.empty() && IsXmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back()))
        text.remove_suffix(1);
    const CString trimmed{Text(text)};
    // An empty attribute chooses nothing, and an absolute URL is fetched as
    // the feed wrote it.
    if (text.empty() || Split(text).scheme)
        return trimmed;
    if (!Split(base.Str()).scheme)
        return trimmed;
    return ResolveReference(base, trimmed);
}
