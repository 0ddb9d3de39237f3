/*
 * Keeps a small record beside each cached feed, so that a refresh can ask the server for changes
 * only. LoadFeedState returns nothing unless URL and length both match, and RefreshFeed then sends
 * no validators and gets the whole feed. FeedBaseUrl reads the same record but checks only the
 * URL. NewFeedUrl does not use the record: it searches the cached copy itself.
 */
#include "episodes/FeedState.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>

#include "episodes/FeedTags.h"
#include "episodes/SideFile.h"
#include "platform/DeviceFiles.h"
#include "platform/FeedLink.h"
#include "platform/Text.h"

namespace {

constexpr const char* kSuffix = "state";

}  // namespace

std::optional<FeedState> LoadFeedState(const std::string& feedPath, const CString& url) {
    auto entries = ReadSideFile(SideFilePath(feedPath, kSuffix));
    if (url.IsEmpty() || CString::FromUtf8(entries["url"]) != url)
        return std::nullopt;
    FeedState state;
    state.url = url;
    state.finalUrl = CString::FromUtf8(entries["final"]);
    state.etag = CString::FromUtf8(entries["etag"]);
    state.lastModified = CString::FromUtf8(entries["last-modified"]);
    const std::string& length = entries["length"];
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), state.length);
    // The whole entry has to be one number that fits: "12x" stops at the x and is refused, as are
    // an empty entry and one too large for 64 bits.
    if (error != std::errc() || end != length.data() + length.size() || length.empty())
        return std::nullopt;
    // Another length means the copy changed after the record was written. Its validators would
    // then vouch for different content, and a "not modified" answer would keep the wrong copy.
    if (DeviceFileLength(feedPath) != state.length)
        return std::nullopt;
    return state;
}

void SaveFeedState(const std::string& feedPath, const FeedState& state) {
    std::map<std::string, std::string> entries{
        {"url", state.url.ToUtf8()},
        {"length", std::to_string(state.length)},
    };
    if (!state.finalUrl.IsEmpty())
        entries["final"] = state.finalUrl.ToUtf8();
    if (!state.etag.IsEmpty())
        entries["etag"] = state.etag.ToUtf8();
    if (!state.lastModified.IsEmpty())
        entries["last-modified"] = state.lastModified.ToUtf8();
    WriteSideFile(SideFilePath(feedPath, kSuffix), entries);
}

void DropFeedState(const std::string& feedPath) {
    DropSideFile(SideFilePath(feedPath, kSuffix));
}

CString FeedBaseUrl(const std::string& feedPath, const CString& url) {
    auto entries = ReadSideFile(SideFilePath(feedPath, kSuffix));
    if (!url.IsEmpty() && CString::FromUtf8(entries["url"]) == url && !entries["final"].empty())
        return CString::FromUtf8(entries["final"]);
    return url;
}

CString NewFeedUrl(const std::string& feedPath) {
    static constexpr std::string_view kOpen = "<itunes:new-feed-url>";
    std::FILE* file = OpenDeviceFile(feedPath, "r");
    if (file == nullptr)
        return CString();
    CFeedDecoder decoder(PeekFeedEncoding(file));
    CLineReader reader(file);
    CString found;
    // The channel names it before its first item.
    while (!reader.AtEnd() && reader.Read()) {
        const std::string_view bytes = reader.Line();
        const size_t at = bytes.find(kOpen);
        if (at == std::string_view::npos) {
            // Tested only after the tag was not found, so a line that holds both the tag and the
            // first item still counts.
            if (bytes.find("<item") != std::string_view::npos)
                break;
            decoder.Pass(bytes);
            continue;
        }
        CString line = decoder.Widen(bytes);
        const int start = line.Find(CString(kOpen.data())) + static_cast<int>(kOpen.size());
        // The value has to end on the line it starts on; with no '<' behind it the result stays
        // empty.
        const int end = line.Find(u'<', start);
        if (end < 0)
            break;
        // Entities are decoded after the cut, so an "&lt;" in the value is not mistaken for the
        // closing tag.
        std::u16string text = DecodeEntities(line.Mid(start, end - start)).Str();
        const auto isSpace = [](char16_t c) {
            return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
        };
        while (!text.empty() && isSpace(text.back()))
            text.pop_back();
        size_t first = 0;
        while (first < text.size() && isSpace(text[first]))
            ++first;
        text.erase(0, first);
        const bool web = IsWebUrl(text);
        const bool oneLine = text.find_first_of(u"\r\n\t ") == std::u16string::npos;
        if (web && oneLine && text.size() > 8)
            found = CString(text);
        // The first tag decides: if its value is refused, later ones are not tried.
        break;
    }
    std::fclose(file);
    return found;
}
