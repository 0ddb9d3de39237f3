/*
 * Converts UTF-16 text between CString and QString, passing lengths rather than relying on a
 * terminator.
 */
#pragma once

#include <QString>

#include "platform/CString.h"

inline QString ToQString(const CString& text) {
    return QString::fromUtf16(text.GetString(), text.GetLength());
}

inline CString FromQString(const QString& text) {
    return CString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int>(text.size()));
}
