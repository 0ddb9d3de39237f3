/*
 * Checks the reading of palette BMP and ICO images by comparing each result with what Qt's image
 * reader makes of the same bytes. The input is either an image from the program's resources or a
 * BMP that MakeBmp builds byte by byte with Put. Where no comparison is made, the tests cover
 * palette indexes without a colour, which become transparent, and malformed data, which gives a
 * null image or an empty list.
 */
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
    // The first image is read without a jump, so the test for another one comes last. An
    // unreadable image ends the list early, which the callers notice by its size.
    do {
        QImage image = reader.read();
        if (image.isNull())
            break;
        // One common format, so that images are compared by their pixels and not by how their
        // palettes are stored.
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
        EXPECT_EQ(mine.convertToFormat(QImage::Format_ARGB32), expected[0]) << name;
    }
}

TEST(PaletteImage, ReadsEveryImageOfTheShippedIconWithItsMaskAsQtDoes) {
    QByteArray file = ResourceBytes(QStringLiteral(":/res/icon128.ico"));
    QList<QImage> expected = ReadByQt(file, "ico");
    ASSERT_EQ(expected.size(), 2);
    QList<QImage> mine = ReadPaletteIco(file);
    ASSERT_EQ(mine.size(), expected.size());
    for (qsizetype i = 0; i < mine.size(); ++i) {
        // Unlike the BMP tests, this one converts nothing: the icon's images are compared just as
        // ReadPaletteIco returns them, transparency included.
        EXPECT_EQ(mine[i], expected[i]) << i;
        // The mask shows: the corners of the round emblem are see-through.
        EXPECT_EQ(qAlpha(mine[i].pixel(0, 0)), 0) << i;
        EXPECT_EQ(qAlpha(mine[i].pixel(mine[i].width() / 2, mine[i].height() / 2)), 255) << i;
    }
}

// Writes a little-endian value of `bytes` bytes at `at`.
void Put(QByteArray& data, qsizetype at, quint32 value, int bytes = 4) {
    // The lowest byte goes first: 0x0113 in two bytes becomes 13 01.
    for (int i = 0; i < bytes; ++i)
        data[at + i] = static_cast<char>(value >> (8 * i));
}

// A BMP of `bits` per pixel with `colours` palette entries, 13 pixels wide
// (so no row fills whole bytes or words), with pixel (x, y) at index
// (x + 3 * y) % `indexes`; stored bottom row first unless `topDown`.
QByteArray MakeBmp(int bits, quint32 colours, quint32 indexes, bool topDown) {
    const int width = 13, height = 4;
    // BMP rows are padded to a multiple of four bytes. The 13 pixels take 4 bytes at 1 bit, 8 at 4
    // bits and 16 at 8 bits.
    const int rowBytes = (width * bits + 31) / 32 * 4;
    // The pixels follow a 14-byte file header, a 40-byte info header and four bytes per palette
    // entry, so with 16 colours they start at byte 118.
    const qsizetype pixels = 14 + 40 + 4 * colours;
    QByteArray file(pixels + rowBytes * height, '\0');
    file[0] = 'B';
    file[1] = 'M';
    Put(file, 2, static_cast<quint32>(file.size()));
    Put(file, 10, static_cast<quint32>(pixels));
    Put(file, 14, 40);
    Put(file, 18, width);
    // A negative height marks rows stored from the top down; the cast keeps its two's complement
    // bits.
    Put(file, 22, static_cast<quint32>(topDown ? -height : height));
    Put(file, 26, 1, 2);
    Put(file, 28, static_cast<quint32>(bits), 2);
    Put(file, 46, colours);
    // Entries are stored as blue, green, red and a zero byte. Entry 1 is 37, 91, 254: the channels
    // differ, so swapped ones would show.
    for (quint32 i = 0; i < colours; ++i)
        Put(file, 54 + 4 * i, (i * 37 % 256) | (i * 91 % 256) << 8 | (255 - i) << 16);
    for (int y = 0; y < height; ++y) {
        // Stored bottom up, the image's row 0 is the last of the four in the file.
        qsizetype row = pixels + rowBytes * (topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            quint32 index = static_cast<quint32>(x + 3 * y) % indexes;
            int bit = x * bits;
            // The leftmost pixel takes the highest bits of a byte. At 4 bits, pixel 0 is shifted
            // left by 4 and pixel 1 by 0. The OR keeps the neighbours already written.
            file[row + bit / 8] = static_cast<char>(static_cast<uchar>(file[row + bit / 8]) |
                                                    index << (8 - bits - bit % 8));
        }
    }
    return file;
}

TEST(PaletteImage, ReadsEachDepthAndRowOrderAsQtDoes) {
    for (int bits : {1, 4, 8}) {
        for (bool topDown : {false, true}) {
            const quint32 colours = 1u << bits;
            QByteArray file = MakeBmp(bits, colours, colours, topDown);
            QList<QImage> expected = ReadByQt(file, "bmp");
            ASSERT_EQ(expected.size(), 1) << bits << " bits, top down " << topDown;
            QImage mine = ReadPaletteBmp(file);
            EXPECT_EQ(mine.convertToFormat(QImage::Format_ARGB32), expected[0])
                << bits << " bits, top down " << topDown;
            // Every index names a colour: nothing to look through.
            EXPECT_FALSE(mine.hasAlphaChannel()) << bits << " bits";
        }
    }
}

TEST(PaletteImage, ShowsAnIndexPastThePaletteAsTransparent) {
    // Six colours of the sixteen that four bits can name; indexes go to 7.
    QImage image = ReadPaletteBmp(MakeBmp(4, 6, 8, false));
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.hasAlphaChannel());
    // In row 0 the index is x % 8, so pixels 6 and 7 name no colour and the other eleven do.
    for (int x = 0; x < image.width(); ++x) {
        const bool named = x % 8 < 6;
        EXPECT_EQ(qAlpha(image.pixel(x, 0)), named ? 255 : 0) << x;
    }
}

TEST(PaletteImage, RefusesWhatIsMalformedOrNotAPaletteImage) {
    const QByteArray bmp = ResourceBytes(QStringLiteral(":/res/bitmap130.bmp"));
    const QByteArray ico = ResourceBytes(QStringLiteral(":/res/icon128.ico"));
    // The unchanged files must be readable, or the refusals below would prove nothing about the
    // change each case makes.
    ASSERT_FALSE(ReadPaletteBmp(bmp).isNull());
    ASSERT_EQ(ReadPaletteIco(ico).size(), 2);

    struct Case {
        const char* what;
        QByteArray bmp;
    };
    // Changes one header field in a fresh copy, so no case carries over the damage of another.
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
    // The icon starts with a 6-byte header and 16-byte entries, each with its image's offset at
    // byte 12. The second entry stays intact, yet the whole list must come back empty.
    Put(farIcon, 6 + 12, static_cast<quint32>(ico.size()));  // first image's offset
    EXPECT_TRUE(ReadPaletteIco(farIcon).isEmpty());
    QByteArray oddIcon = ico;
    // The two entries end at byte 38, where the first image's header begins. Its height counts the
    // rows of colours and of mask together, so an odd number cannot be split in half.
    Put(oddIcon, 6 + 16 * 2 + 8, 33);  // first image's height: no whole mask
    EXPECT_TRUE(ReadPaletteIco(oddIcon).isEmpty());
}

}  // namespace
