// The URL split and the usage report built on it: whatever the feed URL and
// the title hold, the report carries no user name or password, and its
// values hold only the plain characters and %XX.
#include <curl/curl.h>

#include <string>

#include "directory/ReportPrivacy.h"
#include "directory/ServiceRequests.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Http.h"
#include "platform/Text.h"

namespace {

// Asked of libcurl itself with the fetch's flags: does this URL carry user
// information?
bool CarriesUserInfo(const std::string& url) {
    CURLU* parsed = curl_url();
    bool carries = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) ==
        CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            char* value = nullptr;
            if (curl_url_get(parsed, part, &value, 0) == CURLUE_OK)
                carries = true;
            curl_free(value);
        }
    }
    curl_url_cleanup(parsed);
    return carries;
}

bool Plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == ':' || c == '/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of an encoded value; fails the run on anything the encoder must
// not emit.
std::string Decode(const std::string& value) {
    std::string bytes;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            FUZZ_CHECK(Plain(value[i]), value);
            bytes += value[i];
            continue;
        }
        FUZZ_CHECK(
            i + 2 < value.size() && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0,
            value);
        bytes += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
        i += 2;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The feed URL, a NUL, the title; both as the window would hold them.
    std::string_view bytes = Bytes(data, size);
    size_t nul = bytes.find('\0');
    CString url = CString::FromUtf8(bytes.substr(0, nul));
    CString title =
        nul == std::string_view::npos ? CString() : CString::FromUtf8(bytes.substr(nul + 1));

    URL_COMPONENTS parts;
    if (InternetCrackUrl(url, parts)) {
        FUZZ_CHECK(!parts.scheme.IsEmpty() && !parts.hostName.IsEmpty(), url.ToUtf8());
        FUZZ_CHECK(parts.urlPath.IsEmpty() || parts.urlPath[0] == u'/', url.ToUtf8());
    }
    // A reported feed names a host with a dot, on no loopback address, and
    // no token in its query.
    if (IsPublicFeedUrl(url)) {
        std::string host = parts.hostName.ToUtf8();
        for (char& c : host)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        FUZZ_CHECK(host.find('.') != std::string::npos || host.find(':') != std::string::npos,
                   host);
        const bool digits = host.find_first_not_of("0123456789.") == std::string::npos;
        FUZZ_CHECK(
            !(digits && host.rfind("127.", 0) == 0) && host != "[::1]" && host != "localhost",
            host);
        std::string target = parts.urlPath.ToUtf8();
        for (char& c : target)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const size_t query = target.find('?');
        FUZZ_CHECK(
            query == std::string::npos || (target.compare(query + 1, 6, "token=") != 0 &&
                                           target.find("&token=", query) == std::string::npos),
            target);
    }

    CString stripped = WithoutUserInfo(url);
    FUZZ_CHECK(!CarriesUserInfo(stripped.ToUtf8()), url.ToUtf8() + " -> " + stripped.ToUtf8());

    const std::string base = "http://directory.test";
    const std::string address = UsageReportAddress(CString(base.c_str()), url, title).ToUtf8();
    const std::string head = base + "/podcast/loginfo/loginfo.php?pod=";
    FUZZ_CHECK(address.compare(0, head.size(), head) == 0, address);
    size_t split = address.find("&titrenom=", head.size());
    FUZZ_CHECK(split != std::string::npos, address);
    std::string pod = Decode(address.substr(head.size(), split - head.size()));
    std::string titrenom = Decode(address.substr(split + 10));
    FUZZ_CHECK(pod == Narrow(stripped), "the feed URL's Windows-1252 bytes");
    FUZZ_CHECK(titrenom == Narrow(title), "the title's Windows-1252 bytes");
    FUZZ_CHECK(!CarriesUserInfo(WidenAnsi(pod).ToUtf8()), pod);
    return 0;
}
