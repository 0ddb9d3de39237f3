// The two tags the feed scan looks for, in one line read of any content.
#include "episodes/FeedTags.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Text.h"

namespace {

void CheckLine(const CString& line) {
    CString title("unset");
    bool hasTitle = FindTitle(line, title);
    FUZZ_CHECK(!hasTitle || line.Find("<title>") >= 0, "a title needs its tag");
    FUZZ_CHECK(hasTitle || title == CString("unset"), "no tag, no change");
    // Decoding never lengthens: every reference is longer than its value.
    FUZZ_CHECK(!hasTitle || title.GetLength() <= line.GetLength(), "title within the line");

    CString url("unset");
    bool hasEnclosure = FindEnclosure(line, url);
    FUZZ_CHECK(!hasEnclosure || line.Find("<enclosure") >= 0, "an enclosure needs its tag");
    FUZZ_CHECK(!hasEnclosure || url.GetLength() <= line.GetLength(), "url within the line");

    CString decoded = DecodeEntities(line);
    FUZZ_CHECK(decoded.GetLength() <= line.GetLength(), "decoding never lengthens");
    FUZZ_CHECK(line.Find(u'&') >= 0 || decoded == line, "nothing to decode, nothing changes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = Bytes(data, size);
    CheckLine(WidenAnsi(bytes));
    CheckLine(CString::FromUtf8(bytes));
    return 0;
}
