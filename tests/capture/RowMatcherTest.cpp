// Row matching of two frames of one region, on text drawn as terminals and editors show it.
#include "capture/RowMatcher.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

using namespace glimra;

namespace {

constexpr int pitch = 13;

// Monospaced lines, numbered unless `alike`, from the top of a white page.
QImage page(int lines, bool alike, int width = 300) {
    QImage img(width, lines * pitch, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pitch - 2);
    p.setFont(font);
    p.setPen(Qt::black);
    const int ascent = QFontMetrics(font).ascent();
    for (int i = 0; i < lines; ++i)
        p.drawText(6, i * pitch + 1 + ascent,
                   alike ? QStringLiteral("Line number") : QStringLiteral("Line number %1").arg(i + 1));
    return img;
}

} // namespace

TEST(RowMatcher, RegularTextIsMatchedAtTheMoveAndNotAtItsRepeats) {
    const QImage all = page(120, false);
    const int top = 400, height = 480;
    const QImage last = all.copy(0, top, all.width(), height);
    // Moves of whole lines, of a line and a bit, of several wheel clicks, both ways.
    for (int moved : {0, 1, 13, 20, 65, 130, 300, -65, -13}) {
        const QImage now = all.copy(0, top + moved, all.width(), height);
        const auto m = RowMatcher::match(last, now);
        ASSERT_TRUE(m) << moved;
        EXPECT_EQ(m->shift, moved);
        EXPECT_EQ(m->mismatch, 0.0) << moved;
        EXPECT_TRUE(m->others.empty()) << moved << ": " << m->others.size() << " other readings";
    }
}

TEST(RowMatcher, IdenticalLinesMatchAtEveryPitch) {
    const QImage all = page(120, true);
    const QImage last = all.copy(0, 400, all.width(), 480), now = all.copy(0, 465, all.width(), 480);
    const auto m = RowMatcher::match(last, now);
    ASSERT_TRUE(m);
    std::vector<int> readings = m->others;
    readings.push_back(m->shift);
    // The move is among the readings, and so are its neighbours a pitch away: nothing tells them apart.
    for (int shift : {65, 52, 78})
        EXPECT_NE(std::find(readings.begin(), readings.end(), shift), readings.end()) << shift;
}

TEST(RowMatcher, SparseTextOnAPlainPageIsMatchedByItsRows) {
    QImage all(300, 1500, QImage::Format_RGB32);
    all.fill(Qt::white);
    const QImage lines = page(3, false);
    QPainter(&all).drawImage(0, 700, lines);
    const QImage last = all.copy(0, 500, 300, 480), now = all.copy(0, 540, 300, 480);
    const auto m = RowMatcher::match(last, now);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shift, 40);
    EXPECT_TRUE(m->others.empty());
}

TEST(RowMatcher, ContentThatDoesNotMoveByWholeRowsIsLeftToTheRegistration) {
    const QImage all = page(120, false);
    const QImage last = all.copy(0, 400, all.width(), 480);
    // Half a row: every row of the new frame is a blend of two, as a smooth scroll draws it.
    const QImage blended = all.copy(0, 400, all.width(), 962)
                               .scaled(all.width(), 481, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_FALSE(RowMatcher::match(last, blended.copy(0, 0, all.width(), 480)));
    // A blank frame has no rows that tell, and frames of two sizes no shared rows.
    QImage blank(300, 480, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(RowMatcher::match(blank, blank));
    EXPECT_FALSE(RowMatcher::match(last, all.copy(0, 400, all.width(), 479)));
    EXPECT_FALSE(RowMatcher::match(QImage(), last));
}
