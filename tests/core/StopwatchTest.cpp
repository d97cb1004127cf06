/*
 * Runs the named timers against a hand-moved clock, so that elapsed times are exact and no test
 * has to wait. The clock counts in seconds while readings come out in milliseconds. The printed
 * lines are captured from stdout, and limits that are exceeded are checked in the shared telemetry
 * queue, which must be empty at the start.
 */
#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <gtest/gtest.h>

using namespace glimra;

struct StopwatchFixture : ::testing::Test {
    double now = 100.0;
    // The clock reads a member of this fixture, so it has to be replaced in TearDown before the
    // fixture is destroyed.
    void SetUp() override { setStopwatchClock([this] { return now; }); }
    void TearDown() override { setStopwatchClock(nullptr); }
};

TEST_F(StopwatchFixture, RoundsToTwoDecimalsAndPrints) {
    timerStart(QStringLiteral("scout"));
    // 0.0123456 s is 12.3456 ms, which rounds to 12.35.
    now += 0.0123456;
    EXPECT_DOUBLE_EQ(timerValue(QStringLiteral("scout")), 12.35);
    ::testing::internal::CaptureStdout();
    timerEnd(QStringLiteral("scout"));
    // Ending an unknown timer prints nothing: the captured text below holds the line for "scout"
    // alone.
    timerEnd(QStringLiteral("never started"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "scout: 12.35ms\n");
}

TEST_F(StopwatchFixture, NeverStartedReadsAsZero) {
    EXPECT_EQ(timerString(QStringLiteral("nothing")), QStringLiteral("0.0"));
    EXPECT_EQ(timerValue(QStringLiteral("nothing")), 0.0);
    ::testing::internal::CaptureStdout();
    timeAssert(QStringLiteral("nothing"), 1.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Time Assert: timer nothing wasn't started\n");
}

TEST(Stopwatch, Formatting) {
    EXPECT_EQ(formatMs(3.0), QStringLiteral("3.0"));
    EXPECT_EQ(formatMs(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(formatMs(147.25), QStringLiteral("147.25"));
    EXPECT_EQ(formatMs(1234567.0), QStringLiteral("1234567.0"));
    // 0.125 is exact in binary, so this is a true tie, and it goes up to 0.13.
    EXPECT_DOUBLE_EQ(roundMs(0.125), 0.13);
}

TEST_F(StopwatchFixture, AssertionsOverTheLimitCollapseIntoOneEvent) {
    timerStart(QStringLiteral("a"));
    now += 0.004;
    ::testing::internal::CaptureStdout();
    timeAssert(QStringLiteral("a"), 4.0); // equal: nothing
    EXPECT_TRUE(Telemetry::shared().events().isEmpty());
    timerStart(QStringLiteral("b"));
    now += 0.0051;
    // Timer a has kept running through the first assertion: 4 ms plus 5.1 ms gives 9.1, while b
    // has 5.1. Both exceed 4.0 and merge into one event with rep 2, which keeps the name and time
    // of the later one, b.
    timeAssert(QStringLiteral("a"), 4.0);
    timeAssert(QStringLiteral("b"), 4.0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Time Assert: timer a took 9.1ms"), std::string::npos);
    const QVariantList events = Telemetry::shared().events();
    ASSERT_EQ(events.size(), 1);
    const QVariantMap e = events[0].toMap();
    EXPECT_EQ(e.value(QStringLiteral("type")).toString(), QStringLiteral("timer-assert"));
    EXPECT_EQ(e.value(QStringLiteral("rep")).toInt(), 2);
    EXPECT_EQ(e.value(QStringLiteral("timername")).toString(), QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(e.value(QStringLiteral("timer")).toDouble(), 5.1);
}
