#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// A template's font: the family it names where the system has it, else the
// application's own, at the template's size.
QFont TemplateFont(const char* family, int pointSize);

// The dialog-unit base of a font: its average character width across and its
// height down, in pixels. A dialog unit is a quarter of the first and an eighth
// of the second. Measured once per font and screen resolution and kept for
// every later dialog in that font. UI thread only.
QSize DialogBaseUnits(const QFont& font);

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) : m_base(DialogBaseUnits(font)) {}
    int X(int units) const { return (units * m_base.width() + 2) / 4; }
    int Y(int units) const { return (units * m_base.height() + 4) / 8; }
    // Each edge converted on its own, so rectangles that meet in dialog
    // units meet in pixels too.
    QRect Rect(int x, int y, int cx, int cy) const {
        return {X(x), Y(y), X(x + cx) - X(x), Y(y + cy) - Y(y)};
    }

private:
    QSize m_base;
};
