/*
 * Turns command-line arguments into Options, or into one error message. A table maps the name of
 * each option that takes a value to a parser that checks the value and writes it straight into its
 * field; plain switches are handled before the lookup. Parsing stops at the first bad argument,
 * with the earlier ones already stored, so callers must look at the error before using the
 * options. Help and version merely set a flag, so a later mistake is still reported.
 */
#include "service/Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace service {
namespace {

// The whole text must be digits: from_chars skips no blanks and takes no sign for an unsigned
// type, and the end check refuses "10x". `out` may already hold a number above `max` when this
// returns false, so callers parse into a local first.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// `out` changes only on success. The upper bound, one day, also keeps the conversion to an integer
// in range.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
        return false;
    // Rounding up keeps a tiny positive time from becoming zero: 0.0001 seconds is 0.1 ms and is
    // stored as 1 ms.
    out = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    return true;
}

// Zero is accepted here, unlike in ParseSeconds, and infinity and NaN are refused. `out` is
// written before the checks, so after a false return it holds the rejected number.
bool ParseRate(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out) && out >= 0 && out <= 1e9;
}

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8642" gives host
// "::1" and port 8642. Both outputs are written together at the end, so a bad port leaves the host
// as it was.
bool ParseListen(const std::string& text, std::string& host, unsigned short& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        // Three characters are the least that leave something between the brackets; "[]" is
        // refused.
        if (h.size() < 3 || h.back() != ']')
            return false;
        h = h.substr(1, h.size() - 2);
    }
    unsigned long long p = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 65535, p))
        return false;
    host = h;
    port = static_cast<unsigned short>(p);
    return true;
}

}  // namespace

// The defaults quoted here are plain text, not taken from the fields. A change to Limits, such as
// readTimeout's 10000 ms shown as 10, has to be repeated here.
std::string Usage() {
    return "Usage: quillon-directory [OPTION]...\n"
           "Serve the Quillon podcast directory and record usage reports.\n"
           "\n"
           "  --listen HOST:PORT        address to listen on (default 127.0.0.1:8642)\n"
           "  --db PATH                 SQLite database (default\n"
           "                            $XDG_DATA_HOME/quillon-directory/directory.db)\n"
           "  --db CONNINFO             PostgreSQL database shared by several instances:\n"
           "                            postgresql://USER@HOST/DB or \"host=H dbname=DB\";\n"
           "                            the password from PGPASSWORD or ~/.pgpass\n"
           "  --threads N               threads serving requests (default: one per CPU)\n"
           "  --import FILE.opml        add the feeds of an OPML file as reports, then exit\n"
           "  --check-store             check every index of the SQLite database at start,\n"
           "                            not only its pages\n"
           "  --verify on|off           fetch reported feeds and list only podcast feeds\n"
           "                            that answer (default on)\n"
           "  --allow-private-feeds     take reports of feeds on loopback or private\n"
           "                            networks and fetch them (closed networks, tests)\n"
           "  --max-header-bytes N      largest request header (default 8192)\n"
           "  --read-timeout SECONDS    to receive a request header or send a reply (10)\n"
           "  --idle-timeout SECONDS    a kept-alive connection waits for its next request (30)\n"
           "  --keepalive-requests N    requests on one connection before it closes (1000)\n"
           "  --max-connections N       open connections (default: as many as the\n"
           "                            descriptor limit allows); at the cap the one\n"
           "                            waiting longest without a request is closed\n"
           "  --max-waiting-per-address N\n"
           "                            connections from one address (IPv6: /64) without\n"
           "                            a complete request, 0 for no cap (512)\n"
           "  --backlog N               listen backlog (default: the system's largest)\n"
           "  --report-rate N           reports per second from one address, 0 for no limit (10)\n"
           "  --report-burst N          reports one address may send at once (60)\n"
           "  --help                    show this help and exit\n"
           "  --version                 show the version and exit\n";
}

