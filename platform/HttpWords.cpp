/*
 * Turns the HTTP client's error numbers and HTTP status codes into text for a person. Each lookup
 * walks a constant table from the front and falls back to a text built from the number, so the
 * result is never empty. Nothing here changes after start-up, so calls share no mutable state.
 */
#include "platform/HttpWords.h"

#include "platform/Http.h"

namespace {

struct Words {
    DWORD number;
    const char* text;
};

// ERROR_INTERNET_INTERNAL_ERROR has no row, so 12004 gets the general sentence with its number.
// Each number appears once, so the order of rows does not affect the result.
constexpr Words kErrorWords[] = {
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server's name could not be found."},
    {ERROR_INTERNET_CANNOT_CONNECT, "The server refused the connection or cannot be reached."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection was reset or broke off."},
    {ERROR_INTERNET_TIMEOUT, "The server did not answer in time."},
    {ERROR_INTERNET_INVALID_CA, "The server's certificate is not trusted."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "No secure connection could be made."},
    {ERROR_HTTP_REDIRECT_FAILED, "Too many redirects, or one that cannot be followed."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server's answer is not HTTP."},
    {ERROR_INTERNET_INVALID_URL, "This is not a web address."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "Only http and https addresses can be fetched."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The transfer was cancelled."},
};

constexpr Words kStatusWords[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {429, "Too Many Requests"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

CString HttpErrorWords(DWORD error) {
    for (const Words& entry : kErrorWords) {
        if (entry.number == error)
            return entry.text;
    }
    CString text;
    // The cast makes the argument match %lu whatever type DWORD is, since a variadic call does not
    // convert it. For example, 12004 gives "The transfer failed (error 12004)."
    text.Format("The transfer failed (error %lu).", static_cast<unsigned long>(error));
    return text;
}

CString HttpStatusWords(DWORD status) {
    CString text;
    text.Format("%lu", static_cast<unsigned long>(status));
    // The text already holds the number, so a match only appends the phrase: 404 becomes "404 Not
    // Found", while 200, which has no row, stays "200".
    for (const Words& entry : kStatusWords) {
        if (entry.number == status)
            return text + " " + entry.text;
    }
    return text;
}
