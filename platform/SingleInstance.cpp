#include "platform/SingleInstance.h"

#include <unistd.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QThread>

namespace {

// One request line and one answer line per connection.
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
constexpr char kNoWindow[] = "no-window\n";

constexpr int kAttempts = 3;
constexpr int kRetryDelayMs = 1000;
constexpr int kConnectTimeoutMs = 1000;
// A listener answers from its event loop; one that cannot within this is
// taken as busy, the same as one without a window.
constexpr int kAnswerTimeoutMs = 3000;

QString ServerName() {
    // The user goes into the key too: Qt's fallback folder is shared by all.
    const QByteArray key = QCoreApplication::applicationFilePath().toUtf8() + '\0' +
                           QByteArray::number(static_cast<qulonglong>(getuid()));
    const QByteArray hash =
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("quillon-") + QString::fromLatin1(hash);
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return name;  // QLocalServer puts bare names in its temp folder
    return QString::fromLocal8Bit(runtimeDir) + QLatin1Char('/') + name;
}

enum class Answer { kRaised, kNoWindow, kNobody };

Answer AskToRaise(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // A missing file and a stale one left by a crash both fail here at once.
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Answer::kNobody;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return Answer::kNoWindow;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(kAnswerTimeoutMs))
            return Answer::kNoWindow;
        reply += socket.readAll();
    }
    return reply.startsWith(kRaised) ? Answer::kRaised : Answer::kNoWindow;
}

// True when something accepts connections on `name`.
bool SomeoneListens(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(kConnectTimeoutMs);
}

}  // namespace

bool HandOffToRunningInstance() {
    const QString name = ServerName();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kRetryDelayMs);
        switch (AskToRaise(name)) {
            case Answer::kRaised:
                return true;
            case Answer::kNobody:
                return false;
            case Answer::kNoWindow:
                break;
        }
    }
    return false;
}

struct CInstanceListener::Impl {
    std::function<bool()> raise;
    QLocalServer server;
    bool listening = false;

    void Answer(QLocalSocket* socket) {
        if (!socket->canReadLine())
            return;
        const QByteArray request = socket->readLine();
        const bool raised = request == kRaise && raise && raise();
        socket->write(raised ? kRaised : kNoWindow);
        socket->flush();
        socket->disconnectFromServer();
    }

    void Accept() {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [this, socket] { Answer(socket); });
            // The request may have arrived with the connection.
            Answer(socket);
        }
    }
};

CInstanceListener::CInstanceListener(std::function<bool()> raise) : m_impl(new Impl) {
    m_impl->raise = std::move(raise);
    QLocalServer& server = m_impl->server;
    QObject::connect(&server, &QLocalServer::newConnection, &server,
                     [impl = m_impl.get()] { impl->Accept(); });
    const QString name = ServerName();
    // No socket options: with them Qt renames its socket over whatever file is
    // in the way, live instance or not. The runtime folder is private anyway,
    // and elsewhere the umask keeps others from connecting.
    bool listening = server.listen(name);
    if (!listening && server.serverError() == QAbstractSocket::AddressInUseError &&
        !SomeoneListens(name)) {
        // A crashed run's socket file: nobody behind it, so it can go.
        QLocalServer::removeServer(name);
        listening = server.listen(name);
    }
    m_impl->listening = listening;
}

CInstanceListener::~CInstanceListener() = default;

bool CInstanceListener::Listening() const {
    return m_impl->listening;
}
