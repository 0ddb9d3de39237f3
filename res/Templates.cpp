// The dialog templates, as the resource script would give them: ID, kind,
// text, rectangle in dialog units, style word.
#include "platform/DialogTemplate.h"
#include "res/resource.h"

namespace {

using K = ControlKind;

const DialogTemplate kMainDialog{
    IDD_QUILLON_DIALOG,
    "Quillon",
    "Tahoma",
    8,
    0,
    0,
    163,
    158,
    0x90c00040,
    0x80040000,
    {
        {K::PushButton, IDC_PODCAST, "podcast", 92, 88, 64, 22, 0x50010000},
        {K::Edit, IDC_STATUS, "", 7, 100, 149, 12, 0x58010080, "Status"},
        {K::Edit, IDC_FEED_URL, "", 7, 60, 113, 14, 0x508100c4, "Feed URL"},
        {K::ListBox, IDC_FEED_LIST, "", 7, 3, 149, 27, 0x50b10101, "Feed list"},
        {K::PushButton, IDC_ADD_FEED, "+", 124, 60, 9, 7, 0x50010000},
        {K::PushButton, IDC_REMOVE_FEED, "-", 124, 68, 9, 7, 0x50010000},
        {K::PushButton, IDC_STOP, "STOP", 95, 84, 28, 9, 0x40010000},
        {K::Edit, IDC_MAX_SIZE, "", 52, 86, 31, 12, 0x50812080, "Max Size"},
        {K::StaticText, IDC_STATIC, "Max Size(kb)", 7, 88, 43, 8, 0x50020000},
        {K::SipPref, IDC_STATIC, "", -10, -10, 6, 6, 0x40000000, "Input panel"},
        {K::ListBox, IDC_EPISODE_LIST, "", 7, 33, 149, 25, 0x50a10101, "Episode list"},
        {K::CheckBox, IDC_OFFLINE, "Offline", 9, 77, 36, 8, 0x50010003},
        {K::Picture, IDC_STATIC, "", 7, 114, 111, 47, 0x5000000e, "Quillon logo", IDB_LOGO},
        {K::PushButton, IDC_DIRECTORY, "|_|", 137, 60, 19, 16, 0x50010000},
        {K::CheckBox, IDC_SHARE, "I Share", 51, 75, 36, 12, 0x50010003},
    }};

const DialogTemplate kWelcomeDialog{
    IDD_WELCOME_DIALOG,
    "Dialog",
    "System",
    8,
    0,
    0,
    142,
    101,
    0x80c80080,
    0,
    {
        {K::PushButton, IDOK, "OK", 16, 70, 50, 14, 0x50010001},
        {K::Picture, IDC_STATIC, "", 7, 7, 86, 35, 0x5000000e, "Quillon logo", IDB_LOGO},
        {K::StaticText, IDC_STATIC, "Welcome to Quillon", 7, 45, 105, 11, 0x50000000},
        {K::StaticText, IDC_STATIC, "Press OK to create database", 26, 58, 101, 10, 0x50000000},
    }};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    switch (id) {
        case IDD_QUILLON_DIALOG:
            return &kMainDialog;
        case IDD_WELCOME_DIALOG:
            return &kWelcomeDialog;
        default:
            return nullptr;
    }
}
