/*
 * Feeds ImageLoader files, bytes and clipboard data, good and bad, and checks the image or the
 * error text that comes back. Test files go into the sandbox folder: real PNGs come from writePng,
 * and pngClaiming makes small ones whose header can state any size. A refused image comes back
 * null with a sentence for the user, whichever way it came in. The resolution test reads just the
 * stated dots per inch, with 0 for a file that gives none.
 */
#include "platform/ImageLoader.h"

#include "platform/PngEncoder.h"
#include "support/BlankPng.h"
#include "support/TestUtil.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QMimeData>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

using namespace glimra;
using glimra::test::pngChunk;

namespace {

// A small PNG file whose header claims a w x h colour image: what a decompression bomb looks
// like before its pixels are decoded.
QByteArray pngClaiming(int w, int h) {
    // The 13 bytes of an IHDR chunk: width and height as big-endian 32-bit numbers, then five
    // single bytes. Those not set below stay 0, the standard values for compression and filter and
    // for no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(w), header.data());
    qToBigEndian(quint32(h), header.data() + 4);
    header[8] = 8;                                                         // bits per channel
    header[9] = 2;                                                         // RGB
    // qCompress puts a four-byte length ahead of the zlib stream, which a PNG does not have, so it
    // is cut off.
    const QByteArray rows = qCompress(QByteArray(64 * 1024, '\0')).mid(4); // zlib stream of zero rows
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", rows) +
           pngChunk("IEND", {});
}

// One flat colour, so a test can tell from a single pixel that the image was decoded. A file of
// the same name is overwritten.
QString writePng(const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    const QString path = test::sandbox() + QLatin1Char('/') + name;
    QImageWriter writer(path, "png");
    writer.setCompression(1);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return path;
}

} // namespace

TEST(ImageLoader, LargeImagesOpenUpToTheLimitAndBombsAreRefusedBeforeDecoding) {
    // Both are over the 128 MB that Qt's reader allows by default.
    for (const QSize size : {QSize(1920, 20000), QSize(5800, 5800)}) {
        // At 4 bytes a pixel, 1920 × 20000 takes 153.6 million bytes and 5800 × 5800 takes 134.6
        // million, just past 128 × 1024 × 1024 = 134.2 million.
        const QString path = writePng(QStringLiteral("large.png"), size.width(), size.height());
        const ImageLoader::Result read = ImageLoader::read(path);
        EXPECT_EQ(read.error, QString()) << size.width();
        EXPECT_EQ(read.image.size(), size);
        // The last pixel of the last row shows that decoding went on to the end.
        EXPECT_EQ(read.image.pixelColor(size.width() - 1, size.height() - 1), QColor(20, 120, 200));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(ImageLoader::fromData(file.readAll()).image.size(), size);
    }
    // The sides come before the pixel count: 30000 × 30000 breaks both limits and gets the message
    // about sides. 20000 × 10001 is 200.02 megapixels and 22000 × 9091 is 200.002; both are shown
    // as 200.1, since a plain 200 would read as within the limit.
    const struct {
        int w, h;
        const char* error;
    } bombs[] = {
        {30000, 30000, "It is 30000 × 30000 pixels; Glimra opens images of up to 22000 pixels on a side."},
        {22001, 10, "It is 22001 × 10 pixels; Glimra opens images of up to 22000 pixels on a side."},
        {10, 1000000, "It is 10 × 1000000 pixels; Glimra opens images of up to 22000 pixels on a side."},
        // Within the sides, past the pixel budget; the count is rounded up, never down to it.
        {15000, 15000,
         "It is 15000 × 15000 pixels, 225 megapixels; Glimra opens images of up to 200 megapixels."},
        {20000, 10001,
         "It is 20000 × 10001 pixels, 200.1 megapixels; Glimra opens images of up to 200 megapixels."},
        {22000, 9091,
         "It is 22000 × 9091 pixels, 200.1 megapixels; Glimra opens images of up to 200 megapixels."},
    };
    for (const auto& b : bombs) {
        const QString path = test::sandbox() + QStringLiteral("/bomb.png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngClaiming(b.w, b.h));
        // Closed so that the bytes are written out before the loader opens the file.
        file.close();
        const ImageLoader::Result read = ImageLoader::read(path);
        EXPECT_TRUE(read.image.isNull());
        EXPECT_EQ(read.error, QString::fromUtf8(b.error));
        EXPECT_EQ(ImageLoader::fromData(pngClaiming(b.w, b.h), "png").error, QString::fromUtf8(b.error));
    }
}

TEST(ImageLoader, AFileThatIsNoImageSaysWhy) {
    const QString text = test::sandbox() + QStringLiteral("/notes.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    const QString cut = test::sandbox() + QStringLiteral("/cut.png");
    QFile whole(writePng(QStringLiteral("whole.png"), 300, 300));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile part(cut);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    // 60 bytes take in the 8-byte signature and the whole 25-byte IHDR chunk and stop early in
    // what follows, so the size can be read but the pixels can't.
    part.write(whole.read(60));
    part.close();
    const struct {
        QString path;
        const char* error; // the start of it
    } cases[] = {
        {test::sandbox() + QStringLiteral("/missing.png"), "The file does not exist."},
        {test::sandbox(), "It is not a file."},
        {text, "It is not an image Glimra can read."},
        {cut, "The image can't be read"},
    };
    for (const auto& c : cases) {
        const ImageLoader::Result read = ImageLoader::read(c.path);
        EXPECT_TRUE(read.image.isNull()) << c.error;
        EXPECT_TRUE(read.error.startsWith(QLatin1String(c.error))) << read.error.toStdString();
    }
}

TEST(ImageLoader, StatedResolutionOfPngAndJpegFiles) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    // The file closes as the lambda returns, so the returned path names a complete file.
    auto write = [](const QString& name, const QByteArray& bytes) {
        const QString path = test::sandbox() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // A metre is 39.37 inches: 72 dpi is 2834.6 dots a metre, rounded to 2835, 108 dpi gives 4252
    // and 144 dpi gives 5669.
    auto png = [&](int dotsPerMeter) {
        PngEncoder::Options options;
        options.dotsPerMeter = dotsPerMeter;
        return PngEncoder::encode(image, options);
    };
    auto jpeg = [&](int dotsPerMeter) {
        // The copy shares its pixels with image until it is changed, so image itself keeps its
        // resolution.
        QImage copy = image;
        copy.setDotsPerMeterX(dotsPerMeter);
        copy.setDotsPerMeterY(dotsPerMeter);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&buffer, "jpeg").write(copy));
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        double dpi;
    } cases[] = {
        {"72.png", png(2835), 72},
        {"144.png", png(5669), 144},
        {"108.png", png(4252), 108},
        {"none.png", png(0), 0},
        {"144.jpg", jpeg(5669), 144},
        {"bomb.png", pngClaiming(100, 100), 0},
        {"text.png", "not an image at all", 0},
    };
    // The half dpi allowed takes up the rounding to whole dots a metre. The bomb has no resolution
    // chunk, and text that is no image gives the same 0 as a PNG that states nothing.
    for (const auto& c : cases)
        EXPECT_NEAR(ImageLoader::statedDpi(write(QLatin1String(c.name), c.bytes)), c.dpi, 0.5) << c.name;
    EXPECT_EQ(ImageLoader::statedDpi(test::sandbox() + QStringLiteral("/missing.png")), 0);
}

