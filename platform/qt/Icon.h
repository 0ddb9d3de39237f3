/*
 * Gives the QIcon behind an HICON, an empty one for null.
 */
#pragma once

#include <QIcon>

#include "platform/Wnd.h"

struct IconHandle {
    QIcon icon;
};

inline QIcon IconOf(HICON handle) {
    return handle ? handle->icon : QIcon();
}
