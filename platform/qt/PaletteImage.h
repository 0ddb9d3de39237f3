#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// The program's bitmaps and icons are uncompressed palette images (BMP files
// and ICO files of such bitmaps). Decoding them here rather than through
// QImageReader keeps Qt from scanning, and loading, its image format plugins
// at start-up for images it has no need of a plugin for. Anything else, or
// anything malformed, gives a null image / an empty list.

// A BMP file.
QImage ReadPaletteBmp(const QByteArray& file);

// Every image of an ICO file, with its mask as transparency.
QList<QImage> ReadPaletteIco(const QByteArray& file);

// The bytes of a resource (":/..."), or empty.
QByteArray ResourceBytes(const QString& path);
