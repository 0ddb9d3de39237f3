// A cached feed's title, as the scan reads it, for lists written elsewhere.
#include <cstdio>

#include "app/QuillonDlg.h"
#include "episodes/FeedTags.h"
#include "platform/DeviceFiles.h"
#include "platform/Text.h"

// The file is found by the feed's position in the list: index 2 reads "podcast\2.txt". The result
// is empty when that file cannot be opened or no line has a title.
CString CQuillonDlg::CachedFeedTitle(int feedIndex) const {
    CString name;
    name.Format("podcast\\%d.txt", feedIndex);
    std::FILE* file = OpenDeviceFile(Narrow(m_strRoot + name), "r");
    if (file == nullptr)
        return CString();
    CFeedDecoder decoder(PeekFeedEncoding(file));
    CLineReader reader(file);
    CString title;
    bool found = false;
    // Stops at the first line with the tag, even if its title is empty, so later titles are not
    // considered.
    while (!found && !reader.AtEnd() && reader.Read()) {
        CString line = decoder.Widen(reader.Line());
        CString text;
        found = FindTitle(line, text);
        if (found)
            title = text;
    }
    std::fclose(file);
    return title;
}
