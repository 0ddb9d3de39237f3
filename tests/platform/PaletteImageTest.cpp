#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "platform/qt/PaletteImage.h"

namespace {

// Qt's own reader (with its plugins) is the reference for what the files show.
QList<QImage> ReadByQt(const QByteArray& file, const char* format) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QList<QImage> images;
    do {
        QImage image = reader.read();
        if (image.isNull())
            break;
        images.push_back(image.convertToFormat(QImage::Format_ARGB32));
    } while (reader.jumpToNextImage());
    return images;
}

TEST(PaletteImage, ReadsTheShippedBitmapsAsQtDoes) {
    for (const char* name : {":/res/bitmap129.bmp", ":/res/bitmap130.bmp"}) {
        QByteArray file = ResourceBytes(QString::fromLatin1(name));
        ASSERT_FALSE(file.isEmpty()) << name;
        QList<QImage> expected = ReadByQt(file, "bmp");
        ASSERT_EQ(expected.size(), 1) << name;
        QImage mine = ReadPaletteBmp(file);
        EXPECT_EQ(mine.size(), expected[0].size()) << name;
        EXPECT_EQ(mine, expected[0]) << name;
    }
}

TEST(PaletteImage, ReadsEveryImageOfTheShippedIconWithItsMaskAsQtDoes) {
    QByteArray file = ResourceBytes(QStringLiteral(":/res/icon128.ico"));
    QList<QImage> expected = ReadByQt(file, "ico");
    ASSERT_EQ(expected.size(), 2);
    QList<QImage> mine = ReadPaletteIco(file);
    ASSERT_EQ(mine.size(), expected.size());
    for (qsizetype i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i], expected[i]) << i;
        // The mask shows: the corners of the round emblem are see-through.
        EXPECT_EQ(qAlpha(mine[i].pixel(0, 0)), 0) << i;
        EXPECT_EQ(qAlpha(mine[i].pixel(mine[i].width() / 2, mine[i].height() / 2)), 255) << i;
    }
}

// Writes a little-endian value of `bytes` bytes at `at`.
void Put(QByteArray& data, qsizetype at, quint32 value, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
        data[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(PaletteImage, RefusesWhatIsMalformedOrNotAPaletteImage) {
    const QByteArray bmp = ResourceBytes(QStringLiteral(":/res/bitmap130.bmp"));
    const QByteArray ico = ResourceBytes(QStringLiteral(":/res/icon128.ico"));
    ASSERT_FALSE(ReadPaletteBmp(bmp).isNull());
    ASSERT_EQ(ReadPaletteIco(ico).size(), 2);

    struct Case {
        const char* what;
        QByteArray bmp;
    };
    auto changed = [&](qsizetype at, quint32 value, int bytes = 4) {
        QByteArray copy = bmp;
        Put(copy, at, value, bytes);
        return copy;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"cut in the pixels", bmp.left(bmp.size() - 1)},
        {"cut in the header", bmp.left(30)},
        {"no BM", QByteArray("XX") + bmp.mid(2)},
        {"24 bits per pixel", changed(28, 24, 2)},
        {"two planes", changed(26, 2, 2)},
        {"compressed", changed(30, 2)},
        {"taller than the data", changed(22, 1000)},
        {"larger than any image of the program", changed(18, 100000)},
        {"no width", changed(18, 0)},
        {"more colours than the bits allow", changed(46, 17)},
        {"pixels elsewhere than after the palette", changed(10, 200)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ReadPaletteBmp(c.bmp).isNull()) << c.what;

    QByteArray cutIcon = ico.left(ico.size() - 1);
    EXPECT_TRUE(ReadPaletteIco(cutIcon).isEmpty());
    QByteArray farIcon = ico;
    Put(farIcon, 6 + 12, static_cast<quint32>(ico.size()));  // first image's offset
    EXPECT_TRUE(ReadPaletteIco(farIcon).isEmpty());
    QByteArray oddIcon = ico;
    Put(oddIcon, 6 + 16 * 2 + 8, 33);  // first image's height: no whole mask
    EXPECT_TRUE(ReadPaletteIco(oddIcon).isEmpty());
}

}  // namespace
