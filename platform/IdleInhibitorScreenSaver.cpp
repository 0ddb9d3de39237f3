/*
 * Keeps the session from going idle through the ScreenSaver service on the session bus. Inhibit
 * returns a number, which Acquire stores and Release hands back to end that same inhibition. The
 * factory returns null when the service does not answer.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include "platform/detail/IdleInhibitor.h"

namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";

QDBusMessage Call(const char* method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

class CScreenSaverInhibitor final : public IIdleInhibitor {
public:
    bool Acquire() override {
        QDBusMessage call = Call("Inhibit");
        call << QStringLiteral("Quillon") << QStringLiteral("Downloading an episode");
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kInhibitorCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            return false;
        }
        bool ok = false;
        // If the argument does not convert, toUInt clears ok and yields 0, so the cookie is
        // meaningful only after Acquire returned true.
        m_cookie = reply.arguments().front().toUInt(&ok);
        return ok;
    }

    // Needs a successful Acquire first; CIdleHold ensures this by calling Release only while its
    // m_held is set.
    void Release() override {
        QDBusMessage call = Call("UnInhibit");
        call << m_cookie;
        // Waits for the reply so the call is on the wire even when the
        // process is about to end.
        QDBusConnection::sessionBus().call(call, QDBus::Block, kInhibitorCallTimeoutMs);
    }

    const char* Name() const override { return "screensaver"; }

private:
    uint m_cookie = 0;
};

}  // namespace

std::unique_ptr<IIdleInhibitor> MakeScreenSaverInhibitor() {
    if (!DBusServiceAnswers(QDBusConnection::sessionBus(), kService, kPath))
        return nullptr;
    return std::make_unique<CScreenSaverInhibitor>();
}
