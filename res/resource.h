#pragma once

// Dialog templates
constexpr int IDD_QUILLON_DIALOG = 102;
constexpr int IDD_BIBLIO_DIALOG = 103;
constexpr int IDD_WELCOME_DIALOG = 132;

// Icon and bitmaps
constexpr int IDR_MAINFRAME = 128;
constexpr int IDB_LOGO = 129;
constexpr int IDB_LOGO_SMALL = 130;

// Controls of the main window (template 102)
constexpr int IDC_PODCAST = 1000;
constexpr int IDC_STATUS = 1001;
constexpr int IDC_FEED_URL = 1002;
constexpr int IDC_FEED_LIST = 1003;
constexpr int IDC_ADD_FEED = 1004;
constexpr int IDC_REMOVE_FEED = 1005;
constexpr int IDC_STOP = 1006;
constexpr int IDC_MAX_SIZE = 1007;
constexpr int IDC_EPISODE_LIST = 1008;
constexpr int IDC_OFFLINE = 1009;
constexpr int IDC_DIRECTORY = 1010;
constexpr int IDC_SHARE = 1012;

// Commands of the main window
constexpr int ID_UNDO_REMOVE = 32771;

// Controls of the directory dialog (template 103); several share a number
// with a main window control, so each has a name of its own.
constexpr int IDC_BIBLIO_ADD = 1000;
constexpr int IDC_BIBLIO_STATUS = 1001;
constexpr int IDC_BIBLIO_TITLES = 1003;
constexpr int IDC_BIBLIO_CANCEL = 1004;
constexpr int IDC_BIBLIO_URLS = 1008;
constexpr int IDC_BIBLIO_COUNT = 1013;
