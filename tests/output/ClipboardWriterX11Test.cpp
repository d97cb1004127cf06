/*
 * Checks clipboard copies from the outside: xclip, run as a separate process, reads what
 * ClipboardWriter placed, so formats and pixels are judged as another application gets them.
 * Copying reports its result through a callback, so each test waits in the event loop before it
 * looks. On X11 the owner of the clipboard hands out the data on request, which is why that loop
 * must also keep running while xclip reads.
 */
#include "output/ClipboardWriter.h"

#include "support/TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Reads the clipboard through another process while our event loop keeps serving it.
QByteArray xclip(const QString& target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-t"), target, QStringLiteral("-o")});
    // QProcess::waitForFinished would block the very loop that has to answer xclip, and both sides
    // would wait for each other. If xclip can't start, the state returns to NotRunning too and the
    // output is empty.
    if (!test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) {
        p.kill();
        // Lets the killed process end before its QProcess object is destroyed.
        p.waitForFinished(1000);
        return {};
    }
    return p.readAllStandardOutput();
}

QImage picture() {
    QImage img(258, 130, QImage::Format_RGB32);
    img.fill(QColor(30, 60, 90));
    QPainter p(&img);
    p.fillRect(20, 20, 100, 40, QColor(250, 10, 120));
    p.drawText(30, 100, QStringLiteral("clipboard"));
    return img;
}

} // namespace

TEST(ClipboardWriterX11, AnotherProcessReadsTheSamePixels) {
    const QImage image = picture();
    bool finished = false, placed = false;
    // Two flags are needed: finished ends the wait on failure as well, and placed holds the
    // result.
    ClipboardWriter::copyToClipboard(image, 2.0, [&](bool ok) {
        finished = true;
        placed = ok;
    });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    ASSERT_TRUE(placed);
    const QMimeData* own = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->formats(), QStringList{QStringLiteral("image/png")});

    const QByteArray targets = xclip(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("image/png")) << targets.constData();
    const QByteArray png = xclip(QStringLiteral("image/png"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG")) << png.size();
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image);
    // Points are 1/72 inch, so 2x means 144 pixels per inch: 144 / 0.0254 is 5669.3 pixels per
    // metre, stored as a whole number.
    EXPECT_EQ(back.dotsPerMeterX(), 5669); // a 2× image carries half its pixel size as point size
}

TEST(ClipboardWriterX11, FailedEncodingKeepsTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("keep me"));
    ASSERT_TRUE(
        test::waitFor([] { return QGuiApplication::clipboard()->text() == QStringLiteral("keep me"); }));
    // Starts as true, so only a callback that reports failure can make the check below pass.
    bool finished = false, placed = true;
    ClipboardWriter::copyToClipboard(QImage(), 1.0, [&](bool ok) {
        finished = true;
        placed = ok;
    });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_FALSE(placed);
    EXPECT_EQ(xclip(QStringLiteral("UTF8_STRING")), QByteArray("keep me"));
}

TEST(ClipboardWriterX11, NewestOfOverlappingCopiesWins) {
    // Six million pixels against a hundred: the older copy may well be encoded after the newer
    // one, and its late result must not replace the newer image.
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(Qt::red);
    QImage small(10, 10, QImage::Format_RGB32);
    small.fill(Qt::green);
    int finished = 0;
    ClipboardWriter::copyToClipboard(big, 1.0, [&](bool) { ++finished; });
    ClipboardWriter::copyToClipboard(small, 1.0, [&](bool) { ++finished; });
    // Both callbacks are expected, including the one of the copy that was overtaken.
    ASSERT_TRUE(test::waitFor([&] { return finished == 2; }, 10000));
    QImage back;
    ASSERT_TRUE(back.loadFromData(xclip(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(back.size(), QSize(10, 10));
}
