#pragma once

#include <memory>

class QDBusConnection;

// One way of keeping the session from going idle. Used by one thread at a
// time; Release follows only an Acquire that returned true.
class IIdleInhibitor {
public:
    virtual ~IIdleInhibitor() = default;
    // Takes the hold; false when the service refused or did not answer.
    virtual bool Acquire() = 0;
    virtual void Release() = 0;
    virtual const char* Name() const = 0;
};

// The desktop's screensaver interface on the session bus; null when it does
// not answer.
std::unique_ptr<IIdleInhibitor> MakeScreenSaverInhibitor();
// logind's inhibitor locks on the system bus; null when logind does not
// answer or the bus cannot carry file descriptors.
std::unique_ptr<IIdleInhibitor> MakeLogindInhibitor();
// Holds nothing: for machines where neither answers.
std::unique_ptr<IIdleInhibitor> MakeNoIdleInhibitor();

// The first of the above whose service answers now; never null. Blocks for at
// most a couple of seconds when a bus is up but a service hangs.
std::unique_ptr<IIdleInhibitor> ChooseIdleInhibitor();

// True when `service` replies at `path` on `bus` within a short timeout.
bool DBusServiceAnswers(const QDBusConnection& bus, const char* service, const char* path);

// Every inhibitor call gives up after this, so a hung service cannot stall
// the thread that makes it for long.
constexpr int kInhibitorCallTimeoutMs = 2000;
