/*
 * Peeks at a PNG header, and decodes a PNG through libpng into 8-bit RGBA rows that go to a
 * callback one by one. The device and the error text share one Source struct, which libpng hands
 * back to the read and error callbacks. An error during decoding leaves by a long jump back into
 * readRows, which then frees the libpng structs and reports the saved text.
 */
#include "platform/PngRowReader.h"

#include <QIODevice>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace glimra {

namespace {

struct Source {
    QIODevice* device = nullptr;
    char message[200] = {};
};

void readData(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->device->read(reinterpret_cast<char*>(out), qint64(length)) != qint64(length))
        png_error(png, "the file ends early");
}

// libpng requires that an error handler does not return, so the text is saved and control jumps to
// the setjmp in readRows. The buffer starts zeroed and its last byte is not written, so a cut
// message stays terminated.
void onError(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::strncpy(source->message, message, sizeof source->message - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

} // namespace

std::optional<PngRowReader::Header> PngRowReader::header(QIODevice& device) {
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 length, 4 type, 13 data, 4
    // CRC. Width thus sits at 16, height at 20 and the interlace byte at 28.
    const QByteArray head = device.peek(33);
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (head.size() < 33 || !head.startsWith(QByteArray(signature, 8)) || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    const auto be32 = [&head](int at) {
        return (quint32(uchar(head[at])) << 24) | (quint32(uchar(head[at + 1])) << 16) |
               (quint32(uchar(head[at + 2])) << 8) | quint32(uchar(head[at + 3]));
    };
    const quint32 w = be32(16), h = be32(20);
    // PNG limits both sides to 31 bits, which also makes them fit an int.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return Header{int(w), int(h), head[28] != 0};
}

bool PngRowReader::readRows(QIODevice& device, const std::function<bool(int, const unsigned char*)>& onRow,
                            QString* error) {
    Source source;
    source.device = &device;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (!png) {
        if (error) *error = QStringLiteral("out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Everything that outlives a jump back here is made before it.
    std::vector<unsigned char> row;
    // Volatile because it changes after setjmp and is read after a possible jump back.
    volatile bool ok = false;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        if (error) *error = QStringLiteral("out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, readData);
        // The header's own claims are checked by the caller; libpng's default cap stays off.
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int type = png_get_color_type(png, info);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            std::strncpy(source.message, "interlaced", sizeof source.message - 1);
        } else {
            png_set_expand(png);
            png_set_strip_16(png);
            if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
            // With neither an alpha channel nor tRNS transparency, an opaque fourth byte completes
            // the RGBA pixel.
            if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
                png_set_filler(png, 0xff, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            row.resize(png_get_rowbytes(png, info));
            if (row.size() < size_t(width) * 4) png_error(png, "unexpected row layout");
            bool going = true;
            for (png_uint_32 y = 0; y < height && going; ++y) {
                png_read_row(png, row.data(), nullptr);
                going = onRow(int(y), row.data());
            }
            // Also reached when onRow stops early: that counts as success, and the remaining rows
            // are not decoded.
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok && error) *error = QString::fromLatin1(source.message);
    return ok;
}

} // namespace glimra
