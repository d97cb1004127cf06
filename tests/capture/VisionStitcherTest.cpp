// Manual scrolling capture on generated content: frames cut from a long picture at the
// positions a user's scrolling would show, measured by the real registration and stitched.
#include "capture/VisionStitcher.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

using namespace glimra;

namespace {

QImage longContent(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(11);
    // Blocks of 4 x 4 pixels: detail at the scale of text, not single-pixel noise.
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4) {
            const QRgb c = 0xff000000u | (rng.generate() & 0xffffffu);
            for (int dy = 0; dy < 4 && y + dy < height; ++dy)
                for (int dx = 0; dx < 4 && x + dx < width; ++dx)
                    reinterpret_cast<quint32*>(img.scanLine(y + dy))[x + dx] = c;
        }
    return img;
}

bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < x.height(); ++r)
        if (std::memcmp(x.constScanLine(r), y.constScanLine(r), size_t(x.width()) * 4) != 0) return false;
    return true;
}

constexpr int viewHeight = 300;

// Drives the shared stitcher with frames at the given view tops, one per tick, 0.3 s apart.
class Session {
public:
    explicit Session(const QImage& content) : content(content), s(VisionStitcher::shared()) {
        s.captureRegion = QRectF(0, 0, content.width(), viewHeight);
        s.grabFrame = [this] { return this->content.copy(0, top, this->content.width(), viewHeight); };
        s.now = [this] { return clock; };
        s.callback = [this](const QImage& image) {
            delivered = true;
            result = image;
        };
        s.start();
        s.timer.reset(); // the test ticks by hand
    }
    ~Session() {
        if (s.capturing) s.stop();
        s.callback = {};
    }
    void show(int viewTop) {
        top = viewTop;
        clock += 0.3;
        s.captureAndProcess();
    }
    void wait(double seconds) {
        clock += seconds;
        s.captureAndProcess();
    }
    QImage content;
    VisionStitcher& s;
    int top = 0;
    double clock = 1000;
    bool delivered = false;
    QImage result;
};

} // namespace

TEST(VisionStitcher, StitchesWhatTheUserScrolledThrough) {
    const QImage content = longContent(200, 1400);
    const struct {
        const char* name;
        QList<int> tops;
        int firstRow, rows;
    } cases[] = {
        {"down", {0, 0, 50, 110, 170, 170, 230}, 0, viewHeight + 230},
        {"up", {800, 760, 690, 630, 580}, 580, viewHeight + 220},
        // Once the direction is settled, a frame that moved back is dropped.
        {"back and on", {0, 60, 120, 90, 180}, 0, viewHeight + 180},
        // A jump of more than a third of the view is still appended.
        {"fast", {0, 40, 110, 240}, 0, viewHeight + 240},
    };
    for (const auto& c : cases) {
        Session session(content);
        for (int t : c.tops)
            session.show(t);
        EXPECT_FALSE(session.delivered) << c.name;
        session.wait(3.1); // a pause after a settled direction ends the capture
        ASSERT_TRUE(session.delivered) << c.name;
        EXPECT_TRUE(samePixels(session.result, content.copy(0, c.firstRow, content.width(), c.rows)))
            << c.name << " got height " << session.result.height();
        EXPECT_FALSE(session.s.capturing);
    }
}

TEST(VisionStitcher, NeverScrolledDeliversTheFirstFrameAfterTheStartTimeout) {
    const QImage content = longContent(200, 800);
    Session session(content);
    session.show(100);
    session.show(100);
    session.wait(3.1); // no direction yet: the longer limit holds
    EXPECT_FALSE(session.delivered);
    session.wait(7.0);
    ASSERT_TRUE(session.delivered);
    EXPECT_TRUE(samePixels(session.result, content.copy(0, 100, 200, viewHeight)));
}

TEST(VisionStitcher, EscapeDeliversWhatWasStitched) {
    const QImage content = longContent(200, 800);
    Session session(content);
    session.show(0);
    session.show(70);
    session.s.cancelPlease = true;
    session.show(140); // this frame is not taken
    ASSERT_TRUE(session.delivered);
    EXPECT_TRUE(samePixels(session.result, content.copy(0, 0, 200, viewHeight + 70)));
}

TEST(VisionStitcher, DetectShiftSign) {
    const QImage content = longContent(240, 900);
    VisionStitcher& s = VisionStitcher::shared();
    const QImage at = content.copy(0, 300, 240, viewHeight);
    for (int moved : {0, 1, 37, -25, 59, 130, -120}) { // beyond half the compared height too
        const QImage next = content.copy(0, 300 + moved, 240, viewHeight);
        EXPECT_EQ(s.detectShift(at, next), moved) << moved;
    }
    EXPECT_EQ(s.detectShift(at, QImage()), std::nullopt);
    EXPECT_EQ(s.detectShift(at, content.copy(0, 0, 120, 100)), std::nullopt);
}

TEST(VisionStitcher, SmallSelectionStartsNothing) {
    VisionStitcher& s = VisionStitcher::shared();
    for (const QRectF& r : {QRectF(10, 10, 4, 100), QRectF(10, 10, 100, 4.9), QRectF()}) {
        s.regionSelected(r);
        EXPECT_FALSE(s.capturing) << r.width() << "x" << r.height();
    }
}

TEST(VisionStitcher, AppendRowsLeavesNoGapAfterALongJump) {
    const QImage content = longContent(200, 900);
    const QImage base = content.copy(0, 0, 200, viewHeight);
    // Content moved up by more than 70 % of the frame: all new rows must still be drawn.
    for (int shift : {30, 209, 250, 300}) {
        const QImage frame = content.copy(0, shift, 200, viewHeight);
        EXPECT_TRUE(samePixels(VisionStitcher::appendRows(base, frame, shift),
                               content.copy(0, 0, 200, viewHeight + shift)))
            << shift;
        const QImage lower = content.copy(0, 400, 200, viewHeight),
                     upper = content.copy(0, 400 - shift, 200, viewHeight);
        EXPECT_TRUE(samePixels(VisionStitcher::appendRows(lower, upper, -shift),
                               content.copy(0, 400 - shift, 200, viewHeight + shift)))
            << -shift;
    }
}
