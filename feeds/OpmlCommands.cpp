// Subscriptions to and from other podcast programs, as OPML.
#include "feeds/OpmlCommands.h"

#include <algorithm>
#include <cstdio>

#include "app/QuillonApp.h"
#include "app/QuillonDlg.h"
#include "platform/FeedLink.h"
#include "platform/Opml.h"
#include "platform/WinApp.h"
#include "res/resource.h"

namespace {

void Report(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName().ToUtf8().c_str(), text.c_str());
}

std::vector<CString> ListedFeeds(CQuillonDlg& dlg) {
    std::vector<CString> feeds;
    CListBox* list = dlg.GetListBox(IDC_FEED_LIST);
    for (int i = 0; i < list->GetCount(); ++i)
        feeds.push_back(list->GetText(i));
    return feeds;
}

// The main window as the program opens it, feed list loaded, though nobody
// sees it (a command run is offscreen).
struct LoadedWindow {
    CQuillonDlg dlg;
    bool open = false;
    ~LoadedWindow() {
        if (open)
            dlg.DestroyWindow();
    }
};

// False, reported, when the window cannot be built or its feed list could
// not be read: nothing may then be saved over that list.
bool Load(LoadedWindow& window) {
    int before = AfxCommandRunReports();
    window.open = window.dlg.Create() != FALSE;
    if (!window.open) {
        Report("cannot open the feed list");
        return false;
    }
    // Whatever went wrong while loading has been reported already.
    return AfxCommandRunReports() == before;
}

}  // namespace

std::vector<CString> FeedsNotListed(const std::vector<CString>& listed,
                                    const std::vector<CString>& candidates) {
    std::vector<CString> added;
    // A line break would split the entry in two when the list is saved.
    auto isFeed = [](const CString& url) {
        return !url.IsEmpty() && std::none_of(url.Str().begin(), url.Str().end(),
                                              [](char16_t c) { return c < 0x20 || c == 0x7F; });
    };
    auto held = [&](const CString& url) {
        return std::find(listed.begin(), listed.end(), url) != listed.end() ||
               std::find(added.begin(), added.end(), url) != added.end();
    };
    for (const CString& url : candidates) {
        if (isFeed(url) && !held(url))
            added.push_back(url);
    }
    return added;
}

int CQuillonDlg::AddFeeds(const std::vector<CString>& urls) {
    std::vector<CString> wanted;
    for (const CString& url : urls)
        wanted.push_back(FeedUrlOfLink(url));
    std::vector<CString> added = FeedsNotListed(ListedFeeds(*this), wanted);
    if (added.empty())
        return 0;
    CListBox* list = GetListBox(IDC_FEED_LIST);
    for (const CString& url : added)
        list->InsertString(-1, url);
    SaveFeedList();
    return static_cast<int>(added.size());
}

int CQuillonApp::ImportOpml(const std::string& path) {
    // The file is read before anything else, so a broken one changes nothing.
    std::vector<COpmlFeed> outlines;
    std::string error;
    bool wellFormed = true;
    if (!ReadOpmlFile(path, outlines, error, &wellFormed)) {
        Report(error);
        return 1;
    }
    // A list read leniently says so, in the one line the import prints.
    std::string lenient;
    if (!wellFormed) {
        lenient = std::to_string(outlines.size()) + " feeds read from " + path +
                  ", which is not well-formed XML (" + error.substr(path.size() + 2) + "): ";
    }
    std::vector<CString> urls;
    // Subscribe links count as the URLs they stand for.
    for (const COpmlFeed& outline : outlines)
        urls.push_back(FeedUrlOfLink(outline.url));
    const int distinct = static_cast<int>(FeedsNotListed({}, urls).size());

    // A running window holds the list and saves it whole: it must add them.
    switch (AfxHandFeedsToRunningInstance(urls)) {
        case FeedHandOff::kTaken:
            std::printf(
                "%s%d feeds handed to the running window, which adds those its list lacks\n",
                lenient.c_str(), distinct);
            return 0;
        case FeedHandOff::kBusy:
            Report("the running window cannot take the feeds now; try again once it shows");
            return 1;
        case FeedHandOff::kNoInstance:
            break;
    }

    LoadedWindow window;
    if (!Load(window))
        return 1;
    int before = AfxCommandRunReports();
    int added = window.dlg.AddFeeds(urls);
    if (AfxCommandRunReports() != before)
        return 1;
    std::printf("%s%d feeds added, %d already in the list\n", lenient.c_str(), added,
                distinct - added);
    return 0;
}

int CQuillonApp::ExportOpml(const std::string& path) {
    LoadedWindow window;
    if (!Load(window))
        return 1;
    std::vector<COpmlFeed> feeds;
    const std::vector<CString> listed = ListedFeeds(window.dlg);
    for (size_t i = 0; i < listed.size(); ++i) {
        // The title the last refresh brought, so the next program shows
        // names rather than addresses.
        if (!listed[i].IsEmpty())
            feeds.push_back({listed[i], window.dlg.CachedFeedTitle(static_cast<int>(i))});
    }
    std::string error;
    if (!WriteOpmlFile(path, feeds, error)) {
        Report(error);
        return 1;
    }
    return 0;
}
