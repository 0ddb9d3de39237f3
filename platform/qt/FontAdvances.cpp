#include "platform/qt/FontAdvances.h"

#include <QByteArray>
#include <QList>
#include <QRawFont>
#include <QtEndian>

namespace {

// Offsets in the OpenType tables, all big-endian.
constexpr qsizetype kHeadUnitsPerEm = 18;        // head: uint16 unitsPerEm
constexpr qsizetype kHheaNumberOfHMetrics = 34;  // hhea: uint16 numberOfHMetrics
constexpr qsizetype kHmtxRecord = 4;             // hmtx: uint16 advance, int16 lsb

quint16 ReadU16(const QByteArray& table, qsizetype at) {
    return qFromBigEndian<quint16>(table.constData() + at);
}

bool DrawnAsTheTableSays(const QFont& font) {
    return !font.bold() && font.letterSpacing() == 0 && font.capitalization() == QFont::MixedCase &&
           (font.stretch() == QFont::AnyStretch || font.stretch() == QFont::Unstretched);
}

}  // namespace

std::optional<qreal> DesignAdvanceWidth(const QFont& font, const QString& text) {
    if (!DrawnAsTheTableSays(font))
        return std::nullopt;
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid())
        return std::nullopt;
    const QByteArray head = raw.fontTable("head");
    const QByteArray hhea = raw.fontTable("hhea");
    const QByteArray hmtx = raw.fontTable("hmtx");
    if (head.size() < kHeadUnitsPerEm + 2 || hhea.size() < kHheaNumberOfHMetrics + 2)
        return std::nullopt;
    const quint16 unitsPerEm = ReadU16(head, kHeadUnitsPerEm);
    const quint16 metrics = ReadU16(hhea, kHheaNumberOfHMetrics);
    if (unitsPerEm == 0 || metrics == 0 || hmtx.size() < metrics * kHmtxRecord)
        return std::nullopt;
    // Advances in 64ths of a pixel, each cut down as the engine cuts its own.
    const qreal sixtyFourths = raw.pixelSize() * 64 / unitsPerEm;
    quint64 width = 0;
    for (const quint32 glyph : raw.glyphIndexesForString(text)) {
        if (glyph == 0)
            return std::nullopt;
        // Glyphs past the last full record share its advance.
        const quint32 record = glyph < metrics ? glyph : metrics - 1u;
        width += quint64(ReadU16(hmtx, record * kHmtxRecord) * sixtyFourths);
    }
    return qreal(width) / 64;
}
