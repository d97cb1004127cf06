/*
 * Writes generated images as PNG files and reads them back through Qt to compare each pixel. The
 * pictures mix flat areas with seeded noise, and the cases vary size, alpha and compression level.
 * Two smaller tests cover premultiplied input, encoded in memory, and writes that must fail.
 */
#include "platform/PngWriter.h"
#include "support/TestUtil.h"

#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

QImage noise(QSize size, bool alpha, quint32 seed) {
    QImage img(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    // The noise is drawn only in two of three diagonal bands; the flat cells do not advance the
    // generator.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Runs of one colour with noise between them, like a screen.
            const quint32 v = (x / 7 + y / 5) % 3 == 0 ? 0xff3366aa : rng.generate();
            // An opaque image needs a top byte of 0xff, which a random value does not guarantee.
            img.setPixel(x, y, alpha ? v : (v | 0xff000000u));
        }
    return img;
}

} // namespace

TEST(PngWriter, DecodesToTheSamePixels) {
    const struct {
        QSize size;
        bool alpha;
        int level;
    } cases[] = {
        {{1920, 1080}, false, 1}, {{640, 480}, true, 1},  {{333, 1}, false, 1},
        {{1, 700}, true, 6},      {{257, 129}, false, 0}, {{100, 100}, false, 9},
    };
    for (const auto& c : cases) {
        const QImage img = noise(c.size, c.alpha, quint32(c.size.width() * 31 + c.level));
        // Every case writes to the same path, so a stale file from the case before would fail the
        // comparison.
        const QString path = test::sandbox() + QStringLiteral("/tmp/out.png");
        ASSERT_TRUE(PngWriter::write(img, path, c.level)) << c.size.width() << "x" << c.size.height();
        QImageReader reader(path);
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
        EXPECT_EQ(back.convertToFormat(img.format()), img) << c.size.width() << "x" << c.size.height();
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
    }
}

TEST(PngWriter, PremultipliedInputIsWrittenStraight) {
    QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
    // Fills with a premultiplied value: red 100 at alpha 128 is about 199 once straight, and that
    // is what the file must hold.
    img.fill(qRgba(100, 50, 25, 128));
    const QImage back = QImage::fromData(PngWriter::encode(img, 1), "PNG");
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32).pixel(3, 3),
              img.convertToFormat(QImage::Format_ARGB32).pixel(3, 3));
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
    EXPECT_FALSE(PngWriter::write(QImage(), test::sandbox() + QStringLiteral("/tmp/a.png")));
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    // Neither a missing folder nor an empty path is worked around: the call returns false.
    EXPECT_FALSE(PngWriter::write(img, test::sandbox() + QStringLiteral("/no/such/folder/a.png")));
    EXPECT_FALSE(PngWriter::write(img, QString()));
}
