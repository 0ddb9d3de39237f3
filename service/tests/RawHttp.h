#pragma once

#include <chrono>
#include <map>
#include <string>

// HTTP over a plain loopback socket, byte for byte as written, so a test can
// send what no well-behaved client library would.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class Connection {
public:
    // Connects to 127.0.0.1:port, from `source` when given (any address of
    // 127.0.0.0/8 is loopback).
    explicit Connection(unsigned short port, const char* source = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(const std::string& bytes);

    // Reads one reply (header, then Content-Length bytes of body unless
    // `head`); status 0 when the connection ends first or nothing comes
    // within `timeout`.
    HttpReply Read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // True once the peer has closed (end of stream or reset) within
    // `timeout`, having sent nothing more.
    bool ClosedWithin(std::chrono::milliseconds timeout);

    // True when the reply has not begun yet (nothing to read right now).
    bool NothingToRead();

private:
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
};

// One GET on a fresh connection.
HttpReply Get(unsigned short port, const std::string& target, const char* source = nullptr);

// The target of a usage report with both values as given (already encoded).
std::string ReportTarget(const std::string& pod, const std::string& title);