TEST(ImageLoader, ClipboardImagesAreReadFromTheirBytesWithTheSameLimits) {
    const QString small = writePng(QStringLiteral("small.png"), 40, 30);
    QFile file(small);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray smallPng = file.readAll();
    // QMimeData can't be copied, so each case owns its object through a unique_ptr and hands the
    // loader a bare pointer.
    auto offered = [](const QList<QPair<QString, QByteArray>>& formats) {
        auto mime = std::make_unique<QMimeData>();
        for (const auto& [format, bytes] : formats)
            mime->setData(format, bytes);
        return mime;
    };
    const QString budget = QStringLiteral(
        "It is 15000 × 15000 pixels, 225 megapixels; Glimra opens images of up to 200 megapixels.");
    const struct {
        const char* name;
        std::unique_ptr<QMimeData> mime;
        // 0 × 0 is the size of a null QImage; a default QSize is -1 × -1 and would not match.
        QSize size;
        // Empty for success and also for a clipboard without an image, so the error alone does not
        // tell the two apart.
        QString error;
    } cases[] = {
        {"another program's PNG", offered({{"image/png", smallPng}}), {40, 30}, {}},
        {"PNG preferred over a damaged BMP",
         offered({{"image/bmp", "BM broken"}, {"image/png", smallPng}}),
         {40, 30},
         {}},
        {"a bomb", offered({{"image/png", pngClaiming(15000, 15000)}}), {0, 0}, budget},
        {"text only", offered({{"text/plain", "words"}}), {0, 0}, {}},
    };
    for (const auto& c : cases) {
        const ImageLoader::Result read = ImageLoader::fromClipboard(c.mime.get());
        EXPECT_EQ(read.image.size(), c.size) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
    }
    EXPECT_EQ(ImageLoader::fromClipboard(nullptr).error, QString());
    // An image of this process is already decoded: it is only measured.
    QMimeData own;
    // Format_Mono has one bit a pixel, so these 225 megapixels take about 28 MB rather than the
    // 900 MB of a 32-bit image.
    own.setImageData(QImage(15000, 15000, QImage::Format_Mono));
    const ImageLoader::Result read = ImageLoader::fromClipboard(&own);
    EXPECT_TRUE(read.image.isNull());
    EXPECT_EQ(read.error, budget);
    own.setImageData(QImage(50, 20, QImage::Format_RGB32));
    EXPECT_EQ(ImageLoader::fromClipboard(&own).image.size(), QSize(50, 20));
}
