#pragma once

#include <string>

// While it lives, standard error, where the service's error log goes, is a
// file of its own; restored at the end, also when a test fails first.
class ErrorLogCapture {
public:
    explicit ErrorLogCapture(const std::string& path);
    ~ErrorLogCapture();
    ErrorLogCapture(const ErrorLogCapture&) = delete;
    ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

    // Whether standard error went to the file.
    bool Capturing() const { return saved_ >= 0; }
    // Everything logged so far, once the log's thread has written it.
    std::string Logged() const;
    // Waits up to 10 s for `line` to be logged.
    bool WaitFor(const std::string& line) const;

private:
    std::string path_;
    int saved_ = -1;
};
