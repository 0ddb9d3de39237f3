#include "platform/qt/PaletteImage.h"

#include <QResource>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::int64_t kMaxSide = 4096;

std::uint32_t U16(const QByteArray& data, qsizetype at) {
    auto b = [&](qsizetype i) { return static_cast<std::uint32_t>(static_cast<uchar>(data[i])); };
    return b(at) | b(at + 1) << 8;
}

std::uint32_t U32(const QByteArray& data, qsizetype at) {
    return U16(data, at) | U16(data, at + 2) << 16;
}

// Bytes of one stored row of `width` pixels at `bits` per pixel: rows are
// padded to whole 32-bit words.
qsizetype RowBytes(std::int64_t width, int bits) {
    return static_cast<qsizetype>((width * bits + 31) / 32 * 4);
}

// One stored row of palette indexes, the leftmost pixel in the high bits.
template <int Bits>
void ExpandRow(const uchar* row, std::size_t width, const QRgb* table, QRgb* out) {
    constexpr std::size_t perByte = 8 / Bits;
    constexpr unsigned low = (1u << Bits) - 1;
    // A whole byte at a time, so the inner loop unrolls into shifts.
    const QRgb* end = out + width;
    for (; end - out >= static_cast<std::ptrdiff_t>(perByte); out += perByte) {
        const unsigned byte = *row++;
        for (std::size_t i = 0; i < perByte; ++i)
            out[i] = table[(byte >> (8 - Bits * (i + 1))) & low];
    }
    for (std::size_t i = 0; out < end; ++i)
        *out++ = table[(*row >> (8 - Bits * (i + 1))) & low];
}

// A device-independent bitmap at `at`: its 40-byte header, palette, pixels
// and, for an icon, the 1-bit mask after them (set bits are transparent).
// An icon's header counts the pixel and the mask rows together.
QImage ReadDib(const QByteArray& data, qsizetype at, bool withMask) {
    if (at < 0 || data.size() - at < 40 || U32(data, at) != 40)
        return {};
    auto width = static_cast<std::int32_t>(U32(data, at + 4));
    auto height = static_cast<std::int32_t>(U32(data, at + 8));
    int planes = static_cast<int>(U16(data, at + 12));
    int bits = static_cast<int>(U16(data, at + 14));
    std::uint32_t compression = U32(data, at + 16);
    std::uint32_t colours = U32(data, at + 32);
    if (planes != 1 || compression != 0 || (bits != 1 && bits != 4 && bits != 8))
        return {};
    // A positive height is stored bottom row first; an icon's always is.
    bool bottomUp = height > 0;
    std::int64_t rows = bottomUp ? height : -static_cast<std::int64_t>(height);
    if (withMask) {
        if (!bottomUp || rows % 2)
            return {};
        rows /= 2;
    }
    if (width <= 0 || rows <= 0 || width > kMaxSide || rows > kMaxSide)
        return {};
    std::uint32_t maxColours = 1u << bits;
    if (colours == 0)
        colours = maxColours;
    if (colours > maxColours)
        return {};
    qsizetype palette = at + 40;
    qsizetype pixels = palette + static_cast<qsizetype>(colours) * 4;
    qsizetype pixelRow = RowBytes(width, bits);
    qsizetype maskRow = RowBytes(width, 1);
    qsizetype end = pixels + pixelRow * rows + (withMask ? maskRow * rows : 0);
    if (end > data.size())
        return {};

    constexpr QRgb kClear = qRgba(0, 0, 0, 0);
    std::array<QRgb, 256> table;
    table.fill(kClear);  // an index past the palette shows nothing
    for (std::uint32_t i = 0; i < colours; ++i) {
        qsizetype entry = palette + static_cast<qsizetype>(i) * 4;  // blue, green, red, 0
        table[i] = qRgb(static_cast<uchar>(data[entry + 2]), static_cast<uchar>(data[entry + 1]),
                        static_cast<uchar>(data[entry]));
    }
    // With every index named and no mask nothing is see-through, and saying
    // so spares a scan for transparency when the image becomes a pixmap.
    const bool opaque = colours == maxColours && !withMask;
    QImage image(static_cast<int>(width), static_cast<int>(rows),
                 opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const auto columns = static_cast<std::size_t>(width);
    for (std::int64_t y = 0; y < rows; ++y) {
        std::int64_t stored = bottomUp ? rows - 1 - y : y;
        const uchar* row = bytes + pixels + pixelRow * stored;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        if (bits == 8)
            ExpandRow<8>(row, columns, table.data(), out);
        else if (bits == 4)
            ExpandRow<4>(row, columns, table.data(), out);
        else
            ExpandRow<1>(row, columns, table.data(), out);
        if (withMask) {
            const uchar* mask = bytes + pixels + pixelRow * rows + maskRow * stored;
            for (std::size_t x = 0; x < columns; ++x) {
                if (mask[x / 8] & (0x80 >> (x % 8)))
                    out[x] = kClear;
            }
        }
    }
    return image;
}

}  // namespace

QImage ReadPaletteBmp(const QByteArray& file) {
    if (file.size() < 14 || file[0] != 'B' || file[1] != 'M')
        return {};
    QImage image = ReadDib(file, 14, false);
    // The pixels must be where the file header says they are.
    if (!image.isNull()) {
        std::uint32_t colours = U32(file, 14 + 32);
        if (colours == 0)
            colours = 1u << U16(file, 14 + 14);
        if (U32(file, 10) != 14 + 40 + colours * 4)
            return {};
    }
    return image;
}

QList<QImage> ReadPaletteIco(const QByteArray& file) {
    if (file.size() < 6 || U16(file, 0) != 0 || U16(file, 2) != 1)
        return {};
    qsizetype count = U16(file, 4);
    if (file.size() < 6 + 16 * count)
        return {};
    QList<QImage> images;
    for (qsizetype i = 0; i < count; ++i) {
        qsizetype entry = 6 + 16 * i;
        std::uint32_t size = U32(file, entry + 8);
        std::uint32_t offset = U32(file, entry + 12);
        if (offset > static_cast<std::uint32_t>(file.size()) || size > file.size() - offset)
            return {};
        QImage image = ReadDib(file.left(offset + size), offset, true);
        if (image.isNull())
            return {};
        images.push_back(image);
    }
    return images;
}

QByteArray ResourceBytes(const QString& path) {
    QResource resource(path);
    if (!resource.isValid())
        return {};
    return resource.uncompressedData();
}
