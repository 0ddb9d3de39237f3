#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

#include "platform/qt/DialogUnits.h"

namespace {

// Measured once per font, but each font keeps its own: a dialog in a large
// font must not be laid out in a small one's units, whichever came first.
TEST(DialogBaseUnits, EachFontKeepsItsOwn) {
    const QFont small(QStringLiteral("Sans"), 8);
    const QFont large(QStringLiteral("Sans"), 20);
    const QSize first = DialogBaseUnits(small);
    const QSize big = DialogBaseUnits(large);
    EXPECT_EQ(DialogBaseUnits(small), first);
    EXPECT_EQ(DialogBaseUnits(large), big);
    EXPECT_EQ(first.height(), QFontMetrics(small).height());
    EXPECT_EQ(big.height(), QFontMetrics(large).height());
    EXPECT_GT(big.width(), first.width());

    // Rectangles that meet in dialog units meet in pixels, neither
    // overlapping nor leaving a gap, whatever the rounding.
    for (const QFont& font : {small, large}) {
        DialogUnits units(font);
        for (int at = 0; at < 200; ++at) {
            for (int extent = 1; extent < 30; ++extent) {
                ASSERT_EQ(units.Rect(at, at, extent, extent).bottomRight() + QPoint(1, 1),
                          units.Rect(at + extent, at + extent, 5, 5).topLeft())
                    << at << " + " << extent;
            }
        }
    }
}

TEST(TemplateFont, TheNamedFamilyWhereInstalledElseTheApplicationsAtTheTemplatesSize) {
    const QStringList installed = QFontDatabase::families();
    ASSERT_FALSE(installed.isEmpty());
    const QString present = installed.first();
    const QByteArray presentName = present.toLatin1();
    struct Case {
        const char* family;
        int pointSize;
        QString expected;
    };
    for (const Case& c : {Case{"No Such Family Anywhere", 8, QApplication::font().family()},
                          Case{"No Such Family Anywhere", 13, QApplication::font().family()},
                          Case{presentName.constData(), 8, present}}) {
        SCOPED_TRACE(c.family);
        const QFont font = TemplateFont(c.family, c.pointSize);
        EXPECT_EQ(font.family().toStdString(), c.expected.toStdString());
        EXPECT_EQ(font.pointSize(), c.pointSize);
    }
}

}  // namespace
