/*
 * Recognises web URLs and turns subscribe links into the http or https URL they stand for; the
 * argument check converts first, then tests the result as a web URL.
 */
#include "platform/FeedLink.h"

#include <array>
#include <string>

namespace {

// Folds only ASCII capitals in `text`, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

constexpr std::array<std::u16string_view, 4> kLinkSchemes = {u"feed:", u"itpc:", u"pcast:",
                                                             u"podcast:"};

}  // namespace

bool IsWebUrl(std::u16string_view text) {
    for (std::u16string_view scheme :
         {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
        if (StartsWithNoCase(text, scheme) && text.size() > scheme.size())
            return true;
    }
    return false;
}

CString FeedUrlOfLink(const CString& text) {
    const std::u16string_view url = text.Str();
    for (std::u16string_view scheme : kLinkSchemes) {
        if (!StartsWithNoCase(url, scheme))
            continue;
        std::u16string_view rest = url.substr(scheme.size());
        // "feed:https://host/x", and the doubled "feed://https://host/x"
        // some pages write.
        if (IsWebUrl(rest))
            return CString(std::u16string(rest));
        if (rest.starts_with(u"//") && IsWebUrl(rest.substr(2)))
            return CString(std::u16string(rest.substr(2)));
        if (rest.starts_with(u"//") && rest.size() > 2)
            return CString(u"http:" + std::u16string(rest));
        return text;
    }
    return text;
}

bool IsFeedUrlArgument(std::string_view argument) {
    // "feed:abc" comes back unconverted and so fails here.
    return IsWebUrl(FeedUrlOfLink(CString::FromUtf8(argument)).Str());
}
