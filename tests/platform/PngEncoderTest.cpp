#include "platform/PngEncoder.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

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
    };
    for (const auto& c : cases) {
        const QImage source = noisy(c.w, c.h, c.format, c.alpha);
        for (int threads : {1, 7}) {
            const QByteArray png = PngEncoder::encode(source, {4, threads, 0});
            QImage back;
            ASSERT_TRUE(back.loadFromData(png, "PNG")) << c.w << "x" << c.h;
            EXPECT_EQ(back.size(), source.size());
            EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
            // Premultiplied input leaves as straight alpha; compare in one format.
            EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
                      source.convertToFormat(QImage::Format_ARGB32))
                << c.w << "x" << c.h << " threads " << threads;
        }
    }
}

TEST(PngEncoder, WritesTheResolution) {
    const QByteArray png = PngEncoder::encode(noisy(20, 20, QImage::Format_RGB32, false), {4, 0, 5669});
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.dotsPerMeterX(), 5669);
    EXPECT_EQ(back.dotsPerMeterY(), 5669);
}

TEST(PngEncoder, NullImageGivesNoData) {
    EXPECT_TRUE(PngEncoder::encode(QImage()).isEmpty());
}
