/*
 * Builds request addresses by joining text onto the base. For a report, the feed URL first loses
 * its user part and is percent-encoded only after that, because encoding turns '@' into %40 and
 * the split would no longer find it. The listing address takes in just a number, so it needs no
 * encoding.
 */
#include "directory/ServiceRequests.h"

#include "platform/Http.h"
#include "platform/Text.h"

CString DirectoryRequestAddress(const CString& base, unsigned long count) {
    CString number;
    number.Format("%lu", count);
    return base + "/podcast/biblio.php?Nread=" + number;
}

CString EncodeReportValue(const CString& value) {
    static const char kHex[] = "0123456789ABCDEF";
    CString out;
    // Unsigned, so that a byte above 0x7F does not turn negative and byte >> 4 stays within kHex:
    // 0xE9 becomes %E9.
    for (unsigned char byte : Narrow(value)) {
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                     byte == '~' || byte == ':' || byte == '/';
        if (plain) {
            out += static_cast<char16_t>(byte);
        } else {
            out += u'%';
            out += static_cast<char16_t>(kHex[byte >> 4]);
            out += static_cast<char16_t>(kHex[byte & 0xF]);
        }
    }
    return out;
}

namespace {

bool IsDefaultPort(const URL_COMPONENTS& parts) {
    // Port 0 counts as no port given. The pair has to match, so http on 443 keeps its ":443".
    return parts.port == 0 || (parts.scheme == CString("http") && parts.port == 80) ||
           (parts.scheme == CString("https") && parts.port == 443);
}

// Text the fetch cannot split: whatever it would make of it, nothing up to
// its last '@' leaves; a leading "scheme:/" stays for the reader.
CString AfterLastAt(const CString& text) {
    int at = -1;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == u'@')
            at = i;
    }
    if (at < 0)
        return text;
    int schemeEnd = 0;
    while (schemeEnd < at && text[schemeEnd] != u':' && text[schemeEnd] != u'/')
        ++schemeEnd;
    int keep = 0;
    // "x:/u:p@h/a" keeps "x:/" and becomes "x:/h/a". In "u:p@h/a" no slash follows the colon, so
    // "u" is taken for a user name and goes too, leaving "h/a".
    if (schemeEnd > 0 && schemeEnd + 1 < at && text[schemeEnd] == u':' &&
        text[schemeEnd + 1] == u'/') {
        keep = schemeEnd + 1;
        while (keep < at && text[keep] == u'/')
            ++keep;
    }
    return text.Left(keep) + text.Mid(at + 1);
}

}  // namespace

CString WithoutUserInfo(const CString& url) {
    // The fetch's own split decides where the host is, so every form it
    // accepts ("http:/u:p@h", "http:///u:p@h", ...) loses its user part here.
    URL_COMPONENTS parts;
    if (!InternetCrackUrl(url, parts))
        return AfterLastAt(url);
    CString out = parts.scheme + "://" + parts.hostName;
    if (!IsDefaultPort(parts)) {
        CString port;
        port.Format(":%u", static_cast<unsigned>(parts.port));
        out += port;
    }
    return out + parts.urlPath;
}

CString UsageReportAddress(const CString& base, const CString& feedUrl, const CString& title) {
    return base +
           "/podcast/loginfo/loginfo.php?pod=" + EncodeReportValue(WithoutUserInfo(feedUrl)) +
           "&titrenom=" + EncodeReportValue(title);
}
