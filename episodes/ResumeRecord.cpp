/*
 * Keeps the facts a later fetch needs to continue a partly downloaded episode. After a fetch,
 * RememberForResume writes them to a side file or drops that file; before the next one, ResumeFor
 * reads them back. A record that is incomplete, malformed or made for another URL gives no resume
 * at all.
 */
#include "episodes/ResumeRecord.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "episodes/SideFile.h"

namespace {

constexpr const char* kSuffix = "resume";

std::optional<std::uint64_t> Number(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    // The whole text must be one number: "12a" stops before the end and fails, as do an empty text
    // and a value too large for 64 bits.
    if (error != std::errc() || at != end || text.empty())
        return std::nullopt;
    return value;
}

// If-Range takes a strong validator only: a weak ETag may name bytes that
// differ.
CString RangeValidator(const FetchResult& result) {
    if (!result.etag.IsEmpty() && !result.etag.Str().starts_with(u"W/"))
        return result.etag;
    return result.lastModified;
}

}  // namespace

std::optional<FetchResume> ResumeFor(const std::string& episodePath, const CString& url) {
    const auto entries = ReadSideFile(SideFilePath(episodePath, kSuffix));
    const auto field = [&](const char* name) {
        auto found = entries.find(name);
        return found == entries.end() ? std::string() : found->second;
    };
    // A missing field reads as empty, so a missing side file is also turned away here.
    if (url.IsEmpty() || CString::FromUtf8(field("url")) != url)
        return std::nullopt;
    FetchResume resume;
    const std::optional<std::uint64_t> length = Number(field("length"));
    resume.validator = CString::FromUtf8(field("validator"));
    if (!length || *length == 0 || resume.validator.IsEmpty())
        return std::nullopt;
    resume.offset = *length;
    // The total is optional, but one that is present and unreadable spoils the whole record.
    if (!field("total").empty()) {
        resume.total = Number(field("total"));
        if (!resume.total)
            return std::nullopt;
    }
    return resume;
}

void RememberForResume(const std::string& episodePath, const CString& url,
                       const std::optional<FetchResume>& asked, const FetchResult& result) {
    const std::string side = SideFilePath(episodePath, kSuffix);
    switch (result.end) {
        case FetchEnd::NoUrl:
        case FetchEnd::Failed:
        case FetchEnd::NoFile:
        case FetchEnd::NotModified:
            return;
        default:
            break;
    }
    // With 400 bytes held of 1000 announced the copy is short; with 1000 of 1000 it is not,
    // whatever the fetch's end says. An unannounced length cannot rule out a short copy.
    const bool shortCopy = result.wrote && result.end != FetchEnd::Complete && result.total > 0 &&
                           !(result.length && result.total >= *result.length);
    CString validator = RangeValidator(result);
    // A 206 that carries no validator of its own was still sent for ours.
    if (validator.IsEmpty() && result.resumedAt > 0 && asked)
        validator = asked->validator;
    if (!shortCopy || validator.IsEmpty()) {
        DropSideFile(side);
        return;
    }
    // The names cross over: the record's "length" is the bytes held (result.total), while its
    // "total" is the full size (result.length). ResumeFor reads them back in the same sense.
    std::map<std::string, std::string> entries{
        {"url", url.ToUtf8()},
        {"length", std::to_string(result.total)},
        {"validator", validator.ToUtf8()},
    };
    if (result.length)
        entries["total"] = std::to_string(*result.length);
    WriteSideFile(side, entries);
}
