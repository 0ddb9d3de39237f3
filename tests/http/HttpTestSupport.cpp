#include "tests/http/HttpTestSupport.h"
#include "platform/Testing.h"

#include <algorithm>
#include <chrono>

HttpChain::HttpChain(const std::string& url, const CString& accept) {
    URL_COMPONENTS parts;
    if (!InternetCrackUrl(CString::FromUtf8(url), parts)) {
        m_openError = GetLastError();
        ADD_FAILURE() << "cannot split " << url;
        return;
    }
    m_root = InternetOpen("WceHttp");
    if (m_root == nullptr) {
        m_openError = GetLastError();
        return;
    }
    m_connect = InternetConnect(m_root, parts.hostName, parts.port);
    if (m_connect == nullptr) {
        m_openError = GetLastError();
        return;
    }
    m_request = HttpOpenRequest(m_connect, "GET", parts.urlPath, accept, parts.scheme);
    if (m_request == nullptr)
        m_openError = GetLastError();
}

HttpChain::~HttpChain() {
    InternetCloseHandle(m_request);
    InternetCloseHandle(m_connect);
    InternetCloseHandle(m_root);
}

bool HttpChain::Send(const CString& headers) {
    SetLastError(0);
    const bool sent = HttpSendRequest(m_request, headers);
    m_sendError = sent ? 0 : GetLastError();
    return sent;
}

void HttpChain::CloseRequest() {
    InternetCloseHandle(m_request);
    m_request = nullptr;
}

BodyRead ReadBody(HINTERNET request, DWORD block, const std::atomic<int>* abort) {
    BodyRead result;
    std::vector<char> buffer(block);
    for (;;) {
        DWORD got = 0;
        ++result.reads;
        if (!InternetReadFile(request, buffer.data(), block, &got, abort)) {
            result.error = GetLastError();
            return result;
        }
        if (got == 0) {
            result.complete = true;
            return result;
        }
        result.largestBlock = std::max(result.largestBlock, got);
        result.body.append(buffer.data(), got);
    }
}

Fetched Fetch(const std::string& url, DWORD block) {
    Fetched result;
    HttpChain chain(url);
    if (!chain.opened()) {
        result.sendError = chain.openError();
        return result;
    }
    result.sent = chain.Send();
    result.sendError = chain.sendError();
    if (!result.sent)
        return result;
    result.status = HttpQueryStatusCode(chain.request());
    result.read = ReadBody(chain.request(), block);
    return result;
}

HttpTest::HttpTest() = default;

HttpTest::~HttpTest() {
    SetHttpTimeouts(std::chrono::seconds(30), std::chrono::seconds(60));
    SetHttpCaFile("");
}
