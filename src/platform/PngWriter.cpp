/*
 * Encodes an image as PNG by cutting it into bands of rows that are filtered and deflated in
 * parallel, then joined in order. The first band carries the zlib header and the last one ends the
 * deflate stream; the checksum over all bands follows in an IDAT chunk of its own. Each worker
 * writes only to its own Band, and the results are read after all workers have joined. Writing to
 * disk goes through a temporary file that is renamed at the end.
 */
#include "platform/PngWriter.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace glimra {

namespace {

void putBE32(std::vector<uchar>& out, quint32 v) {
    out.push_back(uchar(v >> 24));
    out.push_back(uchar(v >> 16));
    out.push_back(uchar(v >> 8));
    out.push_back(uchar(v));
}

// A complete chunk: length, type, data, CRC of type and data.
void appendChunk(std::vector<uchar>& out, const char type[4], const uchar* data, size_t size) {
    putBE32(out, quint32(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    // The CRC covers the 4 type bytes and the data, but not the length field.
    const quint32 crc = quint32(crc32(0L, out.data() + typeAt, uInt(size + 4)));
    putBE32(out, crc);
}

// The result of one encodeBand call. The row range is half-open; ok stays false unless deflate
// finished, and a single failed band makes encode return nothing.
struct Band {
    int y0 = 0, y1 = 0;
    std::vector<uchar> chunk; // one IDAT chunk holding this band's deflate segment
    uLong adler = 1;
    size_t rawSize = 0;
    bool ok = false;
};

// Filters rows y0..y1 ("sub" filter for the fast levels, none otherwise), deflates them as a
// raw segment that ends on a byte boundary (the last one ends the stream) and wraps it in IDAT.
void encodeBand(const QImage& image, bool opaque, int level, bool last, bool first, Band& band) {
    const int w = image.width();
    const int bpp = opaque ? 3 : 4;
    // One byte more than the pixels, for the filter type that starts each PNG row.
    const size_t rowBytes = size_t(w) * bpp + 1;
    const bool sub = level <= 3;
    std::vector<uchar> raw(rowBytes * size_t(band.y1 - band.y0));
    uchar* out = raw.data();
    for (int y = band.y0; y < band.y1; ++y) {
        const auto* px = reinterpret_cast<const quint32*>(image.constScanLine(y));
        *out++ = sub ? 1 : 0;
        // The pixel left of the first one counts as zero, so each row starts afresh. Red values
        // 10, 12, 11 become 10, 2, 255, the differences modulo 256.
        uchar pr = 0, pg = 0, pb = 0, pa = 0;
        for (int x = 0; x < w; ++x) {
            const quint32 p = px[x];
            const uchar r = uchar(p >> 16), g = uchar(p >> 8), b = uchar(p), a = uchar(p >> 24);
            if (sub) {
                out[0] = uchar(r - pr);
                out[1] = uchar(g - pg);
                out[2] = uchar(b - pb);
                if (!opaque) out[3] = uchar(a - pa);
                pr = r, pg = g, pb = b, pa = a;
            } else {
                out[0] = r, out[1] = g, out[2] = b;
                if (!opaque) out[3] = a;
            }
            out += bpp;
        }
    }
    band.rawSize = raw.size();
    // The checksum covers the filtered bytes, filter types included, because that is what the zlib
    // stream unpacks to.
    band.adler = adler32(1L, raw.data(), uInt(raw.size()));

    z_stream z{};
    // Negative window bits give raw deflate without a zlib header or checksum, since those may
    // occur only once in the joined stream.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, sub ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::vector<uchar> deflated(deflateBound(&z, uLong(raw.size())) + 16 + (first ? 2 : 0));
    size_t at = 0;
    if (first) {
        // zlib header: deflate with a 32 KiB window, no dictionary, the level's hint.
        const int hint = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        uint16_t header = uint16_t((0x78 << 8) | (hint << 6));
        // The header must be a multiple of 31. Level 6 gives 0x7880, which leaves 3, so 28 is
        // added and the result is 0x789c.
        header = uint16_t(header + (31 - header % 31) % 31);
        deflated[at++] = uchar(header >> 8);
        deflated[at++] = uchar(header);
    }
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = deflated.data() + at;
    z.avail_out = uInt(deflated.size() - at);
    // A sync flush ends on a byte boundary without marking a final block, so the next band's
    // segment can follow directly.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    const int rc = deflate(&z, flush);
    const bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    // Counts everything in the buffer, including the two header bytes of the first band.
    at = deflated.size() - z.avail_out;
    deflateEnd(&z);
    if (!done) return;
    band.chunk.reserve(at + 12);
    appendChunk(band.chunk, "IDAT", deflated.data(), at);
    band.ok = true;
}

} // namespace

QByteArray PngWriter::encode(const QImage& source, int level) {
    if (source.isNull()) return {};
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixels are read as 0xAARRGGBB words");
    level = std::clamp(level, 0, 9);
    // Decided by the pixel format alone: an image with an alpha channel is written as RGBA even if
    // every pixel is opaque.
    const bool opaque = !source.hasAlphaChannel();
    QImage image = source;
    const QImage::Format wanted = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    if (image.format() != wanted) image = image.convertToFormat(wanted);
    if (image.isNull()) return {};

    const int h = image.height();
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // Bands of at least 64 rows; each thread gets about one.
    const int bands = std::clamp(std::min(cores, 16), 1, std::max(1, h / 64));
    // Sized before the workers start, because they hold references to its elements.
    std::vector<Band> parts(static_cast<size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        // Each band ends where the next begins, and the 64-bit product cannot overflow. 200 rows
        // in 3 bands split at 0, 66, 133 and 200.
        parts[size_t(i)].y0 = int(qint64(h) * i / bands);
        parts[size_t(i)].y1 = int(qint64(h) * (i + 1) / bands);
    }
    {
        std::vector<std::thread> workers;
        for (int i = 1; i < bands; ++i)
            workers.emplace_back(encodeBand, std::cref(image), opaque, level, i == bands - 1, false,
                                 std::ref(parts[size_t(i)]));
        // The calling thread encodes band 0 itself, so a small image with one band starts no
        // thread.
        encodeBand(image, opaque, level, bands == 1, true, parts[0]);
        for (auto& t : workers)
            t.join();
    }
    uLong adler = 1;
    size_t total = 8 + 25 + 12 + 16 + 12;
    for (const Band& b : parts) {
        if (!b.ok) return {};
        // Merges the band checksums in row order, using each band's unfiltered length in bytes, as
        // if all the data had been summed in one go.
        adler = adler32_combine(adler, b.adler, z_off_t(b.rawSize));
        total += b.chunk.size();
    }

    std::vector<uchar> out;
    out.reserve(total);
    const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), signature, signature + 8);
    std::vector<uchar> ihdr;
    putBE32(ihdr, quint32(image.width()));
    putBE32(ihdr, quint32(h));
    // Bit depth 8, colour type 2 (RGB) or 6 (RGBA), then default compression, default filtering
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, uchar(opaque ? 2 : 6), 0, 0, 0});
    appendChunk(out, "IHDR", ihdr.data(), ihdr.size());
    for (const Band& b : parts)
        out.insert(out.end(), b.chunk.begin(), b.chunk.end());
    // Decoders join the contents of consecutive IDAT chunks, so these four bytes land right behind
    // the last band's data, where zlib expects the checksum.
    std::vector<uchar> trailer;
    putBE32(trailer, quint32(adler));
    appendChunk(out, "IDAT", trailer.data(), trailer.size());
    appendChunk(out, "IEND", nullptr, 0);
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

bool PngWriter::write(const QImage& image, const QString& path, int level) {
    if (path.isEmpty()) return false;
    const QByteArray bytes = encode(image, level);
    if (bytes.isEmpty()) return false;
    const QString partial = path + QStringLiteral(".part");
    const QByteArray partialName = QFile::encodeName(partial);
    FILE* file = std::fopen(partialName.constData(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    // The file is closed even after a short write, and a failed close counts too, since buffered
    // bytes may reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(partialName.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) std::remove(partialName.constData());
    return ok;
}

} // namespace glimra
