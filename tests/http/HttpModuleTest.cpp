#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "platform/detail/HttpModule.h"

// Loading the HTTP module: found from the program's folder, and every way a
// wrong file can be in its place refused with a reason.
namespace {

TEST(HttpModule, FoundFromTheProgramsFolderAndWorks) {
    EXPECT_EQ(HttpModulePath(), HTTP_MODULE);
    const HttpModuleLoad load = LoadHttpModule(HttpModulePath());
    ASSERT_NE(load.api, nullptr) << load.error;
    EXPECT_EQ(load.api->version, kHttpModuleVersion);
    URL_COMPONENTS parts;
    ASSERT_TRUE(load.api->crackUrl("http://127.0.0.1:8080/feed.xml", parts));
    EXPECT_EQ(parts.port, 8080);
    EXPECT_EQ(parts.urlPath, CString("/feed.xml"));
}

TEST(HttpModule, WrongFilesAreRefusedWithAReason) {
    QTemporaryDir dir;
    const std::string text = dir.filePath("quillon-http.so").toStdString();
    std::ofstream(text) << "not a library\n";
    const std::string missing = dir.filePath("missing-http.so").toStdString();
    struct Case {
        const char* name;
        std::string file;
        std::string reason;  // part of the error
    };
    const Case cases[] = {
        {"missing", missing, "missing-http.so"},
        {"not a library", text, text},
        {"a library without the entry", ZLIB, "is not an HTTP module of this program"},
        {"another build's module", STALE_HTTP_MODULE, "belongs to another build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpModuleLoad load = LoadHttpModule(c.file);
        EXPECT_EQ(load.api, nullptr);
        EXPECT_NE(load.error.find(c.reason), std::string::npos) << load.error;
    }
}

}  // namespace
