// Stands in for a download in a process of its own, so each test meets
// SystemIdleTimerReset on first use with the buses it chose. Commands on
// stdin, one a line:
//   start  reset as blocks arrive until "stop"; prints "many" after at least
//          10,000 resets spread over more than two seconds
//   stop   ends the resets, then prints "stopped"
//   quit   stops and exits with status 0
// With --without-application it never creates the application object.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/Power.h"

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Resetter {
public:
    void Start() {
        Stop();
        m_running = true;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~Resetter() { Stop(); }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        long count = 0;
        bool told = false;
        while (m_running) {
            SystemIdleTimerReset();
            ++count;
            if (!told && count >= 10000 && Clock::now() - start > std::chrono::seconds(2)) {
                told = true;
                Say("many");
            }
            // Roughly the pace of blocks on a fast link.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
    if (argc < 2 || std::string(argv[1]) != "--without-application") {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    Resetter resetter;
    Say("ready");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "start") {
            resetter.Start();
        } else if (command == "stop") {
            resetter.Stop();
            Say("stopped");
        } else if (command == "quit") {
            break;
        }
    }
    resetter.Stop();
    return 0;
}
