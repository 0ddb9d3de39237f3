#pragma once

#include "platform/Wnd.h"

class QWidget;

// The Qt widget behind a window or control, for the layer itself and for
// tests, benchmarks and tools that drive or picture it. Null for null.
inline QWidget* WidgetOf(const CWnd* wnd) {
    return wnd ? wnd->m_widget : nullptr;
}
inline QWidget* WidgetOf(const CWnd& wnd) {
    return wnd.m_widget;
}
