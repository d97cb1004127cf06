#include "platform/PngEncoder.h"

#include "platform/ParallelFor.h"
#include "platform/RowCopy.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <zlib.h>

namespace glimra {

namespace {

constexpr int dictionarySize = 32768;

void putBE32(QByteArray& out, quint32 v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

void putChunk(QByteArray& out, const char type[4], const char* data, qsizetype size) {
    putBE32(out, quint32(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (size) out.append(data, size);
    const auto crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.constData() + start),
                             size_t(size + 4));
    putBE32(out, quint32(crc));
}

unsigned magnitudeSum(const uchar* v, int n) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += unsigned(std::abs(int(int8_t(v[i]))));
    return sum;
}

// Filters one row with the usual heuristic: the filter whose output has the smallest sum of
// absolute (signed) values. `prev` is the row above (zeros for the first row); `scratch`
// holds 4 × bytes for the Sub, Up, Average and Paeth candidates. Each candidate is one
// simple loop, so the compiler can vectorise it.
void filterRow(const uchar* __restrict row, const uchar* __restrict prev, int bytes, int bpp,
               uchar* __restrict out, uchar* __restrict scratch) {
    uchar* __restrict sub = scratch;
    uchar* __restrict up = scratch + bytes;
    uchar* __restrict avg = scratch + 2 * bytes;
    uchar* __restrict pae = scratch + 3 * bytes;
    const int head = std::min(bpp, bytes);
    for (int i = 0; i < head; ++i) {
        sub[i] = row[i];
        avg[i] = uchar(row[i] - (prev[i] >> 1));
        pae[i] = uchar(row[i] - prev[i]); // with a = c = 0 the Paeth predictor is b
    }
    for (int i = 0; i < bytes; ++i)
        up[i] = uchar(row[i] - prev[i]);
    for (int i = head; i < bytes; ++i)
        sub[i] = uchar(row[i] - row[i - bpp]);
    for (int i = head; i < bytes; ++i)
        avg[i] = uchar(row[i] - ((unsigned(row[i - bpp]) + prev[i]) >> 1));
    for (int i = head; i < bytes; ++i) {
        const short a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const short pa = short(std::abs(b - c)), pb = short(std::abs(a - c)),
                    pc = short(std::abs(a + b - 2 * c));
        const short predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        pae[i] = uchar(row[i] - predictor);
    }
    const unsigned sums[5] = {magnitudeSum(row, bytes), magnitudeSum(sub, bytes), magnitudeSum(up, bytes),
                              magnitudeSum(avg, bytes), magnitudeSum(pae, bytes)};
    const int best = int(std::min_element(sums, sums + 5) - sums);
    out[0] = uchar(best);
    copyRow(out + 1, best == 0 ? row : scratch + size_t(best - 1) * size_t(bytes), size_t(bytes));
}

void subFilterRow(const uchar* __restrict row, int bytes, int bpp, uchar* __restrict out) {
    out[0] = 1;
    const int head = std::min(bpp, bytes);
    for (int i = 0; i < head; ++i)
        out[1 + i] = row[i];
    for (int i = head; i < bytes; ++i)
        out[1 + i] = uchar(row[i] - row[i - bpp]);
}

bool allOpaque(const QImage& image) {
    if (!image.hasAlphaChannel()) return true;
    const QImage argb =
        image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
            ? image
            : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(p[x]) != 255) return false;
    }
    return true;
}

// Rows [y0, y0 + rows) of the image as packed RGB (opaque) or straight RGBA bytes. The
// formats a screen capture comes in are packed here directly; the rest go through Qt.
void packRows(const QImage& image, int y0, int rows, bool opaque, uchar* out) {
    const int w = image.width();
    const QImage::Format f = image.format();
    const bool direct = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                        (opaque && f == QImage::Format_ARGB32_Premultiplied);
    if (direct) {
        for (int y = 0; y < rows; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y0 + y));
            uchar* o = out + size_t(y) * size_t(w) * (opaque ? 3 : 4);
            if (opaque) {
                for (int x = 0; x < w; ++x, o += 3) {
                    o[0] = uchar(qRed(in[x]));
                    o[1] = uchar(qGreen(in[x]));
                    o[2] = uchar(qBlue(in[x]));
                }
            } else {
                for (int x = 0; x < w; ++x, o += 4) {
                    o[0] = uchar(qRed(in[x]));
                    o[1] = uchar(qGreen(in[x]));
                    o[2] = uchar(qBlue(in[x]));
                    o[3] = uchar(qAlpha(in[x]));
                }
            }
        }
        return;
    }
    // Premultiplied pixels must leave as straight alpha; Qt's converters handle every format.
    const QImage part(image.constScanLine(y0), w, rows, image.bytesPerLine(), f);
    const QImage converted = part.convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
    const size_t rowBytes = size_t(w) * (opaque ? 3 : 4);
    for (int y = 0; y < rows; ++y)
        std::memcpy(out + size_t(y) * rowBytes, converted.constScanLine(y), rowBytes);
}

} // namespace

