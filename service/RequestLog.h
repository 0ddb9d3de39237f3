#pragma once

#include <chrono>
#include <string_view>

namespace service {

// One line on stderr per request: method, path without the query (whose
// values are the reporters' business), status, time taken. Bytes that could
// forge a line or a terminal sequence are shown as "?".
void LogRequest(std::string_view method, std::string_view target, unsigned status,
                std::chrono::steady_clock::duration taken);

}  // namespace service
