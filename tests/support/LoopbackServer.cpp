#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Start gives up after this long, so a server that never gets going fails the test instead of
// hanging it.
constexpr auto kStartLimit = std::chrono::seconds(10);

// Lets a client's closed connection end the server's keep-alive wait soon,
// so stopping never waits long on an idle worker.
constexpr time_t kKeepAliveSeconds = 2;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1 on a port the system picks; returns the port.
int BindLoopback(int socket) {
    // Port 0 asks the system to choose. getsockname then overwrites the same structure with the
    // real port, in network byte order, hence the ntohs below.
    sockaddr_in address = LoopbackAddress(0);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot read the bound port");
    }
    return ntohs(address.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server)
    : m_server(std::move(server)) {
    // An SSLServer that could not use its certificate or key reports itself invalid here, before
    // any port is bound.
    if (!m_server->is_valid())
        throw std::runtime_error("the loopback server cannot be set up");
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    // Runs ahead of routing, so requests that match no route are recorded too. Unhandled passes
    // the request on to the routes as if this handler were not there.
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        Record(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the loopback server cannot bind");
}

LoopbackServer::~LoopbackServer() {
    Stop();
}

void LoopbackServer::Start() {
    // A thread that is already there makes a second call do nothing. After the timeout below the
    // thread stays joinable, so Stop can still end and join it.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the loopback server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackServer::Stop() {
    {
        // The early return matters for the TLS server: its destructor calls Stop, and the base
        // destructor then calls it again.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_stopped.notify_all();
    // Only a running server closes its listening socket on stop.
    if (!m_thread.joinable())
        Start();
    // Held handlers must have been woken before this point: the listening thread ends only after
    // its workers finish, so the join would otherwise wait for each hold to run out.
    m_server->stop();
    m_thread.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void LoopbackServer::Record(const httplib::Request& request) {
    std::lock_guard lock(m_mutex);
    // Hits are keyed by the path without the query, so "/feed?a=1" and "/feed?a=2" both count for
    // "/feed". The count and the full record change under one lock.
    ++m_hits[request.path];
    m_requests.push_back({request.method, request.target, request.path, request.headers});
}

int LoopbackServer::hits(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    // Looks up with find, because operator[] would insert an entry and cannot be used in a const
    // method.
    auto found = m_hits.find(path);
    return found == m_hits.end() ? 0 : found->second;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    // Returns a copy, so the caller can walk it while the server thread goes on recording.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LoopbackServer::WaitForHits(const std::string& path, int count,
                                 std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The mutex is held only inside hits(), leaving Record free to run between polls. More
    // requests than asked for also satisfy the wait, and a count of 0 returns at once.
    while (hits(path) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool LoopbackServer::HoldUntil(const std::function<bool()>& release,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // The lock is dropped while release runs, since it may call hits() or requests(), which
        // take the same mutex. It is checked before the deadline, so even a limit of zero gives it
        // one chance.
        lock.unlock();
        const bool released = release();
        lock.lock();
        if (released)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Gives up the lock while waiting. Stop's notification ends the wait early; otherwise
        // release is asked again after 5 ms.
        m_stopped.wait_for(lock, std::chrono::milliseconds(5));
    }
    return false;
}

// Owns the key and the certificate. Both start as null, which the OpenSSL free functions accept,
// so an exception halfway through MakeCredentials frees just what had been made.
struct TlsLoopbackServer::Credentials {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pem;

    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

namespace {

// X509_add_ext stores a copy, so the extension made here is freed on success and on failure alike.
// The position -1 appends it after those already there.
void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        throw std::runtime_error("cannot add a certificate extension");
    }
    X509_EXTENSION_free(extension);
}

}  // namespace

// Builds a certificate that is its own issuer, signs it with its own key and keeps a PEM copy for
// clients. The public key and the names go in before the extensions, and the signature comes last
// because it covers everything else.
std::unique_ptr<TlsLoopbackServer::Credentials> TlsLoopbackServer::MakeCredentials() {
    auto credentials = std::make_unique<Credentials>();
    credentials->key = EVP_EC_gen("P-256");
    credentials->certificate = X509_new();
    X509* certificate = credentials->certificate;
    if (credentials->key == nullptr || certificate == nullptr) {
        throw std::runtime_error("cannot make a key pair");
    }

    // A fresh serial each time, so no two test certificates look alike.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        throw std::runtime_error("no random serial");
    // Clears the top bit, so a first byte of 0x9C becomes 0x1C. The serial then encodes as a
    // positive number in at most eight bytes, with no extra leading zero.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // X509_get_serialNumber returns the certificate's own field, so the conversion writes straight
    // into it. The big number is only a carrier and is freed either way.
    const bool serialSet =
        number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    if (!serialSet)
        throw std::runtime_error("cannot set the serial");

    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    // Valid from an hour ago to 24 hours ahead, in seconds, so a small clock difference does not
    // make it look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, credentials->key);
    // This is the certificate's own subject name, edited in place. The issuer is copied from it
    // below, so the CN has to be added first.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate. That is why the subject key identifier, hashed
    // from the public key, is added before the authority key identifier, which is taken from the
    // issuer's.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, &context, NID_subject_key_identifier, "hash");
    AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
    AddExtension(certificate, &context, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(certificate, &context, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(certificate, credentials->key, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the certificate");
    }

    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr || PEM_write_bio_X509(memory, certificate) != 1) {
        BIO_free(memory);
        throw std::runtime_error("cannot write the certificate");
    }
    char* data = nullptr;
    // Points data at the BIO's own buffer, so the text must be copied before the BIO is freed.
    const long length = BIO_get_mem_data(memory, &data);
    credentials->pem.assign(data, static_cast<size_t>(length));
    BIO_free(memory);
    return credentials;
}

TlsLoopbackServer::TlsLoopbackServer() : TlsLoopbackServer(MakeCredentials()) {}

// The base is built first and reads the certificate and key through the parameter; only afterwards
// does the parameter move into the member.
TlsLoopbackServer::TlsLoopbackServer(std::unique_ptr<Credentials> credentials)
    : LoopbackServer(
          std::make_unique<httplib::SSLServer>(credentials->certificate, credentials->key)),
      m_credentials(std::move(credentials)) {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    m_directory = pattern;
    m_certificatePath = (std::filesystem::path(m_directory) / "certificate.pem").string();
    std::ofstream out(m_certificatePath, std::ios::binary);
    out << m_credentials->pem;
    // Flushing first brings a failed write to light here; until then the bytes may only sit in the
    // stream's buffer.
    if (!out.flush())
        throw std::runtime_error("cannot save the certificate");
}

TlsLoopbackServer::~TlsLoopbackServer() {
    // The server goes before the credentials it serves with.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

std::string TlsLoopbackServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

RawLoopbackServer::RawLoopbackServer(std::string reply, bool reset)
    : m_reply(std::move(reply)), m_reset(reset) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("no socket");
    // The destructor does not run when a constructor throws, so the socket is closed by hand. The
    // thread starts only once the socket listens.
    try {
        m_port = BindLoopback(m_listener);
        if (listen(m_listener, 8) != 0)
            throw std::runtime_error("cannot listen");
    } catch (...) {
        close(m_listener);
        throw;
    }
    m_thread = std::thread([this] { Serve(); });
}

RawLoopbackServer::~RawLoopbackServer() {
    // Serve notices the flag at its next poll. The listener is closed only after the join, so the
    // thread never polls a closed descriptor.
    m_stopping = true;
    m_thread.join();
    close(m_listener);
}

std::string RawLoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> RawLoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Handles one connection at a time: read the header block, record it, send the reply, then end or
// reset the connection. Further clients wait in the listen queue meanwhile.
void RawLoopbackServer::Serve() {
    constexpr int kSliceMs = 10;
    while (!m_stopping) {
        pollfd listener{m_listener, POLLIN, 0};
        if (poll(&listener, 1, kSliceMs) <= 0)
            continue;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Takes the whole header block first: closing on unread bytes would
        // reset the connection instead of ending it.
        std::string request;
        // Stops at the blank line that ends the headers, at 64 KiB, when the peer closes or when
        // the server shuts down. Whatever had arrived by then is recorded, even if incomplete or
        // empty.
        while (!m_stopping && request.find("\r\n\r\n") == std::string::npos &&
               request.size() < 65536) {
            pollfd peer{connection, POLLIN, 0};
            if (poll(&peer, 1, kSliceMs) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            request.append(chunk, static_cast<size_t>(got));
        }
        {
            // Recorded before the reply goes out, so a client that has its reply also finds its
            // request in requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        size_t sent = 0;
        while (sent < m_reply.size()) {
            // send may take only part of the reply, hence the running offset. MSG_NOSIGNAL turns a
            // vanished client into an error return instead of a SIGPIPE that would end the test
            // program.
            const ssize_t wrote =
                send(connection, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<size_t>(wrote);
        }
        if (m_reset) {
            // A zero linger time makes close send RST instead of FIN.
            linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            shutdown(connection, SHUT_WR);
        }
        close(connection);
    }
}

int UnusedLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        throw std::runtime_error("no socket");
    int port = 0;
    // BindLoopback throws on failure, so the probe is closed before the exception goes on.
    try {
        port = BindLoopback(probe);
    } catch (...) {
        close(probe);
        throw;
    }
    close(probe);
    return port;
}

// Listens without ever accepting and lets a connection of its own take the queue's place. The
// constructor returns only once that connection stands, so later clients find the queue already
// full.
FullLoopbackPort::FullLoopbackPort() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    try {
        if (m_listener < 0 || m_filler < 0)
            throw std::runtime_error("no socket");
        m_port = BindLoopback(m_listener);
        // A backlog of 0 queues exactly one connection: the filler's.
        if (listen(m_listener, 0) != 0)
            throw std::runtime_error("cannot listen");
        sockaddr_in address = LoopbackAddress(m_port);
        // The filler does not block, so EINPROGRESS is the normal answer here and the system
        // finishes the handshake without an accept.
        if (connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            throw std::runtime_error("the filler cannot connect");
        }
        pollfd filler{m_filler, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A socket turns writable when its connection attempt ends, whether it worked or not;
        // SO_ERROR tells which. The wait lasts at most 10 seconds.
        if (poll(&filler, 1, 10000) != 1 ||
            getsockopt(m_filler, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            throw std::runtime_error("the filler did not connect");
        }
    } catch (...) {
        if (m_filler >= 0)
            close(m_filler);
        if (m_listener >= 0)
            close(m_listener);
        throw;
    }
}

FullLoopbackPort::~FullLoopbackPort() {
    // The listener stays open until now because the system would refuse connections to a closed
    // one instead of leaving them unanswered.
    close(m_filler);
    close(m_listener);
}

std::string FullLoopbackPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}
