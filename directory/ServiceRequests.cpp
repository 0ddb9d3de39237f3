#include "directory/ServiceRequests.h"

#include "platform/Text.h"

CString DirectoryRequestAddress(const CString& base, unsigned long count) {
    CString number;
    number.Format("%lu", count);
    return base + "/podcast/biblio.php?Nread=" + number;
}

CString EncodeReportValue(const CString& value) {
    static const char kHex[] = "0123456789ABCDEF";
    CString out;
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

CString WithoutUserInfo(const CString& url) {
    int scheme = url.Find("://");
    if (scheme < 0)
        return url;
    int start = scheme + 3;
    int end = url.GetLength();
    for (char16_t stop : {u'/', u'?', u'#'}) {
        int at = url.Find(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    int at = -1;
    for (int i = start; i < end; ++i) {
        if (url[i] == u'@')
            at = i;
    }
    if (at < 0)
        return url;
    return url.Left(start) + url.Mid(at + 1);
}

CString UsageReportAddress(const CString& base, const CString& feedUrl, const CString& title) {
    return base +
           "/podcast/loginfo/loginfo.php?pod=" + EncodeReportValue(WithoutUserInfo(feedUrl)) +
           "&titrenom=" + EncodeReportValue(title);
}
