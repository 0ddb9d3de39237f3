/*
 * Runs ParseCommandLine over tables of argument lists and compares the fields of the returned
 * CommandLine with what each row expects. The first table covers the data folder, help and version
 * options, the second the OPML options with their exact error texts, and a last check makes sure
 * that a message names the option it is about.
 */
#include <gtest/gtest.h>

#include "platform/CommandLine.h"

namespace {

TEST(ParseCommandLine, Cases) {
    struct Case {
        std::vector<std::string> args;
        std::string root;
        bool help;
        bool version;
        bool error;
    };
    // "-platform" has to take "offscreen" with it, since a free word such as "stray" is an error.
    // A single dash is not enough to be let through: "-x" still fails.
    const Case cases[] = {
        {{}, "", false, false, false},
        {{"--root", "/tmp/q"}, "/tmp/q", false, false, false},
        {{"--root=/tmp/q r"}, "/tmp/q r", false, false, false},
        {{"--help"}, "", true, false, false},
        {{"-h"}, "", true, false, false},
        {{"--version"}, "", false, true, false},
        {{"-platform", "offscreen", "--root", "d"}, "d", false, false, false},
        {{"-reverse"}, "", false, false, false},
        {{"--root"}, "", false, false, true},
        {{"--root="}, "", false, false, true},
        {{"--bogus"}, "", false, false, true},
        {{"-x"}, "", false, false, true},
        {{"stray"}, "", false, false, true},
    };
    for (const Case& c : cases) {
        CommandLine line = ParseCommandLine(c.args);
        // The whole argument list labels a failure, because the first row has no args[0] to show.
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(line.root, c.root) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(line.version, c.version) << shown;
        EXPECT_EQ(!line.error.empty(), c.error) << shown;
    }
}

TEST(ParseCommandLine, OpmlFiles) {
    struct Case {
        std::vector<std::string> args;
        std::string importOpml;
        std::string exportOpml;
        std::string error;
    };
    // When both options are given, both names are filled in beside the error, so a caller has to
    // look at error before acting on either.
    const Case cases[] = {
        {{"--import-opml", "subs.opml"}, "subs.opml", "", ""},
        {{"--export-opml=out put.opml", "--root", "d"}, "", "out put.opml", ""},
        {{"--import-opml"}, "", "", "option --import-opml needs a file"},
        {{"--export-opml="}, "", "", "option --export-opml needs a file"},
        {{"--import-opml", "a", "--export-opml", "b"},
         "a",
         "b",
         "options --import-opml and --export-opml cannot be combined"},
        {{"--import-opmlx"}, "", "", "unknown option --import-opmlx"},
    };
    for (const Case& c : cases) {
        CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.importOpml, c.importOpml) << c.args[0];
        EXPECT_EQ(line.exportOpml, c.exportOpml) << c.args[0];
        EXPECT_EQ(line.error, c.error) << c.args[0];
    }
}

TEST(ParseCommandLine, ErrorNamesTheOption) {
    EXPECT_NE(ParseCommandLine({"--bogus"}).error.find("--bogus"), std::string::npos);
}

}  // namespace