QByteArray PngEncoder::encode(const QImage& source, const Options& options) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) return {};
    const bool opaque = allOpaque(source);
    const int width = source.width(), height = source.height();
    const int bpp = opaque ? 3 : 4;
    const qsizetype rowBytes = qsizetype(width) * bpp;
    const qsizetype filteredRow = rowBytes + 1;
    const int threads =
        std::max(1, options.threads > 0 ? options.threads : std::min(16, QThread::idealThreadCount()));
    // About two strips per thread, each big enough that the rows re-filtered for its
    // dictionary stay a small share of its work.
    const int minRows = int(std::max<qsizetype>(16, (4 * dictionarySize + filteredRow - 1) / filteredRow));
    const int stripRows = std::max(minRows, (height + 2 * threads - 1) / (2 * threads));
    const int strips = (height + stripRows - 1) / stripRows;
    // Rows before a strip whose filtered bytes prime its dictionary (all of them for the
    // first strips of a narrow image), plus the one raw row their filter looks back at.
    const int contextRows =
        options.fast ? 0 : int(std::min<qsizetype>(height, (dictionarySize + filteredRow - 1) / filteredRow));

    struct Piece {
        std::vector<uchar> data;
        uLong adler = 1;
        size_t length = 0;
        bool ok = false;
    };
    std::vector<Piece> pieces(static_cast<size_t>(strips));
    const int level = options.fast ? 1 : std::clamp(options.level, 0, 9);
    const int strategy = options.fast ? Z_RLE : Z_DEFAULT_STRATEGY;
    // Each strip is converted, filtered and deflated by one thread in one pass, so no
    // image-sized buffer is ever filled and its data stays in that core's cache.
    parallelFor(strips, threads, [&](int s) {
        Piece& piece = pieces[size_t(s)];
        const int y0 = s * stripRows, rows = std::min(stripRows, height - y0);
        const int ctx = std::min(y0, contextRows);
        const int first = y0 - ctx;                         // first row filtered here
        const int rawFirst = first > 0 ? first - 1 : first; // and the raw row above it
        const int rawRows = y0 + rows - rawFirst;
        thread_local std::vector<uchar> raw, filtered, scratch;
        raw.resize(size_t(rawRows) * size_t(rowBytes));
        filtered.resize(size_t(ctx + rows) * size_t(filteredRow));
        scratch.resize(size_t(rowBytes) * 4);
        packRows(source, rawFirst, rawRows, opaque, raw.data());
        const std::vector<uchar> zeros(first == 0 ? size_t(rowBytes) : 0, 0);
        for (int y = first; y < y0 + rows; ++y) {
            const uchar* row = raw.data() + size_t(y - rawFirst) * size_t(rowBytes);
            uchar* out = filtered.data() + size_t(y - first) * size_t(filteredRow);
            if (options.fast) {
                subFilterRow(row, int(rowBytes), bpp, out);
                continue;
            }
            const uchar* prev = y > 0 ? row - rowBytes : zeros.data();
            filterRow(row, prev, int(rowBytes), bpp, out, scratch.data());
        }
        const uchar* in = filtered.data() + size_t(ctx) * size_t(filteredRow);
        const size_t inSize = size_t(rows) * size_t(filteredRow);
        z_stream z{};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return;
        if (ctx > 0) {
            const size_t dict = std::min<size_t>(dictionarySize, size_t(ctx) * size_t(filteredRow));
            deflateSetDictionary(&z, in - dict, uInt(dict));
        }
        piece.data.resize(deflateBound(&z, uLong(inSize)) + 64);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = uInt(inSize);
        z.next_out = piece.data.data();
        z.avail_out = uInt(piece.data.size());
        // Every strip but the last ends byte-aligned without the final-block bit, so the
        // raw streams concatenate into one.
        const int flush = s == strips - 1 ? Z_FINISH : Z_SYNC_FLUSH;
        const int rc = deflate(&z, flush);
        piece.ok = flush == Z_FINISH ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
        piece.length = piece.data.size() - z.avail_out;
        deflateEnd(&z);
        piece.adler = adler32_z(adler32_z(0, nullptr, 0), in, inSize);
    });

    size_t total = 6;
    uLong adler = 1;
    for (size_t s = 0; s < pieces.size(); ++s) {
        if (!pieces[s].ok) return {};
        total += pieces[s].length;
        const int y0 = int(s) * stripRows, rows = std::min(stripRows, height - y0);
        adler = s == 0 ? pieces[s].adler
                       : adler32_combine(adler, pieces[s].adler, z_off_t(size_t(rows) * size_t(filteredRow)));
    }
    QByteArray stream;
    stream.reserve(qsizetype(total));
    stream.append(char(0x78));
    stream.append(char(0x5E));
    for (const auto& p : pieces)
        stream.append(reinterpret_cast<const char*>(p.data.data()), qsizetype(p.length));
    putBE32(stream, quint32(adler));

    QByteArray out;
    out.reserve(stream.size() + 128);
    out.append("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBE32(ihdr, quint32(width));
    putBE32(ihdr, quint32(height));
    ihdr.append(char(8));                                 // bit depth
    ihdr.append(char(opaque ? 2 : 6));                    // colour type: RGB or RGBA
    ihdr.append(char(0)).append(char(0)).append(char(0)); // deflate, adaptive filters, no interlace
    putChunk(out, "IHDR", ihdr.constData(), ihdr.size());
    if (options.dotsPerMeter > 0) {
        QByteArray phys;
        putBE32(phys, quint32(options.dotsPerMeter));
        putBE32(phys, quint32(options.dotsPerMeter));
        phys.append(char(1)); // unit: metre
        putChunk(out, "pHYs", phys.constData(), phys.size());
    }
    putChunk(out, "IDAT", stream.constData(), stream.size());
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

void PngEncoder::warmUp(QSize typical) {
    if (typical.isEmpty()) return;
    // A blank image of the usual size starts the threads and sizes their strip buffers.
    QImage blank(typical, QImage::Format_RGB32);
    blank.fill(0xff000000u);
    encode(blank);
}

bool PngEncoder::writeFile(const QImage& image, const QString& path, const Options& options) {
    if (path.isEmpty()) return false;
    const QByteArray bytes = encode(image, options);
    if (bytes.isEmpty()) return false;
    const QByteArray partial = QFile::encodeName(path + QStringLiteral(".part"));
    FILE* file = std::fopen(partial.constData(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(partial.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) std::remove(partial.constData());
    return ok;
}

} // namespace glimra
