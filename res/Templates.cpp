// The dialog templates, as the resource script would give them: ID, kind,
// text, rectangle in dialog units, style flags; then what a screen reader
// calls a control without text of its own (or with a sign for a text), and
// how each control follows the window as it grows.
#include "res/Templates.h"

#include "res/resource.h"

namespace {

using K = ControlKind;

// The main window: the two lists share the extra height and widen with the
// window; what lies below them moves down with the bottom edge, the buttons
// on the right with the right edge too; the URL field and the status line
// widen. Two controls are shorter than their rectangles so nothing covers
// another: the "podcast" button has a desktop button's height rather than a
// finger's and ends above the status line; "I Share" ends where the Max Size
// field begins.
constexpr ControlLayout kTopList{.sizeX = 100, .sizeY = 50};
constexpr ControlLayout kLowerList{.moveY = 50, .sizeX = 100, .sizeY = 50};
constexpr ControlLayout kWide{.moveY = 100, .sizeX = 100};
constexpr ControlLayout kLeft{.moveY = 100};
constexpr ControlLayout kRight{.moveX = 100, .moveY = 100};
constexpr ControlLayout kPodcastButton{.moveX = 100, .moveY = 100, .cy = 11};
constexpr ControlLayout kShareBox{.moveY = 100, .cy = 11};

// The directory dialog: the podcast list takes all the growth, the status
// line and the buttons below it move down, the listing size stays by the
// list's right end.
constexpr ControlLayout kDirectoryList{.sizeX = 100, .sizeY = 100};
constexpr ControlLayout kByListEnd{.moveX = 100};

// A dialog with one message: its content stays together in the middle.
constexpr ControlLayout kCentred{.moveX = 50, .moveY = 50};

const std::vector<const char*> kNoItems;

// What the usage report sends, and to whom, in one sentence.
constexpr const char* kShareToolTip =
    "Needed to open the podcast directory. With every episode download, checked or not, "
    "the directory service is sent the feed's address (without user name or password) and "
    "its title, which the directory's public listing shows; never for a feed on this "
    "computer or your own network, nor for an address that carries a key, token or "
    "password.";

const DialogTemplate kMainDialog{
    .id = IDD_QUILLON_DIALOG,
    .caption = "Quillon",
    .fontName = "Tahoma",
    .pointSize = 8,
    .x = 0,
    .y = 0,
    .cx = 163,
    .cy = 158,
    .style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT,
    .exStyle = WS_EX_CAPTIONOKBTN | WS_EX_APPWINDOW,
    .controls =
        {
            {K::PushButton, IDC_PODCAST, "podcast", 92, 88, 64, 22,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP, nullptr, 0, kNoItems, kPodcastButton},
            {K::Edit, IDC_STATUS, "", 7, 100, 149, 12,
             WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | ES_AUTOHSCROLL, "Status", 0,
             kNoItems, kWide},
            {K::Edit, IDC_FEED_URL, "", 7, 60, 113, 14,
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
                 ES_AUTOHSCROLL,
             "Feed URL", 0, kNoItems, kWide},
            {K::ListBox, IDC_FEED_LIST, "", 7, 3, 149, 27,
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY |
                 LBS_NOINTEGRALHEIGHT,
             "Feed list", 0, kNoItems, kTopList},
            {K::PushButton, IDC_ADD_FEED, "+", 124, 60, 9, 7, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
             "Add feed", 0, kNoItems, kRight},
            {K::PushButton, IDC_REMOVE_FEED, "-", 124, 68, 9, 7, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
             "Remove feed", 0, kNoItems, kRight},
            {K::PushButton, IDC_STOP, "STOP", 95, 84, 28, 9, WS_CHILD | WS_TABSTOP, nullptr, 0,
             kNoItems, kRight},
            {K::Edit, IDC_MAX_SIZE, "", 52, 86, 31, 12,
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL,
             "Max Size", 0, kNoItems, kLeft},
            {K::StaticText, IDC_STATIC, "Max Size(kb)", 7, 88, 43, 8,
             WS_CHILD | WS_VISIBLE | WS_GROUP, nullptr, 0, kNoItems, kLeft},
            {K::SipPref, IDC_STATIC, "", -10, -10, 6, 6, WS_CHILD, "Input panel"},
            {K::ListBox, IDC_EPISODE_LIST, "", 7, 33, 149, 25,
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY |
                 LBS_NOINTEGRALHEIGHT,
             "Episode list", 0, kNoItems, kLowerList},
            {K::CheckBox, IDC_OFFLINE, "Offline", 9, 77, 36, 8,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, 0, kNoItems, kLeft},
            {K::Picture, IDC_STATIC, "", 7, 114, 111, 47, WS_CHILD | WS_VISIBLE | SS_BITMAP,
             "Quillon logo", IDB_LOGO, kNoItems, kLeft},
            {K::PushButton, IDC_DIRECTORY, "|_|", 137, 60, 19, 16,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Podcast directory", 0, kNoItems, kRight},
            {K::CheckBox, IDC_SHARE, "I Share", 51, 75, 36, 12,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, 0, kNoItems, kShareBox,
             kShareToolTip},
        },
    // Opens wide enough for the default feeds' URLs and the longest status
    // texts, and with room for a few more feeds and episodes.
    .openCx = 260,
    .openCy = 200};

const DialogTemplate kWelcomeDialog{
    .id = IDD_WELCOME_DIALOG,
    .caption = "Dialog",
    .fontName = "System",
    .pointSize = 8,
    .x = 0,
    .y = 0,
    .cx = 142,
    .cy = 101,
    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    .exStyle = 0,
    .controls = {
        {K::PushButton, IDOK, "OK", 16, 70, 50, 14,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, nullptr, 0, kNoItems, kCentred},
        {K::Picture, IDC_STATIC, "", 7, 7, 86, 35, WS_CHILD | WS_VISIBLE | SS_BITMAP,
         "Quillon logo", IDB_LOGO, kNoItems, kCentred},
        {K::StaticText, IDC_STATIC, "Welcome to Quillon", 7, 45, 105, 11, WS_CHILD | WS_VISIBLE,
         nullptr, 0, kNoItems, kCentred},
        {K::StaticText, IDC_STATIC, "Press OK to create database", 26, 58, 101, 10,
         WS_CHILD | WS_VISIBLE, nullptr, 0, kNoItems, kCentred},
    }};

const DialogTemplate kBiblioDialog{
    .id = IDD_BIBLIO_DIALOG,
    .caption = "Connected to Veltara biblio",
    .fontName = "MS Sans Serif",
    .pointSize = 8,
    .x = 0,
    .y = 0,
    .cx = 206,
    .cy = 172,
    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    .exStyle = 0,
    .controls =
        {
            {K::ListBox, IDC_BIBLIO_TITLES, "", 7, 46, 149, 75,
             WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY |
                 LBS_NOINTEGRALHEIGHT,
             "Podcasts", 0, kNoItems, kDirectoryList},
            {K::PushButton, IDC_BIBLIO_ADD, "ADD", 18, 142, 20, 8,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP, nullptr, 0, kNoItems, kLeft},
            {K::Edit, IDC_BIBLIO_STATUS, "", 7, 125, 192, 14,
             WS_CHILD | WS_VISIBLE | WS_DISABLED | ES_CENTER | ES_AUTOHSCROLL, "Status", 0,
             kNoItems, kWide},
            {K::ListBox, IDC_BIBLIO_URLS, "", 7, 75, 150, 31,
             WS_CHILD | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, "Feed URLs", 0, kNoItems,
             kDirectoryList},
            {K::Picture, IDC_STATIC, "", 3, 7, 61, 21, WS_CHILD | WS_VISIBLE | SS_BITMAP,
             "Quillon logo", IDB_LOGO_SMALL},
            {K::PushButton, IDC_BIBLIO_CANCEL, "Cancel", 42, 142, 26, 8,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP, nullptr, 0, kNoItems, kLeft},
            // The height is the dropped-down list's; the box itself is one line.
            {.kind = K::ComboBox,
             .id = IDC_BIBLIO_COUNT,
             .text = "",
             .x = 108,
             .y = 7,
             .cx = 49,
             .cy = 70,
             .style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT,
             .accessibleName = "Listing size",
             .initialItems = {"Last 10", "Last 20", "Last 50", "All"},
             .layout = kByListEnd},
        },
    // The template's list holds 7 of the 10 podcasts it opens on; it opens
    // tall enough for all of them and a horizontal scroll bar.
    .openCx = 230,
    .openCy = 196};

}  // namespace

const DialogTemplate* QuillonTemplate(int id) {
    switch (id) {
        case IDD_QUILLON_DIALOG:
            return &kMainDialog;
        case IDD_BIBLIO_DIALOG:
            return &kBiblioDialog;
        case IDD_WELCOME_DIALOG:
            return &kWelcomeDialog;
        default:
            return nullptr;
    }
}
