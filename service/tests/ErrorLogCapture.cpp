/*
 * Swaps standard error for a file over the object's life and reads the log back from it. The
 * constructor keeps a duplicate of the old descriptor in saved_, which the destructor puts back;
 * the readers flush the log first, then reopen the file by path.
 */
#include "service/tests/ErrorLogCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "service/RequestLog.h"

ErrorLogCapture::ErrorLogCapture(const std::string& path) : path_(path) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    int saved = dup(STDERR_FILENO);
    if (saved >= 0 && dup2(file, STDERR_FILENO) == STDERR_FILENO)
        saved_ = saved;
    else if (saved >= 0)
        close(saved);
    close(file);
}

ErrorLogCapture::~ErrorLogCapture() {
    if (saved_ < 0)
        return;
    // Flushed before the switch back, or queued lines would land on the restored descriptor.
    service::ErrorLog().Flush(std::chrono::seconds(5));
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

std::string ErrorLogCapture::Logged() const {
    service::ErrorLog().Flush(std::chrono::seconds(5));
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ErrorLogCapture::WaitFor(const std::string& line) const {
    for (int i = 0; i < 500; ++i) {
        if (Logged().find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
