#include "platform/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QRect>
#include <QScreen>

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
    QSize base((metrics.horizontalAdvance(alphabet) / 26 + 1) / 2, metrics.height());
    measured.insert(key, base);
    return base;
}
