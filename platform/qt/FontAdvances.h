#pragma once

#include <QFont>
#include <QString>

#include <optional>

// The width of a run of text as the sum of its characters' advances, read
// from the font's horizontal metrics table at the font's pixel size: no
// kerning, and no glyph loaded, hinted or shaped. Empty when the font has no
// such table, lacks one of the characters, or is drawn in a way the table
// does not describe (bold, letter spacing, stretch or capitals made by Qt).
std::optional<qreal> DesignAdvanceWidth(const QFont& font, const QString& text);
