#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Http.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/PatternBody.h"

inline void PrintTo(const CString& text, std::ostream* out) {
    *out << '"' << text.ToUtf8() << '"';
}

// A host whose lookup fails inside this machine: a DNS label may hold at most
// 63 bytes, so the resolver refuses to build a query for this 64-byte one and
// no packet goes out, whatever name server the machine uses.
inline const std::string kUnresolvableHost = std::string(64, 'q') + ".invalid";

// The header line the application sends with every request.
inline const CString kContentTypeLine = "Content-Type: text/*\r\n";

// The root, connection and request for one URL, opened the way the
// application opens them and closed in the reverse order.
class HttpChain {
public:
    explicit HttpChain(const std::string& url, const CString& accept = "text/*");
    ~HttpChain();
    HttpChain(const HttpChain&) = delete;
    HttpChain& operator=(const HttpChain&) = delete;

    HINTERNET request() const { return m_request; }
    // True when every handle opened; otherwise openError() says why.
    bool opened() const { return m_request != nullptr; }
    DWORD openError() const { return m_openError; }
    // Sends; the error is GetLastError() right after a failure, else 0.
    bool Send(const CString& headers = kContentTypeLine);
    DWORD sendError() const { return m_sendError; }
    // Closes the request alone, as a caller leaving mid-body does.
    void CloseRequest();

private:
    HINTERNET m_root = nullptr;
    HINTERNET m_connect = nullptr;
    HINTERNET m_request = nullptr;
    DWORD m_openError = 0;
    DWORD m_sendError = 0;
};

struct BodyRead {
    std::string body;
    bool complete = false;  // a read returned 0 bytes
    DWORD error = 0;        // the failing read's error, when one failed
    size_t reads = 0;
    DWORD largestBlock = 0;
};

// Reads until the end of the body or the first failing read.
BodyRead ReadBody(HINTERNET request, DWORD block = 4096, const std::atomic<int>* abort = nullptr);

struct Fetched {
    bool sent = false;
    DWORD sendError = 0;
    DWORD status = 0;
    BodyRead read;
};

// A whole GET: open, send, read to the end, close.
Fetched Fetch(const std::string& url, DWORD block = 4096);

// Runs each test with no proxy variables from the machine's environment and
// with the default time-outs and CA store restored afterwards.
class HttpTest : public testing::Test {
protected:
    HttpTest();
    ~HttpTest() override;

private:
    NoProxyEnvironment m_noProxy;
};
