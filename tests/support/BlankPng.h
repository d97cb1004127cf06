#pragma once

#include "platform/Crc32.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <zlib.h>

namespace glimra::test {

// One PNG chunk: its length, type, data and CRC.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32Of(body.constData(), size_t(body.size())), crc.data());
    return out + crc;
}

// A whole, valid black PNG of w x h at `path`, one bit a pixel (grey) or 8-bit RGB: a few
// kilobytes on disk for an image that costs four bytes a pixel once decoded as colour. The rows
// are compressed as they are made, so even a huge image takes no memory here. False when it
// could not be written.
inline bool writeBlankPng(const QString& path, int w, int h, bool rgb = false) {
    QByteArray header(13, '\0');
    qToBigEndian(quint32(w), header.data());
    qToBigEndian(quint32(h), header.data() + 4);
    header[8] = rgb ? 8 : 1; // bits a sample
    header[9] = rgb ? 2 : 0; // colour type: RGB or grey
    // The filter byte, then the row's samples.
    const QByteArray row(1 + (rgb ? qsizetype(w) * 3 : (w + 7) / 8), '\0');
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return false;
    QByteArray rows;
    char out[65536];
    for (int y = 0; y <= h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            status = deflate(&z, flush);
            rows.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
                           pngChunk("IDAT", rows) + pngChunk("IEND", {});
    return file.write(png) == png.size();
}

} // namespace glimra::test
