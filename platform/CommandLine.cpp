/*
 * Turns the argument list into a CommandLine in one pass from left to right that ends at the first
 * error. The program's own options are tried first, then Qt's, which are skipped, and what is left
 * must be a single feed URL. Combinations that exclude each other are checked after the pass, so
 * their order on the line does not matter. The list must not include the program's name, as
 * parsing starts at index 0.
 */
#include "platform/CommandLine.h"

#include "platform/FeedLink.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Qt consumes these before the program sees them.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",     "-qmljsdebugger",
    "-display",         "-geometry",           "-style",         "-stylesheet", "-session",
    "-qwindowgeometry", "-qwindowicon",        "-qwindowtitle"};
// These take no value; in the list above, one of them would swallow the argument after it.
constexpr std::array<std::string_view, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb",
                                                      "-dograb", "-sync"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view arg) {
    return std::find(list.begin(), list.end(), arg) != list.end();
}

}  // namespace

namespace {

// An option that takes a value, as "--name VALUE" or "--name=VALUE". Returns
// false when `args[i]` is not the option; moves `i` past a separate value.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name,
               std::string_view what, std::string& value, std::string& error) {
    const std::string& arg = args[i];
    if (arg == name) {
        // An empty separate value counts as missing, and i stays where it is.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = "option " + std::string(name) + " needs " + std::string(what);
        } else {
            value = args[++i];
        }
        // True even with an error set: the option was recognised, so the caller must not go on to
        // try the argument as something else.
        return true;
    }
    // The '=' must follow the name directly: "--root=/data" gives "/data", while "--rootless" is
    // not this option.
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        if (value.empty())
            error = "option " + std::string(name) + " needs " + std::string(what);
        return true;
    }
    return false;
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
        } else if (TakeValue(args, i, "--root", "a folder", line.root, line.error) ||
                   TakeValue(args, i, "--import-opml", "a file", line.importOpml, line.error) ||
                   TakeValue(args, i, "--export-opml", "a file", line.exportOpml, line.error)) {
            // taken
        } else if (Contains(kQtOptionsWithValue, arg)) {
            // Passes over the value so that it is not read as a feed URL or an unknown option.
            // When the value is missing, i runs past the end and the loop stops.
            ++i;
        } else if (Contains(kQtFlags, arg)) {
            // Qt's.
        } else if (!arg.empty() && arg[0] == '-') {
            line.error = "unknown option " + arg;
        } else if (line.feedUrl.empty() && IsFeedUrlArgument(arg)) {
            // Stored in its http or https form. Once feedUrl is filled, a further URL ends in the
            // error below.
            line.feedUrl = FeedUrlOfLink(CString::FromUtf8(arg)).ToUtf8();
        } else {
            line.error = "unexpected argument " + arg;
        }
    }
    // Both checks leave an error from the pass alone, so the user sees the first one.
    if (line.error.empty() && !line.importOpml.empty() && !line.exportOpml.empty())
        line.error = "options --import-opml and --export-opml cannot be combined";
    if (line.error.empty() && !line.feedUrl.empty() &&
        (!line.importOpml.empty() || !line.exportOpml.empty()))
        line.error = "a feed URL cannot be combined with --import-opml or --export-opml";
    return line;
}

// Fixed text: a change to the options in ParseCommandLine or to the folder order in DeviceFiles
// has to be made here too.
const char* UsageText() {
    return "Usage: quillon [--root DIR] [--help] [--version]\n"
           "       quillon [--root DIR] URL\n"
           "       quillon [--root DIR] --import-opml FILE | --export-opml FILE\n"
           "\n"
           "A small podcast catcher.\n"
           "\n"
           "  --root DIR   keep the feed list, feeds and episodes under DIR\n"
           "               (default: $QUILLON_ROOT, else the last removable volume\n"
           "               under /media/$USER or /run/media/$USER, else\n"
           "               $XDG_DATA_HOME/quillon, else ~/.local/share/quillon)\n"
           "  --import-opml FILE\n"
           "               add the feeds of the OPML file FILE that the list lacks,\n"
           "               at its end (handed to the window when it runs)\n"
           "  --export-opml FILE\n"
           "               write the feed list to FILE as OPML 2.0\n"
           "  URL          subscribe to the feed URL (http, https, or a feed:, itpc:,\n"
           "               pcast: or podcast: link): add it to the list unless it is\n"
           "               there, and select it (handed to the window when it runs)\n"
           "  --help       show this help and exit\n"
           "  --version    show the version and exit\n";
}
