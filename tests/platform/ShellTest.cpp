/*
 * Checks which file names IsAudioOrVideoFile takes for media, using a table of paths with the
 * program's backslashes and the answer expected for each.
 */
#include <gtest/gtest.h>

#include "platform/Shell.h"

namespace {

TEST(IsAudioOrVideoFile, ByTheSharedMimeDatabase) {
    struct Case {
        const char* path;
        bool media;
    };
    // No file is created here, so the name has to decide. Case does not matter, a name without an
    // extension is refused, and the last extension counts: "0_0.mp3.exe" is no media.
    const Case cases[] = {
        {"\\podcast\\0_0.mp3", true},      {"\\podcast\\0_0.m4a", true},
        {"\\podcast\\0_0.aac", true},      {"\\podcast\\0_0.ogg", true},
        {"\\podcast\\0_0.oga", true},      {"\\podcast\\0_0.opus", true},
        {"\\podcast\\0_0.wav", true},      {"\\podcast\\0_0.flac", true},
        {"\\podcast\\0_0.mp4", true},      {"\\podcast\\0_0.m4v", true},
        {"\\podcast\\0_0.webm", true},     {"\\podcast\\0_0.mov", true},
        {"\\podcast\\0_0.MP3", true},      {"\\podcast\\0_0.exe", false},
        {"\\podcast\\0_0.jar", false},     {"\\podcast\\0_0.desktop", false},
        {"\\podcast\\0_0.sh", false},      {"\\podcast\\0_0.txt", false},
        {"\\podcast\\0_0.html", false},    {"\\podcast\\0_0", false},
        {"\\podcast\\0_0.mp3.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAudioOrVideoFile(c.path), c.media) << c.path;
}

}  // namespace
