/*
 * Checks all frames, then streams them through giflib: screen size, loop extension, and for each
 * frame a control block, a colour table and its rows. The descriptor is closed on every path,
 * directly until giflib has taken it over and through the finish lambda from then on.
 */
#include "platform/GifWriter.h"

#include <unistd.h>

#include <gif_lib.h>

namespace glimra {

namespace {

QString gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(code);
}

// The smallest colour table exponent, at least 1, as GIF tables hold a power of two: 5 colours
// give 3 bits (8 entries), 256 give 8.
int bitsFor(int colours) {
    int bits = 1;
    while ((1 << bits) < colours)
        ++bits;
    return bits;
}

} // namespace

bool GifWriter::write(int fd, const std::vector<IndexedFrame>& frames, int loopCount, int delayCs,
                      QString* error) {
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (frames.empty()) {
        ::close(fd);
        return fail(QStringLiteral("No frames"));
    }
    int width = 0, height = 0;
    for (const auto& f : frames) {
        // The row pointers and the table size below rely on these checks: the indices fill the
        // frame exactly and the palette fits 8 bits.
        if (f.palette.isEmpty() || f.palette.size() > 256 ||
            f.indices.size() != size_t(f.width) * size_t(f.height)) {
            ::close(fd);
            return fail(QStringLiteral("Bad frame"));
        }
        // The canvas takes the largest width and height separately: 100×50 and 80×60 frames give
        // 100×60.
        width = std::max(width, f.width);
        height = std::max(height, f.height);
    }
    int code = 0;
    GifFileType* gif = EGifOpenFileHandle(fd, &code);
    if (!gif) {
        ::close(fd);
        return fail(gifError(code));
    }
    // Call it once, as the return value: it frees gif. An error text read from gif->Error is built
    // as an argument, before that happens. A failed close also fails the write, since output can
    // still be written then.
    auto finish = [&](bool ok, const QString& message) {
        int closeCode = 0;
        const bool closed = EGifCloseFile(gif, &closeCode) == GIF_OK;
        if (!ok) return fail(message);
        if (!closed) return fail(gifError(closeCode));
        return true;
    };
    // Selects GIF89a, the version that defines the extension blocks used below.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) != GIF_OK)
        return finish(false, gifError(gif->Error));

    // NETSCAPE2.0 application extension: sub-block 1 carries the loop count (0 = forever).
    const unsigned char app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Low byte first: 300 loops become 44, 1. Only the low 16 bits are kept.
    const unsigned char loop[] = {1, uint8_t(loopCount & 0xff), uint8_t((loopCount >> 8) & 0xff)};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof app, app) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
        return finish(false, gifError(gif->Error));

    for (const auto& f : frames) {
        GraphicsControlBlock gcb{};
        // Each frame covers the canvas; clearing to background keeps transparent parts clear.
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.UserInputFlag = false;
        gcb.DelayTime = delayCs;
        gcb.TransparentColor = f.transparentIndex >= 0 ? f.transparentIndex : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t extLen = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(extLen), ext) != GIF_OK)
            return finish(false, gifError(gif->Error));

        const int bits = bitsFor(int(f.palette.size()));
        ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
        if (!map) return finish(false, QStringLiteral("Out of memory"));
        for (int i = 0; i < map->ColorCount; ++i) {
            // Pads the table with black up to the power of two: 5 colours leave entries 5 to 7
            // black.
            const QRgb c = i < f.palette.size() ? f.palette[i] : 0;
            map->Colors[i] = GifColorType{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))};
        }
        const int rc = EGifPutImageDesc(gif, 0, 0, f.width, f.height, false, map);
        // giflib keeps its own copy of the table, so ours can go on success and failure alike.
        GifFreeMapObject(map);
        if (rc != GIF_OK) return finish(false, gifError(gif->Error));
        for (int y = 0; y < f.height; ++y) {
            auto* line = const_cast<GifPixelType*>(f.indices.data() + size_t(y) * size_t(f.width));
            if (EGifPutLine(gif, line, f.width) != GIF_OK) return finish(false, gifError(gif->Error));
        }
    }
    return finish(true, {});
}

} // namespace glimra
