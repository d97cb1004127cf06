#include "platform/PngWriter.h"

#include <QFile>

#include <png.h>

#include <cstdio>
#include <memory>

namespace glimra {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

bool writeRows(FILE* file, const QImage& image, bool opaque, int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports errors by longjmp; nothing with a destructor lives in this frame past here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    // Screen content compresses well with "sub" alone; the adaptive filter search costs
    // more time than it saves bytes at the fast levels.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, level <= 3 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    if (level <= 3) png_set_compression_strategy(png, 3 /* Z_RLE */);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // QImage's 32-bit formats are 0xAARRGGBB words: B, G, R, A in memory on little-endian.
    png_set_bgr(png);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(reinterpret_cast<png_const_bytep>(image.constScanLine(y))));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool PngWriter::write(const QImage& source, const QString& path, int level) {
    if (source.isNull() || path.isEmpty()) return false;
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the row layout below assumes little-endian words");
    const bool opaque = !source.hasAlphaChannel();
    QImage image = source;
    const QImage::Format wanted = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    if (image.format() != wanted) image = image.convertToFormat(wanted);
    if (image.isNull()) return false;

    const QString partial = path + QStringLiteral(".part");
    const QByteArray partialName = QFile::encodeName(partial);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(partialName.constData(), "wb"));
    if (!file) return false;
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    bool ok = writeRows(file.get(), image, opaque, qBound(0, level, 9));
    ok = std::fflush(file.get()) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    if (ok) ok = std::rename(partialName.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) std::remove(partialName.constData());
    return ok;
}

} // namespace glimra
