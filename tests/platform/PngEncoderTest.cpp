/*
 * Encodes generated images as PNG and decodes them again with Qt, so the encoder is judged by an
 * independent reader. The images come from seeded generators, which makes a failure repeatable.
 * Encoding to memory is checked across pixel formats, shapes and thread counts, and writing to a
 * file across levels with the fast mode on or off. The rest covers resolution, premultiplied
 * colour and input that has to be refused.
 */
#include "platform/PngEncoder.h"

#include "support/TestUtil.h"

#include <QFileInfo>
#include <QImageReader>

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Mixes random red with ramps in green and blue that wrap at 256, so column 40 gives 280 & 255 =
// 24. Pixels are set in ARGB32 and converted last, so one drawing loop serves all formats.
QImage noisy(int w, int h, QImage::Format format, bool alpha) {
    QImage img(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba(int(rng.bounded(256)), (x * 7) & 255, (y * 3) & 255,
                               alpha ? int(rng.bounded(256)) : 255));
    return img.convertToFormat(format);
}

// Runs of one colour with noise between them, like a screen.
QImage noise(QSize size, bool alpha, quint32 seed) {
    QImage img(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    // Cells of 7 by 5 pixels form diagonal bands: at the top row, x from 0 to 6 is flat, 7 to 20
    // is noise, and 21 starts flat again.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Runs of one colour with noise between them, like a screen.
            const quint32 v = (x / 7 + y / 5) % 3 == 0 ? 0xff3366aa : rng.generate();
            // Random values carry random top bytes, so opaque images get theirs forced to 0xff.
            img.setPixel(x, y, alpha ? v : (v | 0xff000000u));
        }
    return img;
}

} // namespace

TEST(PngEncoder, RoundTripsPixelsExactly) {
    const struct {
        int w, h;
        QImage::Format format;
        bool alpha;
    } cases[] = {
        {1, 1, QImage::Format_RGB32, false},
        {3, 1000, QImage::Format_RGB32, false},
        {777, 333, QImage::Format_RGB32, false},
        {640, 481, QImage::Format_ARGB32, true},
        {129, 200, QImage::Format_ARGB32_Premultiplied, true},
        {300, 70, QImage::Format_RGB888, false},
        // Narrow and tall: each strip's dictionary reaches back over many rows.
        {2, 40000, QImage::Format_RGB32, false},
        {5, 9000, QImage::Format_ARGB32, true},
    };
    for (const auto& c : cases) {
        const QImage source = noisy(c.w, c.h, c.format, c.alpha);
        // The thread count must not change the decoded pixels, even for the image of a single row,
        // which seven threads cannot share.
        for (int threads : {1, 7}) {
            const QByteArray png = PngEncoder::encode(source, {4, threads, 0});
            QImage back;
            ASSERT_TRUE(back.loadFromData(png, "PNG")) << c.w << "x" << c.h;
            EXPECT_EQ(back.size(), source.size());
            // Opaque input must not gain an alpha channel, nor may transparent input lose its own.
            EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
            // Premultiplied input leaves as straight alpha; compare in one format.
            EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
                      source.convertToFormat(QImage::Format_ARGB32))
                << c.w << "x" << c.h << " threads " << threads;
        }
    }
}

TEST(PngEncoder, WritesTheResolution) {
    // The third option is the resolution in dots per metre, and it applies to both axes.
    const QByteArray png = PngEncoder::encode(noisy(20, 20, QImage::Format_RGB32, false), {4, 0, 5669});
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.dotsPerMeterX(), 5669);
    EXPECT_EQ(back.dotsPerMeterY(), 5669);
}

TEST(PngEncoder, NullImageGivesNoData) {
    // A null image is answered with empty data, so callers can test for that.
    EXPECT_TRUE(PngEncoder::encode(QImage()).isEmpty());
}

TEST(PngEncoder, WrittenFilesDecodeToTheSamePixelsFastOrNot) {
    const struct {
        QSize size;
        bool alpha;
        int level;
    } cases[] = {
        {{1920, 1080}, false, 1}, {{640, 480}, true, 1},  {{333, 1}, false, 1},
        {{1, 700}, true, 6},      {{257, 129}, false, 0}, {{100, 100}, false, 9},
    };
    for (const auto& c : cases) {
        // The seed follows from width and level, for example 1920 * 31 + 1 = 59521, so each row
        // has its own repeatable picture.
        const QImage img = noise(c.size, c.alpha, quint32(c.size.width() * 31 + c.level));
        // The rows share one path, so from the second on a write also has to replace an existing
        // file.
        const QString path = test::sandbox() + QStringLiteral("/tmp/out.png");
        PngEncoder::Options options;
        options.level = c.level;
        // Only the rows with level 1 use the fast mode.
        options.fast = c.level == 1;
        ASSERT_TRUE(PngEncoder::writeFile(img, path, options)) << c.size.width() << "x" << c.size.height();
        QImageReader reader(path);
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
        // The reader may pick another pixel format, so its image is converted back before
        // comparing.
        EXPECT_EQ(back.convertToFormat(img.format()), img) << c.size.width() << "x" << c.size.height();
        // No file with the .part suffix may remain beside the finished one.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
    }
}

TEST(PngEncoder, PremultipliedInputIsWrittenStraightInFastMode) {
    QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
    // The value is stored as it is, already multiplied by alpha. PNG holds straight colour, so red
    // 100 at alpha 128 must come out near 100 * 255 / 128, about 199.
    img.fill(qRgba(100, 50, 25, 128));
    PngEncoder::Options fast;
    fast.fast = true;
    const QImage back = QImage::fromData(PngEncoder::encode(img, fast), "PNG");
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32).pixel(3, 3),
              img.convertToFormat(QImage::Format_ARGB32).pixel(3, 3));
}

TEST(PngEncoder, WriteFileRefusesWhatItCannotWrite) {
    const PngEncoder::Options options;
    EXPECT_FALSE(PngEncoder::writeFile(QImage(), test::sandbox() + QStringLiteral("/tmp/a.png"), options));
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    // A missing folder is not created; the write reports failure, as it does for an empty path.
    EXPECT_FALSE(PngEncoder::writeFile(img, test::sandbox() + QStringLiteral("/no/such/folder/a.png"), options));
    EXPECT_FALSE(PngEncoder::writeFile(img, QString(), options));
}
