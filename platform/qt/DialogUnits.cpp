#include "platform/qt/DialogUnits.h"

#include "platform/qt/FontAdvances.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QRect>
#include <QScreen>

QFont TemplateFont(const char* family, int pointSize) {
    // Templates name fonts (Tahoma, MS Sans Serif) that a Linux desktop
    // seldom has, and left to find a substitute for a missing name,
    // fontconfig took longer than building the rest of the window.
    QFont font = QApplication::font();
    const QString name = QString::fromLatin1(family);
    if (QFontDatabase::families().contains(name, Qt::CaseInsensitive))
        font.setFamily(name);
    font.setPointSize(pointSize);
    return font;
}

QSize DialogBaseUnits(const QFont& font) {
    static QHash<QString, QSize> measured;
    // Metrics follow the resolution of the primary screen, which can change.
    QScreen* screen = QGuiApplication::primaryScreen();
    QString key = font.key() + QLatin1Char('@') +
                  QString::number(screen ? screen->logicalDotsPerInchY() : 0.0);
    auto it = measured.constFind(key);
    if (it != measured.constEnd())
        return *it;
    QFontMetrics metrics(font);
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The letters' own advances, unkerned. Read from the font's table where
    // it has one: laying the alphabet out would load and hint each of its
    // glyphs before the first window can map.
    const std::optional<qreal> fromTable = DesignAdvanceWidth(font, alphabet);
    const int width = fromTable ? qRound(*fromTable) : metrics.horizontalAdvance(alphabet);
    QSize base((width / 26 + 1) / 2, metrics.height());
    measured.insert(key, base);
    return base;
}
