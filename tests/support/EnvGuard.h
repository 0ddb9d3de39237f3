#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Sets or removes one environment variable for a scope and puts back what was
// there before. Not for use while other threads read the environment.
class EnvGuard {
public:
    // Sets `name` to `value`, or removes it when `value` is std::nullopt.
    EnvGuard(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        Apply(value);
    }
    ~EnvGuard() { Apply(m_old); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    void Apply(const std::optional<std::string>& value) const {
        if (value) {
            setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

// No proxy from the machine's environment while it lives, so loopback
// requests go straight to the test's own servers.
class NoProxyEnvironment {
public:
    NoProxyEnvironment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            m_guards.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
        }
    }

private:
    std::vector<std::unique_ptr<EnvGuard>> m_guards;
};
