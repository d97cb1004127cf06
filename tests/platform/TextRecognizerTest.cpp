#include "platform/TextRecognizer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;
using namespace std::chrono_literals;

namespace {

QImage line(const QString& text) {
    QImage img(420, 60, QImage::Format_Grayscale8);
    img.fill(255);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(12, 42, text);
    return img;
}

QString read(const QString& languages) {
    const auto lines = TextRecognizer::recognize(line(QStringLiteral("Idle engines")), languages);
    return lines && !lines->empty() ? lines->front().text : QString();
}

// Restores the real clock and delay for the tests after this one in the same process.
struct RealClockAfter {
    ~RealClockAfter() {
        TextRecognizer::setClock({});
        TextRecognizer::setIdleDelay(1min);
    }
};

} // namespace

TEST(TextRecognizer, EnginesIdleForAMinuteAreEndedButOne) {
    RealClockAfter restore;
    auto now = std::chrono::steady_clock::now();
    TextRecognizer::setClock([&now] { return now; });
    // Two language sets give two engines whatever the number of CPUs.
    ASSERT_EQ(read(QStringLiteral("eng")), QStringLiteral("Idle engines"));
    ASSERT_EQ(read(QStringLiteral("fra+eng")), QStringLiteral("Idle engines"));
    const int engines = TextRecognizer::liveEngines();
    EXPECT_GE(engines, 2);

    now += 59s;
    EXPECT_FALSE(TextRecognizer::releaseIdleEngines());
    EXPECT_EQ(TextRecognizer::liveEngines(), engines);
    now += 1s;
    TextRecognizer::releaseIdleEngines(); // or the pool's own thread did it just now
    EXPECT_EQ(TextRecognizer::liveEngines(), 1);

    // The engine kept is the one read last: reading with it starts none.
    EXPECT_EQ(read(QStringLiteral("fra+eng")), QStringLiteral("Idle engines"));
    EXPECT_EQ(TextRecognizer::liveEngines(), 1);
    // A reading restarts the minute.
    EXPECT_EQ(read(QStringLiteral("eng")), QStringLiteral("Idle engines"));
    EXPECT_EQ(TextRecognizer::liveEngines(), 2);
    now += 30s;
    EXPECT_FALSE(TextRecognizer::releaseIdleEngines());
    EXPECT_EQ(TextRecognizer::liveEngines(), 2);
}

TEST(TextRecognizer, EnginesAreEndedWithoutAnyoneAsking) {
    RealClockAfter restore;
    TextRecognizer::setIdleDelay(300ms);
    ASSERT_EQ(read(QStringLiteral("eng")), QStringLiteral("Idle engines"));
    ASSERT_EQ(read(QStringLiteral("deu+eng")), QStringLiteral("Idle engines"));
    EXPECT_GE(TextRecognizer::liveEngines(), 2);
    EXPECT_TRUE(test::waitFor([] { return TextRecognizer::liveEngines() == 1; }, 5000));
    EXPECT_EQ(read(QStringLiteral("deu+eng")), QStringLiteral("Idle engines"));
    EXPECT_EQ(TextRecognizer::liveEngines(), 1);
}

namespace {

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(TextRecognizer, ReadingsLeaveNoThreadsBehind) {
    // The first reading starts what the pool keeps for its life.
    ASSERT_EQ(read(QStringLiteral("eng")), QStringLiteral("Idle engines"));
    const int before = threadCount();
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(read(QStringLiteral("eng")), QStringLiteral("Idle engines")) << i;
    EXPECT_LE(threadCount(), before + 2) << "threads before: " << before;
}
