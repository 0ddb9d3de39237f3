#pragma once

#include <chrono>
#include <cstddef>

namespace service {

// How often time-outs are checked: a connection is closed at most this long
// after its time is up.
constexpr std::chrono::milliseconds kSweepInterval{100};

// The limits a server holds every connection to.
struct Limits {
    std::size_t maxHeaderBytes = 8192;
    // From the connection's start, or from the first byte of a later
    // request, to the last header line; and for writing a reply. One
    // deadline for the whole header, so a client that trickles bytes gains
    // nothing by it.
    std::chrono::milliseconds readTimeout{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{30000};
    // How long a stopping server lets its connections finish before it
    // closes them whatever they wait for; never more than readTimeout.
    std::chrono::milliseconds stopGrace{5000};
    std::size_t requestsPerConnection = 1000;
    // Open connections; 0: no cap (the service sizes it from its descriptor
    // limit). At the cap a newcomer takes the place of the connection that
    // has waited longest without a request, rather than being refused.
    std::size_t maxConnections = 0;
    // Connections from one address (IPv6: one /64) that have no complete
    // request yet; 0: no cap. Past it the address's longest waiting one
    // makes room, so one host cannot hold the whole connection cap.
    std::size_t maxWaitingPerAddress = 512;
    int backlog = 0;  // 0: the largest the system allows
};

}  // namespace service
