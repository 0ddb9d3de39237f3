#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What a loopback server saw of one request.
struct RecordedRequest {
    std::string method;
    std::string target;  // as on the request line, absolute when sent to a proxy
    std::string path;
    httplib::Headers headers;
};

// An HTTP server on 127.0.0.1 and a port the system picks, serving on its own
// thread. Add routes through server() before Start(): httplib does not guard
// its route tables against a running server. Every request is recorded before
// its handler runs, so a client that has its response also sees the count.
// The destructor releases held handlers, stops the server and joins it.
class LoopbackServer {
public:
    LoopbackServer();
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *m_server; }
    // Serves from now on; returns once the server runs.
    void Start();

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    virtual std::string url(std::string_view path) const;

    // Requests seen for a path (the target without its query).
    int hits(const std::string& path) const;
    std::vector<RecordedRequest> requests() const;
    // Polls until `count` requests for `path` have come in or `limit` passes.
    bool WaitForHits(const std::string& path, int count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // For handlers that hold a response back: waits until `release` is true
    // (re-checked every few milliseconds), the server shuts down, or `limit`
    // passes. True only when released.
    bool HoldUntil(const std::function<bool()>& release,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool Stopping() const { return m_stopping; }

protected:
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server);
    // Releases held handlers, then stops and joins the server; once only.
    void Stop();

private:
    void Record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::map<std::string, int> m_hits;
    std::vector<RecordedRequest> m_requests;
};

// The same over TLS, with a self-signed certificate for 127.0.0.1 and
// localhost made when the server is built. Clients trust it by pointing
// their CA file at certificatePath().
class TlsLoopbackServer : public LoopbackServer {
public:
    TlsLoopbackServer();
    ~TlsLoopbackServer() override;

    std::string url(std::string_view path) const override;
    // PEM file holding the certificate, removed with the server.
    const std::string& certificatePath() const { return m_certificatePath; }

private:
    struct Credentials;
    static std::unique_ptr<Credentials> MakeCredentials();
    explicit TlsLoopbackServer(std::unique_ptr<Credentials> credentials);

    std::unique_ptr<Credentials> m_credentials;
    std::string m_directory;
    std::string m_certificatePath;
};

// A bare TCP server on 127.0.0.1 for replies no HTTP server would give: it
// reads each request's header block, writes `reply` and closes the
// connection, or resets it when `reset` is set.
class RawLoopbackServer {
public:
    explicit RawLoopbackServer(std::string reply, bool reset = false);
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const;
    // The header blocks received so far, one a connection.
    std::vector<std::string> requests() const;

private:
    void Serve();

    std::string m_reply;
    bool m_reset = false;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A port on 127.0.0.1 that nothing listens on: bound by the system, then
// released.
int UnusedLoopbackPort();

// A port on 127.0.0.1 that listens but never accepts, its queue filled by a
// connection of its own, so the system leaves further connection attempts
// unanswered until they time out.
class FullLoopbackPort {
public:
    FullLoopbackPort();
    ~FullLoopbackPort();
    FullLoopbackPort(const FullLoopbackPort&) = delete;
    FullLoopbackPort& operator=(const FullLoopbackPort&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const;

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_port = 0;
};
