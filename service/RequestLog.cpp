#include "service/RequestLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace service {
namespace {

constexpr std::size_t kMaxLoggedPath = 200;

void AppendPrintable(std::string& line, std::string_view text) {
    for (char c : text.substr(0, kMaxLoggedPath)) {
        auto byte = static_cast<unsigned char>(c);
        line += byte > 0x20 && byte < 0x7F ? c : '?';
    }
    if (text.size() > kMaxLoggedPath)
        line += "...";
}

}  // namespace

void LogRequest(std::string_view method, std::string_view target, unsigned status,
                std::chrono::steady_clock::duration taken) {
    std::string line;
    line.reserve(96);
    AppendPrintable(line, method.empty() ? "-" : method);
    line += ' ';
    std::string_view path = target.substr(0, target.find('?'));
    AppendPrintable(line, path.empty() ? "-" : path);
    char tail[48];
    double ms = std::chrono::duration<double, std::milli>(taken).count();
    std::snprintf(tail, sizeof tail, " %u %.3f ms\n", status, ms);
    line += tail;
    // One write per line, so lines from several threads never interleave,
    // and no stdio lock for the serving threads to queue on.
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere to log to: serving goes on
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace service
