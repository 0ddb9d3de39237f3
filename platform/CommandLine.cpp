#include "platform/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Qt consumes these before the program sees them.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",     "-qmljsdebugger",
    "-display",         "-geometry",           "-style",         "-stylesheet", "-session",
    "-qwindowgeometry", "-qwindowicon",        "-qwindowtitle"};
constexpr std::array<std::string_view, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb",
                                                      "-dograb", "-sync"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view arg) {
    return std::find(list.begin(), list.end(), arg) != list.end();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--root") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                line.error = "option --root needs a folder";
            } else {
                line.root = args[++i];
            }
        } else if (arg.rfind("--root=", 0) == 0) {
            line.root = arg.substr(7);
            if (line.root.empty())
                line.error = "option --root needs a folder";
        } else if (Contains(kQtOptionsWithValue, arg)) {
            ++i;
        } else if (Contains(kQtFlags, arg)) {
            // Qt's.
        } else if (!arg.empty() && arg[0] == '-') {
            line.error = "unknown option " + arg;
        } else {
            line.error = "unexpected argument " + arg;
        }
    }
    return line;
}

const char* UsageText() {
    return "Usage: quillon [--root DIR] [--help] [--version]\n"
           "\n"
           "A small podcast catcher.\n"
           "\n"
           "  --root DIR   keep the feed list, feeds and episodes under DIR\n"
           "               (default: $QUILLON_ROOT, else $XDG_DATA_HOME/quillon,\n"
           "               else ~/.local/share/quillon)\n"
           "  --help       show this help and exit\n"
           "  --version    show the version and exit\n";
}
