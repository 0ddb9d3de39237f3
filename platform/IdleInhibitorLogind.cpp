/*
 * Keeps the system from going idle through a logind inhibitor lock, taken over the system bus. The
 * lock is a file descriptor: Acquire stores it and Release closes it by overwriting it. The
 * factory returns null unless the bus can carry descriptors and the service answers.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include "platform/detail/IdleInhibitor.h"

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";

class CLogindInhibitor final : public IIdleInhibitor {
public:
    bool Acquire() override {
        QDBusConnection bus = QDBusConnection::systemBus();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
        call << QStringLiteral("idle") << QStringLiteral("Quillon")
             << QStringLiteral("Downloading an episode") << QStringLiteral("block");
        // Blocks the calling thread until the reply or the time-out; a time-out arrives as an
        // error message, which the type check below turns into false.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kInhibitorCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            return false;
        }
        const auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
        if (!lock.isValid())
            return false;
        // This copy keeps the lock alive after the reply and the local are destroyed; without it
        // the lock would end when Acquire returns.
        m_lock = lock;
        return true;
    }

    // logind holds the lock for as long as any copy of the descriptor is open.
    void Release() override { m_lock = QDBusUnixFileDescriptor(); }
    const char* Name() const override { return "logind"; }

private:
    QDBusUnixFileDescriptor m_lock;
};

}  // namespace

std::unique_ptr<IIdleInhibitor> MakeLogindInhibitor() {
    const QDBusConnection bus = QDBusConnection::systemBus();
    // The lock comes back as a file descriptor, which some transports cannot carry.
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        return nullptr;
    }
    if (!DBusServiceAnswers(bus, kService, kPath))
        return nullptr;
    return std::make_unique<CLogindInhibitor>();
}
