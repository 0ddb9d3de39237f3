#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/FontAdvances.h"

namespace {

const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

// What Qt's own engine gives for each letter alone, so unkerned.
qreal EngineAdvances(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    qreal width = 0;
    for (const QChar c : text)
        width += metrics.horizontalAdvance(c);
    return width;
}

// The table's figure is the engine's, to within its rounding, for every
// installed family at point and pixel sizes both.
TEST(DesignAdvanceWidth, AgreesWithTheEnginesOwnAdvances) {
    int measured = 0;
    for (const QString& family : QFontDatabase::families()) {
        for (int size = 5; size <= 40; size += 5) {
            QFont byPoints(family, size);
            QFont byPixels(family);
            byPixels.setPixelSize(size + 3);
            for (const QFont& font : {byPoints, byPixels}) {
                SCOPED_TRACE(font.toString().toStdString());
                const std::optional<qreal> width = DesignAdvanceWidth(font, kAlphabet);
                if (!width)
                    continue;
                ++measured;
                EXPECT_NEAR(*width, EngineAdvances(font, kAlphabet), 4.0 / 64);
            }
        }
    }
    EXPECT_GT(measured, 0) << "no installed font has a metrics table";
}

TEST(DesignAdvanceWidth, LeavesToLayoutWhatTheTableDoesNotDescribe) {
    const QFont plain(QStringLiteral("Sans"), 10);
    ASSERT_TRUE(DesignAdvanceWidth(plain, kAlphabet)) << "needs a font with a metrics table";

    QFont bold = plain;
    bold.setBold(true);
    QFont spaced = plain;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    QFont capitals = plain;
    capitals.setCapitalization(QFont::AllUppercase);
    QFont stretched = plain;
    stretched.setStretch(QFont::Expanded);
    for (const QFont& font : {bold, spaced, capitals, stretched}) {
        SCOPED_TRACE(font.toString().toStdString());
        EXPECT_FALSE(DesignAdvanceWidth(font, kAlphabet));
        // Such a font is still measured, by laying the alphabet out.
        const QFontMetrics metrics(font);
        EXPECT_EQ(DialogBaseUnits(font).width(),
                  (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2);
    }
    // A character the font lacks is drawn from another font.
    EXPECT_FALSE(DesignAdvanceWidth(plain, kAlphabet + QChar(0xE8FF)));
    EXPECT_EQ(DesignAdvanceWidth(plain, QString()), 0.0);
}

TEST(DialogBaseUnits, WidthIsTheLettersAverageUnkerned) {
    for (int points : {6, 8, 9, 10, 12, 16, 24}) {
        SCOPED_TRACE(points);
        const QFont font(QStringLiteral("Sans"), points);
        EXPECT_EQ(DialogBaseUnits(font).width(),
                  (qRound(EngineAdvances(font, kAlphabet)) / 26 + 1) / 2);
    }
}

}  // namespace