// XDG_DATA_HOME counts only as an absolute path; a relative or empty one falls through to HOME.
// With neither usable the path is relative to the working directory. This only builds the path and
// creates no directory.
std::string DefaultDatabasePath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return base + "/quillon-directory/directory.db";
}

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Makes a parser for a count from 1 to `max`. Zero is refused because some of these fields use
    // it for "no cap" or "the system's largest", which is what leaving the option out gives. `max`
    // must fit the field's type, or the cast would change the number. The parser keeps a reference
    // to the field, so it must not outlive `parsed`.
    auto count = [](unsigned long long max, auto& field) {
        return [max, &field](const std::string& v) {
            unsigned long long n = 0;
            if (!ParseUnsigned(v, max, n) || n == 0)
                return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return true;
        };
    };
    // The parsers refer to `o`, so they act on the result being built. Where a lambda has a comma
    // expression, the assignment happens only after the check has passed, and the `true` after it
    // reports success.
    const std::map<std::string, std::function<bool(const std::string&)>> valued = {
        {"--listen", [&](const std::string& v) { return ParseListen(v, o.host, o.port); }},
        {"--db", [&](const std::string& v) { return !v.empty() && (o.database = v, true); }},
        {"--import", [&](const std::string& v) { return !v.empty() && (o.importFile = v, true); }},
        {"--threads", count(1024, o.threads)},
        {"--verify",
         [&](const std::string& v) {
             if (v != "on" && v != "off")
                 return false;
             o.verify = v == "on";
             return true;
         }},
        {"--max-header-bytes", count(1 << 20, o.limits.maxHeaderBytes)},
        {"--keepalive-requests", count(1u << 31, o.limits.requestsPerConnection)},
        {"--max-connections", count(1u << 24, o.limits.maxConnections)},
        {"--backlog", count(1u << 30, o.limits.backlog)},
        {"--max-waiting-per-address",
         [&](const std::string& v) {
             // Does not go through `count`, because 0 is a meaningful value here: no cap.
             unsigned long long n = 0;
             return ParseUnsigned(v, 1u << 24, n) && (o.limits.maxWaitingPerAddress = n, true);
         }},
        {"--read-timeout",
         [&](const std::string& v) { return ParseSeconds(v, o.limits.readTimeout); }},
        {"--idle-timeout",
         [&](const std::string& v) { return ParseSeconds(v, o.limits.idleTimeout); }},
        {"--report-rate", [&](const std::string& v) { return ParseRate(v, o.reportsPerSecond); }},
        {"--report-burst",
         [&](const std::string& v) { return ParseRate(v, o.reportBurst) && o.reportBurst >= 1; }},
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A copy, since the part from "=" on may be cut off below.
        std::string name = arguments[i];
        if (name == "--help") {
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        if (name == "--check-store") {
            o.checkStore = true;
            continue;
        }
        if (name == "--allow-private-feeds") {
            o.allowPrivateFeeds = true;
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first "=", so the value may hold more of them: "--db=host=H dbname=DB"
        // gives "host=H dbname=DB". The switches above are matched whole, so "--help=x" gets here
        // and ends as an unknown option.
        if (auto eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto option = valued.find(name);
        if (option == valued.end()) {
            parsed.error = "unknown option " + name;
            return parsed;
        }
        // "--db=" has a value, though an empty one, so it goes to the parser and is refused there
        // instead of taking the next argument.
        if (!value) {
            if (i + 1 == arguments.size()) {
                parsed.error = name + " needs a value";
                return parsed;
            }
            // The next argument is taken as it stands, even if it begins with dashes; advancing
            // `i` keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        // The parser has stored the value by the time it returns true, so an option given twice
        // keeps the later value.
        if (!option->second(*value)) {
            parsed.error = "bad value for " + name + ": " + *value;
            return parsed;
        }
    }
    return parsed;
}

}  // namespace service
