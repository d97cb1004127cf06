/*
 * Exercises the GIF path from two still images to a finished file, then the colour reduction on
 * its own. The first test saves the same pair twice into a sandbox folder, checks the raw bytes
 * for header, loop and delay, and then decodes the file with Qt to judge size, timing and colour
 * loss. The helpers supply a picture with far more than 256 colours and a score for how far a
 * decoded frame drifts from its source.
 */
#include "output/GifMaker.h"

#include "output/ColorQuantizer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

namespace {

// Red and green stop just short of 255, since x * 255 / w with x = 599 and w = 600 gives 254. Blue
// wraps at 256 and so adds sharp edges.
QImage gradient(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) & 255));
    return img;
}

// Mean absolute difference per channel, 0 for equal pictures. The loops follow the size of a, so b
// must be at least as large.
double meanError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

} // namespace

TEST(GifMaker, TwoFramesLoopingForeverAt40cs) {
    const QString dir = test::sandbox() + QStringLiteral("/gif");
    QImage overlay(800, 600, QImage::Format_ARGB32);
    overlay.fill(QColor(250, 200, 10));
    const QImage under = gradient(600, 800);
    int calls = 0;
    auto name = [&] {
        ++calls;
        return QStringLiteral("SCR-20240107-njac");
    };
    const auto first = GifMaker::saveGIFToFolder(overlay, under, 0.4, dir, name);
    ASSERT_TRUE(first.path) << first.error.toStdString();
    EXPECT_EQ(QFileInfo(*first.path).fileName(), QStringLiteral("SCR-20240107-njac.gif"));
    const auto second = GifMaker::saveGIFToFolder(overlay, under, 0.4, dir, name);
    ASSERT_TRUE(second.path);
    EXPECT_EQ(QFileInfo(*second.path).fileName(), QStringLiteral("SCR-20240107-njac-2.gif"));
    // One try for the first save, then a taken name and a second try for the other.
    EXPECT_GE(calls, 3); // the name is made anew for every try

    QFile file(*first.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("GIF89a"));
    // NETSCAPE2.0 block with loop count 0, and a delay of 40 cs on both frames.
    EXPECT_NE(bytes.indexOf(QByteArray("NETSCAPE2.0\x03\x01\x00\x00", 16)), -1);
    EXPECT_EQ(bytes.count(QByteArray("\x21\xf9\x04", 3)), 2);
    const qsizetype gce = bytes.indexOf(QByteArray("\x21\xf9\x04", 3));
    // The two delay bytes follow the three matched bytes and one flags byte, low byte first: 0.4 s
    // is 40, stored as 40 and 0.
    EXPECT_EQ(uchar(bytes[gce + 4]) | (uchar(bytes[gce + 5]) << 8), 40);
    EXPECT_EQ(QFileInfo(*first.path).permissions() & QFile::ReadOther, QFile::ReadOther);

    QImageReader reader(*first.path);
    EXPECT_EQ(reader.imageCount(), 2);
    EXPECT_EQ(reader.loopCount(), -1); // Qt's word for forever
    const QImage f1 = reader.read();
    EXPECT_EQ(reader.nextImageDelay(), 400);
    const QImage f2 = reader.read();
    ASSERT_FALSE(f1.isNull());
    ASSERT_FALSE(f2.isNull());
    EXPECT_EQ(f1.size(), QSize(800, 800)); // both stretched to the larger width and height
    EXPECT_EQ(f2.size(), QSize(800, 800));
    EXPECT_EQ(f1.pixel(10, 10), qRgb(250, 200, 10)); // few colours stay exact
    const QImage expected = under.scaled(800, 800, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // A fixed 3-3-2 palette scores about 13 on this picture.
    EXPECT_LT(meanError(f2.convertToFormat(QImage::Format_RGB32), expected), 8.0);
}

TEST(ColorQuantizer, KeepsTransparencyAndExactColours) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(0, 0, 32, 64, QColor(12, 34, 56));
    p.end();
    const IndexedFrame f = ColorQuantizer::quantize(img);
    ASSERT_GE(f.transparentIndex, 0);
    // Index 63 is the last pixel of the first 64-pixel row, in the half left transparent; index 0
    // lies in the painted half.
    EXPECT_EQ(f.indices[size_t(63)], uint8_t(f.transparentIndex));
    EXPECT_EQ(f.palette[f.indices[0]], qRgb(12, 34, 56));
    EXPECT_LE(f.palette.size(), 256);
    const IndexedFrame many = ColorQuantizer::quantize(gradient(300, 300));
    EXPECT_EQ(many.palette.size(), 256);
    EXPECT_EQ(many.transparentIndex, -1);
}
