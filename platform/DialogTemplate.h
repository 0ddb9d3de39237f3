#pragma once

#include <vector>

#include "platform/Types.h"

// A dialog template as data: what the dialog base builds a window from.
// Rectangles are in dialog units of the template's font; the style words keep
// the classic Win32 bit values so a template reads like a resource script.

enum class ControlKind {
    PushButton,
    CheckBox,
    Edit,
    ListBox,
    ComboBox,
    StaticText,
    Picture,
    SipPref
};

// Window and control style bits. The builder acts on those marked *; the
// others keep a template complete as the resource script states it.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;   // *
constexpr DWORD WS_DISABLED = 0x08000000;  // *
constexpr DWORD WS_BORDER = 0x00800000;    // *
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_CAPTION = WS_BORDER | WS_DLGFRAME;
constexpr DWORD WS_VSCROLL = 0x00200000;  // *
constexpr DWORD WS_HSCROLL = 0x00100000;  // *
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;  // *
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;  // *
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD ES_CENTER = 0x0001;  // *
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NUMBER = 0x2000;  // *
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;  // *
constexpr DWORD SS_BITMAP = 0x000e;
// Extended styles.
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;  // *
constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000;

constexpr int IDC_STATIC = -1;

// How a control follows a window that is larger than its template, as MFC's
// dynamic layout has it: of the growth in width and in height, the share in
// percent (0-100) by which the control moves (moveX, moveY) and by which it
// stretches (sizeX, sizeY). The default stays put at its template size.
struct ControlLayout {
    int moveX = 0;
    int moveY = 0;
    int sizeX = 0;
    int sizeY = 0;
    // The control's height in dialog units where a desktop window gives it
    // another than its template rectangle's (a button sized for a finger);
    // 0 keeps the template's.
    int cy = 0;
};

struct ControlTemplate {
    ControlKind kind;
    int id;
    const char* text;  // Windows-1252; for a picture, unused
    int x, y, cx, cy;
    DWORD style;
    // What a screen reader calls a control that shows no text of its own, or
    // only a sign; a push button shows it as its tool tip too.
    const char* accessibleName = nullptr;
    int bitmapId = 0;                         // pictures
    std::vector<const char*> initialItems{};  // combo boxes: the template's init data
    ControlLayout layout{};
    // What hovering the control tells, where its text cannot (Windows-1252).
    const char* toolTip = nullptr;
};

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontName;
    int pointSize;
    int x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
    std::vector<ControlTemplate> controls;  // template order, which is tab order
    // The size the window opens at, in dialog units, when it should open
    // larger than the template (which is its smallest size); 0 opens at the
    // template's size. Capped by the screen's free area.
    int openCx = 0;
    int openCy = 0;
};

// What the application brings that the platform cannot name: its dialog
// templates and its compiled-in Qt resources (the resource compiler's
// registration function). Given once at start, before the first window;
// AfxInitResources then hands the resources to Qt.
struct AppResources {
    const DialogTemplate* (*findTemplate)(int id) = nullptr;
    int (*registerQtResources)() = nullptr;
};
void AfxRegisterResources(const AppResources& resources);

// The application's template of that ID, or null (also before it registered).
const DialogTemplate* FindDialogTemplate(int id);
